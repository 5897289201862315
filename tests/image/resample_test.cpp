// Resamplers: each kernel at chosen points, tiling, alpha weighting, gamma and hostile footprints.
#include "image/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "formats/planes.h"
#include "image/slot_create.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"

namespace {

class ResampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slottablereset();
    resamplereset();
    slotsettiling(0.0f, 0.0f);
    slotgammaset(1.0f);
  }
  void TearDown() override {
    slotsettiling(0.0f, 0.0f);
    slottablereset();
  }
  static void put(int n, int x, int y, int r, int a = 255) {
    const uint8_t px[4] = {uint8_t(r), uint8_t(r), uint8_t(r), uint8_t(a)};
    slotwritepixel(n, x, y, px);
  }
  // A slot whose R, G, B at column x is vals[x] on every row.
  static void columns(int n, std::initializer_list<int> vals, int h) {
    ASSERT_EQ(slotnew(n, static_cast<int>(vals.size()), h, 0, 0, 0, 255), 0);
    int x = 0;
    for (int v : vals) {
      for (int y = 0; y < h; ++y) put(n, x, y, v);
      ++x;
    }
  }
  float out[4] = {};
};

TEST_F(ResampleTest, CentreOfASmallSlotReadsItsMiddlePixel) {
  ASSERT_EQ(slotnew(1, 3, 3, 10, 10, 10, 255), 0);
  put(1, 1, 1, 77);
  resamplepixel(out, 1, 0.0f, 0.0f, 1.0f, 1.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
  EXPECT_NEAR(out[0], 77.0f, 1e-3);
  EXPECT_EQ(out[3], 255.0f);
}

TEST_F(ResampleTest, SoftnessKeepsEachPixelsOwnColourNearItsCentre) {
  columns(1, {0, 200}, 1);
  struct {
    float x, expect;
  } cases[] = {{0.05f, 0.0f}, {0.95f, 200.0f}, {0.5f, 100.0f}, {0.0875f, 0.0f}};
  for (auto c : cases) {
    SCOPED_TRACE(c.x);
    resamplesoft(out, 1, c.x, 0.0f);
    EXPECT_NEAR(out[0], c.expect, 1e-3);
  }
  // Above 0.99 the kernel is nearest, ties to the lower pixel.
  g_resample.ResampleSoftness[0] = 0.995f;
  resamplesoft(out, 1, 0.5f, 0.0f);
  EXPECT_EQ(out[0], 0.0f);
  resamplesoft(out, 1, 0.51f, 0.0f);
  EXPECT_EQ(out[0], 200.0f);
  // The smoothstep form blends at the same midpoint.
  g_resample.ResampleSoftness[0] = 0.175f;
  resamplesoftsmooth(out, 1, 0.5f, 0.0f);
  EXPECT_NEAR(out[0], 100.0f, 1e-3);
}

TEST_F(ResampleTest, TransparentNeighboursDoNotDarken) {
  ASSERT_EQ(slotnew(1, 2, 2, 0, 0, 0, 0), 0);
  slotsetalphamode(1, 1);
  put(1, 0, 0, 100);
  put(1, 1, 0, 200);
  put(1, 0, 1, 0, 0);
  put(1, 1, 1, 0, 0);
  resamplebilinear(out, 1, 0.5f, 0.5f);
  EXPECT_NEAR(out[0], 150.0f, 1e-3);
  EXPECT_NEAR(out[3], 127.5f, 1e-3);
}

TEST_F(ResampleTest, TilingRepeatsWrapsAndStaggers) {
  columns(1, {0, 50, 100, 200}, 1);
  slotsettiling(1.0f, 0.0f);  // factor 1: the seam blends the last and the first column
  resamplesoft(out, 1, 3.5f, 0.0f);
  EXPECT_NEAR(out[0], 100.0f, 1e-3);
  slotsettiling(0.5f, 0.0f);  // the left half repeats
  resamplenearest(out, 1, 2.0f, 0.0f);
  EXPECT_EQ(out[0], 0.0f);
  resamplenearest(out, 1, 3.0f, 0.0f);
  EXPECT_EQ(out[0], 50.0f);

  // -1 on both axes: a checkerboard of slot and background, period twice the slot.
  ASSERT_EQ(slotnew(2, 2, 2, 255, 255, 255, 255), 0);
  slotsetbg(2, 0, 0, 0, 0);
  slotsettiling(-1.0f, -1.0f);
  struct {
    float x, y, a;
  } cases[] = {{0.0f, 0.0f, 255.0f}, {2.5f, 0.0f, 0.0f}, {0.0f, 2.5f, 0.0f}, {2.5f, 2.5f, 255.0f},
               {4.0f, 0.0f, 255.0f}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    resamplenearest(out, 2, c.x, c.y);
    EXPECT_EQ(out[3], c.a);
  }
}

TEST_F(ResampleTest, AreaAverageAndGammaOrder) {
  // Left half black, right half white, the footprint covering it symmetrically.
  columns(1, {0, 0, 255, 255}, 4);
  resamplepixel(out, 1, 0.0f, 0.0f, 4.0f, 4.0f, 0.175f, 0.175f, 2.2f, 1, 0, 0);
  EXPECT_NEAR(out[0], 127.5f, 1e-2);  // linearised first: 0 and 255 stay
  EXPECT_GT(out[3], 100.0f);
  EXPECT_LT(out[3], 255.0f);  // the footprint reaches past the edges (background alpha 0)
  resamplepixel(out, 1, 0.0f, 0.0f, 4.0f, 4.0f, 0.175f, 0.175f, 2.2f, 0, 0, 0);
  EXPECT_NEAR(out[0], std::pow(0.5, 2.2) * 255.0, 1e-2);  // about 55.5

  // An empty slot gives its background colour.
  slotsetbg(9, 1, 2, 3, 4);
  resamplearea(out, 9, 0.0f, 0.0f, 5.0f, 5.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3], 4.0f);
  // Far outside with a transparent background: the nearest kernel's background read.
  resamplearea(out, 1, -50.0f, 0.0f, 5.0f, 5.0f);
  EXPECT_EQ(out[3], 0.0f);
}

TEST_F(ResampleTest, ElliptialKernelOnAFlatFootprintAveragesOneRow) {
  ASSERT_EQ(slotnew(1, 12, 3, 200, 200, 200, 255), 0);
  for (int x = 0; x < 12; ++x) put(1, x, 1, 100);
  resamplepixel(out, 1, 0.0f, 0.0f, 11.175f, 0.0f, 0.175f, 0.175f, 1.0f, 2, 0, 0);
  EXPECT_NEAR(out[0], 100.0f, 1e-3);
  EXPECT_NEAR(out[3], 255.0f, 1e-3);
  // The skewed box form averages evenly over its rectangle.
  columns(2, {0, 100, 200, 100, 0}, 5);
  resamplepixelex(out, 2, 0.0f, 0.0f, 3.175f, 1.0f, 0.0f, 0.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
  EXPECT_GT(out[0], 100.0f);
  EXPECT_LT(out[0], 200.0f);
}

// The tent-filter area average, pixel by pixel as its definition reads: every column from
// floor(x0) to ceil(x1) and row likewise, each read clamped to the slot. The kernel gathers the
// pixels beyond the slot into one weight per side; the results must agree.
void areareference(float* out, int n, float x, float y, float fx, float fy) {
  fx -= g_resample.ResampleSoftness[0];
  fy -= g_resample.ResampleSoftness[1];
  const double x0 = x - fx / 2, x1 = x + fx / 2, y0 = y - fy / 2, y1 = y + fy / 2;
  auto weight = [](double i, double c0, double c1) {
    const double a = std::min(i - c0, 1.0), b = std::min(c1 - i, 1.0);
    if (a == 1.0 && b == 1.0) return 1.0;
    return a * (1.0 - std::fabs(a) / 2) + b * (1.0 - std::fabs(b) / 2);
  };
  double W = 0, Aw = 0, s[3] = {0, 0, 0};
  for (int j = static_cast<int>(std::floor(y0)); j <= static_cast<int>(std::ceil(y1)); ++j)
    for (int i = static_cast<int>(std::floor(x0)); i <= static_cast<int>(std::ceil(x1)); ++i) {
      const double w = weight(i, x0, x1) * weight(j, y0, y1);
      uint8_t px[4];
      slotreadpixelclamp(px, n, i, j);
      W += w;
      const double aw = w == 1.0 && px[3] == 255 ? 1.0 : px[3] * w / 255;
      for (int c = 0; c < 3; ++c) s[c] += aw * px[c];
      Aw += aw;
    }
  out[3] = static_cast<float>(W > 1e-7 ? 255 * Aw / W : 0);
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(s[c] / (std::fabs(Aw) < 1e-7 ? 1 : Aw));
}

TEST_F(ResampleTest, AreaKernelMatchesThePixelByPixelTentAverage) {
  // A 5 x 4 slot of distinct colours and alphas with a half-transparent background, so that
  // reads beyond the edges count with the background alpha.
  ASSERT_EQ(slotnew(1, 5, 4, 0, 0, 0, 255), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) put(1, x, y, 20 * x + 50 * y, x == 2 && y == 1 ? 0 : 255 - 30 * y);
  slotsetbg(1, 9, 9, 9, 128);
  struct {
    float x, y, fx, fy;
  } cases[] = {{2.0f, 1.5f, 3.175f, 2.175f}, {0.3f, 0.2f, 4.6f, 3.9f},  {4.7f, 3.2f, 6.0f, 2.5f},
               {-1.4f, 2.0f, 5.5f, 3.0f},   {2.25f, -0.8f, 9.0f, 7.5f}, {1.6f, 2.4f, 2.2f, 12.0f}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.fx << "x" << c.fy);
    float want[4];
    areareference(want, 1, c.x, c.y, c.fx, c.fy);
    resamplearea(out, 1, c.x, c.y, c.fx, c.fy);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], want[k], 0.02f) << "channel " << k;
  }
}

// Columns whose positions share the whole part modulo 4096, or the position with another
// footprint, follow one another: each sample takes its own column's weights.
TEST_F(ResampleTest, AreaColumnsThatFollowOneAnotherKeepTheirOwnWeights) {
  ASSERT_EQ(slotnew(1, 8300, 2, 0, 0, 0, 255), 0);
  for (int x = 0; x < 8300; ++x)
    for (int y = 0; y < 2; ++y) put(1, x, y, (x * 37 + y * 11) & 255);
  struct {
    float x, fx;
  } cases[] = {{10.5f, 2.0f},   {4106.5f, 2.0f}, {10.5f, 2.0f},   {10.25f, 2.0f},
               {10.25f, 3.5f},  {8202.5f, 2.0f}, {10.5f, 2.0f},   {4107.0f, 1.5f}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.fx);
    float want[4];
    areareference(want, 1, c.x, 0.5f, c.fx, 1.0f);
    resamplearea(out, 1, c.x, 0.5f, c.fx, 1.0f);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], want[k], 0.02f) << "channel " << k;
  }
}

// Slots n and n + 1 with the same w x h picture of distinct colours (red always even) and the
// same background; alphas: a plane of varied values, or a uniform plane of one value.
void twinslots(int n, int w, int h, bool alphaplane, uint8_t uniform) {
  for (int k = n; k <= n + 1; ++k) {
    ASSERT_EQ(slotnew(k, w, h, 0, 0, 0, 255), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t px[4] = {uint8_t((2 * (17 * x + 29 * y)) % 256), uint8_t((53 * x + 7 * y) % 256),
                               uint8_t((11 * x * y + 90) % 256), uint8_t(255 - (13 * x + 41 * y) % 256)};
        slotwritepixel(k, x, y, px);
      }
    if (!alphaplane) g_slots.SlotPlaneA[k].setuniform(planebytes(w, h), uniform);
    slotsetbg(k, 9, 8, 7, 140);
  }
}

TEST_F(ResampleTest, AreaKernelReadsThePlanesAsThePixelReaderDoes) {
  // Slot 1's pixels are read straight from its planes; slot 2 holds the same picture with a
  // colour key that matches no pixel (an odd red), which sends every read through the pixel
  // reader. The sums must agree bit for bit, whatever the alphas, the alpha mode (the slot's and
  // the transparency override) and the gamma table.
  struct {
    bool alphaplane;
    uint8_t uniform;
    int8_t mode;
    uint8_t override, sampling;
    float gamma;
  } kinds[] = {{false, 255, 0, 0, 0, 1.0f},   {false, 255, 1, 0, 0, 1.0f},
               {false, 90, 1, 0, 0, 1.0f},    {false, 90, -1, 0, 0x01, 2.2f},
               {true, 0, 1, 0, 0, 1.0f},      {true, 0, -1, 0, 0, 0.7f},
               {true, 0, 0, 1, 0x01, 1.8f},   {true, 0, 1, 0, 0x01, 0.45f}};
  struct {
    float x, y, fx, fy;
  } at[] = {{0.0f, 0.0f, 2.0f, 2.0f},   {-3.6f, 2.1f, 2.0f, 2.0f}, {4.9f, -3.3f, 3.5f, 1.6f},
            {-1.2f, 0.7f, 9.0f, 6.5f}, {2.25f, 1.5f, 0.0f, 2.0f}, {3.9f, 3.9f, 1.3f, 25.0f}};
  for (const auto& k : kinds) {
    twinslots(1, 9, 7, k.alphaplane, k.uniform);
    g_slots.SlotAlphaMode[1] = g_slots.SlotAlphaMode[2] = k.mode;
    ASSERT_EQ(slotaddkey(2, 1, 0, 0, 0), 0);
    for (const auto& p : at) {
      SCOPED_TRACE(testing::Message() << "plane " << k.alphaplane << " mode " << int(k.mode)
                                      << " override " << int(k.override) << " gamma " << k.gamma
                                      << " at " << p.x << "," << p.y << " " << p.fx << "x" << p.fy);
      float want[4];
      resamplepixel(want, 2, p.x, p.y, p.fx, p.fy, 0.175f, 0.175f, k.gamma, k.sampling,
                    k.override, 0);
      resamplepixel(out, 1, p.x, p.y, p.fx, p.fy, 0.175f, 0.175f, k.gamma, k.sampling,
                    k.override, 0);
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(std::bit_cast<uint32_t>(out[c]), std::bit_cast<uint32_t>(want[c]))
            << "channel " << c << ": " << out[c] << " against " << want[c];
    }
  }
}

TEST_F(ResampleTest, AreaKernelWeighsEachSlotAtItsOwnSize) {
  // The same position and footprint in turn on slots of different sizes, at the far edges of
  // the small one: each must be averaged over its own pixels and edges, not the last slot's.
  ASSERT_EQ(slotnew(1, 12, 10, 0, 0, 0, 255), 0);
  ASSERT_EQ(slotnew(3, 5, 4, 0, 0, 0, 255), 0);
  for (int n : {1, 3})
    for (int y = 0; y < g_slots.SlotHeight[n]; ++y)
      for (int x = 0; x < g_slots.SlotWidth[n]; ++x) put(n, x, y, (23 * x + 37 * y + 11 * n) % 256);
  for (int round = 0; round < 2; ++round)
    for (int n : {1, 3, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "slot " << n << " round " << round);
      const float x = 4.2f, y = 3.1f;
      float want[4];
      areareference(want, n, x, y, 2.5f, 2.5f);
      resamplearea(out, n, x, y, 2.5f, 2.5f);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], want[k], 0.02f) << "channel " << k;
    }
}

// The elliptical and skewed averages step by step as defined: whole steps from the start
// while below the end, one more sample weighted by the part of a step that reaches the end,
// on both axes; colours from the bilinear kernel.
void gridreference(float* out, int n, float x, float y, float fx, float fy, bool skew, float kx,
                   float ky) {
  fx -= g_resample.ResampleSoftness[0] + 1.0f;
  fy -= g_resample.ResampleSoftness[1] + 1.0f;
  const uint8_t mode = g_resample.ResampleMode;
  const bool shaped = !skew || (mode & 0x0E) != 0;
  float x0, x1, y0, y1, rx, ry;
  if (skew) {
    rx = std::max(fx / 2, 0.5f);
    ry = std::max(fy / 2, 0.5f);
    x0 = x - rx, x1 = x + rx, y0 = y - ry, y1 = y + ry;
  } else {
    if (fx <= 0) x0 = x1 = x, fx = 1; else x0 = x - fx / 2, x1 = x + fx / 2, fx = std::max(fx, 1.0f);
    if (fy <= 0) y0 = y1 = y, fy = 1; else y0 = y - fy / 2, y1 = y + fy / 2, fy = std::max(fy, 1.0f);
    rx = fx / 2, ry = fy / 2;
  }
  double W = 0, Aw = 0, sum[3] = {0, 0, 0};
  auto sample = [&](float sx, float sy, float frac) {
    float w = 1;
    if (shaped) {
      const float p = (sy - y) / ry, q = (sx - x) / rx;
      w = 1 - (p * p + q * q);
      if (!(w > 0)) return;
      if (mode & 2) w = 1;
      if (mode & 4) w = 1 - std::sqrt(1 - w);
      if (mode & 8) w = w * w * (3 - 2 * w);
    }
    w *= frac;
    if (!(w > 0)) return;
    float px[4];
    resamplebilinear(px, n, skew ? sx + (sy - y) * ky : sx, skew ? sy + (sx - x) * kx : sy);
    W += w;
    const double aw = px[3] / 255.0 * w;
    for (int c = 0; c < 3; ++c) sum[c] += px[c] * aw;
    Aw += aw;
  };
  auto row = [&](float sy, float frac) {
    float sx = x0;
    for (; sx < x1; sx += 1) sample(sx, sy, frac);
    sample(sx, sy, frac * (x1 - (sx - 1)));
  };
  float sy = y0;
  for (; sy < y1; sy += 1) row(sy, 1);
  row(sy, y1 - (sy - 1));
  if (std::fabs(Aw) < 1e-7) {  // nothing weighed: the four corners, weight 1 each
    for (float cy : {y0, y1})
      for (float cx : {x0, x1}) {
        float px[4];
        resamplebilinear(px, n, skew ? cx + (cy - y) * ky : cx, skew ? cy + (cx - x) * kx : cy);
        W += 1;
        for (int c = 0; c < 3; ++c) sum[c] += px[c] * (px[3] / 255.0);
        Aw += px[3] / 255.0;
      }
  }
  out[3] = static_cast<float>(W > 1e-7 ? 255 * Aw / W : 0);
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(sum[c] / (std::fabs(Aw) < 1e-7 ? 1 : Aw));
}

TEST_F(ResampleTest, EllipticalAndSkewedGridsMatchTheirStepByStepDefinition) {
  ASSERT_EQ(slotnew(1, 7, 6, 0, 0, 0, 255), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) put(1, x, y, (37 * x + 91 * y) % 256, 255 - 20 * ((x + y) % 4));
  struct {
    float x, y, fx, fy, kx, ky;
  } cases[] = {{3.0f, 2.5f, 5.5f, 4.2f, 0.0f, 0.0f},  {2.3f, 3.1f, 4.0f, 3.0f, 0.3f, -0.2f},
               {1.7f, 1.2f, 6.8f, 1.0f, 0.5f, 0.1f},  {4.4f, 2.0f, 1.0f, 5.9f, -0.4f, 0.25f},
               {3.25f, 2.75f, 8.0f, 7.0f, 0.0f, 0.7f}};
  for (uint8_t mode : {uint8_t{0}, uint8_t{2}, uint8_t{4}, uint8_t{8}, uint8_t{12}}) {
    g_resample.ResampleMode = mode;
    for (auto c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " at " << c.x << "," << c.y << " "
                                      << c.fx << "x" << c.fy);
      float want[4];
      gridreference(want, 1, c.x, c.y, c.fx, c.fy, false, 0, 0);
      resampleellipse(out, 1, c.x, c.y, c.fx, c.fy);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], want[k], 0.02f) << "ellipse channel " << k;
      gridreference(want, 1, c.x, c.y, c.fx, c.fy, true, c.kx, c.ky);
      resampleshear(out, 1, c.x, c.y, c.fx, c.fy, c.kx, c.ky);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], want[k], 0.02f) << "shear channel " << k;
    }
  }
}

TEST_F(ResampleTest, EllipseWiderThanItsSampleGridStillCoversTheFootprint) {
  // Black left half, white right half, one row; a footprint of 9000 columns centred on the
  // boundary must see both halves about equally, however its grid is thinned.
  ASSERT_EQ(slotnew(1, 10000, 1, 0, 0, 0, 255), 0);
  for (int x = 5000; x < 10000; ++x) put(1, x, 0, 255);
  resampleellipse(out, 1, 4999.5f, 0.0f, 9001.175f, 0.0f);
  EXPECT_NEAR(out[0], 127.5f, 2.0f);
  EXPECT_NEAR(out[3], 255.0f, 1e-2);
  resampleshear(out, 1, 4999.5f, 0.0f, 9001.175f, 0.0f, 0.0f, 0.0f);
  EXPECT_NEAR(out[0], 127.5f, 2.0f);
}

TEST_F(ResampleTest, ZeroNonFiniteAndHugeFootprintsEnd) {
  ASSERT_EQ(slotnew(1, 3, 3, 100, 100, 100, 255), 0);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float feet[][2] = {{5.0f, 0.0f}, {inf, inf}, {nan, 7.0f}, {1e30f, 2.0f}, {inf, 0.0f}};
  for (uint8_t mode : {uint8_t{0}, uint8_t{2}}) {
    for (auto f : feet) {
      SCOPED_TRACE(testing::Message() << int(mode) << " " << f[0] << "x" << f[1]);
      resamplepixel(out, 1, 0.0f, 0.0f, f[0], f[1], 0.175f, 0.175f, 1.0f, mode, 0, 0);
      for (float v : out) EXPECT_TRUE(std::isfinite(v));
      resamplepixelex(out, 1, 0.0f, 0.0f, f[0], f[1], 0.5f, 0.5f, 0.175f, 0.175f, 1.0f, mode, 0, 0);
      for (float v : out) EXPECT_TRUE(std::isfinite(v));
    }
  }
  // A footprint of zero height in the area kernel samples its row instead of weighing nothing.
  resamplepixel(out, 1, 0.0f, 0.0f, 2.5f, 0.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
  EXPECT_NEAR(out[0], 100.0f, 1e-3);
  EXPECT_GT(out[3], 200.0f);  // only the edges of the footprint reach past the slot
  // Non-finite positions read as outside.
  resamplepixel(out, 1, nan, inf, 1.0f, 1.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  // A slot number beyond the table names no slot.
  resamplepixel(out, 300, 0.0f, 0.0f, 1.0f, 1.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
  EXPECT_EQ(out[3], 0.0f);
}

TEST_F(ResampleTest, EntryPointsLeaveTheirSettings) {
  ASSERT_EQ(slotnew(1, 3, 3, 100, 100, 100, 255), 0);
  resamplepixel(out, 1, 0.0f, 0.0f, 1.0f, 1.0f, 0.3f, 0.4f, 2.0f, 0x11, 1, 0);
  EXPECT_EQ(g_resample.ResampleSoftness[0], 0.3f);
  EXPECT_EQ(g_resample.ResampleSoftness[1], 0.4f);
  EXPECT_EQ(g_resample.ResampleMode, 0x11);
  EXPECT_EQ(g_resample.ResampleUseGammaTable, 0xFF);
  EXPECT_EQ(g_slotread.AlphaModeOverride, 1);
  EXPECT_NEAR(slotgammaget(255), 255.0f, 1e-3);
  EXPECT_NEAR(slotgammaget(128), std::pow(128.0 / 255, 2.0) * 255, 1e-3);
}

TEST_F(ResampleTest, ClampedSoftKernelTakesTheEdgeWithBackgroundAlpha) {
  columns(1, {10, 20, 30}, 1);
  slotsetbg(1, 0, 0, 0, 0);
  resamplesoftclamp(out, 1, 3.0f, 0.0f);
  EXPECT_EQ(out[0], 30.0f);
  EXPECT_EQ(out[3], 0.0f);
  resamplesoftclamp(out, 1, 1.0f, 0.0f);
  EXPECT_EQ(out[0], 20.0f);
  EXPECT_EQ(out[3], 255.0f);
}

}  // namespace
