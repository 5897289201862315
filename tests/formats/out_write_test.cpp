// Output stage: the work planes are filled through the stage's own functions.
#include "formats/out_write.h"

#include <gtest/gtest.h>

#include <memory>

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

TEST_F(OutPlanes, TakenRecordsOnlyFourInstalledPlanesOfARealSize) {
  EXPECT_FALSE(outplanestaken(2, 2));  // nothing installed
  uint8_t inuse = 0;
  const PlaneTargets to = outplanestargets(&inuse);
  EXPECT_EQ(to.InUse, &inuse);
  for (PlaneBuf* plane : {to.R, to.G, to.B})
    *plane = std::make_unique<uint8_t[]>(4 + kPlanePad);
  EXPECT_FALSE(outplanestaken(2, 2));  // alpha missing
  *to.A = std::make_unique<uint8_t[]>(4 + kPlanePad);
  EXPECT_FALSE(outplanestaken(0, 2));
  EXPECT_EQ(g_outplanes.Allocated, 0);
  ASSERT_TRUE(outplanestaken(2, 2));
  EXPECT_EQ(g_outplanes.Width, 2);
  EXPECT_EQ(g_outplanes.Height, 2);
  EXPECT_EQ(g_outplanes.Allocated, 255);
}

}  // namespace
