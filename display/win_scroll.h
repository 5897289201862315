// Scrolling and fitting of the display window: scroll positions and ranges, the two scroll
// bars, arrow scrolling with acceleration, page and thumb scrolling, the wheel, the fit after
// the user sized the window, and maximising.
#pragma once

#include <cstdint>

#include "display/win_events.h"

int32_t winsethscroll(int32_t pos);
int32_t winsetvscroll(int32_t pos);
int32_t winscrollh(int32_t delta);
int32_t winscrollv(int32_t delta);
int32_t winshowhbar();
int32_t winshowvbar();
int32_t winhidehbar();
int32_t winhidevbar();
int32_t winfit();
int32_t winmaximize();
int32_t wingetmaximized();
int32_t winsetscrollstep(int32_t pixels);
int32_t winsetwheelstep(int32_t pixels);
// Run start (before the script test): arrow step 2, wheel by its own delta.
void winscrollrunstart();
int32_t wingethscroll();
int32_t wingetvscroll();
int32_t wingetviewleft();
int32_t wingetviewtop();
int32_t wingetviewright();
int32_t wingetviewbottom();
int32_t wintakehchanged();
int32_t wintakevchanged();
int32_t wingetsized();
int32_t wintakesized();
// True, and cleared, when the user moved or sized the window since the last take.
bool wintakemoved();

// The window procedure's share: creation, scroll, wheel, hit test, size, sizing, end of
// size/move, maximum size and the maximise, restore and minimise commands. Each returns the
// message result; `fallthrough` is set when default processing follows.
int32_t winscrollmsg(const WinMessage& msg, bool* fallthrough);
