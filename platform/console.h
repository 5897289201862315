// Console output: the one print function every message of the program goes through.
//
// Texts are Shift-JIS inside the program. Once coninit has found that the locale's codeset is
// UTF-8, the non-ASCII characters are converted on the way out (ASCII bytes, '\' included, pass
// unchanged); otherwise the bytes go out as they are. Nothing is printed in the windowed builds, nor after the
// console has been released.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

struct ConsoleState {
  // 0xFF once the console has been released: nothing is printed, no console key is read.
  // The MIDI thread's key poll reads it too.
  std::atomic<uint8_t> ConsoleFreed{0};
  int codeset = 0;           // 0 bytes as they are, 1 converted to UTF-8
  uint8_t pendinglead = 0;   // a lead byte that ended the previous print, waiting for its trail
  // The line being printed and the last finished one (Shift-JIS, at most a few hundred bytes
  // each), so that an error report can repeat its reason where the user looks for it.
  std::string currentline;
  std::string lastline;
  // The last byte printed to stdout (to stderr) ends no line: a text written to that file
  // through another descriptor would join the line (see conendline).
  bool lineopen = false;
  bool errlineopen = false;
  // The stream the console's lines go out on (see coninit); stdout until then.
  FILE* stream = nullptr;
  // While the input picture loads on a thread of its own (conholdbegin to conholdend), what is
  // printed is held, the loading thread's prints and the others' apart, so that both can go
  // out in the order of a load that ends before the run goes on (under the print lock).
  bool held = false;
  std::string heldloader, heldrun;
};
extern ConsoleState g_console;

// printf-style print to standard output.
void conprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void convprintf(const char* format, va_list args);
// An error a user must see: printed as conprintf prints, and also on stderr (converted for the
// terminal), where it appears even in the windowed builds and after the console was released.
// When stdout and stderr are the same file it appears there once.
void conerror(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes a text (Shift-JIS) to stderr only, converted for the terminal, unless stdout is that
// same file and shows it already.
void conerroronly(std::string_view text);
// The text of the last line printed: the line in progress when it holds more than blanks,
// else the last finished one (without its line end). Kept in the windowed builds too, which
// print nothing.
std::string conlastline();
// The last line conerror or conerroronly sent to stderr since conreasonforget ("" when none).
std::string conlastreason();
// Forgets that reason (a new statement starts: an earlier one's reason is not its own).
void conreasonforget();
// puts-style: the text and a newline.
void conputs(const char* text);
// Holds what is printed from now on. An error for stderr runs the program's settle function
// first (platform/prog_exit), which ends the hold.
void conholdbegin();
// On the loading thread: its prints are held apart from the others'.
void conholdloader();
// Ends the hold: the loading thread's held text is printed, the others' is returned (to be
// printed with conwrite, or dropped).
std::string conholdend();
// Prints a text as it is (conprintf without a format).
void conwrite(std::string_view text);
// Ends the line this thread's prints left open (a progress text such as "decompressing ..."),
// so that a message printed next starts a line of its own.
void constartline();
// Flush what has been printed (before a long computation, a prompt or an exit).
void conflush();
// Ends the line in progress on stdout and on stderr where that stream is the file given
// (fstat of a descriptor about to be written through), so that what is written there next
// starts a line of its own.
void conendline(const struct stat& file);

// Releases the console (true) or takes it back (false); while released nothing is printed and
// no console keys are read.
void consetreleased(bool released);
bool conreleased();

// Looks at the locale's codeset and sends the console's lines to stdout line-buffered, so that a
// run ended by a signal still leaves its log, through a stream that waits for a slow reader of
// a non-blocking stdout (called once at program start; until then, as in the tests, bytes go
// out unchanged, through stdio's stdout).
void coninit();
// Chooses how texts go out: 1 UTF-8, 0 bytes unchanged. Also forgets a pending lead byte.
void consetcodeset(int mode);
// True when texts are converted to UTF-8.
bool conisutf8();

// Converts a whole Shift-JIS text the way the console shows it (for other terminal streams).
// A character without a code point shows as U+FFFD.
std::string contoterminal(std::string_view sjis);
