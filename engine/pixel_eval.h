// Pixel evaluators: run the op list for one pixel and turn level 0 into an output colour.
#pragma once

#include <cstdint>

#include "engine/pixel_context.h"
#include "platform/run_start.h"

struct PixelEvalState {
  // The output exponent is divided by it. 0 until the run ends; positive whenever pixels are
  // evaluated.
  float PixelGamma = 0.0f;
  uint8_t AlphaOutput = 0;  // alpha output on: pixevaluate divides the colour by the alpha
  // The colour that stands for the input image's pixel where the input image has none.
  float BackColor[4] = {};
};

extern PixelEvalState g_pixeval;
// Puts the state back as the program starts with it (tests start from here).
void pixevalreset();
// Run start: the alpha output off before the script test, the gamma 0 after it.
void pixevalrunstart(RunStartPart part);
// Turns the alpha output on for the rest of the run.
void pixsetalphaoutput();
// The output gamma the pixels' exponent is divided by.
void pixsetgamma(float g);
// The output gamma where none is set yet.
void pixdefaultgamma(float g);
// The colour that stands for the input image's pixel where the input image has none.
void pixsetbackcolour(float r, float g, float b, float a);

// For files and image slots. x, y: the output pixel; colour: the source R, G, B, A in, the result
// out, each channel within 0.5 to 255.5 so that truncation gives the nearest level. Returns 0.
int pixevaluate(PixelContext& ctx, float x, float y, float colour[4]);
// The same with the alpha division given by the caller instead of the script's alpha output.
int pixevaluatealpha(PixelContext& ctx, float x, float y, float colour[4], bool alpha);
// For the display window: the same without the alpha division.
int pixevaluatewin(PixelContext& ctx, float x, float y, float colour[4]);
// What the end of a pixel takes from level 0 besides its accumulator and pending term.
struct PixelLevelEnd {
  float blend;
  const float* background;  // R, G, B, A
  float accGamma, lightGamma;
};
// The end of a pixel: the pending term T folded into the accumulator A (both changed as the
// evaluators leave them), the background added, the output gamma applied; colour receives the
// result.
void pixfinish(PixelContext& ctx, float A[4], float T[4], const PixelLevelEnd& end,
               float colour[4], bool forWindow, bool alpha);
// The output gamma g applied to a clamped level-0 colour A (channels 0 to 255, alpha times 255),
// with the half level the callers' truncation needs; colour receives the result.
void pixgamma(PixelContext& ctx, const float A[4], float g, float colour[4]);
// One channel of that: v, the channel over 255, to the power g, back to 0.5 .. 255.5.
float pixgammalevel(float v, float g);
// After a script run, before rendering: runs the first entry of the op list once, outside any
// pixel (a BC at the top of a script sets the background before the window is cleared), for a
// picture of the given size. Returns the op's result.
int pixrunfirstop(const PictureSize& size);
// The calling thread's own context: what the last pixel evaluated on this thread left in it.
PixelContext& pixcontext();
// The same on the calling thread's own context, for a picture of the given size.
int pixevaluate(const PictureSize& size, float x, float y, float colour[4]);
int pixevaluatewin(const PictureSize& size, float x, float y, float colour[4]);
