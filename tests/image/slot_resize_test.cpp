// Slot resizing: sizes, the reduction and enlargement paths, keys, alpha modes and odd ratios.
#include "image/slot_resize.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "image/resample.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "tests/image/pixel_helpers.h"
#include "tests/image/resize_cases.h"
#include "tests/support/thread_count.h"

namespace {

class SlotResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slottablereset();
    resamplereset();
  }
  void TearDown() override { slottablereset(); }
  static void put(int n, int x, int y, Px p) { putpx(n, x, y, p); }
  static Px raw(int n, int x, int y) { return rawpx(n, x, y); }
  static std::vector<int> rrow(int n, int y) {
    std::vector<int> v;
    for (int x = 0; x < g_slots.SlotWidth[n]; ++x) v.push_back(raw(n, x, y)[0]);
    return v;
  }
};

TEST_F(SlotResizeTest, NewSizesRoundDifferently) {
  struct {
    int w, h;
    float m;
    int fastw, fasth, filtw, filth;
  } cases[] = {{101, 101, 0.5f, 51, 51, 51, 51},
               {100, 10, 0.5005f, 50, 5, 51, 5},
               {10, 10, 3.0f, 30, 30, 30, 30},
               {10, 10, -0.5f, 5, 5, 5, 5}};
  for (auto c : cases) {
    SCOPED_TRACE(c.m);
    ASSERT_EQ(slotnew(1, c.w, c.h, 9, 9, 9, 255), 0);
    ASSERT_EQ(slotresize(2, 1, c.m, 0.0f, 0.0f), 0);
    EXPECT_EQ(slotgetwidth(2), c.fastw);
    EXPECT_EQ(slotgetheight(2), c.fasth);
    ASSERT_EQ(slotrescale(3, 1, c.m, 0.0f, 0.0f, 0.175f, 0.175f), 0);
    EXPECT_EQ(slotgetwidth(3), c.filtw);
    EXPECT_EQ(slotgetheight(3), c.filth);
    EXPECT_EQ(slotinuse(3), -1);
  }
}

TEST_F(SlotResizeTest, BoxReductionPrefersOpaquePixels) {
  ASSERT_EQ(slotnew(1, 2, 2, 255, 0, 0, 255), 0);
  put(1, 1, 1, {255, 255, 255, 0});
  slotaddkey(1, 1, 2, 3, 0);
  ASSERT_EQ(slotresize(2, 1, 0.5f, 0.0f, 0.0f), 0);
  ASSERT_EQ(slotgetwidth(2), 1);
  EXPECT_EQ(raw(2, 0, 0), (Px{255, 0, 0, 191}));
  EXPECT_EQ(g_slots.SlotKeyCount[2], 0);  // filtered: no keys

  // A keyed pixel counts as transparent in both reductions.
  ASSERT_EQ(slotnew(1, 2, 2, 255, 0, 0, 255), 0);
  put(1, 1, 1, {0, 0, 250, 255});
  slotaddkey(1, 0, 0, 255, 8);
  ASSERT_EQ(slotresize(2, 1, 0.5f, 0.0f, 0.0f), 0);
  EXPECT_EQ(raw(2, 0, 0), (Px{255, 0, 0, 191}));
  slotsetalphamode(1, 1);
  ASSERT_EQ(slotrescale(3, 1, 0.5f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  EXPECT_EQ(raw(3, 0, 0)[2], 0);  // the blue key pixel does not tint the average
  EXPECT_EQ(g_slots.SlotKeyCount[3], 0);
}

TEST_F(SlotResizeTest, UnitRatioCopiesAndTheAreaPathSpreads) {
  ASSERT_EQ(slotnew(1, 3, 3, 0, 0, 0, 255), 0);
  put(1, 1, 1, {255, 255, 255, 255});
  slotaddkey(1, 7, 7, 7, 3);
  ASSERT_EQ(slotresize(2, 1, 1.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(raw(2, 1, 1), (Px{255, 255, 255, 255}));
  EXPECT_EQ(g_slots.SlotKeyCount[2], 1);
  ASSERT_EQ(slotrescale(3, 1, 1.0f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  EXPECT_EQ(raw(3, 1, 1), (Px{255, 255, 255, 255}));
  EXPECT_EQ(g_slots.SlotKeyTol[3][0], 3);
  // No softness: the area path keeps 3/4 of the pixel on each axis (weight 144 of 256).
  ASSERT_EQ(slotrescale(4, 1, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(raw(4, 1, 1), (Px{143, 143, 143, 255}));
  EXPECT_EQ(g_slots.SlotKeyCount[4], 0);
}

TEST_F(SlotResizeTest, NearestEnlargementAndOffsets) {
  ASSERT_EQ(slotnew(1, 2, 1, 0, 0, 0, 200), 0);
  put(1, 0, 0, {10, 10, 10, 200});
  put(1, 1, 0, {20, 20, 20, 200});
  slotaddkey(1, 1, 1, 1, 1);
  ASSERT_EQ(slotresize(2, 1, 2.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(rrow(2, 0), (std::vector<int>{10, 10, 20, 20}));
  EXPECT_EQ(g_slots.SlotKeyCount[2], 1);  // unfiltered: keys kept
  ASSERT_EQ(slotresize(2, 1, 2.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(rrow(2, 0), (std::vector<int>{10, 20, 20, 20}));
  EXPECT_EQ(raw(2, 3, 0)[3], 0);  // clamped: transparent edge colour
  EXPECT_EQ(raw(2, 2, 0)[3], 200);
}

TEST_F(SlotResizeTest, SlightReductionInterpolates) {
  // 0.9 with the default softness is below the area threshold: the soft kernel blends.
  ASSERT_EQ(slotnew(1, 10, 1, 0, 0, 0, 255), 0);
  for (int x = 5; x < 10; ++x) put(1, x, 0, {200, 200, 200, 255});
  ASSERT_EQ(slotrescale(2, 1, 0.9f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  const std::vector<int> r = rrow(2, 0);
  bool between = false;
  for (int v : r) between |= v > 0 && v < 200;
  EXPECT_TRUE(between);
}

TEST_F(SlotResizeTest, NegativeRatiosTurnTheCopyAndStayInside) {
  ASSERT_EQ(slotnew(1, 3, 2, 0, 0, 0, 255), 0);
  for (int x = 0; x < 3; ++x) {
    put(1, x, 0, {x + 1, 0, 0, 255});
    put(1, x, 1, {x + 4, 0, 0, 255});
  }
  ASSERT_EQ(slotresize(2, 1, -1.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(rrow(2, 0), (std::vector<int>{6, 5, 4}));
  EXPECT_EQ(rrow(2, 1), (std::vector<int>{3, 2, 1}));
  ASSERT_EQ(slotresize(2, 1, -2.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(rrow(2, 3), (std::vector<int>{3, 3, 2, 2, 1, 1}));
  ASSERT_EQ(slotrescale(3, 1, -2.0f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  EXPECT_EQ(slotgetwidth(3), 6);
  EXPECT_EQ(raw(3, 0, 3)[0], 3);
}

TEST_F(SlotResizeTest, NearOneCopyNeverReadsPastTheSource) {
  // 1.00003 rounds the width up by a pixel: the extra column repeats the last one.
  ASSERT_EQ(slotnew(1, 40000, 1, 0, 0, 0, 255), 0);
  put(1, 39999, 0, {77, 0, 0, 255});
  ASSERT_EQ(slotrescale(2, 1, 1.00003f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  ASSERT_EQ(slotgetwidth(2), 40002);
  EXPECT_EQ(raw(2, 39999, 0)[0], 77);
  EXPECT_EQ(raw(2, 40001, 0)[0], 77);
}

TEST_F(SlotResizeTest, AttributesAlphaModesAndErrors) {
  ASSERT_EQ(slotnew(1, 4, 4, 1, 2, 3, 255), 0);
  slotsetbg(1, 9, 8, 7, 6);
  slotsetalphamode(1, 1);
  slotsetalphamode(2, -1);
  g_slots.SlotOpacity[2] = 5;
  ASSERT_EQ(slotresize(2, 1, 0.5f, 0.0f, 0.0f), 0);
  EXPECT_EQ(slotgetalphamode(2), -1);  // a set mode stays
  EXPECT_EQ(g_slots.SlotBgA[2], 6);
  EXPECT_EQ(g_slots.SlotOpacity[2], 255);
  slotsetalphamode(3, 0);
  ASSERT_EQ(slotresize(3, 1, 0.5f, 0.0f, 0.0f), 0);
  EXPECT_EQ(slotgetalphamode(3), 1);  // mode 0 takes the source's

  EXPECT_EQ(slotresize(256, 1, 0.5f, 0, 0), -4);
  EXPECT_EQ(slotrescale(2, -1, 0.5f, 0, 0, 0, 0), -4);
  EXPECT_EQ(slotresize(2, 9, 0.5f, 0, 0), -5);
  // A size beyond the limits: the destination ends empty.
  EXPECT_EQ(slotresize(2, 1, 1e9f, 0, 0), -3);
  EXPECT_EQ(slotinuse(2), 0);
  EXPECT_EQ(slotrescale(2, 1, std::numeric_limits<float>::infinity(), 0, 0, 0, 0), -3);
  EXPECT_EQ(slotresize(2, 1, std::numeric_limits<float>::quiet_NaN(), 0, 0), -3);
  // A reduction that leaves no pixel makes an empty image, not a division by zero.
  ASSERT_EQ(slotnew(1, 100, 100, 1, 2, 3, 255), 0);
  EXPECT_EQ(slotresize(2, 1, 0.0005f, 3.0f, 0.0f), 0);
  EXPECT_EQ(slotgetwidth(2), 0);
  EXPECT_EQ(slotrescale(2, 1, 0.0005f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
  ASSERT_EQ(slotnew(1, 4, 4, 1, 2, 3, 255), 0);
  // Resizing a slot into itself reads the intact source.
  ASSERT_EQ(slotresize(1, 1, 2.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(slotgetwidth(1), 8);
  EXPECT_EQ(raw(1, 7, 7), (Px{1, 2, 3, 255}));
}

}  // namespace

// The usual way (weights per row and column, lanes, rows across threads) against every pixel
// worked out on its own, over every path, source kind and odd size, on one thread and on many.
TEST_F(SlotResizeTest, RowsGiveThePixelByPixelBytesOnAnyThreads) {
  int differing = 0;
  for (const ResizeCase& c : resizecases()) {
    SCOPED_TRACE(c.name());
    resizesource(1, c);
    const int want = resizerun(2, 1, c, ResizeWay::kPerPixel);
    const std::vector<uint8_t> expected = resizeresult(2);
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(threads);
      const ThreadCount count(threads);
      ASSERT_EQ(resizerun(3, 1, c), want);
      const std::vector<uint8_t> got = resizeresult(3);
      ASSERT_EQ(got.size(), expected.size());
      if (got != expected) {
        size_t at = 0;
        while (got[at] == expected[at]) ++at;
        ADD_FAILURE() << "first differing byte " << at << " of " << got.size();
        if (++differing > 5) return;
      }
    }
  }
}

// The lanes of an opaque picture's reduction read eight bytes from each footprint's first column
// on: at the right edge of the last row that reaches into the plane's trailing bytes, which
// weigh nothing whatever they hold.
TEST_F(SlotResizeTest, OpaqueReductionAtTheLastPixelIgnoresTheBytesBehindIt) {
  for (int w : {5, 8, 13}) {
    SCOPED_TRACE(w);
    ASSERT_EQ(slotnew(1, w, 7, 10, 20, 30, 255), 0);
    g_slots.SlotPlaneA[1].setuniform(planebytes(w, 7), 255);
    put(1, w - 1, 6, {250, 0, 0, 255});
    const int64_t last = int64_t{w} * 7;
    std::vector<uint8_t> expected;
    for (uint8_t fill : {0, 255}) {
      for (int i = 0; i < kPlanePad; ++i) {
        g_slots.SlotPlaneR[1][static_cast<size_t>(last + i)] = fill;
        g_slots.SlotPlaneG[1][static_cast<size_t>(last + i)] = fill;
        g_slots.SlotPlaneB[1][static_cast<size_t>(last + i)] = fill;
      }
      ASSERT_EQ(slotrescale(2, 1, 0.3f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
      const std::vector<uint8_t> got = resizeresult(2);
      ASSERT_EQ(slotrescaleby(ResizeWay::kPerPixel, 3, 1, 0.3f, 0.0f, 0.0f, 0.175f, 0.175f), 0);
      EXPECT_EQ(got, resizeresult(3));
      if (!expected.empty()) {
        EXPECT_EQ(got, expected);
      }
      expected = got;
    }
  }
}
