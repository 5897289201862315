// Drawing primitives on the window's pages and screen: modes, pages, scrolling, rows, rounding.
#include "display/win_draw.h"

#include "display/win_scroll.h"
#include "tests/display/win_fixture.h"

namespace {

using Px = std::array<int, 3>;
const Px kBlack{0, 0, 0};

class WinDrawTest : public WinTest {};

TEST_F(WinDrawTest, NothingIsDrawnWithoutAWindow) {
  EXPECT_EQ(winpixel(0, 1, 1, 255, 0, 0), 0);
  EXPECT_EQ(winfillrectsafe(0, 0, 0, 1, 1, 255, 0, 0), 0);
  uint8_t rgb[3] = {9, 9, 9};
  EXPECT_EQ(winreadpixel(rgb, 0, 0), 0);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
}

TEST_F(WinDrawTest, ModesChooseThePageAndTheScreen) {
  open(64, 48, 2);
  struct Case {
    int32_t mode;
    int drawpage;
    bool page0, page1, screen;
  };
  const Case cases[] = {
      {-1, 0, true, false, false}, {0, 0, true, false, true},   {1, 0, false, false, true},
      {-1, 1, false, true, false}, {0, 1, false, true, false},  {1, 1, false, false, false},
      {255, 0, true, false, false}, {256, 0, true, false, true}, {257, 0, false, false, true},
  };
  for (const Case& c : cases) {
    winreset();
    hostsetmemory(true);
    open(64, 48, 2);
    winsetdrawpage(c.drawpage);
    winpixel(c.mode, 10, 10, 255, 128, 1);
    Px ink{255, 128, 1};
    EXPECT_EQ(page(0, 10, 10) == ink, c.page0) << c.mode << " " << c.drawpage;
    EXPECT_EQ(page(1, 10, 10) == ink, c.page1) << c.mode << " " << c.drawpage;
    EXPECT_EQ(screen(10, 10) == ink, c.screen) << c.mode << " " << c.drawpage;
  }
}

TEST_F(WinDrawTest, ColoursUseTheLowByte) {
  open(16, 16);
  winpixel(-1, 0, 0, 256, -1, 511);
  EXPECT_EQ(page(0, 0, 0), (Px{0, 255, 255}));
}

TEST_F(WinDrawTest, HiddenPageShownAfterSwitchAndRepaint) {
  open(64, 48, 2);
  winsetdrawpage(1);
  winfillrect(-1, 5, 5, 9, 9, 0, 255, 0);
  EXPECT_EQ(screen(6, 6), kBlack);
  EXPECT_EQ(winsetshowpage(1), 1);
  EXPECT_EQ(screen(6, 6), kBlack);  // no repaint yet
  winrepaint();
  EXPECT_EQ(screen(6, 6), (Px{0, 255, 0}));
  uint8_t rgb[3];
  winreadpixel(rgb, 6, 6);
  EXPECT_EQ(rgb[1], 255);
  // Copy the shown page back into page 0 as the start of the next picture.
  winsetdrawpage(0);
  wincopypage();
  EXPECT_EQ(page(0, 6, 6), (Px{0, 255, 0}));
}

TEST_F(WinDrawTest, PagesSelectOnlyWithTwoPages) {
  open(16, 16, 1);
  EXPECT_EQ(winsetdrawpage(1), 0);
  EXPECT_EQ(winsetshowpage(1), 0);
  EXPECT_EQ(winaddpage(), 0);
  EXPECT_EQ(wingetpages(), 2);
  EXPECT_EQ(winsetdrawpage(1), 1);
  EXPECT_EQ(winsetdrawpage(5), 1);
}

TEST_F(WinDrawTest, ScreenDrawingFollowsTheScrollPosition) {
  open(400, 300);
  g_win.WinHScrollMax = 200;
  g_win.WinVScrollMax = 200;
  winsethscroll(100);
  winsetvscroll(50);
  winpixel(0, 150, 80, 10, 20, 30);
  EXPECT_EQ(page(0, 150, 80), (Px{10, 20, 30}));
  EXPECT_EQ(screen(50, 30), (Px{10, 20, 30}));
}

TEST_F(WinDrawTest, LineAndRectanglesEdgeCases) {
  open(32, 32);
  winline(-1, 10, 10, 10, 10, 255, 255, 255);
  int n = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) n += page(0, x, y)[0] != 0;
  EXPECT_EQ(n, 1);
  EXPECT_EQ(page(0, 10, 10)[0], 255);
}

TEST_F(WinDrawTest, RoundRectRadiusIsCutToTheSides) {
  open(64, 64);
  // Radius 50 on a 40 x 20 box: 20 from the width, then 10 from the height. The straight top
  // edge then runs from x1 + 10 to x2 - 10.
  winroundrect(-1, 10, 10, 50, 30, 50, 255, 255, 255);
  EXPECT_EQ(page(0, 20, 10)[0], 255);
  EXPECT_EQ(page(0, 40, 10)[0], 255);
  EXPECT_EQ(page(0, 15, 10)[0], 0);  // the arc, not the edge, is here
  EXPECT_EQ(page(0, 10, 20)[0], 255);  // left edge at its middle
  winfillroundrect(-1, 0, 40, 20, 40, 5, 1, 1, 1);  // zero height: radius 0, a line
  EXPECT_EQ(page(0, 10, 40)[0], 1);
  winroundrect(-1, 7, 0, 7, 9, 2, 9, 9, 9);  // x1 = x2: nothing
  EXPECT_EQ(page(0, 7, 5)[0], 0);
}

TEST_F(WinDrawTest, FillRectSafeGoesPixelByPixelWhenThin) {
  open(32, 32);
  winfillrectsafe(-1, 3, 3, 4, 20, 200, 0, 0);
  EXPECT_EQ(page(0, 3, 3)[0], 200);
  EXPECT_EQ(page(0, 4, 20)[0], 200);
  EXPECT_EQ(page(0, 5, 20)[0], 0);
  winfillrectsafe(-1, 9, 9, 8, 8, 100, 0, 0);  // second corner smaller: nothing
  EXPECT_EQ(page(0, 8, 8)[0], 0);
  // A thin rectangle of enormous length only costs the page.
  winfillrectsafe(-1, -2000000000, 30, 2000000000, 31, 50, 0, 0);
  EXPECT_EQ(page(0, 0, 30)[0], 50);
  EXPECT_EQ(page(0, 31, 31)[0], 50);
}

// Rows are B, G, R and bottom-up, padded to 4 bytes.
TEST_F(WinDrawTest, BlitRowsConvertsAndClips) {
  open(80, 10);
  std::vector<uint8_t> row(100 * 3);
  for (int i = 0; i < 100; ++i) {
    row[i * 3] = static_cast<uint8_t>(i);  // blue
    row[i * 3 + 2] = 7;                    // red
  }
  EXPECT_EQ(winblitrows(0, -30, 2, 100, 1, row.data()), 0);
  EXPECT_EQ(page(0, 0, 2), (Px{7, 0, 30}));
  EXPECT_EQ(page(0, 69, 2), (Px{7, 0, 99}));
  EXPECT_EQ(page(0, 70, 2), kBlack);
  EXPECT_EQ(screen(0, 2), (Px{7, 0, 30}));
  // Two rows bottom-up: the data's second row lands on top.
  uint8_t two[8] = {1, 1, 1, 0, 2, 2, 2, 0};
  winblitrows(-1, 5, 5, 1, 2, two);
  EXPECT_EQ(page(0, 5, 5)[0], 2);
  EXPECT_EQ(page(0, 5, 6)[0], 1);
  // Far outside: no damage, and a row below the screen reports a failed blit.
  EXPECT_EQ(winblitrows(-1, 2000000000, 0, 100, 1, row.data()), 0);
  EXPECT_EQ(winblitrows(0, 0, 100000, 100, 1, row.data()), -1);
}

TEST_F(WinDrawTest, ReadPixelOutsideIsBlack) {
  open(8, 8);
  winsetbgcol(9, 9, 9);
  winfillrect(-1, 0, 0, 7, 7, 50, 60, 70);
  uint8_t rgb[3] = {1, 1, 1};
  EXPECT_EQ(winreadpixel(rgb, 8, 0), 0);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  winreadpixel(rgb, 7, 7);
  EXPECT_EQ(rgb[2], 70);
}

TEST_F(WinDrawTest, ShapesReachBothTargets) {
  open(40, 40);
  wintriangle(0, 0, 0, 20, 0, 0, 20, 1, 2, 3);
  winellipse(0, 20, 20, 30, 30, 4, 5, 6);
  winframerect(0, 0, 30, 9, 39, 7, 8, 9);
  EXPECT_EQ(page(0, 2, 2), (Px{1, 2, 3}));
  EXPECT_EQ(screen(2, 2), (Px{1, 2, 3}));
  EXPECT_EQ(page(0, 25, 25), (Px{4, 5, 6}));
  EXPECT_EQ(screen(25, 25), (Px{4, 5, 6}));
  EXPECT_EQ(page(0, 9, 35), (Px{7, 8, 9}));
  EXPECT_EQ(page(0, 5, 35), kBlack);
}

}  // namespace
