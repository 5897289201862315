// Scrolling and fitting of the display window.
#include "display/win_scroll.h"

#include <algorithm>

#include "display/win_host.h"
#include "display/win_main.h"

namespace {

// A negative max counts as 0, so an axis with nothing to scroll pins every position to 0.
int32_t clampto(int32_t v, int32_t max) { return std::clamp(v, 0, std::max(max, 0)); }

// One axis of the scroll state, so that both axes share every rule.
struct Axis {
  // pos, max, shown and changed refer into g_win, so the helpers write the window state directly;
  // content and bar are copies made by haxis and vaxis.
  int32_t& pos;
  int32_t& max;
  int32_t& shown;
  int32_t& changed;
  int32_t content;
  int bar;
};

Axis haxis() {
  return {g_win.WinHScroll, g_win.WinHScrollMax, g_win.WinHBarShown, g_win.WinHChanged, g_win.WinWidth, kBarH};
}
Axis vaxis() {
  return {g_win.WinVScroll, g_win.WinVScrollMax, g_win.WinVBarShown, g_win.WinVChanged, g_win.WinHeight, kBarV};
}

// Moves the view to a new position: the picture on the screen follows, the thumb too. Only
// the procedure's scrolls mark the view as changed.
void scrollto(Axis ax, int32_t np, bool mark) {
  int32_t old = ax.pos;
  ++g_win.WinBusyCount;
  if (ax.bar == kBarH) {
    // The screen is shifted by old minus new: moving the view from 10 to 15 shifts the picture by
    // -5.
    hostscrollscreen(old - np, 0);
  } else {
    hostscrollscreen(0, old - np);
  }
  hostsetbarthumb(ax.bar, np);
  --g_win.WinBusyCount;
  ax.pos = np;
  if (mark) ax.changed = -1;
}

int32_t scrollrequest(Axis ax, int32_t request, int32_t thumb) {
  int32_t np = ax.pos;
  int32_t step = 0;
  if (request == kSbLineUp || request == kSbLineDown) {
    ++g_win.WinScrollRepeat;
    // Example: with WinScrollStep 2, the first nine clicks step 2 each; the twelfth steps 2 + 12 -
    // 9 = 5, cut to 3 when max is 30.
    if (g_win.WinScrollRepeat < 10) {
      step = std::max(g_win.WinScrollStep, 1);
    } else {
      // Held arrow clicks speed up, but never past a tenth of the range.
      step = std::max(g_win.WinScrollStep + g_win.WinScrollRepeat - 9, 1);
      step = std::min(step, ax.max / 10);
    }
  }
  switch (request) {
    case kSbLineUp: np = ax.pos - step; break;
    case kSbLineDown: np = ax.pos + step; break;
    // Page requests move a tenth of the range.
    case kSbPageUp: np = ax.pos - ax.max / 10; break;
    case kSbPageDown: np = ax.pos + ax.max / 10; break;
    // Only the low 16 bits of the thumb position are used.
    case kSbThumbPosition: np = thumb & 0xFFFF; break;
    default: return 0;
  }
  np = clampto(np, ax.max);
  // A request that ends where the view already is moves nothing and leaves the changed flag alone.
  if (np == ax.pos) return 0;
  scrollto(ax, np, true);
  return 0;
}

// The range of an axis after the client size changed (size message and fit).
void setrange(Axis ax, int32_t client) {
  // A hidden bar is only hidden again; its range and position stay as they were.
  if (ax.shown == 0) {
    hostshowbar(ax.bar, false);
    return;
  }
  // Example: content 800 and client 600 give max 200. Content no larger than the client gives 0,
  // which clears the shown flag and resets the position.
  int32_t max = std::max(ax.content - client, 0);
  ax.max = max;
  hostsetbarrange(ax.bar, max);
  if (max == 0) {
    ax.shown = 0;
    ax.pos = 0;
  } else {
    // The position is pulled back inside a shrunk range before the thumb is placed.
    ax.pos = std::min(ax.pos, max);
    hostsetbarthumb(ax.bar, ax.pos);
  }
}

int32_t scrollby(Axis ax, int32_t delta) {
  // The sum is taken in 64 bits and clamped to int32 before the range clamp, so a huge delta
  // cannot overflow; these moves do not mark the axis changed.
  int64_t want = static_cast<int64_t>(ax.pos) + delta;
  int32_t np = clampto(static_cast<int32_t>(std::clamp<int64_t>(want, INT32_MIN, INT32_MAX)), ax.max);
  if (np != ax.pos) scrollto(ax, np, false);
  return 0;
}

// Sets a position without moving the picture on the screen (the next paint shows it).
int32_t setposition(Axis ax, int32_t pos) {
  // Only the thumb and the stored position change; the picture on the screen is not moved.
  pos = clampto(pos, ax.max);
  if (pos != ax.pos) {
    hostsetbarthumb(ax.bar, pos);
    ax.pos = pos;
  }
  return 0;
}

void sizeto(int32_t w, int32_t h) { hostsetpos(0, 0, w, h, kHostNoMove | kHostNotTopmost); }

int32_t exitsizemove() {
  // Both axes are marked changed whatever size is chosen.
  g_win.WinHChanged = -1;
  g_win.WinVChanged = -1;
  ++g_win.WinBusyCount;
  int32_t left = g_win.HostLeft, top = g_win.HostTop;
  int32_t ow = g_win.HostOuterW, oh = g_win.HostOuterH;
  int32_t nw = ow, nh = oh;
  int32_t W = g_win.WinWidth, H = g_win.WinHeight, cap = hostcaption();
  // Outer sizes are compared with content sizes: a window counts as wide enough as soon as
  // its outer width reaches the content plus one bar; the frame is not counted.
  auto hoff = [] {
    g_win.WinHBarShown = 0;
    g_win.WinHScroll = 0;
  };
  auto voff = [] {
    g_win.WinVBarShown = 0;
    g_win.WinVScroll = 0;
  };
  bool hrange = g_win.WinHScrollMax > 0, vrange = g_win.WinVScrollMax > 0;
  // With both ranges open, an outer width reaching WinBarLimit[0] snaps the width to the fit size
  // and drops the horizontal bar. The height then also drops the vertical bar when it reaches the
  // content plus caption; the second test does the same with the axes swapped.
  if (hrange && vrange) {
    if (ow >= g_win.WinBarLimit[0]) {
      nw = g_win.WinFitSize[0];
      hoff();
      if (oh >= H + cap) {
        nh = g_win.WinFitSize[1];
        voff();
      }
    }
    if (oh >= g_win.WinBarLimit[1]) {
      nh = g_win.WinFitSize[1];
      voff();
      if (ow >= W) {
        nw = g_win.WinFitSize[0];
        hoff();
      }
    }
  } else if (hrange) {
    nh = g_win.WinFitBarSize[1];
    if (ow >= W) {
      nw = g_win.WinFitSize[0];
      nh = g_win.WinFitSize[1];
      hoff();
    }
  } else if (vrange) {
    nw = g_win.WinFitBarSize[0];
    if (oh >= H + cap) {
      nh = g_win.WinFitSize[1];
      nw = g_win.WinFitSize[0];
      voff();
    }
  } else {
    // With nothing to scroll, the window snaps to the fit size.
    nw = g_win.WinFitSize[0];
    nh = g_win.WinFitSize[1];
  }
  sizeto(nw, nh);
  --g_win.WinBusyCount;
  g_win.WinViewWidth = hostclientw();
  g_win.WinViewHeight = hostclienth();
  g_win.WinSized = -1;
  // WinMoved is set when the window's place at the start differs from WinPaintPos.
  if (left != g_win.WinPaintPos[0] || top != g_win.WinPaintPos[1]) g_win.WinMoved = 0xFF;
  return 0;
}

// Each bar is wanted again exactly when its axis has something to scroll.
void barsfromranges() {
  g_win.WinHBarShown = g_win.WinHScrollMax > 0 ? 1 : 0;
  g_win.WinVBarShown = g_win.WinVScrollMax > 0 ? 1 : 0;
}

}  // namespace

int32_t winscrollmsg(const WinMessage& msg, bool* fallthrough) {
  *fallthrough = false;
  // *fallthrough starts false; only Create, NcHitTest, Sizing, the three system commands and
  // unknown kinds set it true.
  switch (msg.kind) {
    case WinMsg::Create:
      g_win.WinHScroll = g_win.WinVScroll = 0;
      g_win.WinHScrollMax = g_win.WinVScrollMax = 0;
      g_win.WinHBarShown = g_win.WinVBarShown = 0;
      g_win.WinScrollRepeat = 0;
      *fallthrough = true;
      return 0;
    case WinMsg::HScroll: return scrollrequest(haxis(), msg.a, msg.b);
    case WinMsg::VScroll: return scrollrequest(vaxis(), msg.a, msg.b);
    case WinMsg::NcHitTest:
      // NcHitTest ends a run of held arrow clicks, so the next click starts at the base step
      // again.
      g_win.WinScrollRepeat = 0;
      *fallthrough = true;
      return 0;
    case WinMsg::MouseWheel: {
      // The wheel delta is the signed low 16 bits. With WinWheelStep set only its sign counts, so
      // delta 120 with step 30 moves the view up 30.
      int32_t delta = static_cast<int16_t>(msg.a);
      if (g_win.WinWheelStep != 0) {
        if (delta < 0) delta = -g_win.WinWheelStep;
        if (delta > 0) delta = g_win.WinWheelStep;
      }
      int32_t np = clampto(g_win.WinVScroll - delta, g_win.WinVScrollMax);
      if (np == g_win.WinVScroll) return 0;
      scrollto(vaxis(), np, true);
      return 0;
    }
    case WinMsg::Size:
      // Both axes are marked changed before the ranges are recomputed from the new client width
      // and height in a and b.
      g_win.WinHChanged = -1;
      g_win.WinVChanged = -1;
      setrange(haxis(), msg.a);
      setrange(vaxis(), msg.b);
      g_win.WinViewWidth = hostclientw();
      g_win.WinViewHeight = hostclienth();
      return 0;
    case WinMsg::Sizing:
      // Dragging a side edge sets the horizontal bar's flag, a top or bottom edge the vertical
      // one, and a corner both.
      switch (msg.a) {
        case kEdgeLeft:
        case kEdgeRight: g_win.WinHBarShown = 1; break;
        case kEdgeTop:
        case kEdgeBottom: g_win.WinVBarShown = 1; break;
        default:
          g_win.WinHBarShown = 1;
          g_win.WinVBarShown = 1;
          break;
      }
      *fallthrough = true;
      return 0;
    case WinMsg::ExitSizeMove: return exitsizemove();
    // This message is handled with no change and not passed on.
    case WinMsg::GetMinMaxInfo: return 0;
    case WinMsg::SysMaximize:
      // Only the first maximize resizes: to the outer size plus 8 on each axis, capped at the fit
      // size.
      if (g_win.WinMaximized == 0) {
        ++g_win.WinBusyCount;
        sizeto(std::min(g_win.HostOuterW + 8, g_win.WinFitSize[0]),
               std::min(g_win.HostOuterH + 8, g_win.WinFitSize[1]));
        --g_win.WinBusyCount;
      }
      g_win.WinMaximized = -1;
      *fallthrough = true;
      return 0;
    case WinMsg::SysRestore:
      // Restore and minimize take the bar flags back from the ranges.
      barsfromranges();
      g_win.WinMaximized = 0;
      *fallthrough = true;
      return 0;
    case WinMsg::SysMinimize:
      barsfromranges();
      *fallthrough = true;
      return 0;
    default: *fallthrough = true; return 0;
  }
}

int32_t winsethscroll(int32_t pos) { return setposition(haxis(), pos); }
int32_t winsetvscroll(int32_t pos) { return setposition(vaxis(), pos); }

int32_t winscrollh(int32_t delta) { return scrollby(haxis(), delta); }
int32_t winscrollv(int32_t delta) { return scrollby(vaxis(), delta); }

int32_t winshowhbar() {
  g_win.WinHBarShown = 1;
  hostshowbar(kBarH, true);
  return 0;
}

int32_t winshowvbar() {
  g_win.WinVBarShown = 1;
  hostshowbar(kBarV, true);
  return 0;
}

int32_t winhidehbar() {
  g_win.WinHBarShown = 0;
  hostshowbar(kBarH, false);
  return 0;
}

int32_t winhidevbar() {
  g_win.WinVBarShown = 0;
  hostshowbar(kBarV, false);
  return 0;
}

int32_t winfit() {
  // A shown vertical bar fixes the width at the with-bar fit size; otherwise the current outer
  // width is kept, up to the fit width. The height follows the same rule with the horizontal bar.
  int32_t w = g_win.WinVBarShown != 0 ? g_win.WinFitBarSize[0] : std::min(g_win.HostOuterW, g_win.WinFitSize[0]);
  int32_t h = g_win.WinHBarShown != 0 ? g_win.WinFitBarSize[1] : std::min(g_win.HostOuterH, g_win.WinFitSize[1]);
  sizeto(w, h);
  g_win.WinHChanged = -1;
  g_win.WinVChanged = -1;
  // The ranges are set from the client size that the resize produced.
  setrange(haxis(), hostclientw());
  setrange(vaxis(), hostclienth());
  g_win.WinViewWidth = hostclientw();
  g_win.WinViewHeight = hostclienth();
  return 0;
}

int32_t winmaximize() {
  g_win.WinMaximized = -1;
  hostmaximize(g_win.WinFitSize[0], g_win.WinFitSize[1]);
  return 0;
}

int32_t wingetmaximized() { return g_win.WinMaximized; }
int32_t winsetscrollstep(int32_t pixels) { return g_win.WinScrollStep = pixels; }
int32_t winsetwheelstep(int32_t pixels) { return g_win.WinWheelStep = pixels; }
void winscrollrunstart() {
  // Each run starts with 2-pixel arrow steps and the raw wheel delta.
  winsetscrollstep(2);
  winsetwheelstep(0);
}
int32_t wingethscroll() { return g_win.WinHScroll; }
int32_t wingetvscroll() { return g_win.WinVScroll; }
int32_t wingetviewleft() { return g_win.WinHScroll; }
int32_t wingetviewtop() { return g_win.WinVScroll; }
// The result is inclusive: scroll 100 with a 640-pixel view gives 739.
int32_t wingetviewright() { return g_win.WinHScroll + g_win.WinViewWidth - 1; }
int32_t wingetviewbottom() { return g_win.WinVScroll + g_win.WinViewHeight - 1; }

int32_t wintakehchanged() { return wintake(g_win.WinHChanged); }

int32_t wintakevchanged() { return wintake(g_win.WinVChanged); }

int32_t wingetsized() { return g_win.WinSized; }

int32_t wintakesized() { return wintake(g_win.WinSized); }

bool wintakemoved() {
  // Reports and clears the moved flag in one call.
  const bool moved = g_win.WinMoved != 0;
  g_win.WinMoved = 0;
  return moved;
}
