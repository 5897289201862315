// Pixel evaluators: commit, background, alpha output, gamma and the clamps of the output stage.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "tests/engine/engine_fixture.h"

namespace {

using PixelEvalTest = EngineTest;

// Scales a level to 0..1, raises it to g in double precision, then maps back to 0..255 and adds
// 0.5; for example a = 255 gives 255.5 for any g.
float gammaout(float a, float g) {
  return static_cast<float>(std::pow(static_cast<double>(a * (1.0f / 255.0f)), g) * 255.0 + 0.5);
}

TEST_F(PixelEvalTest, EmptyListGivesTheBackgroundThroughTheGamma) {
  g_levels.RenderDefaults[0] = 100.0f;
  g_levels.RenderDefaults[1] = 0.0f;
  g_levels.RenderDefaults[2] = 255.0f;
  g_levels.RenderDefaults[3] = 0.5f;
  add(nullptr);
  float c[4] = {1, 2, 3, 4};
  pixevaluate(ctx, 3, 4, c);
  // The output exponent is accGamma / lightGamma / PixelGamma; with the fixture's gammas this is
  // 1.8 / 1.8 / 1.8, so 1/1.8.
  const float g = 1.8f / 1.8f / 1.8f;
  EXPECT_FLOAT_EQ(c[0], gammaout(100.0f, g));
  // Zero stays zero under any positive exponent, so only the added 0.5 remains.
  EXPECT_FLOAT_EQ(c[1], 0.5f);
  // pow(1, g) is 1, so 255 becomes 255.5; the tolerance covers rounding in the float exponent.
  EXPECT_NEAR(c[2], 255.5f, 1e-4);
  EXPECT_FLOAT_EQ(c[3], 0.5f * 255.0f + 0.5f);  // alpha without gamma
}

// 300 is clamped to 255 and -4 to 0 before the half is added, while 77.25 passes through unchanged
// as 77.75.
TEST_F(PixelEvalTest, UnitExponentAddsHalfAndClamps) {
  // accGamma 2, lightGamma 1, PixelGamma 2: the exponent is exactly 1.
  g_levels.RenderDefaults[4] = 1.0f;
  g_levels.RenderDefaults[5] = 2.0f;
  g_pixeval.PixelGamma = 2.0f;
  add(opsetlightcolor, {300.0f, -4.0f, 77.25f});
  float c[4] = {};
  pixevaluatewin(ctx, 0, 0, c);
  EXPECT_EQ(c[0], 255.5f);
  EXPECT_EQ(c[1], 0.5f);
  EXPECT_EQ(c[2], 77.75f);
  EXPECT_EQ(c[3], 255.5f);  // the light's alpha 1.0
}

// With AlphaOutput set, the file evaluator divides the pending colour by its alpha before adding
// the background: 20 / 0.5 = 40, plus 10, plus 0.5. The window evaluator skips the division and
// gives 20 + 10 + 0.5.
TEST_F(PixelEvalTest, AlphaOutputDividesOnlyInTheFileEvaluator) {
  g_levels.RenderDefaults[5] = 1.0f;  // exponent 1: accGamma 1 / lightGamma 1.8 / PixelGamma 1/1.8
  g_pixeval.PixelGamma = 1.0f / 1.8f;
  g_levels.RenderDefaults[4] = 1.8f;
  // Check the exponent really is 1 so the test reads the raw colour.
  ASSERT_EQ(1.0f / 1.8f / g_pixeval.PixelGamma, 1.0f);
  g_pixeval.AlphaOutput = 1;
  g_levels.RenderDefaults[0] = 10.0f;
  add(opsetlightcolor, {40.0f, 60.0f, 80.0f});
  add(opscalepending, {0.5f});  // colour 20, 30, 40 with alpha 0.5
  float c[4] = {};
  pixevaluate(ctx, 0, 0, c);
  EXPECT_FLOAT_EQ(c[0], 40.0f + 10.0f + 0.5f);  // divided by 0.5, then the background added
  // The green background was left at 0, so 30 / 0.5 + 0.5 = 60.5.
  EXPECT_FLOAT_EQ(c[1], 60.5f);
  EXPECT_FLOAT_EQ(c[3], 0.5f * 255.0f + 0.5f);
  pixevaluatewin(ctx, 0, 0, c);
  EXPECT_FLOAT_EQ(c[0], 20.0f + 10.0f + 0.5f);
  // A tiny alpha divides nothing.
  oplistreset();
  add(opsetlightcolor, {40.0f, 60.0f, 80.0f});
  // An alpha of 0.0001 is too small to divide by, so the scaled colour 0.004 is kept as it is.
  add(opscalepending, {0.0001f});
  pixevaluate(ctx, 0, 0, c);
  EXPECT_NEAR(c[0], 40.0f * 0.0001f + 10.5f, 1e-4);
}

// RenderDefaults[10] scales the pending light on level 0. Blend 0 leaves only the half (0.5), and
// blend 0.25 turns 200 into 50.5.
TEST_F(PixelEvalTest, LevelZeroBlendScalesThePendingTerm) {
  g_pixeval.PixelGamma = 1.0f;
  g_levels.RenderDefaults[4] = g_levels.RenderDefaults[5] = 1.0f;
  for (float blend : {0.0f, 0.25f}) {
    g_levels.RenderDefaults[10] = blend;
    oplistreset();
    add(opsetlightcolor, {200.0f, 100.0f, 40.0f});
    float c[4] = {};
    pixevaluatewin(ctx, 0, 0, c);
    EXPECT_FLOAT_EQ(c[0], 200.0f * blend + 0.5f);
    EXPECT_FLOAT_EQ(c[2], 40.0f * blend + 0.5f);
  }
}

TEST_F(PixelEvalTest, NonFiniteColoursComeOutAsDefinedLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float r, g, b;
    float pg;
  };
  // Colours NaN and infinite, and an output exponent gone NaN (a zero gamma).
  const Case cases[] = {{nan, inf, -inf, 1.8f}, {nan, inf, -inf, 1.0f}, {100, 100, 100, 0.0f}};
  for (const Case& k : cases) {
    g_pixeval.PixelGamma = k.pg;
    // A zero PixelGamma is paired with zero accGamma and lightGamma, so the exponent 0 / 0 / 0 is
    // NaN and only the range checks below apply.
    g_levels.RenderDefaults[4] = g_levels.RenderDefaults[5] = k.pg == 0.0f ? 0.0f : 1.8f;
    oplistreset();
    add(opsetlightcolor, {k.r, k.g, k.b});
    float c[4] = {};
    pixevaluate(ctx, 0, 0, c);
    for (int i = 0; i < 4; ++i) {
      EXPECT_GE(c[i], 0.5f) << i;
      EXPECT_LE(c[i], 255.5f) << i;
    }
    if (k.pg != 0.0f) {
      EXPECT_EQ(c[0], 0.5f);  // NaN is black
      // +inf is clamped to 255 before the gamma is applied.
      EXPECT_NEAR(c[1], 255.5f, 1e-3);
      EXPECT_EQ(c[2], 0.5f);
    }
  }
}

TEST_F(PixelEvalTest, ALightAtItsOwnCentreWithZeroWidthStaysDefined) {
  // p0 = 0 at distance 0: 0/0 inside the distribution.
  add(opsetlightcolor, {255.0f, 255.0f, 255.0f});
  add(oplightdist, {0.0f}, "G2C");
  // Pixel ((W-1)/2, (H-1)/2) maps to position (0, 0), where this light sits, so the distance is
  // exactly 0.
  const float W = ctx.OutputSize.x;
  const float cx = (W - 1.0f) * 0.5f;
  const float cy = (ctx.OutputSize.y - 1.0f) * 0.5f;
  float c[4] = {};
  pixevaluate(ctx, cx, cy, c);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(c[i] >= 0.5f && c[i] <= 255.5f) << i << " " << c[i];
  }
}

TEST_F(PixelEvalTest, TwoLightsOnABackgroundThroughTheOutputGamma) {
  ctx.OutputSize = {200.0f, 100.0f};
  add(opsetbackground, {10.0f, 20.0f, 30.0f});
  add(oplightsetpos, {0.1f, 0.0f});
  add(opsetlightcolor, {200.0f, 100.0f, 50.0f});
  add(oplightdist, {0.1f}, "G2C");
  add(oplightsetpos, {-0.2f, 0.05f});
  add(opsetlightcolor, {0.0f, 60.0f, 120.0f});
  add(oplightdist, {0.15f, 0.05f}, "M2C");
  add(nullptr);
  // The picture centre is given in picture-width units, so both axes are divided by the width of
  // 200.
  const float zx = 199.0f * 0.5f / 200.0f, zy = 99.0f * 0.5f / 200.0f;
  for (float x : {0.0f, 60.0f, 120.0f, 199.0f}) {
    const float y = 30.0f;
    // Offsets from each light in picture-width units; base colour is the background.
    const double dx1 = x / 200.0 - zx - 0.1, dy1 = y / 200.0 - zy;
    // G2 with width 0.1 gives exp(-d² / 0.01).
    const double f1 = std::exp(-(dx1 * dx1 + dy1 * dy1) / 0.01);
    const double dx2 = x / 200.0 - zx + 0.2, dy2 = y / 200.0 - zy - 0.05;
    const double d2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
    // M2 is 1 inside radius 0.15 and falls off with width 0.05 beyond it.
    const double f2 = d2 <= 0.15 ? 1.0 : std::exp(-std::pow((d2 - 0.15) / 0.05, 2));
    const double bg[3] = {10, 20, 30};
    const double l1[3] = {200, 100, 50};
    const double l2[3] = {0, 60, 120};
    float c[4] = {};
    pixevaluate(ctx, x, y, c);
    for (int i = 0; i < 3; ++i) {
      // Each light blends over what came before it as bg + (light - bg) * f, and the blends add
      // up; the sum is clamped to 0..255 before the 1/1.8 exponent.
      const double linear = (l1[i] - bg[i]) * f1 + (l2[i] - bg[i]) * f2 + bg[i];
      const double clamped = std::min(255.0, std::max(0.0, linear));
      EXPECT_NEAR(c[i], std::pow(clamped / 255.0, 1.0 / 1.8) * 255.0 + 0.5, 2e-3) << x << " " << i;
    }
    // Alpha is the sum of the two fall-offs, capped at 1.
    EXPECT_NEAR(c[3], std::min(1.0, f1 + f2) * 255.0 + 0.5, 2e-3);
  }
}

// pixrunfirstop runs entry 0 alone. The second background never reaches RenderDefaults, and an
// empty list returns -1.
TEST_F(PixelEvalTest, FirstOpRunsOnceBeforeRendering) {
  add(opsetbackground, {12.0f, 34.0f, 56.0f});
  add(opsetbackground, {99.0f, 99.0f, 99.0f});
  EXPECT_EQ(pixrunfirstop(PictureSize{}), 0);
  EXPECT_EQ(g_levels.RenderDefaults[0], 12.0f);  // only the first entry ran
  EXPECT_EQ(g_levels.RenderDefaults[2], 56.0f);
  oplistreset();
  EXPECT_EQ(pixrunfirstop(PictureSize{}), -1);  // an empty list has nothing to run
}

// The overload that takes only a size must give the same floats as the one given an explicit
// context, over two lights and three pixels.
TEST_F(PixelEvalTest, ThreadContextsGiveTheSameResultAsAnExplicitOne) {
  const PictureSize size{64.0f, 48.0f};
  ctx.OutputSize = size;
  add(opsetlightcolor, {250.0f, 120.0f, 30.0f});
  add(oplightdist, {0.2f}, "G2C");
  add(opsetlightcolor, {0.0f, 90.0f, 200.0f});
  add(oplightdist, {0.3f, 0.1f}, "M2C");
  for (float x : {0.0f, 17.0f, 40.0f}) {
    float a[4] = {10, 20, 30, 40};
    float b[4] = {10, 20, 30, 40};
    pixevaluate(ctx, x, 20.0f, a);
    pixevaluate(size, x, 20.0f, b);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  }
}

}  // namespace
