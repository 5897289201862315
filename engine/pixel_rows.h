// Row evaluation: a colour program of lights and levels, run over a row of samples at a time.
//
// A program whose ops never read a pixel's own colour or an image and never move a level's
// coordinates other than by opening, zooming, mirroring or wrapping it (light positions and
// colours, distributions, commits, levels opened and closed, the background, the levels' gammas,
// aspect and shear, the plain colour arithmetic) keeps every value but the pending term, the
// accumulators and the levels' horizontal positions the same for all pixels of a row. Those
// values are worked out once per render; each op then runs over a span of samples in loops the
// compiler can vectorise. The arithmetic is the per-pixel evaluator's, step for step (IEEE + - *
// / and sqrt round the same in a vector lane; exp and pow stay scalar library calls), so the
// bytes are the same.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lights.h"
#include "engine/pixel_context.h"

enum class RowStepKind : uint8_t {
  Commit,  // the pending term into the accumulator
  Light,   // commit, then the pending term set to a colour
  Dist,    // the pending term (and for OD the accumulator) scaled by a distribution
  Colour,  // colour arithmetic on the accumulator: BU, CC, AD, LL, LB, NI
  Push,    // a new level ({)
  Pop,     // the level folded into the one below (})
  Move,    // the level's position zoomed, mirrored or wrapped about its centre
};

enum class RowMove : uint8_t { Zoom, MirrorX, MirrorY, Wrap };  // SS and M, RX, RY, CF

enum class RowDistMode : uint8_t { Plain, Inverse, Over };  // D, ID, OD

struct RowStep {
  RowStepKind kind = RowStepKind::Commit;
  RowDistMode mode = RowDistMode::Plain;
  float term[4] = {};  // Light: the new pending term
  // Colour: the op, its colour and the level's base colour as the op saw it.
  OpFunc colour = nullptr;
  float colourK[3] = {};
  float base[3] = {};  // Colour and Pop
  // Pop: the closing level's blend and gammas.
  float blend = 1.0f;
  float accGamma = 1.0f, lightGamma = 1.0f;
  // Move: how, and the factor the offsets from the centre are divided by.
  RowMove move = RowMove::Zoom;
  float zoom = 1.0f;
  uint8_t wrapAxes = 0;   // Wrap: bit 0 x, bit 1 y
  float wrap[4] = {};     // Wrap: lo and width of x, then of y
  // Dist: the level as the op saw it, and the op's own shape and values. Push: the parent's
  // vertical centre, shear and aspect. Move: the level's centre.
  float centre[2] = {};
  float lightPos[2] = {};
  float shear = 0.0f;
  float aspect = 1.0f;
  float scale = 1.0f;
  LightShape shape;
  float values[4] = {};
  const char* name = nullptr;
  int nameLength = 0;
};

struct RowProgram {
  bool usable = false;  // false: the op list needs the per-pixel evaluator
  std::vector<RowStep> steps;
  int depth = 0;  // the deepest level the program opens
  float scale = 1.0f;  // level 0's scale: positions are pixel coordinates over it
  float accStart = 0.0f, termStart = 0.0f;  // the reset values of accumulator and pending term
  float blend = 1.0f;
  float background[4] = {};
  float accGamma = 1.0f, lightGamma = 1.0f;
};

// Compiles the op list as it stands against the render defaults and the picture's size. The
// program is unusable when any op needs the per-pixel evaluator.
RowProgram pixrowcompile(const PictureSize& size);

// Evaluates the n samples (x0 + j * dx, y) of a row: colours holds 4 floats per sample, the start
// colours in and the results out, as pixevaluatealpha (or pixevaluatewin for the window) gives
// them; alpha says whether the colour is divided by the alpha (files and slots that keep it).
// The last sample goes through the per-pixel evaluator, so that ctx is left as it would leave it.
void pixrowevaluate(const RowProgram& prog, PixelContext& ctx, int32_t x0, int32_t dx, int32_t y,
                    int64_t n, float* colours, bool forWindow, bool alpha);
// The distributions' exponential as the per-pixel evaluator takes it, (float) std::exp((double)
// e[j]) bit for bit, for n exponents in the row evaluator's vector code.
void pixrowexp(const float* e, float* out, int64_t n);
