// Executor run state that other subsystems read: the output size of the picture.
#include "engine/run_state.h"

RunState g_run;

void runstatereset() {
  g_run = RunState{};
}
