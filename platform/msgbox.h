// Message boxes: SDL's box when a display exists, else the text on stderr and, when stdin is a
// terminal, the question asked there.
//
// Texts and titles are Shift-JIS like every text of the program (see hostcodepage): the box
// converts them itself. Without a display and without a terminal to ask on, a question takes
// its default answer (No, Cancel) at once: a batch run never waits for an answer nobody can give.
#pragma once

#include <cstdint>
#include <string_view>

struct SDL_Window;

// Flags and answers with their Windows values, as the callers pass and test them.
constexpr int32_t MB_OK = 0x0;
constexpr int32_t MB_OKCANCEL = 0x1;
constexpr int32_t MB_YESNO = 0x4;
constexpr int32_t MB_ICONINFORMATION = 0x40;  // accepted; SDL's information icon
constexpr int32_t MB_TOPMOST = 0x40000;       // accepted and ignored: SDL has no such style
constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

// Shows the box and returns the answer: IDOK for an OK box; IDYES/IDNO; IDOK/IDCANCEL.
int32_t msgbox(std::string_view text, std::string_view title, int32_t flags);

// An OK box that reports an error: its title and text always go to stderr as well, so that a
// log or a terminal keeps the whole report when the box shows on a display.
void msgboxreport(std::string_view text, std::string_view title, int32_t flags);

// The display window registers itself as the owner of the boxes (nullptr when it is gone).
void msgboxsetowner(SDL_Window* owner);

// Where boxes go: -1 SDL's box when a display exists (the default), 0 always the terminal form.
void msgboxsetmode(int mode);

// The terminal form on explicit descriptors: writes the title and the text to errfd; for a
// question, asks on infd when it is a terminal (an empty answer or the end of input gives the
// default), else gives the default at once.
int32_t msgboxterminal(std::string_view text, std::string_view title, int32_t flags, int infd,
                       int errfd);
