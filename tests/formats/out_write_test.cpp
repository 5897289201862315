// Output stage: the work planes are filled through the stage's own functions.
#include "formats/out_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class OutPlanes : public testing::Test {
 protected:
  void SetUp() override { outplanesfree(); }
  void TearDown() override { outplanesfree(); }
};

TEST_F(OutPlanes, PutStoresEachChannelInItsPlaneAtTheRowOfThePicture) {
  ASSERT_EQ(outplanesalloc(3, 2), 0);
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  outplanesput(1, 1, px, 2);  // the last two pixels of the bottom row
  const WorkPlanes& p = g_outplanes;
  const uint8_t* planes[4] = {p.R.get(), p.G.get(), p.B.get(), p.A.get()};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(planes[c][4], px[c]);
    EXPECT_EQ(planes[c][5], px[4 + c]);
    for (int o : {0, 1, 2, 3}) EXPECT_EQ(planes[c][o], 0) << o;  // untouched
  }
}

// Rows go sixteen pixels at a time, the rest one by one: every count and start column puts each
// channel of each pixel in its place and leaves the pixels around the run alone.
TEST_F(OutPlanes, PutSortsRunsOfAnyLengthIntoTheirPlanes) {
  constexpr int kW = 100, kH = 3;
  struct Case {
    int x, count;
  } cases[] = {{0, 1}, {0, 15}, {0, 16}, {3, 17}, {1, 31}, {0, 32}, {5, 49}, {0, kW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.count);
    ASSERT_EQ(outplanesalloc(kW, kH), 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(c.count) * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + 1);
    outplanesput(c.x, 1, rgba.data(), c.count);
    const WorkPlanes& p = g_outplanes;
    const uint8_t* planes[4] = {p.R.get(), p.G.get(), p.B.get(), p.A.get()};
    for (int ch = 0; ch < 4; ++ch) {
      for (int o = 0; o < kW * kH; ++o) {
        const int j = o - (kW + c.x);
        const uint8_t want = j >= 0 && j < c.count ? rgba[static_cast<size_t>(j) * 4 + ch] : 0;
        ASSERT_EQ(planes[ch][o], want) << "channel " << ch << " at " << o;
      }
    }
  }
}

TEST_F(OutPlanes, TakenRecordsOnlyFourInstalledPlanesOfARealSize) {
  EXPECT_FALSE(outplanestaken(2, 2));  // nothing installed
  uint8_t inuse = 0;
  const PlaneTargets to = outplanestargets(&inuse);
  EXPECT_EQ(to.InUse, &inuse);
  for (PlaneBuf* plane : {to.R, to.G, to.B})
    *plane = planealloc(4 + kPlanePad);
  EXPECT_FALSE(outplanestaken(2, 2));  // alpha missing
  *to.A = planealloc(4 + kPlanePad);
  EXPECT_FALSE(outplanestaken(0, 2));
  EXPECT_EQ(g_outplanes.Allocated, 0);
  ASSERT_TRUE(outplanestaken(2, 2));
  EXPECT_EQ(g_outplanes.Width, 2);
  EXPECT_EQ(g_outplanes.Height, 2);
  EXPECT_EQ(g_outplanes.Allocated, 255);
}

}  // namespace
