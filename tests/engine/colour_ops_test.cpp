// Colour and mask operations on chosen accumulators, base colours and pending terms.
#include <cmath>
#include <string>
#include <vector>

#include "engine/colour_ops.h"
#include "image/slot_table.h"
#include "tests/engine/engine_fixture.h"

namespace {

// A fixture whose runop builds a list of one op and runs it once, with level 0 preset, so each op
// is checked by itself. The list is cleared first, so ops added by an earlier call never run.
class ColourOpsTest : public EngineTest {
 protected:
  // Runs one op on level 0 holding base B, accumulator A and pending term T.
  int runop(OpFunc op, const std::vector<float>& values, const float B[4], const float A[4],
            const float T[4]) {
    oplistreset();
    EXPECT_EQ(oplistappend(op, "", static_cast<int>(values.size()), values.data()), 0);
    ctx.PixelInput = {};
    oppixelreset(ctx);
    // B, A and T are written after oppixelreset, so the reset cannot overwrite them and the op
    // starts from exactly these values.
    for (int i = 0; i < 4; ++i) {
      ctx.Levels[0].baseColour[i] = B[i];
      ctx.Levels[0].accumulator[i] = A[i];
      ctx.LightTerm[i] = T[i];
    }
    // Rewinds the list to its first op for this pixel; oplistnext must return 0 to load that op
    // before oprun can execute it.
    oplistreset(ctx);
    EXPECT_EQ(oplistnext(ctx), 0);
    // oprun's result is handed back as it is: 0 lets a run go on, as the fixture's run loop shows.
    return oprun(ctx);
  }
};

// One row of the formula table: the op and its values, then base B, accumulator A and pending term
// T before the op, then the accumulator and pending term expected after it. A field written as {}
// is all zero.
struct Case {
  const char* name;
  OpFunc op;
  std::vector<float> values;
  float B[4], A[4], T[4];
  float wantA[4], wantT[4];
};

// k turns a 0..255 value into a factor. In the CC row, accumulator 60 plus term 40 is scaled by
// 255 * k to give 100, and by 127.5 * k to give 50.
constexpr float k = 1.0f / 255.0f;

TEST_F(ColourOpsTest, EachOperationFollowsItsFormula) {
  // s is the grey of the accumulator once the pending term has joined it. (30 + 30, 60 + 0, 90 +
  // 0) averages 70, so UC 255,0,128 gives 70, 0 and about 35.1.
  const float s = (60.0f + 60.0f + 90.0f) / 3.0f / 255.0f;
  // In the BU row the values and the pending term join the accumulator: 1 + 10 + 5 = 16, and alpha
  // 0.5 + 0.25 = 0.75. The term ends at zero. CC base adds the base before scaling and takes it
  // off after: (80 + 20) * 0.5 - 20 = 30.
  const Case cases[] = {
      {"BU", opaddcolor, {5, 6, 7}, {}, {1, 2, 3, 0.5f}, {10, 10, 10, 0.25f},
       {16, 18, 20, 0.75f}, {}},
      {"CC", opmulcolor, {255, 127.5f, 0}, {}, {60, 100, 100, 1}, {40, 0, 0, 0},
       {100 * 255 * k, 100 * 127.5f * k, 0, 1}, {}},
      {"CC base", opmulcolor, {127.5f, 255, 255}, {20, 0, 0, 0}, {80, 0, 0, 1}, {},
       {100 * 127.5f * k - 20, 0, 0, 1}, {}},
      {"AD", opabsdiff, {60, 10, 60}, {10, 10, 10, 0}, {30, 30, 40, 1}, {10, 0, 0, 0},
       {0, 20, 0, 1}, {}},
      {"AD equal", opabsdiff, {50, 50, 50}, {10, 10, 10, 0}, {40, 40, 40, 1}, {},
       {-10, -10, -10, 1}, {}},
      {"LL", oplimitupper, {200, 200, 200}, {}, {250, 100, 300, 1.5f}, {},
       {200, 100, 200, 1}, {}},
      {"LL alpha", oplimitupper, {200, 200, 200}, {}, {0, 0, 0, -3}, {}, {0, 0, 0, -1}, {}},
      {"LB", oplimitlower, {50, 50, 50}, {}, {20, 100, -5, -2}, {}, {50, 100, 50, -1}, {}},
      {"TH clears", opthreshold, {10, 10, 10}, {}, {50, 5, 50, 1}, {}, {0, 0, 0, 0}, {}},
      {"TH keeps", opthreshold, {10, 10, 10}, {}, {50, -20, 50, 1}, {}, {50, -20, 50, 1}, {}},
      {"NI", opnegate, {}, {}, {30, 0, 255, 0.5f}, {}, {225, 255, 0, 0.5f}, {}},
      {"NI base", opnegate, {}, {10, 10, 10, 0}, {20, 20, 20, 1}, {}, {215, 215, 215, 1}, {}},
      {"UC", opcolorize, {255, 0, 128}, {}, {30, 60, 90, -0.5f}, {30, 0, 0, 0.3f},
       {s * 255, 0, s * 128, 0.5f}, {0, 0, 0, 0.3f}},
      {"EX axis", opcolorex, {255, 0, 0}, {}, {100, 50, 20, 0}, {}, {100, 0, 0, 100.0f / 255}, {}},
      {"EX diagonal", opcolorex, {255, 255, 0}, {}, {100, 50, 20, 0}, {},
       {50, 50, 0, 70.710678f / 360.62446f}, {}},
      {"EX near base", opcolorex, {5, 5, 5}, {5, 5, 5, 0}, {1, 2, 3, 0}, {1, 1, 1, 1},
       {2, 3, 4, 1}, {}},
      {"PQ", opposterize, {}, {}, {13, 13, 13, 0.5f}, {}, {16, 12, 16, 0.5f}, {}},
      {"PQ base", opposterize, {}, {3, 3, 3, 0}, {10, 10, 10, 0}, {}, {13, 9, 13, 0}, {}},
      {"RT", opresetalpha, {}, {}, {1, 2, 3, 0.5f}, {0, 0, 0, 0.25f}, {1, 2, 3, 0}, {}},
      {"WLM", opdivpending, {}, {}, {10, 10, 10, 1}, {127.5f, 0.5f, 255, 1},
       {20, 2550, 10, 1}, {}},
      {"MM", opmulpending, {}, {}, {100, 100, 100, 0.6f}, {255, 127.5f, 0, 1},
       {100, 50, 0, 0.6f * 1.5f * 0.33333334f}, {}},
      {"DM clears", opdiffmask, {0.9f}, {}, {10.5f, 9.5f, 10, 1}, {10, 10, 10, 1}, {}, {}},
      {"DM keeps", opdiffmask, {0.9f}, {}, {12, 10, 10, 1}, {10, 10, 10, 1}, {12, 10, 10, 1}, {}},
      {"PM 0", opmaskalpha, {}, {}, {10, 20, 30, 1}, {5, 5, 5, 0}, {}, {}},
      {"PM half", opmaskalpha, {}, {}, {10, 20, 30, 1}, {5, 5, 5, 0.5f}, {5, 10, 15, 0.5f}, {}},
      {"NM", opmaskalphainv, {}, {}, {10, 20, 30, 1}, {5, 5, 5, 1}, {}, {}},
      {"OW", opmaskalphainvkeep, {}, {}, {10, 20, 30, 1}, {5, 5, 5, 0.25f},
       {7.5f, 15, 22.5f, 0.75f}, {5, 5, 5, 0.25f}},
      {"RD near", opremovecolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {92, 94, 86, 1},
       {1, 2, 3, 1}, {}, {1, 2, 3, 1}},
      {"RD far", opremovecolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {92, 94, 80, 1},
       {1, 2, 3, 1}, {92, 94, 80, 1}, {}},
      {"ED near", opextractcolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {}, {92, 94, 86, 1}, {},
       {92, 94, 86, 1}},
      {"ED far", opextractcolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {}, {92, 94, 80, 1}, {}, {}},
      {"IED near", opexcludecolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {}, {92, 94, 86, 1}, {},
       {}},
      {"IED far", opexcludecolor, {100, 100, 100, 5}, {10, 10, 10, 0}, {}, {92, 94, 80, 1}, {},
       {92, 94, 80, 1}},
      {"CD", opscalepending, {-1}, {}, {}, {10, 20, 30, 1}, {}, {-10, -20, -30, -1}},
      {"CD old", opscalependingold, {-1}, {}, {}, {10, 20, 30, 1}, {}, {-10, -20, -30, 1}},
      {"BL", opsetbasecolor, {10, 20, 30}, {1, 1, 1, 1}, {5, 5, 5, 1}, {1, 1, 1, 1},
       {5, 5, 5, 1}, {1, 1, 1, 1}},
  };
  // runop presets B, A and T for every case, so no case depends on the state left by the one
  // before. The 1e-3 tolerance covers float rounding in the k products.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runop(c.op, c.values, c.B, c.A, c.T), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(ctx.Levels[0].accumulator[i], c.wantA[i], 1e-3) << "A" << i;
      EXPECT_NEAR(ctx.LightTerm[i], c.wantT[i], 1e-3) << "T" << i;
    }
  }
}

TEST_F(ColourOpsTest, BaseAndBackgroundColours) {
  const float zero[4] = {};
  runop(opsetbasecolor, {10, 20, 30}, zero, zero, zero);
  EXPECT_EQ(ctx.Levels[0].baseColour[2], 30.0f);
  EXPECT_EQ(ctx.Levels[0].baseColour[3], 0.0f);
  // A run-wide alpha of 0.7 shows that BC still leaves the pixel's background alpha at 0.
  g_levels.RenderDefaults[3] = 0.7f;
  const float b[4] = {1, 1, 1, 1};
  EXPECT_EQ(runop(opsetbackground, {40, 50, 60}, b, zero, zero), 0);
  EXPECT_EQ(ctx.Background[1], 50.0f);
  EXPECT_EQ(ctx.Background[3], 0.0f);
  // A pixel changes its own background only: the next pixel starts from the run's.
  EXPECT_EQ(g_levels.RenderDefaults[1], 0.0f);
  EXPECT_EQ(g_levels.RenderDefaults[3], 0.7f);
  EXPECT_EQ(ctx.Levels[0].baseColour[0], 40.0f);
  EXPECT_EQ(ctx.Levels[0].baseColour[3], 0.0f);
  // Inside a level BC ends the pixel's op run and changes nothing.
  g_levels.RenderDefaults[0] = 40.0f;
  oplistreset();
  add(oplevelpush);
  add(opsetbackground, {1, 2, 3});
  add(opsetlightcolor, {9, 9, 9});
  run();
  EXPECT_EQ(ctx.Background[0], 40.0f);
  // Background[0] keeps the run default of 40, not the 1 asked for inside the level. LightTerm
  // stays 0 because the LC after BC never ran.
  EXPECT_EQ(ctx.LightTerm[0], 0.0f);
}

// The factor is 255 / value: 1, 2 and 5 for 255, 127.5 and 51. Green's accumulator goes 10 to 20
// and blue's to 50; base blue goes 5 to 25. The background is the run default 2 times the factor
// (4 and 10), while the run default itself stays 2.
TEST_F(ColourOpsTest, WhiteLevelScalesAccumulatorBaseAndBackgroundOnLevelZero) {
  g_levels.RenderDefaults[0] = g_levels.RenderDefaults[1] = g_levels.RenderDefaults[2] = 2.0f;
  const float B[4] = {5, 5, 5, 0};
  const float A[4] = {10, 10, 10, 1};
  const float zero[4] = {};
  runop(opwhitelevel, {255, 127.5f, 51}, B, A, zero);
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[1], 20.0f);
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[2], 50.0f);
  EXPECT_FLOAT_EQ(ctx.Levels[0].baseColour[2], 25.0f);
  EXPECT_FLOAT_EQ(ctx.Background[1], 4.0f);
  EXPECT_FLOAT_EQ(ctx.Background[2], 10.0f);
  EXPECT_FLOAT_EQ(g_levels.RenderDefaults[2], 2.0f);
}

TEST_F(ColourOpsTest, WhiteLevelOfZeroRendersADefinedColour) {
  g_levels.RenderDefaults[0] = 10.0f;
  add(opsetlightcolor, {100.0f, 0.0f, 50.0f});
  // Red and green get a white level of 0; the test asks only that they come out within 0.5..255.5.
  // Blue, at 255, keeps a factor of 1.
  add(opwhitelevel, {0.0f, 0.0f, 255.0f});
  float c[4] = {};
  pixevaluate(ctx, 0.0f, 0.0f, c);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(c[i] >= 0.5f && c[i] <= 255.5f) << i << " " << c[i];
  // Blue is light 50 times 1, taken through the fixture's 1.8 pixel gamma plus the 0.5 rounding
  // offset: (50/255)^(1/1.8) * 255 + 0.5.
  EXPECT_NEAR(c[2], std::pow(50.0 / 255.0, 1.0 / 1.8) * 255.0 + 0.5, 1e-3);
}

TEST_F(ColourOpsTest, AlphaFromColourTakesTheLargestRatioAndReportsNegativeOnes) {
  const float B[4] = {0, 0, 0, 0.1f};
  const float A[4] = {51, 0.05f, -25.5f, 0};
  const float zero[4] = {};
  testing::internal::CaptureStdout();
  runop(opalphafromcolor, {}, B, A, zero);
  const std::string out = testing::internal::GetCapturedStdout();
  // The largest ratio is red's 51 / 255 = 0.2, less the base alpha of 0.1. Blue's -25.5 is the
  // value that produces the printed error.
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[3], 0.2f - 0.1f);
  EXPECT_EQ(out, "Internal Error T2<0.\n");
  const float small[4] = {0.05f, 0.05f, 0.05f, 0};
  runop(opalphafromcolor, {}, zero, small, zero);
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[3], 0.00012f);
}

TEST_F(ColourOpsTest, TransparencySetsTheLevelFlagOrTheSlotsAlphaMode) {
  const float zero[4] = {};
  slotsetalphamode(3, 0);
  runop(opsettransparency, {-1.0f, 7.0f}, zero, zero, zero);
  // A negative slot number sets the level's flag and leaves slot 3's mode as it was. A real slot
  // number sets that slot's mode instead.
  EXPECT_EQ(ctx.Levels[0].teFlag, 1);
  EXPECT_EQ(slotgetalphamode(3), 0);
  runop(opsettransparency, {3.0f, -1.0f}, zero, zero, zero);
  EXPECT_EQ(ctx.Levels[0].teFlag, 0);
  EXPECT_EQ(slotgetalphamode(3), -1);
  runop(opsettransparency, {2.95f, 2.0f}, zero, zero, zero);  // 2.95 + 0.1 truncates to 3
  EXPECT_EQ(slotgetalphamode(3), 2);
  slotsetalphamode(3, 0);
  // A slot number past the table names no slot.
  EXPECT_EQ(runop(opsettransparency, {300.0f, 1.0f}, zero, zero, zero), 0);
  // 3e10 is beyond even the range of int; the op still returns 0, so the run goes on.
  EXPECT_EQ(runop(opsettransparency, {3e10f, 1.0f}, zero, zero, zero), 0);
}

TEST(ColourOps, LimitRangeCutsTheDistanceFromTheMiddle) {
  // oplimitrange keeps a value within half of the middle. 10 with middle 4 and half 2 ends at 6;
  // ±5 around middle 0 with half 1 ends at ±1.
  EXPECT_EQ(oplimitrange(5.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_EQ(oplimitrange(-5.0f, 0.0f, 1.0f), -1.0f);
  EXPECT_EQ(oplimitrange(0.5f, 0.0f, 1.0f), 0.5f);
  EXPECT_EQ(oplimitrange(10.0f, 4.0f, 2.0f), 6.0f);
}

}  // namespace
