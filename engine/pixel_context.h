// Per-pixel evaluation state: the 64 render levels, the pending term and the running op.
#pragma once

#include <cstdint>
#include <span>

struct PixelContext;
struct RenderOp;

// The size of the picture being made, in pixels but not yet rounded: level 0's coordinates are
// in units of its width. The size every run starts from until the script sets another.
struct PictureSize {
  float x = 640.0f;
  float y = 400.0f;
};

// An operation of the per-pixel colour program. It reads its parameters through
// ctx.CurrentOp (values not given read as 0) and returns 0 to let the op run go on; any other value ends the run for this
// pixel (the pixel is still produced from level 0).
using OpFunc = int (*)(PixelContext& ctx);

constexpr int kLevelCount = 64;       // levels 0 to 63
constexpr int kPlaneValueCount = 16;  // floats of an image plane

// One level of the stack. Colours are 0..255 per channel in linear light, alpha 0..1; the
// accumulator and the pending term are relative to baseColour.
struct RenderLevel {
  float accumulator[4];
  float baseColour[4];
  float centre[2];
  float position[2];
  float lightPos[2];
  float scale;        // pixels per coordinate unit
  float sampleScale;  // factor of image coordinates
  float aspect;       // vertical factor of the level's offsets
  float shear;        // x gains y * shear
  float tiling[2];
  float plane[kPlaneValueCount];  // X axis, Y axis, normal, centre, distance, FIPSR, magnification
  float lightGamma;
  float accGamma;
  float imageGamma;
  float imageScale[2];
  uint8_t imageSampleMode;
  uint8_t daMode;
  uint8_t teFlag;
  float opacity;
  float blend;  // weight of the accumulator when the level is folded into its parent
};

// The pixel being evaluated.
struct PixelInputState {
  float x = 0.0f;
  float y = 0.0f;
  float colour[4] = {};  // source R, G, B, A as the caller passed them
};

// Everything one evaluation writes. One context per thread of evaluation: pixels evaluated on
// separate contexts give identical results. Levels above 0 keep what the last pixel evaluated on
// this context left in them until a push overwrites them.
struct PixelContext {
  RenderLevel Levels[kLevelCount] = {};
  int CurLevel = 0;
  float LightTerm[4] = {};
  const RenderOp* CurrentOp = nullptr;  // the entry being run, as loaded by oplistnext
  PixelInputState PixelInput;
  int OpCursor = 0;  // run cursor over the op list
  // The background R, G, B, A added at output: seeded from the render defaults by the per-pixel
  // reset and set or scaled by BC, WL and FWL at level 0. Kept here rather than in the defaults,
  // so that a pixel's result never depends on the pixels evaluated before it.
  float Background[4] = {};
  // The output gamma of the last pixel, per channel: neighbouring pixels of one colour skip pow.
  float GammaExponent = 0.0f;
  float GammaIn[3] = {-1.0f, -1.0f, -1.0f};
  float GammaOut[3] = {};
  // The script's numeric variables $0 upwards, which PD samples as a table: handed in with the
  // render (or by whoever evaluates pixels directly), never looked up from here.
  std::span<const float> Vars;
  // The picture's size, handed in the same way.
  PictureSize OutputSize;
};
