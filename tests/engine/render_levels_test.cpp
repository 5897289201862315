// Render levels: reset, push and pop with their gammas, and the coordinate transforms.
#include <cmath>
#include <vector>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "image/slot_stats.h"
#include "tests/engine/engine_fixture.h"

namespace {

using RenderLevelsTest = EngineTest;

constexpr float k255 = 1.0f / 255.0f;

// Reset with a 640x400 output divides both centre coordinates by the width, so the y centre is
// 399*0.5/640 ≈ 0.3117 and not 399*0.5/400. The pixel (320, 100) becomes position (320/640,
// 100/640) = (0.5, 0.15625). The scale starts at the width and the light gamma at 1.8.
TEST_F(RenderLevelsTest, ResetPutsTheCentreInWidthUnitsAndThePixelAtXOverScale) {
  ctx.OutputSize = {640.0f, 400.0f};
  run(320.0f, 100.0f);
  const RenderLevel& l0 = ctx.Levels[0];
  EXPECT_FLOAT_EQ(l0.centre[0], 639.0f * 0.5f / 640.0f);
  EXPECT_FLOAT_EQ(l0.centre[1], 399.0f * 0.5f / 640.0f);  // divided by the width too
  EXPECT_FLOAT_EQ(l0.position[0], 0.5f);
  EXPECT_FLOAT_EQ(l0.position[1], 100.0f / 640.0f);
  EXPECT_EQ(l0.scale, 640.0f);
  EXPECT_EQ(l0.lightGamma, 1.8f);
  EXPECT_EQ(l0.plane[8], 1.0f);
  EXPECT_EQ(l0.plane[14], 1.0f);
  // The resampler's tiling starts every pixel off.
  slotsettiling(2.0f, 3.0f);
  run(1.0f, 1.0f);
  EXPECT_EQ(g_slotstats.TileFactorX, 0.0f);
  EXPECT_EQ(g_slotstats.TileFactorY, 0.0f);
}

// A push right after a light colour commits that colour into level 0's accumulator, and the pop
// brings CurLevel back to 0.
TEST_F(RenderLevelsTest, EmptyLevelLeavesTheColourUnchanged) {
  add(opsetlightcolor, {120.0f, 60.0f, 30.0f});
  add(oplevelpush);
  add(oplevelpop);
  run();
  EXPECT_EQ(ctx.CurLevel, 0);
  // The push committed the light; the pop left an all-zero result pending.
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[0], 120.0f);
  EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[3], 1.0f);
  for (float t : ctx.LightTerm) EXPECT_EQ(t, 0.0f);
}

TEST_F(RenderLevelsTest, PopWithEqualGammasAddsAndClampsAlpha) {
  add(oplevelpush);
  add(opsetlightcolor, {50.0f, 60.0f, 70.0f});
  add(opsetlightcolor, {5.0f, 6.0f, 7.0f});  // commits the first light: alpha 1 + pending 1
  add(oplevelpop);
  run();
  // With no gamma difference between the levels, the pop adds the closed level's accumulator to
  // the pending light one channel at a time: red 50+5=55 and blue 70+7=77.
  EXPECT_FLOAT_EQ(ctx.LightTerm[0], 55.0f);
  EXPECT_FLOAT_EQ(ctx.LightTerm[2], 77.0f);
  EXPECT_EQ(ctx.LightTerm[3], 1.0f);  // 2 clamped to 1
}

// The inner level sets AG 1 while its light gamma stays 1.8, so its total is raised by 1/1.8 when
// it closes. The two pop variants run the same op list, and only the way the pending term and the
// base enter differs.
TEST_F(RenderLevelsTest, PopWithDifferentGammasRaisesTheClosedLevel) {
  struct Case {
    OpFunc pop;
    bool old;
  };
  for (const Case& k : {Case{oplevelpop, false}, Case{oplevelpopold, true}}) {
    oplistreset();
    add(opsetbasecolor, {10.0f, 10.0f, 10.0f});
    add(opsetlightcolor, {40.0f, 40.0f, 40.0f});  // pending 30 relative to the base
    add(oplevelpush);                             // commits it on level 0
    add(opsetaccgamma, {1.0f});                   // AG 1 with G 1.8 on the inner level
    add(opsetlightcolor, {110.0f, 60.0f, 10.0f});
    add(opcommit);
    add(opsetlightcolor, {20.0f, 20.0f, 20.0f});  // stays pending into the pop
    add(k.pop);
    run();
    const float r = 1.0f / 1.8f;
    // These are the inner level's committed values relative to base 10: 110-10=100, 60-10=50 and
    // 10-10=0.
    const float A[3] = {100.0f, 50.0f, 0.0f};
    // This is the light still pending at the pop, 20 minus base 10.
    const float T[3] = {10.0f, 10.0f, 10.0f};
    for (int c = 0; c < 3; ++c) {
      float want;
      if (k.old) {
        // The old pop raises only the committed part and adds the pending term afterwards; for red
        // that is (100/255)^(1/1.8)*255 + 10.
        want = static_cast<float>(std::pow(double(A[c] * k255), double(r)) * 255.0 + T[c]);
      } else {
        // The new pop raises the sum of pending, committed and base together and then removes the
        // base; for red that is ((10+100+10)/255)^(1/1.8)*255 - 10.
        want = static_cast<float>(
            std::pow(double((T[c] + A[c] + 10.0f) * k255), double(r)) * 255.0 - 10.0f);
      }
      EXPECT_FLOAT_EQ(ctx.LightTerm[c], want) << c << (k.old ? " old" : " new");
    }
    EXPECT_EQ(ctx.LightTerm[3], 1.0f);
    // Level 0 keeps the 40-10=30 that the push committed, whichever pop ran.
    EXPECT_FLOAT_EQ(ctx.Levels[0].accumulator[0], 30.0f);
  }
}

TEST_F(RenderLevelsTest, PushAtTheTopAndPopAtTheBottomRefuse) {
  add(oplevelpop);
  add(opsetlightcolor, {1.0f, 1.0f, 1.0f});
  run();
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);  // the pop at level 0 stopped the run
  oplistreset();
  // 63 pushes from level 0 reach level 63, so the push that follows is the one that must be
  // refused.
  for (int i = 0; i < 63; ++i) add(oplevelpush);
  add(opsetlightcolor, {1.0f, 2.0f, 3.0f});
  add(oplevelpush);  // level 63: refused before it commits anything
  run();
  EXPECT_EQ(ctx.CurLevel, 63);
  EXPECT_EQ(ctx.LightTerm[1], 2.0f);
  EXPECT_EQ(ctx.Levels[63].accumulator[1], 0.0f);
}

TEST_F(RenderLevelsTest, PushCarriesTheParentsAspectAndShearIntoThePosition) {
  add(opsetaspect, {2.0f});
  add(opsetshear, {0.5f});
  add(oplevelpush);
  run(100.0f, 300.0f);
  const RenderLevel& l0 = ctx.Levels[0];
  const RenderLevel& l1 = ctx.Levels[1];
  // qy is the parent's y offset from its centre; the push shears x by 0.5*qy and divides y's
  // offset by the parent's aspect 2.
  const float qy = l0.position[1] - l0.centre[1];
  EXPECT_FLOAT_EQ(l1.position[0], qy * 0.5f + l0.position[0]);
  EXPECT_FLOAT_EQ(l1.position[1], qy / 2.0f + l0.centre[1]);
  EXPECT_EQ(l1.aspect, 1.0f);
  EXPECT_EQ(l1.shear, 0.0f);
}

TEST_F(RenderLevelsTest, OldPushTransformsWithTheCentreLeftByTheLastPixel) {
  // The first pixel leaves level 1's centre moved by C; the old push then uses that stale centre.
  add(oplevelpushold);
  add(opsetcentre, {0.25f, 0.1f});
  add(oplevelpop);
  run(0.0f, 200.0f);
  // Level 1's y centre as the first run left it, read before the second run's push can replace it.
  const float stale = ctx.Levels[1].centre[1];
  oplistreset();
  add(opsetaspect, {2.0f});
  add(oplevelpushold);
  run(0.0f, 200.0f);
  const RenderLevel& l0 = ctx.Levels[0];
  EXPECT_FLOAT_EQ(ctx.Levels[1].position[1], (l0.position[1] - stale) / 2.0f + stale);
  EXPECT_EQ(ctx.Levels[1].centre[1], l0.centre[1]);  // taken from the parent only afterwards
}

TEST_F(RenderLevelsTest, CentreAccumulatesOnLevelZeroOnlyAndFollowsTheParentInside) {
  add(opsetcentre, {0.1f, 0.0f});
  add(opsetcentre, {0.1f, 0.0f});
  add(oplevelpush);
  add(opsetcentre, {0.1f, 0.05f});
  add(opsetcentre, {0.1f, 0.05f});
  run();
  const float z0 = 639.0f * 0.5f / 640.0f;
  EXPECT_NEAR(ctx.Levels[0].centre[0], z0 + 0.2f, 1e-6);
  // Inside a level, C is measured from the parent's centre and does not accumulate, so two C 0.1
  // give the parent's centre plus 0.1, not plus 0.2.
  EXPECT_NEAR(ctx.Levels[1].centre[0], ctx.Levels[0].centre[0] + 0.1f, 1e-6);
  EXPECT_NEAR(ctx.Levels[1].centre[1], ctx.Levels[0].centre[1] + 0.05f, 1e-6);
}

TEST_F(RenderLevelsTest, ScaleAndMagnifyMoveAboutTheCentre) {
  add(opmagnify, {2.0f});
  add(opsetscale, {320.0f});
  run(0.0f, 0.0f);
  const RenderLevel& l0 = ctx.Levels[0];
  const float z = l0.centre[0];
  // M 2: scale 1280 and the offset halved; SS 320: r = 0.25, the offset times 4 again.
  EXPECT_EQ(l0.scale, 320.0f);
  // With z = 0.49921875, the offset factor is 1/2*4 = 2, so the position is -2z + z ≈ -0.4992.
  EXPECT_NEAR(l0.position[0], ((0.0f - z) / 2.0f) * 4.0f + z, 1e-6);
}

TEST_F(RenderLevelsTest, RotationOnLevelZeroRestartsFromThePixel) {
  const float c = 0.0f, s = 1.0f;  // a quarter turn
  add(opmagnify, {3.0f});          // discarded by the rotation on level 0
  add(oprotate, {c, s});
  run(400.0f, 100.0f);
  const RenderLevel& l0 = ctx.Levels[0];
  const float k = 640.0f / l0.scale;
  // dx and dy rebuild the pixel's offset from the centre at the level's current scale, ignoring
  // the earlier M 3. With c=0 and s=1, the new x is dy + cx and the new y is -dx + cy.
  const float dx = 400.0f / l0.scale - l0.centre[0] * k;
  const float dy = 100.0f / l0.scale - l0.centre[1] * k;
  EXPECT_FLOAT_EQ(l0.position[0], dy * s + dx * c + l0.centre[0]);
  EXPECT_FLOAT_EQ(l0.position[1], dy * c - dx * s + l0.centre[1]);
}

TEST_F(RenderLevelsTest, RotationInsideALevelStartsFromTheParentWithItsShear) {
  for (OpFunc rot : {oprotate, oprotateold}) {
    oplistreset();
    add(opsetaspect, {2.0f});
    add(oplevelpush);
    add(opmagnify, {5.0f});  // the parent's scale over this one's: k = 1/5
    add(rot, {1.0f, 0.0f});
    run(500.0f, 300.0f);
    const RenderLevel& p = ctx.Levels[0];
    const RenderLevel& l = ctx.Levels[1];
    float dx = (p.position[0] - l.centre[0]) * 0.2f;
    float dy = (p.position[1] - l.centre[1]) * 0.2f;
    // Only the new rotate divides the y offset by the parent's aspect 2. With the identity
    // rotation (1, 0), each variant's result is its offset plus the centre.
    if (rot == oprotate) dy = dy / 2.0f;
    EXPECT_FLOAT_EQ(l.position[0], dx + l.centre[0]);
    EXPECT_FLOAT_EQ(l.position[1], dy + l.centre[1]);
  }
}

TEST_F(RenderLevelsTest, WrapsBringThePositionIntoTheFrame) {
  struct Case {
    OpFunc op;
    std::vector<float> values;
    float offx, offy;  // offset from the centre before the wrap
    float wantx, wanty;
  };
  const Case cases[] = {
      {opwrapxy, {-0.25f, -0.25f, 0.25f, 0.25f}, 0.3f, 0.0f, -0.2f, 0.0f},
      {opwrapxy, {0.1f, 0.05f}, 0.15f, -0.07f, -0.05f, 0.03f},  // w, h: [-w, w) x [-h, h)
      {opwrapx, {-0.25f, 0.25f}, -0.3f, 0.7f, 0.2f, 0.7f},
      {opwrapy, {-0.1f, 0.1f}, 0.7f, 0.25f, 0.7f, 0.05f},
  };
  for (const Case& k : cases) {
    oplistreset();
    const float z0 = 639.0f * 0.5f / 640.0f;
    const float z1 = 399.0f * 0.5f / 640.0f;
    // The case is appended directly because the number of values varies by case; a non-zero return
    // fails the case before it runs.
    ASSERT_EQ(oplistappend(k.op, "", static_cast<int>(k.values.size()), k.values.data()), 0);
    // The offset is turned back into pixel coordinates by multiplying by the width 640.
    run((z0 + k.offx) * 640.0f, (z1 + k.offy) * 640.0f);
    EXPECT_NEAR(ctx.Levels[0].position[0] - z0, k.wantx, 1e-5);
    EXPECT_NEAR(ctx.Levels[0].position[1] - z1, k.wanty, 1e-5);
  }
}

TEST_F(RenderLevelsTest, ZeroWrapWidthGivesNoIntegerTrouble) {
  add(opwrapx, {0.0f, 0.0f});
  add(opsetlightcolor, {100.0f, 100.0f, 100.0f});
  float c[4] = {};
  pixevaluate(ctx, 10.0f, 10.0f, c);
  // The light of 100 passes through gamma 1.8: (100/255)^(1/1.8)*255 + 0.5 ≈ 152.1.
  EXPECT_NEAR(c[0], std::pow(100.0 / 255.0, 1.0 / 1.8) * 255.0 + 0.5, 1e-3);
}

TEST_F(RenderLevelsTest, PerspectiveBehindTheViewerDropsTheLevel) {
  add(oplevelpush);
  // Pixel y 2000 sits about 2000-199.5 = 1800.5 below the centre, so w ≈ -1800.5 + 640 = -1160.5.
  add(opperspective, {0.0f, -1.0f, 640.0f, 0.0f});  // w = -Y + 640 < 0 for Y > 640
  run(320.0f, 2000.0f);
  EXPECT_EQ(ctx.Levels[1].blend, 0.0f);
  EXPECT_GT(ctx.Levels[1].position[1], 1e11f);
  EXPECT_GT(ctx.Levels[1].position[0], 1e11f);  // X >= 0 goes to +1e15 as well
}

TEST_F(RenderLevelsTest, PerspectiveInFrontMapsByTheFormula) {
  const float p0 = 0.5f, p1 = 0.25f, p2 = 640.0f, p3 = 0.001f;
  add(opperspective, {p0, p1, p2, p3});
  run(500.0f, 300.0f);
  const RenderLevel& l = ctx.Levels[0];
  const float s = 640.0f;
  const float X = (500.0f / s - l.centre[0]) * s;
  const float Y = (300.0f / s - l.centre[1]) * s;
  // Here X = 500-319.5 = 180.5 and Y = 300-199.5 = 100.5, so w = 0.25*100.5 + 0.5*180.5 + 640 =
  // 755.375.
  const double w = p1 * Y + p0 * X + p2;
  const double r = std::sqrt(double(Y) * Y + double(X) * X + double(p2) * p2);
  const double m = p1 * p1 + 1.0;
  const double q = p2 / w;
  const double Xp = std::sqrt(p0 * p0 / m + 1.0) * q * X;
  const double Yp = std::sqrt(m) * q * Y + p0 * p1 * (q / std::sqrt(m)) * X;
  // The blend falls off exponentially with r, the length of (X, Y, p2), divided by w.
  EXPECT_NEAR(l.blend, std::exp(-(p3 * p2 * r) / w), 1e-5);
  EXPECT_NEAR(l.position[0], Xp / s + l.centre[0], 1e-5);
  EXPECT_NEAR(l.position[1], Yp / s + l.centre[1], 1e-5);
}

TEST_F(RenderLevelsTest, MirrorsAndGammasAndAspectOut) {
  add(opmirrorx);
  add(opmirrory);
  add(opsetgamma, {2.2f});
  add(opsetaccgamma, {1.0f});
  add(opsetaspectout);
  add(opsetas, {99.0f});
  run(0.0f, 0.0f);
  const RenderLevel& l = ctx.Levels[0];
  // Both mirrors reflect the pixel (0, 0) through the centre, which gives 2*centre on each axis.
  EXPECT_FLOAT_EQ(l.position[0], 2.0f * l.centre[0]);
  EXPECT_FLOAT_EQ(l.position[1], 2.0f * l.centre[1]);
  EXPECT_EQ(l.lightGamma, 2.2f);
  EXPECT_EQ(l.imageGamma, 2.2f);
  EXPECT_EQ(l.accGamma, 1.0f);
  // The output aspect is the height over the width: 400/640 = 0.625.
  EXPECT_EQ(l.aspect, 400.0f / 640.0f);
  EXPECT_EQ(l.sampleScale, 99.0f);
}

}  // namespace
