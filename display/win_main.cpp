// Display window: life cycle, titles, colours, cursors and the window's getters.
#include "display/win_main.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_scroll.h"
#include "platform/console.h"
#include "platform/cursors.h"
#include "platform/host.h"
#include "platform/size_limits.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"

// The one window's state, shared by every function here; its member defaults are the closed state,
// and winreset puts them back.
DisplayWindow g_win;
LUMI_STATE_RESET("g_win", winreset);

namespace {

// Pages over the picture limits are refused: a page of the largest size already takes 768 MB.
bool pagesizeok(int32_t w, int32_t h) {
  // Both sides must be positive before sizefits is asked, so a zero or negative size is refused
  // here without reaching it.
  return w > 0 && h > 0 && sizefits(w, h, true);
}

void pagerefuse(int32_t w, int32_t h) {
  conprintf("\nCannot make a window of %d x %d pixels.\n", w, h);
  // A zero or negative side gets only the console line; sizerefuse hears of positive sizes alone.
  if (w > 0 && h > 0) sizerefuse("A window", w, h);
}

// A new page of the content size in the background colour.
void makepage(int32_t page) {
  // Three bytes per pixel, multiplied in size_t so large sizes cannot overflow int32 (640 x 480
  // gives 921600 bytes). The zero fill is then replaced by the background in winclearpage.
  g_win.WinPageBuf[page].assign(static_cast<size_t>(g_win.WinWidth) * g_win.WinHeight * 3, 0);
  // WinPages only grows: callers reset it to 0 before remaking page 0, and makepage(1) on a
  // one-page window raises it to 2.
  if (g_win.WinPages <= page) g_win.WinPages = page + 1;
  winclearpage(page);
}

struct OuterSize {
  int32_t w, h;
  bool clamped;
};

// The outer size of a content size: frame and caption of the overlapped style around it,
// clamped to the work area.
OuterSize outersize(int32_t w, int32_t h) {
  WinRect wa = hostworkarea();
  int32_t ww = wa.right - wa.left, wh = wa.bottom - wa.top;
  // Computed in 64 bits and capped at INT32_MAX so that a huge content size cannot wrap. With a
  // frame of 4 and a caption of 20, 640 x 480 becomes 648 x 508.
  int64_t ow = static_cast<int64_t>(w) + 2 * hostframe();
  int64_t oh = static_cast<int64_t>(h) + 2 * hostframe() + hostcaption();
  OuterSize o{static_cast<int32_t>(std::min<int64_t>(ow, INT32_MAX)), static_cast<int32_t>(std::min<int64_t>(oh, INT32_MAX)),
              false};
  // Reaching the work area counts as too big: an outer width equal to the work-area width is
  // clamped too, and clamped is what makes the window open at the work area's corner with bars.
  if (ow >= ww) {
    o.w = ww;
    o.clamped = true;
  }
  if (oh >= wh) {
    o.h = wh;
    o.clamped = true;
  }
  return o;
}

// WinFitSize is the outer size, WinFitBarSize the same with room for both bars, and WinBarLimit is
// built from the content size (plus the caption for the height), not from the clamped outer size.
void setfitsizes(int32_t w, int32_t h, OuterSize o) {
  g_win.WinViewWidth = o.w;
  g_win.WinViewHeight = o.h;
  g_win.WinFitSize[0] = o.w;
  g_win.WinFitSize[1] = o.h;
  g_win.WinFitBarSize[0] = o.w + hostbarw();
  g_win.WinFitBarSize[1] = o.h + hostbarh();
  g_win.WinBarLimit[0] = w + hostbarw();
  g_win.WinBarLimit[1] = h + hostcaption() + hostbarh();
}

void settitlebytes(const char* title) {
  g_win.WinTitle.assign(title == nullptr ? "" : title);
  // Titles keep at most kWinTitleMax - 1 bytes; a null title is stored as empty.
  if (g_win.WinTitle.size() >= static_cast<size_t>(kWinTitleMax)) g_win.WinTitle.resize(kWinTitleMax - 1);
}

// Keys typed on the console before the window appeared are not meant for it.
void discardconsoleinput() {
  // Only a terminal is flushed; piped or redirected input is left to be read.
  if (isatty(STDIN_FILENO) != 0) tcflush(STDIN_FILENO, TCIFLUSH);
}

// A window clamped to the work area shows only part of its picture: it opens with the scroll
// bars that reach the rest. The side that still fits grows by the other side's bar as far as
// the work area allows, so that bar hides none of it; where it cannot, that side gets its bar
// too. A full-screen window has no bars.
void clampedbars(const OuterSize& o, int32_t fullscreen) {
  // Example: content 2000 x 600 on a 1920 x 1040 work area. Only h overflows, so the height grows
  // by one bar height (capped at 1040) and the horizontal bar is shown.
  if (!o.clamped || fullscreen != 0) return;
  const bool h = g_win.WinWidth > hostclientw();
  const bool v = g_win.WinHeight > hostclienth();
  if (!h && !v) return;
  const WinRect wa = hostworkarea();
  int32_t ow = g_win.HostOuterW, oh = g_win.HostOuterH;
  if (h && !v) oh = std::min(oh + hostbarh(), wa.bottom - wa.top);
  if (v && !h) ow = std::min(ow + hostbarw(), wa.right - wa.left);
  hostsetpos(0, 0, ow, oh, kHostNoMove | kHostNotTopmost);
  if (h) winshowhbar();
  if (v) winshowvbar();
  // Showing one bar takes room from the client area, so the other direction is tested again
  // afterwards and gets its bar if it now overflows.
  if (!h && g_win.WinWidth > hostclientw()) winshowhbar();
  if (!v && g_win.WinHeight > hostclienth()) winshowvbar();
}

}  // namespace

int32_t wincreate(int32_t width, int32_t height, int32_t pages, const char* title, int32_t fullscreen) {
  // Any non-zero state, open or mid-rebuild, refuses a second window.
  if (g_win.WinState != 0) return -1;
  // Registering the class: without a display there is no window to be had, and a batch run
  // that wanted none hears nothing of the window's size.
  if (hostvideostart() != 0) return -1;
  if (!pagesizeok(width, height)) {
    pagerefuse(width, height);
    return -1;
  }
  hostscreensize(&g_win.WinScreenSize[0], &g_win.WinScreenSize[1]);
  g_win.WinRowDibWidth = kWinRowDibMax;
  g_win.WinRowDibHeight = 1;
  // The class colour is the background as it is now; later winsetbgcol calls leave it alone until
  // a window is made or remade.
  std::copy(std::begin(g_win.WinBgColour), std::end(g_win.WinBgColour), std::begin(g_win.WinClassBg));

  // From here on the window counts as open, before the Create message and the platform window, so
  // wingetstate reports -1 while they run.
  g_win.WinState = -1;
  g_win.WinClosedByUser = 0;
  g_win.WinMaximized = 0;
  g_win.WinPages = 0;
  g_win.WinDragCursor = 0;
  g_win.WinCursor = 0;
  g_win.WinCursorBusy = 0;
  g_win.WinScrollStep = 2;
  g_win.WinDrawPage = g_win.WinShowPage = 0;
  g_win.WinWidth = width;
  g_win.WinHeight = height;
  g_win.WinFullScreen = fullscreen;
  g_win.WinRowDibWidth = width;

  OuterSize o = outersize(width, height);
  setfitsizes(width, height, o);
  WinRect wa = hostworkarea();
  settitlebytes(title);
  g_win.WinBusyCount = 0;
  g_win.WinBlitBusy = 0;

  winproc(WinMessage{WinMsg::Create});
  // Full screen sits at 0,0 and a clamped window at the work area's corner; otherwise INT32_MIN is
  // handed to hostcreate for both coordinates.
  int32_t left = fullscreen != 0 ? 0 : (o.clamped ? wa.left : INT32_MIN);
  int32_t top = fullscreen != 0 ? 0 : (o.clamped ? wa.top : INT32_MIN);
  if (hostcreate(left, top, o.w, o.h, fullscreen != 0, g_win.WinTitle) != 0) {
    // The window could not be made after all: as if the class had not been registered.
    conprintf("\nCannot create the display window.\n");
    hostdestroy();
    // Nothing is freed here because no page has been made yet; state 0 lets a later wincreate try
    // again.
    g_win.WinState = 0;
    return -1;
  }
  hostraise(fullscreen == 0);
  g_win.WinPaint = {0, 0, hostclientw(), hostclienth()};

  // Pages come after the platform window. Any count of two or more gives exactly two pages.
  makepage(0);
  if (pages >= 2) makepage(1);
  clampedbars(o, fullscreen);
  discardconsoleinput();
  return 0;
}

// 0 also when page 1 already exists, so repeated calls are harmless.
int32_t winaddpage() {
  if (g_win.WinState == 0) return 1;
  if (g_win.WinPages == 0) return 2;
  if (g_win.WinPages == 1) makepage(1);
  return 0;
}

int32_t windestroy() {
  if (g_win.WinState == 0) return 1;
  // State 1 while the pages are freed; shrink_to_fit hands their memory back instead of keeping
  // the capacity.
  g_win.WinState = 1;
  for (int p = g_win.WinPages - 1; p >= 0; --p) {
    g_win.WinPageBuf[p].clear();
    g_win.WinPageBuf[p].shrink_to_fit();
  }
  g_win.WinPages = 0;
  if (g_win.WinClipHeld) {
    g_win.WinClipHeld = false;
    g_win.WinClipMem.clear();
  }
  hostdestroy();
  // The outer size reads 0 after destruction, so winouterwidth and winouterheight return 0 with no
  // window.
  g_win.HostOuterW = g_win.HostOuterH = 0;
  g_win.WinState = 0;
  return 0;
}

int32_t winresize(int32_t width, int32_t height, int32_t pages, const char* title) {
  if (g_win.WinState == 0) return -1;
  if (!pagesizeok(width, height)) {
    pagerefuse(width, height);
    return -1;
  }
  // A refused size returns before this point and leaves the old pages and window untouched.
  g_win.WinState = 1;
  g_win.WinPages = 0;
  g_win.WinWidth = width;
  g_win.WinHeight = height;
  makepage(0);
  if (pages >= 2) makepage(1);
  int32_t oldw = g_win.HostOuterW, oldh = g_win.HostOuterH;
  // Read before the maxima are zeroed below: whether both bars had ranges decides the two-step
  // resize further down.
  bool hadranges = g_win.WinHScrollMax > 0 && g_win.WinVScrollMax > 0;
  g_win.WinState = -1;
  g_win.WinDrawPage = g_win.WinShowPage = 0;
  g_win.WinRowDibWidth = width;

  OuterSize o = outersize(width, height);
  WinRect wa = hostworkarea();
  // A window whose right edge would end within 4 pixels of the work area's left edge is moved to
  // the corner, and so is one whose bottom would end that close to its top. Example: HostLeft -700
  // with o.w 700 on a work area starting at 0 gives 0 <= 4.
  if (static_cast<int64_t>(g_win.HostLeft) + o.w <= wa.left + 4 || static_cast<int64_t>(g_win.HostTop) + o.h <= wa.top + 4) {
    o.clamped = true;  // the window would lie off the work area
  }
  setfitsizes(width, height, o);
  settitlebytes(title);

  g_win.WinScrollRepeat = 0;
  g_win.WinHScrollMax = g_win.WinVScrollMax = 0;
  g_win.WinHScroll = g_win.WinVScroll = 0;
  g_win.WinHBarShown = g_win.WinVBarShown = 0;
  hostsetbarrange(kBarH, 0);
  hostsetbarrange(kBarV, 0);

  if (o.clamped) {
    hostshowbar(kBarH, false);
    hostshowbar(kBarV, false);
    hostsetpos(wa.left, wa.top, g_win.WinFitSize[0], g_win.WinFitSize[1], kHostNotTopmost);
    clampedbars(o, g_win.WinFullScreen);
  } else {
    // A window smaller than the fitted size with bars is first grown to it. Then the loop waits up
    // to 20 x 50 ms for WinBusyCount to reach 0 before the bars go and the fitted size is set.
    if (hadranges && oldw < g_win.WinFitBarSize[0] && oldh < g_win.WinFitBarSize[1]) {
      hostsetpos(0, 0, g_win.WinFitBarSize[0], g_win.WinFitBarSize[1], kHostNoMove | kHostNotTopmost);
      // Let the window procedure finish its own sizing first (at most a second).
      for (int i = 0; i < 20; ++i) {
        sleepms(50);
        if (g_win.WinBusyCount == 0) break;
      }
    }
    hostshowbar(kBarH, false);
    hostshowbar(kBarV, false);
    hostsetpos(0, 0, g_win.WinFitSize[0], g_win.WinFitSize[1], kHostNoMove | kHostNotTopmost);
  }
  // New, empty pages: the screen shows them at the next paint.
  g_win.PaintPending = true;
  return 0;
}

int32_t winensureopen(const WinOpenRequest& req, bool* wasclosed) {
  const int32_t w = req.Width;
  const int32_t h = req.Height;
  const int32_t pages = req.Pages;
  const int32_t full = req.FullScreen ? 1 : 0;
  const char* title = req.Title.c_str();
  if (wasclosed != nullptr) *wasclosed = false;
  const bool reshape = req.Reshape && g_win.WinState != 0;
  // A full-screen change cannot be resized into: the window is destroyed, and WinState 0 lets the
  // code below make it again after a second's pause.
  if (reshape && (g_win.WinFullScreen != 0) != (full != 0)) {
    windestroy();
    conprintf("please wait ... \n");
    sleepms(1000);
  } else if (reshape && (g_win.WinWidth != w || g_win.WinHeight != h)) {
    winresize(w, h, pages, title);
    // A resize keeps the window but marks its pages rebuilt, like a new window.
    g_win.WinRebuilt = 0xFF;
    if (req.RecreateAfterResize) {
      sleepms(100);
      conprintf("Recreating window ...\n");
      winrecreate();
    }
  }
  bool created = false;
  if (g_win.WinState == 0) {
    if (wasclosed != nullptr) *wasclosed = true;
    // Create false leaves no window; *wasclosed still reports that none was open.
    if (!req.Create) return 0;
    // A failed creation still returns 0; callers see the failure through *wasclosed and WinState.
    if (wincreate(w, h, pages, title, full) != 0) return 0;
    g_win.WinRebuilt = 0xFF;
    if (!req.RunStage) g_win.DispListLoaded = 0;
    created = true;
  }
  // A second page is added only to an open one-page window, for two requested pages or a loaded
  // display list.
  if (g_win.WinState != 0 && (pages >= 2 || g_win.DispListLoaded != 0) && g_win.WinPages == 1) winaddpage();
  // The request's bars, fit, scroll positions and cursors are applied at the run stage on every
  // run, but from a command only to a window just made.
  if (g_win.WinState != 0 && (created || req.RunStage)) {
    if (req.HBar) winshowhbar();
    if (req.VBar) winshowvbar();
    if (req.Fit) winfit();
    if (req.HScroll) winsethscroll(req.HScrollPos);
    if (req.VScroll) winsetvscroll(req.VScrollPos);
    winsetdragcursor(req.DragCursor);
    winsetcursorkind(req.CursorKind);
  }
  return 0;
}

int32_t winminimize() {
  if (g_win.WinState == 0) return 1;
  if (g_win.WinPages == 0) return 2;
  hostminimize();
  return 0;
}

int32_t winrestore() {
  // Return values differ from winminimize's: -1 when there is nothing to restore, 1 after a
  // restore.
  if (g_win.WinState == 0 || !g_win.HostMinimized) return -1;
  hostrestore();
  return 1;
}

int32_t winraise() {
  if (g_win.WinState == 0) return 0;
  hostraise(g_win.WinFullScreen == 0);
  return 1;
}

int32_t winnottopmost() {
  if (g_win.WinState == 0) return 0;
  // Both flags keep the position and size, so only the topmost band is left.
  hostsetpos(0, 0, 0, 0, kHostNoMove | kHostNoSize | kHostNotTopmost);
  return 1;
}

int32_t winsettitle(const char* title) {
  std::string_view t = title == nullptr ? std::string_view() : std::string_view(title);
  // An unchanged title returns 0 without reaching the platform.
  if (t == g_win.WinTitle) return 0;
  settitlebytes(title);
  // The caption goes to the desktop as UTF-8 (converted at the boundary).
  hostsettitle(g_win.WinTitle);
  return 1;
}

int32_t wingettitle(char* dest, size_t size) {
  if (dest == nullptr || size == 0) return 0;
  // Example: size 5 and title "Hello world" copy "Hell" and the terminator.
  size_t n = std::min(size - 1, g_win.WinTitle.size());
  std::memcpy(dest, g_win.WinTitle.data(), n);
  dest[n] = 0;
  return 0;
}

int32_t winsetbgcol(int32_t r, int32_t g, int32_t b) {
  // Each part is clamped to 0..255, so 300 becomes 255 and -5 becomes 0; no window is needed.
  g_win.WinBgColour[0] = std::clamp(r, 0, 255);
  g_win.WinBgColour[1] = std::clamp(g, 0, 255);
  g_win.WinBgColour[2] = std::clamp(b, 0, 255);
  return 0;
}

int32_t winsetcursor(int32_t n) {
  if (g_win.WinState == 0) return -1;
  // A call made while another one is running returns 1 without touching the cursor.
  if (g_win.WinCursorBusy != 0) return 1;
  g_win.WinCursorBusy = 0xFF;
  SDL_Cursor* c = cursorget(n);
  int32_t rc = -1;
  // A cursor is set only when n is inside the cursor table and cursorget gave one; everything else
  // returns -1.
  if (n >= 0 && n < g_cursors.CursorCount && c != nullptr) {
    hostsetcursor(c);
    rc = 0;
  }
  g_win.WinCursorBusy = 0;
  return rc;
}

int32_t winsetcursorkind(int32_t n) {
  int32_t old = g_win.WinCursor;
  g_win.WinCursor = n;
  // The new kind is stored even with no window, but applied only when it differs from the stored
  // one.
  if (n != old) winsetcursor(n);
  return 0;
}

int32_t winsetdragcursor(int32_t n) {
  g_win.WinDragCursor = n;
  return 0;
}

int32_t winapplycursor() {
  if (g_win.WinState != 0 && g_win.WinBusyCount == 0) {
    // While dragging the drag cursor is shown, else the normal one; nothing changes while
    // WinBusyCount is non-zero.
    winsetcursor(g_win.WinDragging != 0 ? g_win.WinDragCursor : g_win.WinCursor);
  }
  return 0;
}

// During teardown (state 1) the window is still returned.
SDL_Window* wingethwnd() { return g_win.WinState != 0 ? g_win.HostWindow : nullptr; }

int32_t winvideostart() { return hostvideostart(); }

int32_t winscreenwidth() {
  int32_t w, h;
  // Asked anew on each call, so the answer changes once the video system has started.
  hostscreensize(&w, &h);
  return w;
}

int32_t winscreenheight() {
  int32_t w, h;
  hostscreensize(&w, &h);
  return h;
}

int32_t wincaptionheight() { return hostsysmetric(kSmCyCaption); }
int32_t winframewidth() { return hostsysmetric(kSmCxFrame); }
int32_t winframeheight() { return hostsysmetric(kSmCyFrame); }
int32_t winworkwidth() {
  WinRect r = hostworkarea();
  return r.right - r.left;
}
int32_t winworkheight() {
  WinRect r = hostworkarea();
  return r.bottom - r.top;
}
int32_t winworkleft() { return hostworkarea().left; }
int32_t winworktop() { return hostworkarea().top; }
// -1 without a window; the outer getters below read stored fields instead.
int32_t winclientwidth() { return g_win.WinState == 0 ? -1 : hostclientw(); }
int32_t winclientheight() { return g_win.WinState == 0 ? -1 : hostclienth(); }
int32_t winouterwidth() { return g_win.HostOuterW; }
int32_t winouterheight() { return g_win.HostOuterH; }
int32_t winouterleft() { return g_win.HostLeft; }
int32_t winoutertop() { return g_win.HostTop; }
int32_t wingetwidth() { return g_win.WinWidth; }
int32_t wingetheight() { return g_win.WinHeight; }
int32_t wingetfullscreen() { return g_win.WinFullScreen; }
int32_t wingetpages() { return g_win.WinPages; }
int32_t wingetstate() { return g_win.WinState; }
int32_t wingetbusy() { return g_win.WinBusyCount; }
int32_t wingetblitbusy() { return g_win.WinBlitBusy; }
int32_t wingetrepaintreq() { return g_win.WinRepaintReq; }
void winclearrepaintreq() { g_win.WinRepaintReq = 0; }
void winmarkrebuilt() { g_win.WinRebuilt = 0xFF; }
void winclearrebuilt() { g_win.WinRebuilt = 0; }
void winsetdisplistloaded(bool loaded) { g_win.DispListLoaded = loaded ? 0xFF : 0; }

void winreset() {
  windestroy();
  // The memory-window setting is kept across the reset, since the fresh DisplayWindow does not
  // carry it.
  bool memory = hostmemory();
  g_win = DisplayWindow{};
  hostsetmemory(memory);
}

int32_t winrecreate() {
  if (g_win.WinState == 0) return -1;
  // Geometry, scroll ranges, positions and bar visibility are copied before the old window goes,
  // so the new one can take them over.
  const int32_t left = g_win.HostLeft, top = g_win.HostTop;
  const int32_t outerw = g_win.HostOuterW, outerh = g_win.HostOuterH;
  const int32_t hmax = g_win.WinHScrollMax, vmax = g_win.WinVScrollMax;
  const int32_t hpos = g_win.WinHScroll, vpos = g_win.WinVScroll;
  const bool hbar = g_win.WinHBarShown != 0, vbar = g_win.WinVBarShown != 0;
  hostdestroy();
  sleepms(100);
  g_win.WinRowDibWidth = kWinRowDibMax;
  g_win.WinRowDibHeight = 1;
  std::copy(std::begin(g_win.WinBgColour), std::end(g_win.WinBgColour), std::begin(g_win.WinClassBg));
  const bool full = g_win.WinFullScreen != 0;
  g_win.WinBusyCount = 0;
  g_win.WinBlitBusy = 0;
  if (hostvideostart() != 0 ||
      hostcreate(full ? 0 : left, full ? 0 : top, std::max(g_win.WinWidth, outerw),
                 std::max(g_win.WinHeight, outerh), full, g_win.WinTitle) != 0) {
    // The old window is gone and no new one came: nothing may act as if a window were open,
    // so the pages go too and the state says so.
    conprintf("\nCannot create the display window.\n");
    windestroy();
    return -1;
  }
  hostraise(!full);
  g_win.WinPaint = {0, 0, hostclientw(), hostclienth()};
  discardconsoleinput();
  g_win.WinRowDibWidth = g_win.WinWidth;
  g_win.WinViewWidth = outerw;
  g_win.WinViewHeight = outerh;
  g_win.WinScrollRepeat = 0;
  g_win.WinHScrollMax = hmax;
  g_win.WinVScrollMax = vmax;
  // A negative maximum counts as 0: hmax -3 gives an empty range and a position of at most 0.
  g_win.WinHScroll = std::min(hpos, std::max(hmax, 0));
  g_win.WinVScroll = std::min(vpos, std::max(vmax, 0));
  hostsetbarrange(kBarH, std::max(hmax, 0));
  hostsetbarrange(kBarV, std::max(vmax, 0));
  // Thumbs are set only on bars with a range.
  if (hmax > 0) hostsetbarthumb(kBarH, g_win.WinHScroll);
  if (vmax > 0) hostsetbarthumb(kBarV, g_win.WinVScroll);
  // The bars the window showed are shown again; the picture keeps the room it had.
  if (hbar) winshowhbar();
  if (vbar) winshowvbar();
  // A windowed window gets the saved outer size back after the bars were shown; a full-screen one
  // keeps the size hostcreate gave it.
  if (!full) hostsetpos(0, 0, outerw, outerh, kHostNoMove | kHostNotTopmost);
  // The paint is sent at once so the kept pages show on the new window before returning; the
  // position at that paint is then recorded.
  winproc(WinMessage{WinMsg::Paint});
  g_win.WinPaintPos[0] = g_win.HostLeft;
  g_win.WinPaintPos[1] = g_win.HostTop;
  return 0;
}
