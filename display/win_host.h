// Platform side of the display window: SDL's video, the window's geometry, the screen buffer,
// our scroll bars, presenting, and the event pump that turns SDL events into window messages.
//
// The geometry is kept here and is what the window rules read: an outer rectangle whose sizing
// frame and caption are the desktop's metrics, a client area inside it, scroll bars taking
// room from the client area. The SDL window is the client area plus the visible bars; every
// change made here is mirrored to it, and changes the user makes to it (moving, sizing,
// minimising) come back as the messages the window procedure expects, sent synchronously like
// the platform the scripts were made for sends them.
#pragma once

#include <cstdint>
#include <string>

#include "display/win_main.h"

struct SDL_Cursor;

constexpr int kBarH = 0;  // the horizontal scroll bar
constexpr int kBarV = 1;  // the vertical scroll bar

// Flags of hostsetpos.
constexpr unsigned kHostNoMove = 1;
constexpr unsigned kHostNoSize = 2;
constexpr unsigned kHostNotTopmost = 4;  // leave the topmost band

// Starts SDL's video when it is not running: 0 when a display can show a window, -1 otherwise
// (no display, or a driver that shows nothing: offscreen, dummy).
int hostvideostart();
// Destroys the window and shuts SDL's video down (also done at exit).
void hostvideostop();
// Tests: windows are made without any display ("memory windows"): the same geometry, pages,
// screen and messages, with nothing presented. Off by default.
void hostsetmemory(bool on);
bool hostmemory();

// Desktop facts: screen size and work area; from the display while SDL's video runs on one,
// else the desktop the scripts were tuned for (the host metrics, a 40-pixel task bar below).
void hostscreensize(int32_t* w, int32_t* h);
WinRect hostworkarea();
// Sizing frame (each side) and caption height of the overlapped style.
int32_t hostframe();
int32_t hostcaption();
int32_t hostbarw();  // vertical scroll bar width
int32_t hostbarh();  // horizontal scroll bar height

// Makes the platform window with the outer rectangle: 0, or -1 when it cannot be made.
int hostcreate(int32_t left, int32_t top, int32_t w, int32_t h, bool fullscreen, const std::string& title);
void hostdestroy();
// Moves and/or sizes the outer rectangle (flags above); sends the size message when the
// client size changed.
void hostsetpos(int32_t left, int32_t top, int32_t w, int32_t h, unsigned flags);
// Shows or hides a scroll bar; sends the size message when the client size changed.
void hostshowbar(int bar, bool show);
// Sets a bar's range 0..max (an empty range hides the bar, as the platform does) and its thumb.
void hostsetbarrange(int bar, int32_t max);
void hostsetbarthumb(int bar, int32_t pos);
int32_t hostclientw();
int32_t hostclienth();
// Moves the picture in the client area by (dx, dy); the uncovered strip waits for a paint.
void hostscrollscreen(int32_t dx, int32_t dy);
// Sets the caption (bytes handed to the platform as given).
void hostsettitle(const std::string& caption);
void hostsetcursor(SDL_Cursor* cursor);
// Puts text on the clipboard: 0, or -1 when the clipboard refused it.
int hostsetclipboard(const std::string& text);
void hostminimize();
void hostrestore();
// Maximises to the outer size w x h at the work area's corner.
void hostmaximize(int32_t w, int32_t h);
void hostraise(bool topmost);
// Shows the screen buffer now (force) or when it changed and a frame's time has passed.
void hostpresent(bool force);
// Drains SDL's events into window messages, delivers a waiting paint and presents; the key
// poll calls it.
void hostpump();
// Resizes the screen buffer to the client size, keeping what fits, the rest in the class colour.
void hostscreenfit();
