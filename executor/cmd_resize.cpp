// Slot resizing commands: ISC (filtered) and ISCF (fast) scale one slot into another.
#include "executor/cmd_resize.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "executor/cmd_slots.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/slot_resize.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/error_report.h"
#include "script/param_read.h"

namespace {

// A failed resize pauses like the copy commands before the error.
constexpr auto kFailPause = std::chrono::milliseconds(50);

// The command always reads its source slot, destination slot and a required magnification, then up
// to four optional numbers scaled by the current level's Scale, of which only the first two reach
// the resize.
int resizecmd(const char* echo, bool filtered) {
  conprintf("%s", echo);
  const int32_t s = cmdreadslot("\nNo src. img. No. assigned.");
  const int32_t d = cmdreadslot("\nNo dest. img. No. assigned.");
  float m = 0.0f;
  if (scrreadnum(&m) != 0) cmdfail("\nNo magnification ratio assigned.");
  float uv[4] = {};
  scrreadnums4opt(uv, cmdlevel().Scale);
  // A negative destination skips the command only after all its parameters were read, so the
  // script reader is already past them.
  if (d < 0) return 0;
  // The ratio is echoed as a percentage: m = 1.5 prints "(mag:150%)".
  conprintf("%d: (mag:%g%%) ", d, 100.0f * m);
  // An empty slot 0 used as source is first loaded from the run's input image.
  if (s == 0) cmdpreloadslot(0);
  if (s >= 0) {
    if (d == s) cmdfail("\nCannot assign same img. No.");
    // slotnumok keeps the in-use lookup inside the table; a source number beyond it is left to the
    // resize itself.
    if (slotnumok(s) && !g_slots.SlotInUse[s]) {
      conprintf("Source img. %d unloaded.", s);
      errcmd(1);
    }
  }
  const LevelSetting& lv = cmdlevel();
  // Only the filtered variant passes the level's ImageScaleX and ImageScaleY.
  const int rc = filtered ? slotrescale(d, s, m, uv[0], uv[1], lv.ImageScaleX, lv.ImageScaleY)
                          : slotresize(d, s, m, uv[0], uv[1]);
  if (rc != 0) {
    // Code -3 gets the out-of-memory line; any other nonzero code ends the script without a
    // message of its own.
    std::this_thread::sleep_for(kFailPause);
    if (rc == -3) conprintf("\nOut of memory for Img. No. %d.", d);
    errcmd(1);
  }
  g_runframe.LastImageSlot = d;
  return 0;
}

}  // namespace

int cmdisc() { return resizecmd("SC ", true); }
int cmdiscf() { return resizecmd("SCF ", false); }
