// Pixel evaluators: run the op list for one pixel and turn level 0 into an output colour.
// Per-pixel code is kept scalar (the build says so, CMakeLists.txt): vector loads of fresh single-channel
// stores stall.
#include "engine/pixel_eval.h"

#include <cmath>

#include "engine/colour_math.h"
#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "platform/state_reset.h"

PixelEvalState g_pixeval;
LUMI_STATE_RESET("g_pixeval", pixevalreset);

void pixevalreset() {
  g_pixeval = PixelEvalState{};
}

void pixevalrunstart(RunStartPart part) {
  if (part == RunStartPart::BeforeScript) {
    g_pixeval.AlphaOutput = 0;
  } else {
    g_pixeval.PixelGamma = 0.0f;
  }
}

void pixsetalphaoutput() { g_pixeval.AlphaOutput = 255; }

void pixsetgamma(float g) { g_pixeval.PixelGamma = g; }

void pixdefaultgamma(float g) {
  if (g_pixeval.PixelGamma == 0.0f) g_pixeval.PixelGamma = g;
}

void pixsetbackcolour(float r, float g, float b, float a) {
  float* c = g_pixeval.BackColor;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

namespace {

thread_local PixelContext t_context;
LUMI_STATE_RESET("t_context", [] { t_context = PixelContext{}; });

// A channel gone NaN (a light at its own centre, a white level of 0, a degenerate plane) is
// black; infinities clamp like any other value out of range.
float clampchannel(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  if (v > 255.0f) return 255.0f;
  return v;
}

// The output after the +0.5, kept where a caller's truncation cannot go wrong.
float clampoutput(float v) {
  if (!(v >= 0.5f)) return 0.5f;
  if (!(v < 256.0f)) return 255.5f;
  return v;
}

int evaluate(PixelContext& ctx, float x, float y, float colour[4], bool forWindow, bool alpha) {
  ctx.PixelInput.x = x;
  ctx.PixelInput.y = y;
  for (int i = 0; i < 4; ++i) ctx.PixelInput.colour[i] = colour[i];
  oppixelreset(ctx);
  oplistreset(ctx);
  while (oplistnext(ctx) == 0 && oprun(ctx) == 0) {
  }
  // Only level 0 counts: levels that an early stop left open are ignored.
  const RenderLevel& lv = ctx.Levels[0];
  pixfinish(ctx, ctx.Levels[0].accumulator, ctx.LightTerm,
            PixelLevelEnd{lv.blend, ctx.Background, lv.accGamma, lv.lightGamma}, colour,
            forWindow, alpha);
  return 0;
}

}  // namespace

void pixfinish(PixelContext& ctx, float A[4], float T[4], const PixelLevelEnd& end,
               float colour[4], bool forWindow, bool alpha) {
  const float b = end.blend;
  for (int i = 0; i < 4; ++i) {
    A[i] = b == 1.0f ? A[i] + T[i] : b * T[i] + A[i];
    T[i] = 0.0f;
  }
  const float* D = end.background;
  if (forWindow) {
    for (int i = 0; i < 4; ++i) A[i] = A[i] + D[i];
  } else {
    A[3] = A[3] + D[3];
    if (alpha && std::fabs(A[3]) > 0.0001f) {
      const float a = std::fabs(A[3]);
      for (int c = 0; c < 3; ++c) A[c] = A[c] / a;
    }
    for (int c = 0; c < 3; ++c) A[c] = A[c] + D[c];
  }
  A[3] = A[3] * 255.0f;
  for (int i = 0; i < 4; ++i) A[i] = clampchannel(A[i]);
  pixgamma(ctx, A, end.accGamma / end.lightGamma / g_pixeval.PixelGamma, colour);
}

float pixgammalevel(float v, float g) {
  return clampoutput(
      static_cast<float>(std::pow(static_cast<double>(v), static_cast<double>(g)) * 255.0 + 0.5));
}

void pixgamma(PixelContext& ctx, const float A[4], float g, float colour[4]) {
  if (g == 1.0f) {
    for (int c = 0; c < 3; ++c) colour[c] = A[c] + 0.5f;
  } else {
    if (g != ctx.GammaExponent) {
      ctx.GammaExponent = g;
      for (float& v : ctx.GammaIn) v = -1.0f;
    }
    for (int c = 0; c < 3; ++c) {
      const float v = A[c] * kInv255;
      if (v != ctx.GammaIn[c]) {
        ctx.GammaIn[c] = v;
        ctx.GammaOut[c] = pixgammalevel(v, g);
      }
      colour[c] = ctx.GammaOut[c];
    }
  }
  colour[3] = A[3] + 0.5f;
}

int pixevaluate(PixelContext& ctx, float x, float y, float colour[4]) {
  return evaluate(ctx, x, y, colour, false, g_pixeval.AlphaOutput != 0);
}

int pixevaluatealpha(PixelContext& ctx, float x, float y, float colour[4], bool alpha) {
  return evaluate(ctx, x, y, colour, false, alpha);
}

int pixevaluatewin(PixelContext& ctx, float x, float y, float colour[4]) {
  return evaluate(ctx, x, y, colour, true, false);
}

int pixrunfirstop(const PictureSize& size) {
  PixelContext& ctx = t_context;
  ctx.OutputSize = size;
  ctx.PixelInput = PixelInputState{};
  oppixelreset(ctx);
  oplistreset(ctx);
  if (oplistnext(ctx) != 0) return -1;
  const int rc = oprun(ctx);
  // Outside any pixel the background it set is the picture's background from now on.
  for (int i = 0; i < 4; ++i) g_levels.RenderDefaults[i] = ctx.Background[i];
  return rc;
}

PixelContext& pixcontext() { return t_context; }

int pixevaluate(const PictureSize& size, float x, float y, float colour[4]) {
  t_context.OutputSize = size;
  return evaluate(t_context, x, y, colour, false, g_pixeval.AlphaOutput != 0);
}

int pixevaluatewin(const PictureSize& size, float x, float y, float colour[4]) {
  t_context.OutputSize = size;
  return evaluate(t_context, x, y, colour, true, false);
}
