// What the driver learns at start-up and for each argument, and the language reads.
#include "script/driver_state.h"

#include "platform/state_reset.h"

StartupState g_startup;
RunLoopState g_runloop;
LUMI_STATE_RESET("g_startup g_runloop", driverstatereset);

void driverstatereset() {
  g_startup = StartupState{};
  g_runloop = RunLoopState{};
}
