// Render loops: window renders top-down, bottom-up and coarse to fine, and the render into a slot.
#include "engine/render_loops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "display/disp_step.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "engine/file_watch.h"
#include "engine/pixel_eval.h"
#include "engine/render_pixel.h"
#include "executor/run_frame.h"
#include "formats/img_probe.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/proc_launch.h"
#include "platform/ticks.h"

RenderLoopState g_render;

namespace {

constexpr int32_t kKeyRedraw = 0x4020;
constexpr int32_t kKeySaveFile = 0x4042;
constexpr int32_t kKeyWinGone = 0x4051;
constexpr int32_t kNoMouse = -16384;  // the mouse position while it is off the client area
constexpr int32_t kTitleFormatTopDown = 256;  // no lead band; main renders top to bottom
constexpr int32_t kBlockStartLimit = 19000;   // the coarsest pass starts below 19683 / 9

struct Rect {
  int32_t left, top, right, bottom;
};

bool isarrow(int32_t k) {
  const int32_t low = k & 0xFF, high = k >> 8;
  return high >= 1 && high <= 4 && low >= 0x25 && low <= 0x28;
}

bool inkeylist(int32_t k) {
  for (int32_t i = g_runframe.KeyListCount - 1; i >= 0; --i) {
    if (i < kKeyListMax && g_runframe.KeyList[i] == k) return true;
  }
  return false;
}

// The check before each row: true when the loop must stop. key carries over from row to row,
// so a key that stops nothing is returned if a later event stops the loop.
bool renderstopcheck(int32_t& key) {
  const RunFrame& f = g_runframe;
  if (keypoll() != 0) key = keytake();
  if (wingetkey() != 0) key = wintakekey();
  if (key == 27 || key == kKeyWinGone || key == 17 || key == 0x351 || key == 0x371) return true;
  if (!f.DispNoKeyStop) {
    if (inkeylist(key)) return true;
    switch (key) {
      case 'B': case 'b': case kKeySaveFile: case 'C': case 'c': case 'N': case 'n':
      case 'P': case 'p': case 'Y': case 'y': case 13: case 32: case kKeyRedraw:
        return true;
      default:
        if (isarrow(key)) return true;
    }
  }
  if (key == 'Q' || key == 'q') return true;
  if (!f.DispNoKeyStop) {
    if (g_win.FilesDropped != 0) return true;
    if (f.RedrawOnResize && wingetsized() != 0 && wingetdragging() == 0) return true;
    if (f.RedrawOnClick && wingetclicked() != 0 && wingetdragging() == 0) return true;
    if (f.RedrawOnDrag && wingetdragged() != 0) return true;
    if (f.RedrawOnPress && wingetleftpressed() != 0) return true;
    if (f.RedrawOnSubprocEnd && procpoll() == -1) return true;
    if (f.ScriptWatchOn && watchpoll() != 0) {
      sleepms(500);
      return true;
    }
  }
  if (wingetstate() == 0 && !g_render.BatchMode) return true;
  if (key == 'W' || key == 'w' || key == 'I' || key == 'i') {
    winminimize();
    key = 0;
  }
  return false;
}

Rect wholeoutput() {
  return {0, 0, g_imginfo.ImgWidth - 1, g_imginfo.ImgHeight - 1};
}

Rect renderrectclamped() {
  const RunFrame& f = g_runframe;
  Rect r{f.RenderRectLeft, f.RenderRectTop, f.RenderRectRight, f.RenderRectBottom};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, g_imginfo.ImgWidth - 1);
  r.bottom = std::min(r.bottom, g_imginfo.ImgHeight - 1);
  return r;
}

// A fresh window gets the whole output (unless CS); else the RR rectangle, else what shows.
Rect windowrect() {
  if (g_win.WinRebuilt != 0 && !g_runframe.ClearScreen) return wholeoutput();
  if (g_runframe.RenderRectOn) return renderrectclamped();
  return {wingetviewleft(), wingetviewtop(), wingetviewright(), wingetviewbottom()};
}

// Room in the row buffer for the columns left..right and the blocks that reach past them.
uint8_t* rowbuffer(const Rect& r) {
  const size_t need = (static_cast<size_t>(std::max<int64_t>(int64_t{r.right} - r.left + 1, 0)) + 9) * 3;
  if (g_render.RenderRowBuffer.size() < need) g_render.RenderRowBuffer.resize(need);
  return g_render.RenderRowBuffer.data();
}

// The window pipeline of one pixel: start colour, evaluation, truncation, dithering at (dx, dy),
// output gamma, one step of the display list.
void winpixelbytes(int32_t x, int32_t y, int32_t dx, int32_t dy, uint8_t out[4]) {
  float colour[4];
  renderstartcolour(colour, x, y);
  pixevaluatewin(static_cast<float>(x), static_cast<float>(y), colour);
  renderoutbytes(colour, dx, dy, out);
  dispstep();
}

int32_t renderwinrows(int32_t step, bool closeinput) {
  gammabuildtbl();
  Rect r = windowrect();
  renderditherbegin(r.left, r.right);
  const bool band = step >= 0 && wingetdrawpage() == wingetshowpage() &&
                    (g_runframe.TitleFormat & kTitleFormatTopDown) == 0;
  if (band && r.left <= r.right && r.top <= r.bottom) {
    winfillrect(0, r.left, std::max(r.bottom - 4, r.top), r.right, r.bottom, 0, 0, 0);
  }
  int32_t top = r.top, bottom = r.bottom;
  if (step < 0) std::swap(top, bottom);
  uint8_t* buf = rowbuffer(r);
  int32_t key = 0;
  bool stopped = false;
  const int32_t width = r.right - r.left + 1;
  for (int64_t y = bottom; (y - top) * step >= 0; y -= step) {
    if (renderstopcheck(key)) {
      stopped = true;
      break;
    }
    const int32_t row = static_cast<int32_t>(y);
    if (band && row - 4 >= top) winfillrect(0, r.left, row - 4, r.right, row - 4, 0, 0, 0);
    if (width <= 0) continue;
    uint8_t* p = buf;
    for (int32_t x = r.left; x <= r.right; ++x) {
      uint8_t px[4];
      winpixelbytes(x, row, x, row, px);
      *p++ = px[2];
      *p++ = px[1];
      *p++ = px[0];
    }
    winblitrows(0, r.left, row, width, 1, buf);
    renderditherendrow(row, r.left, r.right);
  }
  if (closeinput) rfclose();
  g_win.WinRebuilt = 0;
  conprintf("\n");
  return stopped ? key : 0;
}

}  // namespace

int32_t renderchordhalf(int32_t dy, int32_t r) {
  const int64_t ar = std::llabs(r), ady = std::llabs(dy);
  if (ar <= ady) return 0;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(ar * ar - ady * ady)));
}

int32_t renderwin(int32_t step) { return renderwinrows(step, false); }

int32_t renderwinstream() { return renderwinrows(1, true); }

int32_t renderwinprogressive(const std::string& title) {
  gammabuildtbl();
  const int32_t m = std::max(g_imginfo.ImgWidth, g_imginfo.ImgHeight);
  int32_t s = 1;
  while (s < m && s < kBlockStartLimit) s *= 3;
  s /= 9;
  if (s < 1) s = 1;
  int32_t mx = kNoMouse, my = kNoMouse;
  int32_t key = 0;
  bool stopped = false;
  while (!stopped && s > 0) {
    const Rect r = windowrect();
    if (r.left < r.right && r.top < r.bottom && wingetstate() != 0) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, " (x%d)", static_cast<int>(s));
      winsettitle((title + suffix).c_str());
    }
    const int32_t h = (s - 1) / 2;
    renderditherbegin(r.left, r.right);
    uint8_t* buf = rowbuffer(r);
    int32_t blockrow = 0;
    for (int64_t y = r.top; y <= r.bottom; y += s) {
      const int32_t y0 = static_cast<int32_t>(y);
      const int32_t sy = y0 + h;
      const int32_t ybot = std::min(y0 + 2 * h, r.bottom);
      if (renderstopcheck(key)) {
        stopped = true;
        break;
      }
      if (blockrow % 4 == 0) {
        if (wingetmousein() == 0) mx = my = kNoMouse;
        if (wingetmoved() != 0 && wingetmousein() != 0) {
          mx = wingetmousex();
          my = wingetmousey();
          winclearmoved();
        }
      }
      uint8_t* p = buf;
      int32_t block = 0;
      for (int64_t x = r.left; x <= r.right; x += s) {
        const int32_t x0 = static_cast<int32_t>(x);
        uint8_t px[4];
        winpixelbytes(x0 + h, sy, block, blockrow, px);
        if (h <= 4) {
          for (int32_t i = 0; i < s; ++i) {
            *p++ = px[2];
            *p++ = px[1];
            *p++ = px[0];
          }
        } else {
          winfillrectsafe(0, x0, y0, std::min(x0 + 2 * h, r.right), ybot, px[0], px[1], px[2]);
        }
        ++block;
      }
      if (h <= 4 && r.left <= r.right) {
        const int32_t radius = g_runframe.RoundAreaRadius;
        const bool round = radius != 0 && h <= 2 && std::llabs(int64_t{sy} - my) < radius;
        for (int32_t yy = y0; yy <= ybot; ++yy) {
          if (round) {
            const int32_t c = renderchordhalf(sy - my, radius);
            const int64_t end1 = std::min<int64_t>(int64_t{mx} - c - 2 * h, r.right);
            if (end1 >= r.left) winblitrows(0, r.left, yy, static_cast<int32_t>(end1 - r.left + 1), 1, buf);
            const int64_t start2 = std::max<int64_t>(int64_t{mx} + c + 2 * h, r.left);
            if (start2 <= r.right) {
              winblitrows(0, static_cast<int32_t>(start2), yy, static_cast<int32_t>(r.right - start2 + 1), 1,
                          buf + (start2 - r.left) * 3);
            }
          } else {
            winblitrows(0, r.left, yy, r.right - r.left + 1, 1, buf);
          }
        }
      }
      renderditherendrow(blockrow, r.left, r.right);
      ++blockrow;
    }
    s /= 3;
  }
  g_win.WinRebuilt = 0;
  conprintf("\n");
  return stopped ? key : 0;
}

int32_t renderwinprogressivewrap(const std::string& title) { return renderwinprogressive(title); }

int32_t renderslot(int32_t slot, int32_t step) {
  const int32_t w = g_imginfo.ImgWidth, hgt = g_imginfo.ImgHeight;
  if (slot < 0 || slot > 255) return -1;
  slotstatclear(slot);
  if (slotinuse(slot) == 0 || slotgetwidth(slot) != w || slotgetheight(slot) != hgt) {
    if (slotnewblack(slot, w, hgt) != 0) return -1;
  }
  gammabuildtbl();
  Rect r = g_runframe.RenderRectOn ? renderrectclamped() : wholeoutput();
  renderditherbegin(r.left, r.right);
  int32_t top = r.top, bottom = r.bottom;
  if (step < 0) std::swap(top, bottom);
  int32_t key = 0;
  bool stopped = false;
  for (int64_t y = bottom; (y - top) * step >= 0; y -= step) {
    if (renderstopcheck(key)) {
      stopped = true;
      break;
    }
    const int32_t row = static_cast<int32_t>(y);
    conprintf("\rLeft%5d lines  ", static_cast<int>((y - top) * step));
    for (int32_t x = r.left; x <= r.right; ++x) {
      float colour[4];
      renderstartcolour(colour, x, row);
      pixevaluate(static_cast<float>(x), static_cast<float>(row), colour);
      uint8_t px[4];
      renderoutbytes(colour, x, row, px);
      dispstep();
      slotwritepixel(slot, x, row, px);
    }
    renderditherendrow(row, r.left, r.right);
  }
  conprintf("\n");
  return stopped ? key : 0;
}
