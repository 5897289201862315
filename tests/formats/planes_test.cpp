// Planes: a uniform plane reads as its value everywhere and gets storage, filled with that value,
// only when something asks for it.
#include "formats/planes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(PlaneBufTest, UniformPlaneReadsItsValueAndMakesStorageOnlyWhenAsked) {
  PlaneBuf p;
  EXPECT_FALSE(p);
  p.setuniform(1000, 255);
  EXPECT_TRUE(p);
  EXPECT_TRUE(p.uniform());
  EXPECT_EQ(p.peek(), nullptr);
  EXPECT_EQ(p.at(0), 255);
  EXPECT_EQ(p.at(999), 255);
  EXPECT_TRUE(p.uniform()) << "reading made storage";

  // Moving carries the uniform value; the source is left empty.
  PlaneBuf q = std::move(p);
  EXPECT_FALSE(p);
  ASSERT_TRUE(q.uniform());
  EXPECT_EQ(q.value(), 255);

  // A write makes the storage: every other byte keeps the value.
  q[500] = 7;
  EXPECT_FALSE(q.uniform());
  ASSERT_NE(q.peek(), nullptr);
  for (int64_t i : {int64_t{0}, int64_t{499}, int64_t{501}, int64_t{999}}) EXPECT_EQ(q.at(i), 255) << i;
  EXPECT_EQ(q.at(500), 7);

  // Storage handed in replaces the uniform value; reset empties the plane.
  PlaneBuf r;
  r.setuniform(16, 3);
  r = planealloc(16);
  EXPECT_FALSE(r.uniform());
  r.reset();
  EXPECT_FALSE(r);
  r.setuniform(0, 9);
  EXPECT_FALSE(r) << "a uniform plane of no bytes is no plane";
}

}  // namespace

namespace {

// Clearing the rows a load never reached: the range reads 0, every other byte as before, for
// ranges inside one page, across pages and over whole pages, of stored and uniform planes.
TEST(PlaneBufTest, ZeroedRangeReadsZeroAndTheRestIsKept) {
  constexpr int64_t kSize = 5 * 4096 + 123;
  struct Range {
    int64_t from, n;
  };
  const Range ranges[] = {{0, kSize}, {10, 20}, {4000, 200}, {4096, 4096}, {1, kSize - 2},
                          {777, 3 * 4096 + 5}, {kSize - 16, 16}, {5, 0}};
  for (const bool uniform : {false, true}) {
    for (const Range& r : ranges) {
      SCOPED_TRACE(testing::Message() << (uniform ? "uniform " : "stored ") << r.from << "+" << r.n);
      PlaneBuf p;
      if (uniform) {
        p.setuniform(kSize, 255);
      } else {
        p = planealloc(kSize);
        for (int64_t i = 0; i < kSize; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251 + 1);
      }
      ASSERT_TRUE(planezero(p, kSize, r.from, r.n));
      // Nothing to clear leaves a uniform plane as it is.
      if (r.n > 0) {
        ASSERT_NE(p.peek(), nullptr);
      }
      for (int64_t i = 0; i < kSize; ++i) {
        const uint8_t kept = uniform ? 255 : static_cast<uint8_t>(i % 251 + 1);
        const bool inside = i >= r.from && i < r.from + r.n;
        ASSERT_EQ(p.at(i), inside ? 0 : kept) << i;
      }
    }
  }
}

// Whole steps of 16 pixels, the pixels after the last step and rows shorter than one step:
// every plane gets its own byte of each pixel, and nothing past the row's last pixel.
TEST(PlaneSplitTest, ThreeByteRowsGoToTheirPlanesWhateverTheirLength) {
  for (int32_t w : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
    SCOPED_TRACE(w);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> p[3];
    for (auto& plane : p) plane.assign(static_cast<size_t>(w) + 16, 0xEE);
    planesplit3(row.data(), p[0].data(), p[1].data(), p[2].data(), w);
    for (int c = 0; c < 3; ++c) {
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(p[c][x], row[3 * x + c]) << c << " " << x;
      for (size_t x = static_cast<size_t>(w); x < p[c].size(); ++x) ASSERT_EQ(p[c][x], 0xEE);
    }
  }
}

}  // namespace
