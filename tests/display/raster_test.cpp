// Rasteriser: shapes pixel for pixel on a small buffer, clipping, and coordinates far outside.
#include "display/win_raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the first component is nonzero, and on() tests only the first byte of each pixel, so this
// ink is what every count and picture in these tests detects.
constexpr RasterColour kInk{255, 0, 0};

// Buf owns a zeroed w x h buffer of three bytes per pixel and a canvas holding a raw pointer into
// it. A copied or moved Buf would leave c pointing at the old vector, so each test builds its own
// Buf in place.
struct Buf {
  int w, h;
  std::vector<uint8_t> px;
  RasterCanvas c;
  // The byte count is multiplied in size_t so large sizes do not overflow int. The origin (ox, oy)
  // is the canvas coordinate that lands on buffer pixel (0, 0): with origin (100, 50), point (105,
  // 53) lands at (5, 3).
  Buf(int w0, int h0, int64_t ox = 0, int64_t oy = 0) : w(w0), h(h0), px(static_cast<size_t>(w0) * h0 * 3, 0) {
    c = {px.data(), w, h, ox, oy};
  }
  // There is no bounds check, so callers must keep 0 <= x < w and 0 <= y < h. The index is (y*w +
  // x)*3, for example 15 for (5, 0) in a width-10 buffer.
  bool on(int x, int y) const { return px[(static_cast<size_t>(y) * w + x) * 3] != 0; }
  int count() const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += on(x, y);
    return n;
  }
  // The buffer as rows of '#' and '.', for readable failures.
  std::string picture() const {
    std::string s;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) s += on(x, y) ? '#' : '.';
      s += '\n';
    }
    return s;
  }
};

// Each expected count is the longer axis length plus one. For (0,0)-(9,3), dx is 9, giving 10
// pixels; for (2,0)-(4,9), dy is 9, also giving 10. Reversed endpoints must give the same count.
TEST(Raster, LineIncludesBothEndsInEveryDirection) {
  struct Case {
    int x1, y1, x2, y2, pixels;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1}, {0, 0, 9, 0, 10}, {9, 0, 0, 0, 10}, {0, 0, 0, 9, 10},
      {0, 0, 9, 9, 10}, {9, 9, 0, 0, 10}, {0, 9, 9, 0, 10}, {0, 0, 9, 3, 10}, {2, 0, 4, 9, 10},
  };
  for (const Case& k : cases) {
    Buf b(10, 10);
    rasterline(b.c, k.x1, k.y1, k.x2, k.y2, kInk);
    EXPECT_TRUE(b.on(k.x1, k.y1)) << k.x1 << "," << k.y1;
    EXPECT_TRUE(b.on(k.x2, k.y2)) << k.x2 << "," << k.y2;
    EXPECT_EQ(b.count(), k.pixels) << b.picture();
  }
}

// The slope is 8/19, below one, so each of the 20 columns must hold exactly one pixel, and
// adjacent columns may differ by at most one row.
TEST(Raster, LineIsConnected) {
  Buf b(20, 20);
  rasterline(b.c, 0, 3, 19, 11, kInk);
  // One pixel per column, neighbouring rows differ by at most one.
  int prev = -1;
  for (int x = 0; x < 20; ++x) {
    int n = 0, row = -1;
    for (int y = 0; y < 20; ++y) {
      if (b.on(x, y)) {
        ++n;
        row = y;
      }
    }
    ASSERT_EQ(n, 1) << b.picture();
    if (prev >= 0) {
      EXPECT_LE(std::abs(row - prev), 1);
    }
    prev = row;
  }
}

// The minimum int32 is written as -2147483647 - 1 because 2147483648 does not fit in int. This
// full-range diagonal passes through (i, i) for i from 0 to 15, giving 16 pixels.
TEST(Raster, HugeCoordinatesAreClippedQuickly) {
  Buf b(16, 16);
  // A line across the whole int32 range: only the visible steps are visited.
  rasterline(b.c, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, kInk);
  EXPECT_EQ(b.count(), 16) << b.picture();
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(b.on(i, i));
  Buf r(16, 16);
  // This fill spans row 5 from far left to far right, giving one full row of 16 pixels.
  rasterfillrect(r.c, -2147483647 - 1, 5, 2147483647, 5, kInk);
  EXPECT_EQ(r.count(), 16);
  Buf e(16, 16);
  // This box and the next triangle both enclose the whole 16 x 16 buffer, so all 256 pixels must
  // be set.
  rasterellipse(e.c, -2000000000, -2000000000, 2000000000, 2000000000, kInk);
  EXPECT_EQ(e.count(), 256);
  Buf t(16, 16);
  rastertriangle(t.c, -2000000000, -2000000000, 2000000000, -2000000000, 0, 2000000000, kInk);
  EXPECT_EQ(t.count(), 256);
}

TEST(Raster, OriginShiftsTheCanvas) {
  Buf b(10, 10, 100, 50);
  // With origin (100, 50), this point maps to (50, 30), which is outside the 10 x 10 buffer and
  // must be dropped.
  rasterpixel(b.c, 150, 80, kInk);  // outside
  rasterpixel(b.c, 105, 53, kInk);
  EXPECT_EQ(b.count(), 1);
  EXPECT_TRUE(b.on(5, 3));
}

TEST(Raster, RectanglesAreInclusiveAndNotReordered) {
  Buf a(10, 10);
  rasterfillrect(a.c, 5, 5, 5, 5, kInk);
  EXPECT_EQ(a.count(), 1);
  Buf b(10, 10);
  rasterfillrect(b.c, 6, 2, 3, 4, kInk);  // corners the wrong way round: nothing
  EXPECT_EQ(b.count(), 0);
  Buf f(10, 10);
  rasterframerect(f.c, 0, 0, 9, 9, kInk);
  // A 10 x 10 outline covers 4*10 - 4 = 36 pixels. The corners are shared, and the interior, such
  // as (1, 1), stays empty.
  EXPECT_EQ(f.count(), 36);
  EXPECT_FALSE(f.on(1, 1));
  EXPECT_TRUE(f.on(9, 5));
}

TEST(Raster, EllipseFillsItsBoxWithoutRightAndBottomEdges) {
  Buf b(12, 12);
  rasterellipse(b.c, 1, 1, 11, 11, kInk);
  // Widest row and column span exactly the box minus its right/bottom edge.
  EXPECT_TRUE(b.on(1, 5) && b.on(10, 5)) << b.picture();
  EXPECT_FALSE(b.on(11, 5) || b.on(0, 5));
  EXPECT_TRUE(b.on(5, 1) && b.on(5, 10));
  EXPECT_FALSE(b.on(5, 11));
  EXPECT_FALSE(b.on(1, 1) || b.on(10, 10));
  // Symmetric about the box's centre.
  for (int y = 1; y <= 10; ++y)
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(b.on(x, y), b.on(11 - x, 11 - y)) << x << "," << y;
  Buf e(12, 12);
  // Here x1 equals x2, so the width is zero and nothing is drawn even though the height is 5.
  rasterellipse(e.c, 4, 4, 4, 9, kInk);  // zero width
  EXPECT_EQ(e.count(), 0);
}

TEST(Raster, QuarterDrawsOnlyTheChosenQuadrantOfTheOutline) {
  Buf full(12, 12), q(12, 12);
  rasterellipse(full.c, 0, 0, 11, 11, kInk);
  // With centre (5, 5) and both flags true, the expected pixels all have x <= 5 and y <= 5, and
  // each must also be a pixel of the full ellipse.
  rasterellipsequarter(q.c, 0, 0, 11, 11, 5, 5, true, true, kInk);
  ASSERT_GT(q.count(), 4);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      if (!q.on(x, y)) continue;
      EXPECT_LE(x, 5);
      EXPECT_LE(y, 5);
      EXPECT_TRUE(full.on(x, y));
    }
  }
  EXPECT_TRUE(q.on(0, 5)) << q.picture();  // the axis points of the quarter
  EXPECT_TRUE(q.on(5, 0));
  EXPECT_FALSE(q.on(3, 3)) << q.picture();  // inside, not outline
}

TEST(Raster, TriangleCoversInteriorAndEdges) {
  Buf b(10, 10);
  rastertriangle(b.c, 0, 0, 9, 0, 0, 9, kInk);
  EXPECT_TRUE(b.on(0, 0) && b.on(9, 0) && b.on(0, 9));
  EXPECT_TRUE(b.on(3, 3));
  EXPECT_FALSE(b.on(8, 8));
  // Row y covers x from 0 to 9 - y, so the total is 10 + 9 + ... + 1 = 55. The point (8, 8) has x
  // + y = 16 > 9, so it lies outside.
  EXPECT_EQ(b.count(), 55) << b.picture();
}

TEST(Raster, ReadAndBlend) {
  Buf b(4, 4);
  RasterColour c;
  // The buffer is 4 pixels wide, so x = 4 is outside and the read reports false.
  EXPECT_FALSE(rasterread(b.c, 4, 0, &c));
  rasterpixel(b.c, 1, 1, {200, 100, 0});
  ASSERT_TRUE(rasterread(b.c, 1, 1, &c));
  EXPECT_EQ(c.r, 200);
  // At alpha 128 of 255, red keeps 127/255 of 200, which is about 99.6, and the test expects 100.
  // Blue moves from 0 to 128.
  rasterblend(b.c, 1, 1, {0, 0, 255}, 128);
  ASSERT_TRUE(rasterread(b.c, 1, 1, &c));
  EXPECT_EQ(c.r, 100);
  EXPECT_EQ(c.b, 128);
}

}  // namespace
