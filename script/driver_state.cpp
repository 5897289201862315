// What the driver learns at start-up and for each argument, and the language reads.
#include "script/driver_state.h"

StartupState g_startup;
RunLoopState g_runloop;

void driverstatereset() {
  g_startup = StartupState{};
  g_runloop = RunLoopState{};
}
