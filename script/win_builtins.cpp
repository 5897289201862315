// Built-in window and input values.
#include "script/win_builtins.h"

#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "script/builtins.h"
#include "script/run_facts.h"

namespace {

// A window exists when its state is nonzero; the values below that need one give kNoPosition or 0
// without it.
bool haswindow() { return wingetstate() != 0; }
float flag(bool v) { return v ? 1.0f : 0.0f; }
// Any axis other than 'x' selects y.
float pick(int axis, int32_t x, int32_t y) { return static_cast<float>(axis == 'x' ? x : y); }

}  // namespace

// Screen-relative position, kNoPosition also while the pointer is outside the window.
float winvalmouse(int axis) {
  if (!haswindow() || wingetmousein() == 0) return kNoPosition;
  return pick(axis, wingetmousex(), wingetmousey());
}

// Unlike winvalmouse, this does not require the pointer to be inside the window.
float winvalmouseclient(int axis) {
  if (!haswindow()) return kNoPosition;
  return pick(axis, wingetmousecx(), wingetmousecy());
}

float winvalclicked() { return flag(haswindow() && wingetclicked() != 0); }

float winvalclick(int axis, bool client) {
  if (!haswindow()) return kNoPosition;
  return client ? pick(axis, wingetclickcx(), wingetclickcy()) : pick(axis, wingetclickx(), wingetclicky());
}

float winvaldragged() { return flag(haswindow() && wingetdragged() != 0); }

float winvaldrag(int axis, bool client) {
  if (!haswindow()) return kNoPosition;
  return client ? pick(axis, wingetdragcx(), wingetdragcy()) : pick(axis, wingetdragx(), wingetdragy());
}

float winvalpressed() { return flag(haswindow() && wingetleftpressed() != 0); }
float winvalleftclick() { return flag(wingetleftclick() != 0); }
float winvaldropped() { return flag(g_win.FilesDropped != 0); }

// Reads the drop fields of g_win directly, with no window check; kNoPosition until files were
// dropped.
float winvaldrop(int axis, bool client) {
  if (g_win.FilesDropped == 0) return kNoPosition;
  return client ? pick(axis, g_win.DropCX, g_win.DropCY) : pick(axis, g_win.DropX, g_win.DropY);
}

// A width or height below 0 or from 65536 up falls back to the picture size.
float winvalclientsize(int axis) {
  int32_t v = axis == 'x' ? winclientwidth() : winclientheight();
  if (v < 0 || v >= 65536) return axis == 'x' ? builtinpicturesize().x : builtinpicturesize().y;
  return static_cast<float>(v);
}

// Centre of the picture's pixel range: width 640 gives (640 - 1) * 0.5 = 319.5.
float winvalcentre(int axis) { return ((axis == 'x' ? builtinpicturesize().x : builtinpicturesize().y) - 1.0f) * 0.5f; }

float winvalscreen(int axis) { return pick(axis, winscreenwidth(), winscreenheight()); }

// With full screen requested the whole work area counts; otherwise two frame widths, the caption
// and, unless maximized, two frame heights are taken off, e.g. work height 1040, caption 23, frame
// 4 gives 1009.
float winvalusable(int axis) {
  bool full = g_runfacts.FullScreenReq != 0;
  if (axis == 'x') return static_cast<float>(full ? winworkwidth() : winworkwidth() - 2 * winframewidth());
  if (full) return static_cast<float>(winworkheight());
  if (wingetmaximized() != 0) return static_cast<float>(winworkheight() - wincaptionheight());
  return static_cast<float>(winworkheight() - wincaptionheight() - 2 * winframeheight());
}

float winvalsized() { return flag(wingetsized() != 0); }
float winvalscroll(int axis) { return pick(axis, wingethscroll(), wingetvscroll()); }

// For any other axis both take calls run into locals first, so neither is skipped by a
// short-circuiting ||.
float winvalscrollchanged(int axis) {
  if (axis == 'x') return flag(wintakehchanged() != 0);
  if (axis == 'y') return flag(wintakevchanged() != 0);
  bool v = wintakevchanged() != 0;
  bool h = wintakehchanged() != 0;
  return flag(v || h);
}

float winvaloutputwidth() { return builtinpicturesize().x; }
