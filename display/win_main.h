// Display window: the one top-level window, its one or two pages, its input and scroll state.
//
// The pages and the screen (what the client area shows) are our own RGB buffers; SDL only
// presents the screen and delivers events (display/win_host.h). The window's geometry follows
// the desktop model the scripts were written for: an outer rectangle with a sizing frame and a
// caption around a client area, scroll bars taking room from the client area, and a desktop
// work area that a fitted window never exceeds. Everything runs on the main thread; the window
// procedure (display/win_events.h) runs only inside the key poll's pump or synchronously inside
// the window calls made here.
//
// Without a display (SDL's video cannot start, or its driver shows nothing) the window cannot
// be created: wincreate returns -1 as when the class cannot be registered, and the program runs
// as a batch converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

constexpr int32_t kWinRowDibMax = 32768;  // width the row header starts with at creation
constexpr int32_t kWinTitleMax = 1024;    // longest title kept (bytes)
constexpr size_t kDropPathMax = 260;      // dropped names of this length and more are refused

struct WinRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct DisplayWindow {
  // ---- The window (life cycle) ----
  int32_t WinState = 0;  // 0 no window; -1 open; 1 while pages are rebuilt or torn down
  WinRect WinPaint;      // the paint rectangle of the first paint, reused by every page blit
  std::vector<uint8_t> WinPageBuf[2];  // pages: WinWidth x WinHeight x 3 bytes R, G, B
  int32_t WinPages = 0;
  int32_t WinDrawPage = 0, WinShowPage = 0;
  int32_t WinWidth = 0, WinHeight = 0;
  int32_t WinFullScreen = 0;
  int32_t WinFitSize[2] = {};
  int32_t WinFitBarSize[2] = {};
  int32_t WinBarLimit[2] = {};
  int32_t WinViewWidth = 0, WinViewHeight = 0;
  int32_t WinScreenSize[2] = {};
  std::string WinTitle;
  int32_t WinBgColour[3] = {};
  int32_t WinClassBg[3] = {};  // the class brush: WinBgColour when the window was made
  int32_t WinCursor = 0, WinDragCursor = 0;
  uint8_t WinCursorBusy = 0;
  int32_t WinMaximized = 0;
  uint8_t WinClosedByUser = 0;
  int32_t WinBusyCount = 0;
  int32_t WinBlitBusy = 0;
  int32_t WinRowDibWidth = 0, WinRowDibHeight = 0;
  // Set after the window was created or resized (new, empty pages); the render loops read and
  // clear it. The driver sets it too after its own window calls.
  uint8_t WinRebuilt = 0;
  // Set while a display list is loaded for the key loop: a one-page window then gets a second
  // page.
  uint8_t DispListLoaded = 0;
  // A repaint asked of the key loop; nothing in the window sets it.
  int32_t WinRepaintReq = 0;

  // ---- Input (window procedure) ----
  int32_t WinKey = 0;
  int32_t WinShiftDown = 0, WinCtrlDown = 0;
  int32_t WinMouseX = 0, WinMouseY = 0, WinMouseCX = 0, WinMouseCY = 0;
  int32_t WinMouseIn = 0, WinMouseMoved = 0;
  int32_t WinLeftPressed = 0, WinDragging = 0, WinLeftClick = 0, WinLeftUp = 0, WinClicked = 0;
  int32_t WinDragged = 0;
  int32_t WinClickX = 0, WinClickY = 0, WinClickCX = 0, WinClickCY = 0;
  int32_t WinDragX = 0, WinDragY = 0, WinDragCX = 0, WinDragCY = 0;
  int32_t WinRClickX = 0, WinRClickY = 0, WinRClickCX = 0, WinRClickCY = 0;
  std::string DropFile;
  int32_t DropX = 0, DropY = 0, DropCX = 0, DropCY = 0;
  uint8_t FilesDropped = 0;
  bool WinClipHeld = false;  // the window still holds the clipboard block below
  std::string WinClipMem;
  std::string ClipboardText;  // the last text the clipboard accepted

  // ---- Scrolling and fitting ----
  int32_t WinHScroll = 0, WinVScroll = 0;
  int32_t WinHScrollMax = 0, WinVScrollMax = 0;
  int32_t WinHBarShown = 0, WinVBarShown = 0;
  int32_t WinScrollRepeat = 0;
  int32_t WinScrollStep = 2;
  int32_t WinWheelStep = 0;
  int32_t WinHChanged = 0, WinVChanged = 0;
  int32_t WinSized = 0;
  uint8_t WinMoved = 0;
  int32_t WinPaintPos[2] = {};

  // ---- The platform side of the window (display/win_host.cpp) ----
  SDL_Window* HostWindow = nullptr;  // null for a window without a display (tests)
  int32_t HostLeft = 0, HostTop = 0;  // outer rectangle, screen pixels
  int32_t HostOuterW = 0, HostOuterH = 0;
  bool HostHBarVisible = false, HostVBarVisible = false;
  bool HostMinimized = false;
  bool HostTopmost = false;
  int32_t HostHRange = 0, HostVRange = 0;  // scroll bar ranges (maximum; minimum 0)
  int32_t HostHThumb = 0, HostVThumb = 0;  // scroll bar thumb positions
  std::vector<uint8_t> ScreenBuf;         // the client area as shown: R, G, B
  int32_t ScreenW = 0, ScreenH = 0;
  bool PaintPending = false;  // a part of the client area waits for a paint
  bool ScreenDirty = false;   // the screen changed since it was last presented

  // ---- A child rectangle shown over the client area (the movie window) ----
  bool ChildShown = false;
  int32_t ChildX = 0, ChildY = 0, ChildW = 0, ChildH = 0;  // client coordinates and size
  std::vector<uint8_t> ChildBuf;  // ChildW x ChildH x 3 bytes R, G, B
};
extern DisplayWindow g_win;

// ---- Life cycle ----
// 0 after the window was made; -1 when one is open already or none can be made (no display).
int32_t wincreate(int32_t width, int32_t height, int32_t pages, const char* title, int32_t fullscreen);
// Adds page 1: 0 done or nothing to do, 1 no window, 2 no page.
int32_t winaddpage();
// 1 when no window is open; else destroys it: 0.
int32_t windestroy();
// -1 when no window is open; else rebuilds the pages for the new size and fits the window: 0.
int32_t winresize(int32_t width, int32_t height, int32_t pages, const char* title);
// Replaces the window by a new one of the same kind at the same place and outer size, keeping
// its pages and their pictures, the shown and draw page, title, cursors, background, full-screen
// mode and scroll state. 0, or -1 when no window is open or a new one cannot be made (then no
// window is left: WinState 0, the pages released).
int32_t winrecreate();
// What a run asks of the window: its size, pages and full-screen state, and what a window made
// new starts with (scroll bars, fit, scroll positions, cursors).
//
// Two steps open a window: the run's window stage after each run, and the script commands that
// draw into the window during a run. The stage may leave the shape alone (a run that only saves
// its picture), applies the requests to the open window on every run, and keeps the display
// list state when it makes a window; a command applies the requests only to a window it made,
// which starts with no display list loaded.
struct WinOpenRequest {
  bool RunStage = false;
  bool Reshape = true;  // re-make or resize an open window that does not match
  std::string Title;    // the title of a window made or resized here
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Pages = 1;
  bool FullScreen = false;
  bool HBar = false;
  bool VBar = false;
  bool Fit = false;
  bool HScroll = false;
  int32_t HScrollPos = 0;
  bool VScroll = false;
  int32_t VScrollPos = 0;
  int32_t DragCursor = 0;
  int32_t CursorKind = 0;
  bool Create = true;              // false: no window is made when none is open
  bool RecreateAfterResize = false;  // a resized window is replaced by a new one (winrecreate)
};
// Makes the window match the request: a changed full-screen state re-makes it, another size
// resizes it, and a missing one is made; a second page is added for an animation or a loaded
// display list. 0; *wasclosed (when given) tells whether no window was open, so that a window
// was tried (none is open afterwards when none could be made).
int32_t winensureopen(const WinOpenRequest& req, bool* wasclosed);
int32_t winminimize();
int32_t winrestore();
int32_t winraise();
int32_t winnottopmost();
// 0 when the text equals the current title; else sets it: 1.
int32_t winsettitle(const char* title);
// Copies the title into dest (at most size - 1 bytes, terminated): 0.
int32_t wingettitle(char* dest, size_t size);
int32_t winsetbgcol(int32_t r, int32_t g, int32_t b);
int32_t winsetcursor(int32_t n);
int32_t winsetcursorkind(int32_t n);
int32_t winsetdragcursor(int32_t n);
int32_t winapplycursor();
// The SDL window while one is open and shown on a display, else null (owner of message boxes).
SDL_Window* wingethwnd();

// ---- Getters ----
// Until the video system has started, the screen and work area are the built-in metrics, not
// the display's. Starts it (when there is a display): 0, or -1 without one.
int32_t winvideostart();
int32_t winscreenwidth();
int32_t winscreenheight();
int32_t wincaptionheight();
int32_t winframewidth();
int32_t winframeheight();
int32_t winworkwidth();
int32_t winworkheight();
int32_t winworkleft();
int32_t winworktop();
int32_t winclientwidth();
int32_t winclientheight();
int32_t winouterwidth();
int32_t winouterheight();
int32_t winouterleft();
int32_t winoutertop();
int32_t wingetwidth();
int32_t wingetheight();
int32_t wingetfullscreen();
int32_t wingetpages();
int32_t wingetstate();
int32_t wingetbusy();
int32_t wingetblitbusy();
// The repaint request the drawing commands may ask for; never set by the program itself.
int32_t wingetrepaintreq();
void winclearrepaintreq();
// The driver's own window calls: the pages count as rebuilt (the render loops then draw them
// whole and the titles take the fresh form), or as drawn once the driver filled them.
void winmarkrebuilt();
void winclearrebuilt();
// A display list is loaded for the key loop (a one-page window then gets a second page), or
// no longer.
void winsetdisplistloaded(bool loaded);

// Returns a flag or register and clears it: every taker of the window's state.
inline int32_t wintake(int32_t& value) {
  int32_t v = value;
  value = 0;
  return v;
}

// Forgets every window and input value (tests start from here); destroys an open window first.
void winreset();
