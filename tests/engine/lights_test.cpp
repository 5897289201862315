// Lights: every distribution letter and direction, the periodic term, the light ops and PD.
#include <cmath>
#include <limits>
#include <string>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "tests/engine/engine_fixture.h"

namespace {

using LightsTest = EngineTest;

double e(double x) { return std::exp(x); }

struct ShapeCase {
  const char* name;
  float p[4];
  float x, y;
  double want;
};

TEST(LightEval, EveryLetterFollowsItsFormula) {
  const double lnp = std::log(0.1);
  const ShapeCase cases[] = {
      {"G6C", {0.1f}, 0.0f, 0.0f, 1.0},
      {"G6C", {0.1f}, 0.1f, 0.0f, e(-1)},
      {"G6C", {0.1f}, 0.0f, -0.15f, e(-std::pow(1.5, 6))},
      {"G6C", {0.1f}, 0.17f, 0.0f, 0.0},  // past 0.1 * 24^(1/6): exactly 0
      {"E2C", {0.1f}, 0.1f, 0.0f, e(-1)},
      {"G0C", {0.1f}, 0.4f, 0.0f, e(-2)},  // steepness 0 is a square root
      {"M2C", {0.2f, 0.1f}, 0.1f, 0.0f, 1.0},
      {"M2C", {0.2f, 0.1f}, 0.3f, 0.0f, e(-1)},
      {"H2C", {0.2f, 0.1f}, 0.3f, 0.0f, 1.0},
      {"H2C", {0.2f, 0.1f}, 0.1f, 0.0f, e(-1)},
      {"F2C", {0.1f}, 0.2f, 0.0f, 0.2},
      {"L1C", {0.1f}, 0.3f, 0.0f, 1.0 - (std::log(0.4) - lnp) / (std::log(32768.1) - lnp)},
      {"L2C", {0.1f, 1.0f}, 0.3f, 0.0f,
       std::pow(1.0 - (std::log(0.4) - lnp) / (std::log(1.1) - lnp), 2)},
      {"I1C", {0.4f}, 0.1f, 0.0f, 0.75},
      {"I0C", {0.4f}, 0.1f, 0.0f, std::sqrt(0.75)},
      {"I3C", {0.4f}, 0.1f, 0.0f, 0.75 * 0.75 * 0.75},
      {"I1C", {0.4f}, 0.5f, 0.0f, 0.0},
      {"R2C", {0.2f, 0.1f, 0.3f}, 0.5f, 0.0f, e(-1)},
      {"R2C", {0.2f, 0.1f, 0.3f}, 0.1f, 0.0f, e(-1)},
      {"Q1C", {0.4f, 4.0f / 640.0f}, 0.1f, 0.0f, 0.75},
      {"Q1C", {0.4f, 4.0f / 640.0f}, 0.15f, 0.0f, 0.75},
      {"Q1C", {0.4f}, 0.15f, 0.0f, 1.0},
      {"Q1C", {0.4f}, 0.5f, 0.0f, 0.0},
      {"P2C", {0.4f}, 0.2f, 0.0f, 0.25},
      {"P2C", {0.4f}, 0.5f, 0.0f, 1.0},
      {"B2H", {0.2f, 0.5f}, 0.1f, 3.0f, e(-1)},
      {"B2C", {0.2f, 0.1f, 0.05f}, 0.1f, 0.05f, e(-2)},
      {"S1C", {0.1f}, 0.05f, 0.0f, std::sin(M_PI / 4)},
      {"C2C", {0.1f}, 0.05f, 0.0f, 0.5},
      {"g2c", {0.1f}, 0.1f, 0.0f, e(-1)},                 // lower case reads as upper
  };
  for (const ShapeCase& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.x) + "," + std::to_string(k.y));
    EXPECT_NEAR(lightevalfunc(k.name, k.x, k.y, k.p, 640.0f), k.want, 2e-6);
  }
}

TEST(LightEval, WholeTurnsDropOutOfSineAndCosine) {
  const float p[4] = {0.1f};
  // 40.05 / 0.1 quarter turns: 100 whole turns and an eighth; float keeps about 1e-5 of it.
  EXPECT_NEAR(lightevalfunc("S1C", 40.05f, 0.0f, p, 640.0f), std::sin(M_PI / 4), 2e-5);
  EXPECT_NEAR(lightevalfunc("C1C", 40.05f, 0.0f, p, 640.0f), std::cos(M_PI / 4), 2e-5);
}

TEST(LightEval, DirectionsChooseTheDistance) {
  const float p[4] = {0.1f};
  const ShapeCase cases[] = {
      {"G2U", {}, 0.0f, 0.05f, 1.0},  // below the light: negative distance counts as 0
      {"G2U", {}, 0.0f, -0.1f, e(-1)},
      {"G2T", {}, 3.0f, -0.1f, e(-1)},
      {"G2B", {}, 0.0f, 0.1f, e(-1)},
      {"G2B", {}, 0.0f, -0.3f, 1.0},
      {"G2L", {}, -0.1f, 0.0f, e(-1)},
      {"G2R", {}, 0.1f, 2.0f, e(-1)},
      {"G2H", {}, -0.1f, 5.0f, e(-1)},
      {"G2V", {}, 5.0f, -0.1f, e(-1)},
      {"G2S", {}, 0.05f, -0.1f, e(-1)},
      {"G2C", {}, 0.06f, 0.08f, e(-1)},
      {"G2Z", {}, 0.06f, 0.08f, e(-1)},  // an unknown direction measures a circle
  };
  for (const ShapeCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(lightevalfunc(k.name, k.x, k.y, p, 640.0f), k.want, 2e-6);
  }
}

TEST(LightEval, SecondValueMakesAnEllipse) {
  const float p[4] = {0.1f, 0.2f};
  EXPECT_NEAR(lightevalfunc("G2C", 0.0f, 0.2f, p, 640.0f), e(-1), 2e-6);
  EXPECT_NEAR(lightevalfunc("G2C", 0.1f, 0.0f, p, 640.0f), e(-1), 2e-6);
  EXPECT_NEAR(lightevalfunc("G2S", 0.1f, 0.1f, p, 640.0f), e(-1), 2e-6);  // larger of 0.05, 0.1
  // Only C itself stretches a circle: another letter measures a circle but keeps the stretched
  // vertical distance alone, and B under it is not a box.
  EXPECT_NEAR(lightevalfunc("G2Z", 0.1f, 0.0f, p, 640.0f), 1.0, 2e-6);
  EXPECT_NEAR(lightevalfunc("G2Z", 0.0f, 0.1f, p, 640.0f), e(-0.25), 2e-6);
  const float b[4] = {0.2f, 0.5f, 0.05f};
  EXPECT_NEAR(lightevalfunc("B2Z", 0.06f, 0.08f, b, 640.0f), e(-1), 2e-6);
  // M has no ellipse: the second value is its fall-off width.
  EXPECT_NEAR(lightevalfunc("M2C", 0.0f, 0.3f, p, 640.0f), e(-1), 2e-6);
}

TEST(LightEval, PeriodicTermAddsTheMirroredSpot) {
  const float p[4] = {0.05f, 0.25f};  // p1 becomes the period, no ellipse
  struct Case {
    float d;
    double near, mirrored;
  };
  const Case cases[] = {{0.3f, 0.05f, 0.2f}, {0.26f, 0.01f, 0.24f}, {0.05f, 0.05f, 0.2f}};
  for (const Case& k : cases) {
    const double want = e(-std::pow(k.near / 0.05, 2)) + e(-std::pow(k.mirrored / 0.05, 2));
    EXPECT_NEAR(lightevalfunc("G2CP", k.d, 0.0f, p, 640.0f), want, 2e-6) << k.d;
  }
  // S and C add their term too; the period comes from p3 first.
  const float q[4] = {0.1f, 0.0f, 0.0f, 0.4f};
  const double a = 0.1 / 0.1 * M_PI / 2, m = 0.3 / 0.1 * M_PI / 2;
  EXPECT_NEAR(lightevalfunc("C1CP", 0.1f, 0.0f, q, 640.0f), std::cos(a) + std::cos(m), 2e-6);
  EXPECT_NEAR(lightevalfunc("S1CP", 0.1f, 0.0f, q, 640.0f), std::sin(a) + std::sin(m), 2e-6);
}

TEST(LightEval, SmallHelpers) {
  EXPECT_EQ(lightpowi(2.0f, 0), std::sqrt(2.0f));
  EXPECT_EQ(lightpowi(3.0f, 5), 243.0f);
  EXPECT_EQ(lightpowi(2.0f, 10), 1024.0f);
  EXPECT_EQ(lightsquare(-3.0f), 9.0f);
  const char* end = nullptr;
  EXPECT_EQ(lightparsedigits("123X", &end), 123);
  EXPECT_EQ(*end, 'X');
  EXPECT_FLOAT_EQ(lightfmodfloor(-0.1f, 0.25f), 0.15f);
  EXPECT_FLOAT_EQ(lightmirrormod(0.3f, 0.25f), 0.2f);
  // Far beyond the int range the quotient goes through no integer conversion.
  EXPECT_TRUE(std::isfinite(lightfmodfloor(1e15f, 0.25f)));
  EXPECT_TRUE(std::isnan(lightfmodfloor(1.0f, 0.0f)));
}

TEST(LightEvalDeathTest, UnknownLetterEndsTheProgramWithCodeOne) {
  const float p[4] = {0.1f};
  EXPECT_EXIT(lightevalfunc("K2C", 0.1f, 0.0f, p, 640.0f), ::testing::ExitedWithCode(1), "");
}

TEST_F(LightsTest, DistributionOpsShapeThePendingLight) {
  // The light sits 0.1 right of the centre; the pixel is at the centre: distance 0.1.
  const float z0 = 639.0f * 0.5f;
  const float z1 = 399.0f * 0.5f;
  struct Case {
    OpFunc op;
    double t, a;  // factor on the pending term and on the accumulator
  };
  const double f = e(-1);
  const Case cases[] = {{oplightdist, f, 1}, {oplightdistinv, 1 - f, 1}, {oplightdistover, f, 1 - f}};
  for (const Case& k : cases) {
    oplistreset();
    add(opsetlightcolor, {50.0f, 50.0f, 50.0f});
    add(opcommit);
    add(oplightsetpos, {0.1f, 0.0f});
    add(opsetlightcolor, {200.0f, 100.0f, 40.0f});
    add(k.op, {0.1f}, "G2C");
    run(z0, z1);
    EXPECT_NEAR(ctx.LightTerm[0], 200.0 * k.t, 1e-4);
    EXPECT_NEAR(ctx.LightTerm[2], 40.0 * k.t, 1e-4);
    EXPECT_NEAR(ctx.LightTerm[3], k.t, 1e-6);
    EXPECT_NEAR(ctx.Levels[0].accumulator[0], 50.0 * k.a, 1e-4);
  }
}

TEST_F(LightsTest, LightPositionFollowsAspectAndShear) {
  add(opsetaspect, {2.0f});
  add(opsetshear, {0.5f});
  add(oplightsetpos, {0.1f, 0.2f});
  run();
  EXPECT_FLOAT_EQ(ctx.Levels[0].lightPos[0], 0.1f - 0.2f * 0.5f);
  EXPECT_FLOAT_EQ(ctx.Levels[0].lightPos[1], 0.4f);
}

TEST_F(LightsTest, DarkLightCostsNothingEvenWithAnUnknownLetter) {
  add(opsetlightcolor, {100.0f, 100.0f, 100.0f});
  add(opcommit);
  add(oplightdistover, {0.1f}, "K2C");  // never evaluated: nothing is pending
  add(opangledistrib, {8.0f, 0.0f});
  run();
  EXPECT_EQ(ctx.Levels[0].accumulator[0], 100.0f);
}

TEST_F(LightsTest, AngularTableIsReadClockwiseFromStraightUp) {
  for (int i = 0; i < 8; ++i) g_script.VarStore[100 + i] = 10.0f * (i + 1);
  const float z0 = 639.0f * 0.5f;
  const float z1 = 399.0f * 0.5f;
  struct Case {
    float dx, dy;  // pixel offset from the light
    float want;
  };
  const Case cases[] = {{0, -64, 10}, {64, 0, 30}, {0, 64, 50}, {-64, 0, 70}};
  for (const Case& k : cases) {
    oplistreset();
    add(opsetlightcolor, {255.0f, 255.0f, 255.0f});
    add(opangledistrib, {8.0f, 100.0f, 0.0f});
    run(z0 + k.dx, z1 + k.dy);
    EXPECT_NEAR(ctx.LightTerm[0], 255.0f * k.want, 1e-2) << k.dx << "," << k.dy;
  }
}

TEST(VarTableSample, NeverReadsPastTheTable) {
  const std::span<const float> vars = g_script.VarStore;
  // The table is $0..$7 (all 1); what follows it is poison.
  for (int i = 0; i < 8; ++i) g_script.VarStore[i] = 1.0f;
  for (int i = 8; i < 40; ++i) g_script.VarStore[i] = 1e6f;
  struct Case {
    float pos, w;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{7.5f, 5.0f},  {7.9f, 9.0f},  {-1e-9f, 1.0f}, {3.0f, 1e9f},
                        {1e12f, 3.0f}, {-5e7f, 2.5f}, {inf, 2.0f},    {std::nanf(""), 2.0f}};
  for (const Case& k : cases) {
    EXPECT_NEAR(opvartblsample(vars, 0, 8, k.pos, k.w), 1.0f, 1e-5) << k.pos << " " << k.w;
  }
  // A table that does not fit the variables is never read.
  EXPECT_EQ(opvartblsample(vars, 9995, 8, 1.0f, 1.0f), 0.0f);
  EXPECT_EQ(opvartblsample(vars, -1, 8, 1.0f, 1.0f), 0.0f);
}

TEST(VarTableSample, InterpolatesWithSmoothstepAndAveragesWideWindows) {
  const std::span<const float> vars = g_script.VarStore;
  for (int i = 0; i < 4; ++i) g_script.VarStore[200 + i] = static_cast<float>(i * 10);
  // Half way between entries 1 and 2: smoothstep weight 0.5 each.
  EXPECT_FLOAT_EQ(opvartblsample(vars, 200, 4, 1.5f, 1.0f), 15.0f);
  // A quarter of the way: weights 1 - t^2 (3 - 2t) = 0.84375 and 0.15625.
  EXPECT_FLOAT_EQ(opvartblsample(vars, 200, 4, 1.25f, 1.0f), (0.84375f * 10 + 0.15625f * 20) / 1.0f);
  // A window of 3 at position 2 spans 0.5 .. 3.5: entry 0 with weight 0.5, entries 1 to 3 whole,
  // and the entry after 3, wrapped to entry 0, with weight 0.5.
  EXPECT_FLOAT_EQ(opvartblsample(vars, 200, 4, 2.0f, 4.0f), (0.5f * 0 + 10 + 20 + 30 + 0.5f * 0) / 4.0f);
  g_script.VarStore[200] = 8.0f;
  EXPECT_FLOAT_EQ(opvartblsample(vars, 200, 4, 2.0f, 4.0f), (0.5f * 8 + 10 + 20 + 30 + 0.5f * 8) / 4.0f);
}

}  // namespace
