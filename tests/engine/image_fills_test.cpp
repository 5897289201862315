// Image fills and projected image planes on small slots, evaluated through the op list.
#include "engine/image_fills.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/colour_ops.h"
#include "engine/image_planes.h"
#include "image/resample.h"
#include "image/slot_create.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "tests/engine/engine_fixture.h"

namespace {

// The picture is 640 x 400: pixel (319.5, 199.5) sits on the level's centre, and one picture
// pixel covers one image pixel.
constexpr float kCx = 319.5f, kCy = 199.5f;

class ImageFillTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slotgammaset(1.0f);
  }
  void TearDown() override { slottablereset(); }
  // Slot n: w x h of one colour with a different centre pixel.
  static void image(int n, int w, int h, float v, float centre) {
    ASSERT_EQ(slotnew(n, w, h, int(v), int(v), int(v), 255), 0);
    const uint8_t px[4] = {uint8_t(centre), uint8_t(centre), uint8_t(centre), 255};
    slotwritepixel(n, w / 2, h / 2, px);
  }
  static float lin(float v, float g = 1.8f) { return std::pow(v / 255.0f, g) * 255.0f; }
};

TEST_F(ImageFillTest, FillReadsTheSlotAtThePixel) {
  image(1, 3, 3, 10, 200);
  add(opfillimg, {1.0f});
  run(kCx, kCy);
  EXPECT_NEAR(ctx.LightTerm[0], lin(200), 1e-2);
  EXPECT_NEAR(ctx.LightTerm[3], 1.0f, 1e-6);
  run(kCx + 1.0f, kCy);
  EXPECT_NEAR(ctx.LightTerm[0], lin(10), 1e-2);
  // The light position moves the image.
  oplistreset();
  add(oplightsetpos, {1.0f / 640.0f, 0.0f});
  add(opfillimg, {1.0f});
  run(kCx + 1.0f, kCy);
  EXPECT_NEAR(ctx.LightTerm[0], lin(200), 1e-2);
}

TEST_F(ImageFillTest, InputPixelBranchAndOpacity) {
  ctx.PixelInput.colour[0] = 127.5f;
  add(opfillimg, {-1.2f});
  ctx.PixelInput = {};
  auto runinput = [&]() {
    ctx.PixelInput.colour[0] = ctx.PixelInput.colour[1] = ctx.PixelInput.colour[2] = 127.5f;
    ctx.PixelInput.colour[3] = 51.0f;
    oppixelreset(ctx);
    oplistreset(ctx);
    while (oplistnext(ctx) == 0 && oprun(ctx) == 0) {
    }
  };
  runinput();
  EXPECT_NEAR(ctx.LightTerm[3], 1.0f, 1e-6);  // slot 0 without alpha mode: opaque
  EXPECT_NEAR(ctx.LightTerm[0], lin(127.5f), 1e-2);
  slotsetalphamode(0, 1);
  runinput();
  EXPECT_NEAR(ctx.LightTerm[3], 0.2f, 1e-6);
  // MR 0.5 halves the colour term and its alpha.
  slotsetalphamode(0, 0);
  oplistreset();
  add(opimgsetopacity, {0.5f});
  add(opfillimg, {-1.2f});
  runinput();
  EXPECT_NEAR(ctx.LightTerm[3], 0.5f, 1e-6);
  EXPECT_NEAR(ctx.LightTerm[0], lin(127.5f) * 0.5f, 1e-2);
}

TEST_F(ImageFillTest, BaseLimitAndWhiteLevel) {
  ASSERT_EQ(slotnew(1, 3, 3, 100, 100, 100, 0), 0);  // transparent
  add(opfillimgfb, {1.0f});
  run(kCx, kCy);
  EXPECT_NEAR(lv().baseColour[0], lin(100), 1e-2);  // the colour only: alpha not used
  EXPECT_EQ(lv().baseColour[3], 0.0f);

  // FL with a sample equal to the base colour: the accumulator stays within |base| of it.
  ASSERT_EQ(slotnew(2, 3, 3, 20, 20, 20, 255), 0);
  oplistreset();
  add(opimgsetgamma, {1.0f});
  add(opsetbasecolor, {20.0f, 20.0f, 20.0f});
  add(opaddcolor, {100.0f, 100.0f, 100.0f});
  add(opfillimgfl, {2.0f});
  run(kCx, kCy);
  EXPECT_NEAR(lv().accumulator[0], 40.0f, 1e-3);

  // FWL: a sample of half white doubles the accumulator, the base and the background.
  oplistreset();
  add(opimgsetgamma, {1.0f});
  add(opsetbackground, {10.0f, 10.0f, 10.0f});
  add(opaddcolor, {20.0f, 20.0f, 20.0f});
  add(opfillimgwl, {-1.2f});
  for (float in : {127.5f, 255.0f}) {
    SCOPED_TRACE(in);
    levelsreset();
    for (int c = 0; c < 3; ++c) ctx.PixelInput.colour[c] = in;
    ctx.PixelInput.colour[3] = 255.0f;
    oppixelreset(ctx);
    oplistreset(ctx);
    while (oplistnext(ctx) == 0 && oprun(ctx) == 0) {
    }
    const float f = 255.0f / in;
    EXPECT_NEAR(lv().accumulator[0], 20.0f * f, 1e-3);
    EXPECT_NEAR(lv().baseColour[0], 10.0f * f, 1e-3);
    EXPECT_NEAR(ctx.Background[0], 10.0f * f, 1e-3);
  }
}

TEST_F(ImageFillTest, SmearedFillSamplesAlongTheRay) {
  ASSERT_EQ(slotnew(1, 9, 1, 0, 0, 0, 255), 0);
  for (int x = 0; x < 9; ++x) {
    const uint8_t px[4] = {uint8_t(20 * x), uint8_t(20 * x), uint8_t(20 * x), 255};
    slotwritepixel(1, x, 0, px);
  }
  add(opimgsetgamma, {1.0f});
  add(opfillimgfis, {1.0f, 1.0f, 0.0f});
  run(kCx + 4.0f, kCy);
  EXPECT_NEAR(ctx.LightTerm[0], 160.0f, 1e-2);  // a = 1: the pixel itself
  oplistreset();
  add(opimgsetgamma, {1.0f});
  add(opfillimgfis, {1.0f, 2.0f, 0.0f});
  run(kCx + 4.0f, kCy);
  // a = 2: around three quarters of the way (the term carries the sample's alpha).
  EXPECT_NEAR(ctx.LightTerm[0] / ctx.LightTerm[3], 140.0f, 6.0f);
  // a = 0 asks for an infinite smear: still a finite term.
  oplistreset();
  add(opfillimgfis, {1.0f, 0.0f, 0.0f});
  run(kCx + 4.0f, kCy);
  for (float t : ctx.LightTerm) EXPECT_TRUE(std::isfinite(t));
}

TEST_F(ImageFillTest, FlatPlaneMatchesTheFlatFill) {
  image(1, 5, 5, 30, 220);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t v = uint8_t(10 * x + 40 * y);
      const uint8_t px[4] = {v, v, v, 255};
      slotwritepixel(1, x, y, px);
    }
  for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, -1.0f}, std::pair{-1.3f, 0.6f}}) {
    SCOPED_TRACE(testing::Message() << dx << "," << dy);
    oplistreset();
    add(opfillimg, {1.0f});
    run(kCx + dx, kCy + dy);
    const float flat = ctx.LightTerm[0];
    for (float t : {0.0f, 1.0f}) {
      oplistreset();
      add(opfillimgplane, {1.0f, t, 0.0f});
      run(kCx + dx, kCy + dy);
      EXPECT_NEAR(ctx.LightTerm[0], flat, 1e-2);
      EXPECT_NEAR(ctx.LightTerm[3], 1.0f, 1e-5);
    }
  }
}

TEST_F(ImageFillTest, PlaneSidesAxesAndFog) {
  image(1, 3, 3, 10, 200);
  add(opplanesetnormal, {0.0f, 0.0f, -1.0f});
  add(opfillimgplane, {1.0f, 0.0f, 0.0f});
  run(kCx, kCy);
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);  // the back side of a front-only plane
  oplistreset();
  add(opplanesetnormal, {0.0f, 0.0f, -1.0f});
  add(opfillimgplane, {1.0f, 1.0f, 0.0f});
  run(kCx, kCy);
  EXPECT_NEAR(ctx.LightTerm[0], lin(200), 1e-2);

  // The axes rebuild a unit normal.
  oplistreset();
  add(opplanesetxaxis, {2.0f, 0.0f, 0.0f});
  run(kCx, kCy);
  EXPECT_NEAR(lv().plane[8], 1.0f, 1e-6);
  oplistreset();
  add(opplanesetyaxis, {0.0f, 0.0f, 1.0f});
  run(kCx, kCy);
  EXPECT_NEAR(lv().plane[7], -1.0f, 1e-6);

  // Fog thins the image with distance and cuts it off past the exponent 24.
  oplistreset();
  add(opfillimgplane, {1.0f, 0.0f, 0.001f});
  run(kCx, kCy);
  EXPECT_NEAR(ctx.LightTerm[3], std::exp(-0.64f), 1e-4);
  oplistreset();
  add(opfillimgplane, {1.0f, 0.0f, 0.05f});
  run(kCx, kCy);
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);
}

TEST_F(ImageFillTest, GroundPlaneHorizonAndFarField) {
  image(1, 9, 9, 10, 200);
  add(opfillimgfip, {1.0f, 0.0f, 1.0f, 1.0f, 0.0f});
  run(kCx, kCy - 5.0f);
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);  // above the horizon
  run(kCx, kCy + 5.0f);
  EXPECT_NEAR(ctx.LightTerm[3], 1.0f, 1e-5);

  // Tiled and far away: the image's mean colour, alpha halved by the staggered tiling.
  oplistreset();
  add(opimgsettile, {-1.0f, -1.0f});
  add(opfillimgfip, {1.0f, 0.0f, 1.0f, 100.0f, 0.0f});
  run(kCx, kCy - 95.0f);
  EXPECT_NEAR(ctx.LightTerm[3], 0.5f, 1e-5);
  EXPECT_NEAR(ctx.LightTerm[0], (80 * 10 + 200) / 81.0f * 0.5f, 1e-3);
  // The same without tiling reads the image itself.
  oplistreset();
  add(opfillimgfip, {1.0f, 0.0f, 1.0f, 100.0f, 0.0f});
  run(kCx, kCy - 95.0f);
  EXPECT_NE(ctx.LightTerm[3], 0.5f);
  // Fog cut-off.
  oplistreset();
  add(opfillimgfip, {1.0f, 0.0f, 1.0f, 1.0f, 100.0f});
  run(kCx, kCy + 5.0f);
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);
}

TEST_F(ImageFillTest, SettingsReachTheLevel) {
  add(opimgsetscale, {0.3f});
  add(opimgsetscaley, {0.4f});
  add(opimgsetmode, {16.95f});
  add(opsetda, {1.0f});
  add(opimgsettile, {0.5f, 2.0f});
  run(kCx, kCy);
  EXPECT_EQ(lv().imageScale[0], 0.3f);
  EXPECT_EQ(lv().imageScale[1], 0.4f);
  EXPECT_EQ(lv().imageSampleMode, 17);
  EXPECT_EQ(lv().daMode, 1);
  EXPECT_EQ(lv().tiling[1], 2.0f);
  // A slot number beyond the table draws nothing.
  oplistreset();
  add(opfillimg, {300.0f});
  run(kCx, kCy);
  EXPECT_EQ(ctx.LightTerm[3], 0.0f);
}

}  // namespace
