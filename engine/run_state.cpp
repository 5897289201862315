// Executor run state that other subsystems read: the output size of the picture.
#include "engine/run_state.h"

#include "platform/state_reset.h"

RunState g_run;
LUMI_STATE_RESET("g_run", runstatereset);

void runstatereset() {
  g_run = RunState{};
}

void runstaterunstart(RunStartPart part, float defaultscale, float version) {
  if (part == RunStartPart::BeforeScript) {
    g_run.WhiteLevelPending = 0;
    g_run.RestartState = 0;
    return;
  }
  g_run.NestLevel = 0;
  LevelSetting& l0 = g_run.LevelSettings[0];
  l0 = LevelSetting{};
  l0.Scale = defaultscale;
  l0.ImageBase = defaultscale;
  l0.Version = version;
  g_run.SizeRatio = 1.0f;
}
