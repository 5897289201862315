// Colour-model scripts end to end in-process: run through screxecute, then pixels evaluated at
// chosen points against values worked out by hand from the light, level and colour rules.
#include <algorithm>
#include <cmath>

#include "engine/pixel_eval.h"
#include "executor/run_state.h"
#include "tests/executor/exec_fixture.h"

namespace {

using ColourScriptTest = ExecFixture;

// The default picture is 640 x 400; its centre pixel sits exactly on the level's centre.
constexpr float kCentreX = 319.5f;
constexpr float kCentreY = 199.5f;

// A Gauss light of steepness 2 and width 64 pixels (0.1 of the 640-pixel width), seen from
// dx, dy pixels away.
double gauss2(double dx, double dy) {
  const double d = std::sqrt(dx * dx + dy * dy) / 640.0 / 0.1;
  return std::exp(-d * d);
}

// The mask light M2 with a core of 32 and a fall-off of 16 pixels, d pixels from the light: 1 in
// the core, then exp(-((d - 32) / 16)^2), exactly 0 once the exponent is below -27.
double mask2(double d) {
  if (d <= 32.0) return 1.0;
  const double e = -std::pow((d - 32.0) / 16.0, 2.0);
  return e < -27.0 ? 0.0 : std::exp(e);
}

// The output stage with the default gammas: exponent 1/1.8, plus the half for truncation.
double encode(double linear) { return std::pow(linear / 255.0, 1.0 / 1.8) * 255.0 + 0.5; }

struct Pixel {
  float c[4];
};

Pixel evaluate(float x, float y) {
  Pixel p{{0.0f, 0.0f, 0.0f, 0.0f}};
  pixcontext().Vars = g_script.VarStore;  // as the run hands them to pixels evaluated directly
  pixevaluate(runpicturesize(), x, y, p.c);
  return p;
}

TEST_F(ColourScriptTest, TwoLightsOnABackgroundThroughColourMultiply) {
  // Blue background; a red Gauss light at the centre; a green mask light 128 pixels to its right
  // with a core of 32 and a fall-off of 16 pixels; then the blue channel multiplied away.
  Result r = run(
      "BC 0,0,255 LC 255,0,0 D G2 64 LP 128,0 LC 0,255,0 D M2 32,16 CC 255,255,0");
  ASSERT_EQ(r.rc, 0) << r.printed;

  struct Case {
    float dx, dy;  // pixels from the centre
  };
  for (const Case& c : {Case{0, 0}, Case{128, 0}, Case{148, 0}, Case{100, 0}, Case{150, 30},
                        Case{-64, 48}}) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    const double red = gauss2(c.dx, c.dy);
    const double green = mask2(std::hypot(c.dx - 128.0, c.dy));
    const Pixel p = evaluate(kCentreX + c.dx, kCentreY + c.dy);
    EXPECT_NEAR(p.c[0], encode(255.0 * red), 2e-3);
    EXPECT_NEAR(p.c[1], encode(255.0 * green), 2e-3);
    // The lights' blue is taken off the base's 255 (they are relative to it); CC 0 for blue
    // makes the absolute blue 0, and the background adds the base back: 0 in the end.
    EXPECT_NEAR(p.c[2], 0.5, 1e-4);
    // Each light brings its shaped alpha; the sum is clamped at the output.
    EXPECT_NEAR(p.c[3], std::min(255.0, (red + green) * 255.0) + 0.5, 2e-3);
  }
}

TEST_F(ColourScriptTest, LightOverTheAccumulatedColourReplacesIt) {
  // White accumulated first; then a green mask light laid over it with OD, which darkens what
  // lies below by as much as the light covers.
  Result r = run("LC 255,255,255 BU 0,0,0 LC 0,255,0 OD M2 32,16");
  ASSERT_EQ(r.rc, 0) << r.printed;
  for (const float d : {0.0f, 32.0f, 40.0f, 48.0f, 64.0f, 120.0f}) {
    SCOPED_TRACE(d);
    const double m = mask2(d);
    const Pixel p = evaluate(kCentreX, kCentreY - d);
    EXPECT_NEAR(p.c[0], encode(255.0 * (1.0 - m)), 2e-3);
    EXPECT_NEAR(p.c[1], 255.5, 1e-3);  // white's green below, the light's above
    EXPECT_NEAR(p.c[2], encode(255.0 * (1.0 - m)), 2e-3);
    EXPECT_NEAR(p.c[3], 255.5, 1e-4);  // (1 - m) + m
  }
}

TEST_F(ColourScriptTest, LevelWithItsOwnAccumulationGammaByScriptVersion) {
  // G 1 makes the output linear (colour = accumulated + 0.5). Inside the block AG 2 squares the
  // level's result when it is closed; the block has a base colour of 20 and a pending light of
  // 40 at its close.
  const char* body =
      "G 1 LC 100,100,100 { AG 2 BL 20,20,20 LC 70,70,70 D G2C 64 BU 0,0,0 LC 40,40,40 } "
      "BU 0,0,0";
  struct Case {
    const char* version;
    bool oldPop;
  };
  for (const Case& v : {Case{"", false}, Case{"V 2.5 ", true}}) {
    SCOPED_TRACE(v.version);
    Result r = run(std::string(v.version) + body);
    ASSERT_EQ(r.rc, 0) << r.printed;
    for (const float dx : {0.0f, 32.0f, 80.0f}) {
      SCOPED_TRACE(dx);
      const double a = 50.0 * gauss2(dx, 0);  // the block's accumulator over its base
      const double t = 20.0;                   // the pending light 40 over the base 20
      // The current close raises pending + accumulated + base and takes the base off again;
      // old scripts raised the accumulator alone and added the pending light unchanged.
      const double closed = v.oldPop ? std::pow(a / 255.0, 2.0) * 255.0 + t
                                     : std::pow((t + a + 20.0) / 255.0, 2.0) * 255.0 - 20.0;
      const Pixel p = evaluate(kCentreX + dx, kCentreY);
      EXPECT_NEAR(p.c[0], 100.0 + closed + 0.5, 2e-3);
      EXPECT_NEAR(p.c[2], 100.0 + closed + 0.5, 2e-3);
      // Level 0's alpha 1 plus the closed level's, clamped to 1 at the close: 2, then 255.
      EXPECT_NEAR(p.c[3], 255.5, 1e-4);
    }
  }
}

TEST_F(ColourScriptTest, AngularDistributionReadsItsVariablesClockwiseFromUp) {
  // Four entries from $20: up 1, right 0, down 0.5, left 0; linear output through G 1. Fifty
  // pixels from the light a pixel covers far less than one entry, so the table is interpolated
  // with smoothstep between neighbouring entries.
  Result r = run("G 1 $20=1 $21=0 $22=0.5 $23=0 LC 200,200,200 PD 4,20");
  ASSERT_EQ(r.rc, 0) << r.printed;
  struct Case {
    float dx, dy;
    double f;
  };
  const float q = 50.0f / std::sqrt(2.0f);
  const Case cases[] = {
      {0, -50, 1.0}, {50, 0, 0.0}, {0, 50, 0.5}, {-50, 0, 0.0},
      {q, -q, 0.5},   // halfway from up to right: half of each
      {q, q, 0.25},   // halfway from right to down
      {-q, -q, 0.5},  // halfway from left to up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    const Pixel p = evaluate(kCentreX + c.dx, kCentreY + c.dy);
    EXPECT_NEAR(p.c[0], 200.0 * c.f + 0.5, 2e-3);
    EXPECT_NEAR(p.c[3], 255.0 * c.f + 0.5, 2e-3);
  }
}

}  // namespace
