// Stepped display-list player: advances the play list by what is due, never sleeping.
//
// The render loops may call it once per evaluated pixel, so the call that finds nothing to do
// costs one comparison (nothing playing), or a countdown and now and then one clock read (a
// step not due yet); the work is in dispstepdue. It draws into the window, so it must run on the thread
// that owns the window: a renderer on worker threads calls it between rows or bands.
#pragma once

#include "display/disp_list.h"

// Advances the stepped player by whatever is due now and returns at once: 0 while an entry is
// busy or waiting, -1 when the list is finished, nothing plays or no window exists.
// While a step is not due, only every DispCallsPerLook-th call reads the clock: a pixel takes
// well under a microsecond, so the step comes at most that many pixels late.
inline int dispstep() {
  DisplayLists& d = g_displists;
  if (d.DispPlaying == 0) return -1;
  if (--d.DispCallsLeft > 0) return 0;
  d.DispCallsLeft = d.DispCallsPerLook;
  if (static_cast<int32_t>(d.ClockNow() - d.DispClockBase) < d.DispWait) return 0;
  return dispstepdue();
}
