// The run's renders: window and slot renders set up from the run's settings, and the stop check.
#include "app/render_calls.h"

#include <algorithm>

#include "display/disp_step.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_render.h"
#include "display/win_scroll.h"
#include "engine/file_watch.h"
#include "engine/render_loops.h"
#include "executor/run_frame.h"
#include "formats/img_probe.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/proc_launch.h"
#include "platform/ticks.h"
#include "script/script_state.h"

namespace {

constexpr int32_t kTitleFormatTopDown = 256;  // no lead band; main renders top to bottom

// Corners are inclusive, so a 640 x 480 picture gives {0, 0, 639, 479}.
RenderRect wholeoutput() { return {0, 0, g_imginfo.ImgWidth - 1, g_imginfo.ImgHeight - 1}; }

// The script's rectangle is cut to the picture's inclusive bounds, so left -10 and right 700 on a
// 640-wide picture become 0 and 639.
RenderRect renderrectclamped() {
  const RunFrame& f = g_runframe;
  RenderRect r{f.RenderRectLeft, f.RenderRectTop, f.RenderRectRight, f.RenderRectBottom};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, g_imginfo.ImgWidth - 1);
  r.bottom = std::min(r.bottom, g_imginfo.ImgHeight - 1);
  return r;
}

// Settings shared by every window render. Rect is filled only when the rectangle is on, and Stop
// makes each window render poll keys and events through renderstopcheck.
WinRenderSetup winsetup() {
  const RunFrame& f = g_runframe;
  WinRenderSetup s;
  s.Whole = wholeoutput();
  s.RectOn = f.RenderRectOn != 0;
  if (s.RectOn) s.Rect = renderrectclamped();
  s.ClearScreen = f.ClearScreen != 0;
  s.NoLeadBand = (g_runfacts.TitleFormat & kTitleFormatTopDown) != 0;
  s.RoundAreaRadius = f.RoundAreaRadius;
  s.Stop = renderstopcheck;
  s.Vars = g_script.VarStore;
  s.Size = runpicturesize();
  return s;
}

// Pixels into a slot, with the rows left printed before each.
class SlotSink final : public RenderSink {
 public:
  // top is the row the count starts from, and step may be negative for renders that run upward.
  SlotSink(int32_t slot, int64_t top, int32_t step) : slot_(slot), top_(top), step_(step) {}
  int32_t putrow(const RenderRow& row) override {
    // The count is the distance from the start row times the step: with step -1 and top 479, row
    // 379 prints 100.
    conprintf("\rLeft%5d lines  ", static_cast<int>((row.y - top_) * step_));
    for (int32_t i = 0; i < row.count; ++i) {
      // dispstep runs once for each pixel, before that pixel is written.
      dispstep();
      slotwritepixel(slot_, row.left + i, row.y, row.rgba + static_cast<size_t>(i) * 4);
    }
    return 0;
  }

 private:
  int32_t slot_;
  int64_t top_;
  int32_t step_;
};

}  // namespace

// Redraw triggers and script watching apply only outside batch mode.
bool runredraws() { return g_render.BatchMode == 0; }

// A resize or click counts only when no drag is under way. A finished sub-process shows as
// procpoll returning -1.
bool redrawtriggered() {
  if (!runredraws()) return false;
  const RunFrame& f = g_runframe;
  if (f.RedrawOnResize && wingetsized() != 0 && wingetdragging() == 0) return true;
  if (f.RedrawOnClick && wingetclicked() != 0 && wingetdragging() == 0) return true;
  if (f.RedrawOnDrag && wingetdragged() != 0) return true;
  if (f.RedrawOnPress && wingetleftpressed() != 0) return true;
  if (f.RedrawOnSubprocEnd && procpoll() == -1) return true;
  return false;
}

// When the watched script has changed, this pauses half a second before reporting it.
bool scriptchanged() {
  if (!runredraws() || !g_runframe.ScriptWatchOn || watchpoll() == 0) return false;
  sleepms(500);
  return true;
}

// key is both read and written. A window key overrides a console key taken in the same call. ESC,
// a closed window and Ctrl+Q always stop, and so do Q and q. The listed keys, the fixed set below
// and redraw triggers stop only when DispNoKeyStop is off.
bool renderstopcheck(int32_t& key) {
  const RunFrame& f = g_runframe;
  if (keypoll() != 0) key = keytake();
  if (wingetkey() != 0) key = wintakekey();
  if (key == KEY_ESC || key == KEY_WINGONE || keyisctrlq(key)) return true;
  if (!f.DispNoKeyStop) {
    if (inkeylist(key, KeyZero::AsListed)) return true;
    switch (key) {
      case 'B': case 'b': case KEY_SAVEFILE: case 'C': case 'c': case 'N': case 'n':
      case 'P': case 'p': case 'Y': case 'y': case KEY_ENTER: case KEY_SPACE: case KEY_REDRAW:
        return true;
      default:
        if (isarrow(key)) return true;
    }
  }
  if (key == 'Q' || key == 'q') return true;
  // A run without a display is never redrawn: a sub-process's end or an edit of the script
  // leaves its render into a slot whole.
  if (!f.DispNoKeyStop && runredraws() &&
      (g_win.FilesDropped != 0 || redrawtriggered() || scriptchanged())) {
    return true;
  }
  // Outside batch mode, a window that is gone ends the render.
  if (wingetstate() == 0 && !g_render.BatchMode) return true;
  if (key == 'W' || key == 'w' || key == 'I' || key == 'i') {
    winminimize();
    key = 0;
  }
  return false;
}

RenderRect renderslotrect() {
  return g_runframe.RenderRectOn ? renderrectclamped() : wholeoutput();
}

int32_t renderwin(int32_t step) { return winrenderrows(winsetup(), step, false); }

int32_t renderwinstream() { return winrenderrows(winsetup(), 1, true); }

int32_t renderwinprogressive(const std::string& title) {
  return winrenderprogressive(winsetup(), title);
}

int32_t renderwinprogressivewrap(const std::string& title) { return renderwinprogressive(title); }

// Slots 0 to 255 only. The slot is kept when it is in use at the picture's size; otherwise it is
// re-made black. Returns -1 on a bad slot or a failed creation, the stopping key when stopped, and
// 0 when the render completes.
int32_t renderslot(int32_t slot, int32_t step) {
  const int32_t w = g_imginfo.ImgWidth, hgt = g_imginfo.ImgHeight;
  if (slot < 0 || slot > 255) return -1;
  slotstatclear(slot);
  if (slotinuse(slot) == 0 || slotgetwidth(slot) != w || slotgetheight(slot) != hgt) {
    if (slotnewblack(slot, w, hgt) != 0) return -1;
  }
  RenderJob job;
  job.rect = renderslotrect();
  job.step = step;
  job.stop = renderstopcheck;
  // A picture that samples its own destination sees the rows already written, as it renders.
  job.serial = renderreadsslot(slot);
  job.vars = g_script.VarStore;
  job.size = runpicturesize();
  // A negative step counts from the bottom row.
  SlotSink sink(slot, step < 0 ? job.rect.bottom : job.rect.top, step);
  renderrows(job, sink);
  conprintf("\n");
  return job.stopped ? job.key : 0;
}
