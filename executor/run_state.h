// Run state that the colour-model commands write: output size, per-level bookkeeping and the
// flags a run collects. The layers below get the picture's size as a value (runpicturesize):
// the engine with each render, the script's built-ins from the source the driver registers.
#pragma once

#include <cstdint>

#include "engine/pixel_context.h"
#include "platform/run_start.h"

constexpr int kNestLevels = 64;  // block levels 0 to 63

// The executor's eight floats per block level: the bases the parameter readers work with.
struct LevelSetting {
  float Scale = 640.0f;      // coordinate base: plain coordinates are divided by it
  float ImageBase = 640.0f;  // base of relative image-scale values
  float ColorGamma = 1.8f;   // gamma the colour readers apply on this level
  float Version = 0.0f;      // script version of the level
  float Aspect = 1.0f;
  float Shear = 0.0f;
  float ImageScaleX = 0.175f;
  float ImageScaleY = 0.175f;
};

struct RunState {
  // Size of the picture to generate, in pixels but not yet rounded (main rounds it after the
  // run). The pixel engine's coordinates are in units of OutputSizeX.
  float OutputSizeX = 640.0f;
  float OutputSizeY = 400.0f;
  // Size of the input image as its header gave it (set by main before the run).
  int32_t ImgWidth = 0;
  int32_t ImgHeight = 0;
  // The output size was taken from an image; S then leaves it alone.
  uint8_t SizeFromImage = 0;
  float SizeRatio = 1.0f;  // the factor RS scaled the picture by
  int32_t NestLevel = 0;
  LevelSetting LevelSettings[kNestLevels];
  // Bit 0: a colour other than black and white was read (the restart of G and AG needs it).
  uint8_t RestartState = 0;
  // AWL: a white level appended once at the end of the run.
  uint8_t WhiteLevelPending = 0;
  float WhiteLevelColour[3] = {};
};

extern RunState g_run;
// Puts the state back as the program starts with it (tests start from here).
void runstatereset();
// Run start: the run's flags before the script test; after it the nesting, level 0 (from the
// default scale and the script version that stand) and the size ratio.
void runstaterunstart(RunStartPart part, float defaultscale, float version);

// The size of the picture to generate, as a render and the built-ins read it.
PictureSize runpicturesize();
// The size every run starts from (640 x 400), not taken from an image.
void runsetstartsize();
// The input image's size as its header or its loading gave it.
void runsetimagesize(int32_t width, int32_t height);
// The output size follows the input image.
void runsizefromimage();
