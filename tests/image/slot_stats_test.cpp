// Slot statistics: run scans, percentiles, extremes, and the sum cache.
#include "image/slot_stats.h"

#include <gtest/gtest.h>

#include "image/slot_create.h"
#include "image/slot_table.h"

namespace {

class SlotStatsTest : public ::testing::Test {
 protected:
  void SetUp() override { slottablereset(); }
  void TearDown() override { slottablereset(); }
  static void put(int n, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t px[4] = {r, g, b, a};
    slotwritepixel(n, x, y, px);
  }
};

TEST_F(SlotStatsTest, RunScans) {
  ASSERT_EQ(slotnew(1, 6, 4, 50, 50, 50, 255), 0);
  put(1, 4, 1, 60, 50, 50, 255);  // 10 away in red
  put(1, 1, 1, 50, 50, 50, 0);    // differs in alpha only
  struct Case {
    int (*fn)(int, int, int, int);
    int x, y, tol, want;
  } cases[] = {
      {slotscanright, 2, 1, 8, 4},
      {slotscanright, 2, 1, 10, 6},  // the bound is inclusive; runs to the width
      {slotscanright, 0, 0, 0, 6},
      {slotscanleft, 2, 1, 8, 1},    // alpha mode 1: alpha counts
      {slotscanleft, 5, 0, 0, -1},
      {slotscandown, 4, 0, 8, 1},
      {slotscandown, 0, 0, 0, 4},
      {slotscanup, 4, 3, 8, 1},
      {slotscanup, 0, 3, 0, -1},
      {slotscanright, -1, 1, 8, -1},  // outside: the start coordinate
      {slotscandown, 2, 9, 8, 9},
      {slotscanright, 2, 1, INT32_MAX, 6},  // the fill tolerance a script may set: no wrap
      {slotscanleft, 2, 1, INT32_MIN, 2},   // nothing is within a negative tolerance
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(1, c.x, c.y, c.tol), c.want) << c.x << "," << c.y;
  slotsetalphamode(1, 0);
  EXPECT_EQ(slotscanleft(1, 2, 1, 8), -1);  // alpha differences ignored
  EXPECT_EQ(slotscanright(7, 3, 2, 8), 3);  // empty slot
}

TEST_F(SlotStatsTest, Percentiles) {
  ASSERT_EQ(slotnew(1, 2, 1, 0, 0, 0, 0), 0);
  put(1, 0, 0, 10, 0, 0, 0);
  put(1, 1, 0, 200, 0, 0, 0);
  EXPECT_EQ(slothistr(1, 0.0f), 10);
  EXPECT_EQ(slothistr(1, 0.5f), 10);
  EXPECT_EQ(slothistr(1, 1.0f), 10);
  EXPECT_EQ(slothistr(1, 1.5f), 200);  // target 2
  EXPECT_EQ(slothistr(1, 2.0f), 256);  // target 3: never reached
  EXPECT_EQ(g_slotstats.SlotHistogram[200], 1);
  EXPECT_EQ(slothistg(9, 0.5f), 0);  // empty slot
}

TEST_F(SlotStatsTest, ExtremesReadRawPlanes) {
  ASSERT_EQ(slotnew(1, 3, 1, 5, 6, 7, 8), 0);
  put(1, 2, 0, 250, 1, 7, 0);
  slotsetalphamode(1, 0);
  EXPECT_EQ(slotmaxr(1), 250);
  EXPECT_EQ(slotminr(1), 5);
  EXPECT_EQ(slotming(1), 1);
  EXPECT_EQ(slotmaxa(1), 8);  // stored alpha, although mode 0 reads 255
  EXPECT_EQ(slotmina(1), 0);
  EXPECT_EQ(slotmaxb(9), -1);
  EXPECT_EQ(slotminb(9), 257);
}

TEST_F(SlotStatsTest, SumsAreCachedUntilAWrite) {
  ASSERT_EQ(slotnew(1, 4, 2, 10, 20, 30, 40), 0);
  EXPECT_FLOAT_EQ(slotsumr(1), 80.0f);
  EXPECT_FLOAT_EQ(slotavrg(1), 20.0f);
  EXPECT_EQ(g_slots.SlotStatValidR[1], 255);
  // A change behind the cache's back is not seen...
  g_slots.SlotPlaneR[1][0] = 90;
  EXPECT_FLOAT_EQ(slotsumr(1), 80.0f);
  // ...a pixel write invalidates it.
  put(1, 1, 0, 90, 20, 30, 40);
  EXPECT_FLOAT_EQ(slotsumr(1), 240.0f);
  EXPECT_FLOAT_EQ(slotavrr(1), 30.0f);
  EXPECT_FLOAT_EQ(slotsuma(5), 0.0f);
  EXPECT_EQ(g_slots.SlotStatValidA[5], 255);
  EXPECT_FLOAT_EQ(slotavra(5), 0.0f);
}

TEST_F(SlotStatsTest, Tiling) {
  slotsettiling(2.0f, 3.0f);
  EXPECT_EQ(g_slotstats.TileFactorY, 3.0f);
  EXPECT_EQ(slotresettiling(), 0);
  EXPECT_EQ(g_slotstats.TileFactorX, 0.0f);
}

}  // namespace
