// Window renders: the window page as a sink of the render loop, row by row or block by block.
#include "display/win_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display/disp_step.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "platform/console.h"
#include "platform/file_channels.h"

namespace {

constexpr int32_t kNoMouse = -16384;         // the mouse position while it is off the client area
constexpr int32_t kBlockStartLimit = 19000;  // the coarsest pass starts below 19683 / 9
constexpr int32_t kBufferedBlock = 4;        // blocks up to 9 pixels go through the row buffer

// A fresh window gets the whole output (unless CS); else the render rectangle, else what shows.
RenderRect windowrect(const WinRenderSetup& s) {
  if (g_win.WinRebuilt != 0 && !s.ClearScreen) return s.Whole;
  if (s.RectOn) return s.Rect;
  return {wingetviewleft(), wingetviewtop(), wingetviewright(), wingetviewbottom()};
}

// The display-list player advances once per evaluated pixel, on the thread that owns the window.
void stepdisplay(int32_t pixels) {
  for (int32_t i = 0; i < pixels; ++i) dispstep();
}

// Rows in the window's B, G, R order.
class WinRowSink final : public RenderSink {
 public:
  WinRowSink(const RenderRect& r, bool band) : r_(r), band_(band) {}
  int32_t putrow(const RenderRow& row) override {
    if (band_ && row.y - 4 >= r_.top) winfillrect(0, r_.left, row.y - 4, r_.right, row.y - 4, 0, 0, 0);
    if (row.count <= 0) return 0;
    buf_.resize(static_cast<size_t>(row.count) * 3);
    uint8_t* p = buf_.data();
    for (int32_t i = 0; i < row.count; ++i) {
      const uint8_t* px = row.rgba + static_cast<size_t>(i) * 4;
      *p++ = px[2];
      *p++ = px[1];
      *p++ = px[0];
    }
    stepdisplay(row.count);
    winblitrows(0, row.left, row.y, row.count, 1, buf_.data());
    return 0;
  }

 private:
  RenderRect r_;
  bool band_;
  std::vector<uint8_t> buf_;
};

// One pass of blocks: large blocks filled one rectangle each, blocks of up to 9 pixels through
// the row buffer, the chord around the mouse left as the coarser passes drew it.
class WinBlockSink final : public RenderSink {
 public:
  WinBlockSink(const RenderRect& r, int32_t s, int32_t radius, int32_t& mx, int32_t& my)
      : r_(r), s_(s), h_((s - 1) / 2), radius_(radius), mx_(mx), my_(my) {}
  int32_t putrow(const RenderRow& row) override {
    if (row.index % 4 == 0) trackmouse();
    const int32_t y0 = row.y, sy = y0 + h_;
    const int32_t ybot = std::min(y0 + 2 * h_, r_.bottom);
    const bool buffered = h_ <= kBufferedBlock;
    if (buffered) buf_.resize(static_cast<size_t>(row.count) * s_ * 3 + 3);
    uint8_t* p = buf_.data();
    for (int32_t b = 0; b < row.count; ++b) {
      const uint8_t* px = row.rgba + static_cast<size_t>(b) * 4;
      dispstep();
      if (buffered) {
        for (int32_t i = 0; i < s_; ++i) {
          *p++ = px[2];
          *p++ = px[1];
          *p++ = px[0];
        }
      } else {
        const int32_t x0 = static_cast<int32_t>(int64_t{r_.left} + int64_t{b} * s_);
        winfillrectsafe(0, x0, y0, std::min(x0 + 2 * h_, r_.right), ybot, px[0], px[1], px[2]);
      }
    }
    if (!buffered || r_.left > r_.right) return 0;
    const bool round = radius_ != 0 && h_ <= 2 && std::llabs(int64_t{sy} - my_) < radius_;
    for (int32_t yy = y0; yy <= ybot; ++yy) {
      if (!round) {
        winblitrows(0, r_.left, yy, r_.right - r_.left + 1, 1, buf_.data());
        continue;
      }
      const int32_t c = renderchordhalf(sy - my_, radius_);
      const int64_t end1 = std::min<int64_t>(int64_t{mx_} - c - 2 * h_, r_.right);
      if (end1 >= r_.left) winblitrows(0, r_.left, yy, static_cast<int32_t>(end1 - r_.left + 1), 1, buf_.data());
      const int64_t start2 = std::max<int64_t>(int64_t{mx_} + c + 2 * h_, r_.left);
      if (start2 <= r_.right) {
        winblitrows(0, static_cast<int32_t>(start2), yy, static_cast<int32_t>(r_.right - start2 + 1), 1,
                    buf_.data() + (start2 - r_.left) * 3);
      }
    }
    return 0;
  }

 private:
  void trackmouse() {
    if (wingetmousein() == 0) mx_ = my_ = kNoMouse;
    if (wingetmoved() != 0 && wingetmousein() != 0) {
      mx_ = wingetmousex();
      my_ = wingetmousey();
      winclearmoved();
    }
  }

  RenderRect r_;
  int32_t s_, h_, radius_;
  int32_t& mx_;
  int32_t& my_;
  std::vector<uint8_t> buf_;
};

}  // namespace

int32_t winrenderrows(const WinRenderSetup& setup, int32_t step, bool closeinput) {
  RenderJob job;
  job.rect = windowrect(setup);
  job.step = step;
  job.form = RenderForm::Window;
  job.stop = setup.Stop;
  job.vars = setup.Vars;
  job.size = setup.Size;
  const RenderRect& r = job.rect;
  const bool band = step >= 0 && wingetdrawpage() == wingetshowpage() && !setup.NoLeadBand;
  if (band && r.left <= r.right && r.top <= r.bottom) {
    winfillrect(0, r.left, std::max(r.bottom - 4, r.top), r.right, r.bottom, 0, 0, 0);
  }
  WinRowSink sink(r, band);
  renderrows(job, sink);
  if (closeinput) rfclose();
  g_win.WinRebuilt = 0;
  conprintf("\n");
  return job.stopped ? job.key : 0;
}

int32_t winrenderprogressive(const WinRenderSetup& setup, const std::string& title) {
  const int32_t m = std::max(setup.Whole.right + 1, setup.Whole.bottom + 1);
  int32_t s = 1;
  while (s < m && s < kBlockStartLimit) s *= 3;
  s /= 9;
  if (s < 1) s = 1;
  int32_t mx = kNoMouse, my = kNoMouse;
  RenderJob job;
  job.form = RenderForm::Window;
  job.stop = setup.Stop;
  job.vars = setup.Vars;
  job.size = setup.Size;
  while (!job.stopped && s > 0) {
    job.rect = windowrect(setup);
    job.block = s;
    const RenderRect& r = job.rect;
    if (r.left < r.right && r.top < r.bottom && wingetstate() != 0) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, " (x%d)", static_cast<int>(s));
      winsettitle((title + suffix).c_str());
    }
    WinBlockSink sink(r, s, setup.RoundAreaRadius, mx, my);
    renderrows(job, sink);
    s /= 3;
  }
  g_win.WinRebuilt = 0;
  conprintf("\n");
  return job.stopped ? job.key : 0;
}
