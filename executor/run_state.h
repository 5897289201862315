// Executor run state that other subsystems read: the output size of the picture.
#pragma once

struct RunState {
  // Size of the picture to generate, in pixels but not yet rounded (main rounds it after the
  // run). The pixel engine's coordinates are in units of OutputSizeX.
  float OutputSizeX = 640.0f;
  float OutputSizeY = 400.0f;
};

extern RunState g_run;
