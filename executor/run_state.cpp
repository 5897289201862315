// Executor run state: the output size of the picture, the block levels' bases and the run's flags.
#include "executor/run_state.h"

#include "platform/state_reset.h"

RunState g_run;
LUMI_STATE_RESET("g_run", runstatereset);

void runstatereset() {
  g_run = RunState{};
}

void runstaterunstart(RunStartPart part, float defaultscale, float version) {
  // The part before the script test clears just the white level and restart bits; nesting and
  // level 0 wait for the later part.
  if (part == RunStartPart::BeforeScript) {
    g_run.WhiteLevelPending = 0;
    g_run.RestartState = 0;
    return;
  }
  g_run.NestLevel = 0;
  LevelSetting& l0 = g_run.LevelSettings[0];
  // Level 0 goes back to its defaults first, so gamma, aspect, shear and image scales start fresh;
  // only scale, image base and version come from the caller. Levels above 0 are left as they were.
  l0 = LevelSetting{};
  l0.Scale = defaultscale;
  l0.ImageBase = defaultscale;
  l0.Version = version;
  g_run.SizeRatio = 1.0f;
}

PictureSize runpicturesize() { return PictureSize{g_run.OutputSizeX, g_run.OutputSizeY}; }

void runsetstartsize() {
  const PictureSize start;
  g_run.OutputSizeX = start.x;
  g_run.OutputSizeY = start.y;
  // Cleared so that S may change this size again.
  g_run.SizeFromImage = 0;
}

// Only records the size; the output size follows it only after runsizefromimage.
void runsetimagesize(int32_t width, int32_t height) {
  g_run.ImgWidth = width;
  g_run.ImgHeight = height;
}

void runsizefromimage() {
  g_run.OutputSizeX = static_cast<float>(g_run.ImgWidth);
  g_run.OutputSizeY = static_cast<float>(g_run.ImgHeight);
  g_run.SizeFromImage = 255;
}
