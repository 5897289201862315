// Monitor window of the console monitor build: the rows of a picture shown as it is written.
#include "app/out_monitor.h"

#include <algorithm>
#include <string>

#include "display/win_draw.h"
#include "display/win_main.h"
#include "executor/run_frame.h"
#include "platform/build_kind.h"
#include "platform/file_search.h"

bool outmonitordue() {
  return buildkind() == BuildKind::CLumView && wingetstate() == 0 &&
         (g_runfacts.TitleFormat & kViewMonitor) != 0;
}

OutMonitor::OutMonitor(const char* title, const char* outpath, int32_t w, int32_t h,
                       MonitorRows rows)
    : h_(h), rows_(rows) {
  if (w <= 0 || h <= 0 || !outmonitordue()) return;
  std::string caption = title, found;
  if (pathfindfile(found, outpath) == 0) caption += found;
  // The content never exceeds the work area less the window's frame and caption; the work
  // area is the display's own only once the video system runs, and without a display there
  // is no window to be had.
  if (winvideostart() != 0) return;
  cw_ = std::min(w, winworkwidth() - 2 * winframewidth());
  ch_ = std::min(h, winworkheight() - 2 * winframeheight() - wincaptionheight());
  if (cw_ <= 0 || ch_ <= 0) return;
  opened_ = wincreate(cw_, ch_, 1, caption.c_str(), 0) == 0;
  if (opened_) line_.assign((static_cast<size_t>(cw_) * 3 + 3) & ~size_t{3}, 0);
}

OutMonitor::~OutMonitor() {
  if (opened_) windestroy();
}

void OutMonitor::start() {
  if (opened_) winnottopmost();
}

void OutMonitor::row(int32_t y, const uint8_t* rgba) {
  if (!opened_) return;
  if (rows_ == MonitorRows::Top) {
    if (y < ch_) rowat(y, rgba);
  } else if (y >= h_ - ch_) {
    rowat(y - (h_ - ch_), rgba);
  }
}

void OutMonitor::rowat(int32_t wy, const uint8_t* rgba) {
  // The window may have been closed by the user meanwhile.
  if (!opened_ || wingetstate() == 0 || wy < 0 || wy >= ch_) return;
  for (int32_t x = 0; x < cw_; x++) {
    line_[3 * static_cast<size_t>(x)] = rgba[4 * x + 2];
    line_[3 * static_cast<size_t>(x) + 1] = rgba[4 * x + 1];
    line_[3 * static_cast<size_t>(x) + 2] = rgba[4 * x];
  }
  winblitrows(0, 0, wy, cw_, 1, line_.data());
}
