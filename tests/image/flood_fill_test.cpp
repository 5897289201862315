// Flood fill and area masks on small drawn fixtures.
#include "image/flood_fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/slot_create.h"
#include "image/slot_table.h"

namespace {

class FloodFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slottablereset();
    fillreset();
  }
  void TearDown() override { slottablereset(); }

  // A slot drawn from text: '.' white, '#' black, digits d give grey 100 + d.
  static void draw(int n, const std::vector<std::string>& rows) {
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    ASSERT_EQ(slotnew(n, w, h, 255, 255, 255, 255), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const char c = rows[y][x];
        const uint8_t v = c == '.' ? 255 : c == '#' ? 0 : static_cast<uint8_t>(100 + (c - '0'));
        const uint8_t px[4] = {v, v, v, 255};
        slotwritepixel(n, x, y, px);
      }
  }
  // The target's R plane as text: '*' painted (R 0), '.' anything else.
  static std::vector<std::string> painted(int n) {
    std::vector<std::string> out;
    for (int y = 0; y < slotgetheight(n); ++y) {
      std::string row;
      for (int x = 0; x < slotgetwidth(n); ++x) row += slotreadr(n, x, y) == 0 ? '*' : '.';
      out.push_back(row);
    }
    return out;
  }
  static int fill(int x, int y) {
    const uint8_t black[3] = {0, 0, 0};
    return fillflood(2, 1, x, y, black);
  }
};

TEST_F(FloodFillTest, FillsTheConnectedAreaOnly) {
  draw(1, {"..#...",
           "..#.#.",
           "###.#.",
           "....#."});
  draw(2, {"......", "......", "......", "......"});
  fillsetbox(0, 0, 5, 3);
  slotfilla(2, 9);
  EXPECT_EQ(fill(3, 0), 0);
  EXPECT_EQ(slotreada(2, 3, 0), 255);  // painted with the fill colour's alpha
  EXPECT_EQ(slotreada(2, 0, 0), 9);
  EXPECT_EQ(painted(2), (std::vector<std::string>{"...***",
                                                  "...*.*",
                                                  "...*.*",
                                                  "****.*"}));
}

TEST_F(FloodFillTest, ToleranceDecidesMembership) {
  draw(1, {"0012", "0012"});
  for (auto [tol, expect] : {std::pair{0, "**.."}, std::pair{1, "***."}, std::pair{2, "****"}}) {
    SCOPED_TRACE(tol);
    draw(2, {"....", "...."});
    fillsettol(tol);
    fillsetbox(0, 0, 3, 1);
    fill(0, 0);
    EXPECT_EQ(painted(2), (std::vector<std::string>{expect, expect}));
  }
}

TEST_F(FloodFillTest, WidthRuleKeepsOutOfNarrowCorridors) {
  const std::vector<std::string> ref = {"...#######",
                                        "..........",
                                        "...#######",
                                        "...#######",
                                        "..........",
                                        "..........",
                                        "...#######"};
  draw(1, ref);
  draw(2, std::vector<std::string>(7, ".........."));
  fillsetbox(0, 0, 9, 6);
  fillsetwidth(2);
  fill(0, 0);
  const std::vector<std::string> got = painted(2);
  EXPECT_EQ(got[1].substr(3), ".......");  // one pixel wide: not entered
  EXPECT_EQ(got[4].substr(3), "*******");  // two pixels wide: entered
  EXPECT_EQ(got[5].substr(3), "*******");

  // Width 3 needs a 3 x 3 block of fillable pixels round each painted pixel.
  draw(2, std::vector<std::string>(7, ".........."));
  fillsetwidth(3);
  fill(0, 0);
  EXPECT_EQ(painted(2)[4].substr(3), ".......");
  EXPECT_EQ(painted(2)[1].substr(0, 3), "***");
}

TEST_F(FloodFillTest, BoxStopsTheFill) {
  draw(1, {"......", "......"});
  draw(2, {"......", "......"});
  fillsetbox(1, 0, 3, 0);
  fill(2, 0);
  EXPECT_EQ(painted(2), (std::vector<std::string>{".***..", "......"}));
  EXPECT_EQ(g_fill.FillBox[2], 3);  // the box is kept
}

TEST_F(FloodFillTest, SeedOnABlackTargetFillsNothing) {
  draw(1, {"...."});
  draw(2, {".#.."});
  fillsetbox(0, 0, 3, 0);
  EXPECT_EQ(fill(1, 0), 0);
  EXPECT_EQ(painted(2), (std::vector<std::string>{".*.."}));
}

TEST_F(FloodFillTest, FullSeedStackDropsSeedsAndReportsIt) {
  // A comb: 600 one-pixel teeth below a spine; each tooth needs a seed of its own.
  std::string spine(1200, '.'), teeth, wall(1200, '#');
  for (int i = 0; i < 600; ++i) teeth += ".#";
  draw(1, {spine, teeth, teeth, wall});
  draw(2, {spine, spine, spine, spine});
  fillsetbox(0, 0, 1199, 3);
  EXPECT_EQ(fill(0, 0), -1);
  const auto got = painted(2);
  EXPECT_EQ(got[0], std::string(1200, '*'));
  EXPECT_NE(got[2].find("*."), std::string::npos);  // some teeth painted
  EXPECT_NE(got[2].find(".."), std::string::npos);  // others not reached
}

TEST_F(FloodFillTest, SpanSearches) {
  draw(1, {"..##..#.."});
  draw(2, {"........."});
  g_fill.FillTargetSlot = 2;
  const uint8_t white[3] = {255, 255, 255};
  fillsetref(1, white);
  fillsetbox(0, 0, 8, 0);
  EXPECT_EQ(fillspanright(0, 0), 1);
  EXPECT_EQ(fillspanright(2, 0), -1);
  EXPECT_EQ(fillspanleft(5, 0, 0), 4);
  EXPECT_EQ(fillspanleft(3, 0, 0), 0);   // blocked: the run to its left
  EXPECT_EQ(fillspanleft(6, 0, 5), 4);   // the run's left end may lie below lim
  EXPECT_EQ(fillspanleft(3, 0, 2), -1);  // nothing passes between lim and x
  EXPECT_EQ(filltest8(0, 0), 0x32);      // columns 2, 3 and 6 fail
}

TEST_F(FloodFillTest, NonBlackFillsAndSmallTargetsEnd) {
  // A fill colour whose red is not 0 leaves painted pixels fillable: it must still end.
  draw(1, {"....", "....", "...."});
  draw(2, {"....", "....", "...."});
  fillsetbox(0, 0, 3, 2);
  const uint8_t red[3] = {200, 0, 0};
  EXPECT_EQ(fillflood(2, 1, 1, 1, red), 0);
  EXPECT_EQ(slotreadg(2, 3, 2), 0);
  // A target smaller than the box and the reference: only its own pixels are touched.
  draw(1, std::vector<std::string>(8, "........"));
  draw(2, {"..", ".."});
  fillsetbox(0, 0, 7, 7);
  EXPECT_EQ(fill(1, 1), 0);
  EXPECT_EQ(painted(2), (std::vector<std::string>{"**", "**"}));
}

TEST_F(FloodFillTest, SeedOutsideTheTargetFillsNothing) {
  // Backgrounds whose red is not 0 pass the target test and the colour test beyond the image:
  // a fill seeded there could paint nothing and would never end.
  draw(1, {"....", "....", "...."});
  draw(2, {"....", "....", "...."});
  slotsetbg(1, 9, 9, 9, 255);
  slotsetbg(2, 9, 9, 9, 255);
  struct Seed {
    int x, y;
  };
  const Seed seeds[] = {{4, 1}, {9, 1}, {-1, 1}, {1, 3}, {1, -1}, {-5, -5}, {100, 100}};
  for (const Seed& s : seeds) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    fillsetbox(0, 0, 3, 2);
    EXPECT_EQ(fill(s.x, s.y), 0);
    EXPECT_EQ(painted(2), (std::vector<std::string>{"....", "....", "...."}));
    EXPECT_EQ(g_fill.FillBox[2], 3);  // the box is kept
  }
  // A seed inside still fills the whole image.
  fillsetbox(0, 0, 3, 2);
  EXPECT_EQ(fill(3, 2), 0);
  EXPECT_EQ(painted(2), (std::vector<std::string>{"****", "****", "****"}));
}

// Mask pipeline: target R 255 (outside) with one seed of level 0, reference greys.
TEST_F(FloodFillTest, GrowPassAdmitsOnlyDarkerOrEqualRings) {
  // Reference row: white seed at 0, then 250, 240, 253: the last is brighter than its
  // neighbour by more than the step and stays out.
  ASSERT_EQ(slotnew(1, 4, 1, 255, 255, 255, 255), 0);
  const uint8_t vals[4] = {255, 250, 240, 253};
  for (int x = 0; x < 4; ++x) {
    const uint8_t px[4] = {vals[x], vals[x], vals[x], 255};
    slotwritepixel(1, x, 0, px);
  }
  ASSERT_EQ(slotnew(2, 4, 1, 255, 255, 255, 255), 0);
  slotwriter(2, 0, 0, 0);
  slotwriteg(2, 0, 0, 0);
  const uint8_t white[3] = {255, 255, 255};
  fillsetref(1, white);
  g_fill.FillTargetSlot = 2;
  fillsetbox(0, 0, 3, 0);
  fillsettol(2);  // step 1
  EXPECT_EQ(maskgrowpass(1), 1);  // only pixel 1: pixel 2's neighbour was not yet in
  EXPECT_EQ(slotreadr(2, 1, 0), 1);
  EXPECT_EQ(slotreadg(2, 1, 0), 3);  // |250 - 255| - 2
  EXPECT_EQ(maskgrowpass(2), 1);
  EXPECT_EQ(slotreadg(2, 2, 0), 13);
  EXPECT_EQ(maskgrowpass(3), 0);  // 253 > 240 by more than the step
  EXPECT_EQ(slotreadr(2, 3, 0), 255);
}

TEST_F(FloodFillTest, LockAndScaleTheMask) {
  ASSERT_EQ(slotnew(2, 4, 1, 9, 0, 0, 255), 0);
  const int g[4] = {0, 50, 100, 255};
  for (int x = 0; x < 4; ++x) slotwriteg(2, x, 0, g[x]);
  g_fill.FillTargetSlot = 2;
  fillsetbox(0, 0, 3, 0);
  masklock();
  EXPECT_EQ(slotreadr(2, 3, 0), 254);
  EXPECT_EQ(slotreadr(2, 1, 0), 50);

  maskthreshold(100);
  EXPECT_EQ(slotreadb(2, 1, 0), 128);
  EXPECT_EQ(slotreadb(2, 2, 0), 255);
  maskthreshold(0);
  EXPECT_EQ(slotreadb(2, 0, 0), 255);

  EXPECT_EQ(masknormalize(), 0);  // the largest value below 255 is 100
  EXPECT_EQ(slotreadb(2, 1, 0), 128);
  EXPECT_EQ(slotreadb(2, 3, 0), 255);
  maskcopy();
  EXPECT_EQ(slotreadr(2, 1, 0), 128);
  EXPECT_EQ(slotreadg(2, 1, 0), 128);

  ASSERT_EQ(slotnew(2, 4, 1, 0, 0, 0, 255), 0);
  EXPECT_EQ(masknormalize(), 1);  // empty mask: nothing changes
  EXPECT_EQ(slotreadb(2, 0, 0), 0);
}

TEST_F(FloodFillTest, LocalMaximumAndLocalNormalisation) {
  ASSERT_EQ(slotnew(2, 5, 5, 0, 0, 0, 255), 0);
  slotwriteg(2, 2, 4, 80);  // within radius 2 below the top-edge point (2, 2)
  slotwriteg(2, 0, 0, 255);  // 255 counts as 0
  slotwriteg(2, 2, 2, 40);
  g_fill.FillTargetSlot = 2;
  fillsetbox(0, 0, 4, 4);
  fillsetwidth(3);
  EXPECT_EQ(masklocalmax(2, 2), 80);
  EXPECT_EQ(masklocalmax(0, 0), 0);
  masklocalnorm();
  EXPECT_EQ(slotreadb(2, 2, 2), 128);  // (40 * 255 + 40) / 80
  EXPECT_EQ(slotreadb(2, 2, 4), 255);
  EXPECT_EQ(slotreadb(2, 4, 0), 0);
}

TEST_F(FloodFillTest, LocalMaximumOfAVeryWideDiscCoversTheBox) {
  // A width far beyond the box: the disc holds the whole box, and its radius squared does not
  // fit 32 bits. The answer is the box's largest value, found without walking the disc.
  ASSERT_EQ(slotnew(2, 6, 4, 0, 0, 0, 255), 0);
  slotwriteg(2, 5, 3, 70);
  slotwriteg(2, 0, 0, 30);
  g_fill.FillTargetSlot = 2;
  fillsetbox(0, 0, 5, 3);
  for (int w : {60000, 1 << 30, 2147483647}) {
    SCOPED_TRACE(w);
    fillsetwidth(w);
    EXPECT_EQ(masklocalmax(0, 0), 70);
    EXPECT_EQ(masklocalmax(5, 3), 70);
  }
  fillsetbox(0, 0, 2, 2);  // the box still bounds the disc
  EXPECT_EQ(masklocalmax(1, 1), 30);
}

TEST_F(FloodFillTest, LockAreaWithMismatchedSizesStaysInBounds) {
  // Reference 3 wide, target 6 wide: each is indexed by its own width.
  draw(1, {"..8", "..8", "888"});
  ASSERT_EQ(slotnew(2, 6, 2, 255, 255, 255, 255), 0);
  slotwriter(2, 0, 0, 0);
  slotwriteg(2, 0, 0, 0);
  fillsettol(8);
  fillsetbox(0, 0, 5, 5);
  EXPECT_EQ(masklockarea(2, 1, 253), 0);
  // Every white pixel of the shared part joins at distance 0.
  EXPECT_EQ(slotreadg(2, 1, 1), 0);
  EXPECT_EQ(slotreadr(2, 1, 1), 0);
  // The grey column 2 is 147 levels from white: admitted with its distance.
  EXPECT_EQ(slotreadg(2, 2, 0), 255 - 108 - 8);
  // Columns outside the reference are never touched (and locked from G 255 to 254).
  EXPECT_EQ(slotreadr(2, 4, 0), 254);
}

}  // namespace
