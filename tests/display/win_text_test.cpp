// Text in the window: where the ink lands for plain, centred, rotated and Japanese text.
#include "display/win_text.h"

#include <climits>

#include "tests/display/win_fixture.h"

namespace {

// Starts inverted, so the first inked pixel sets all four edges. A right edge below 0 means no ink
// was found.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class WinTextTest : public WinTest {
 protected:
  // The box of every page pixel that is not black.
  static Box ink() {
    Box b;
    for (int y = 0; y < g_win.WinHeight; ++y) {
      for (int x = 0; x < g_win.WinWidth; ++x) {
        auto p = page(0, x, y);
        // The page background is black, so any channel above 0 counts as ink.
        if (p[0] + p[1] + p[2] == 0) continue;
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
    }
    return b;
  }
};

TEST_F(WinTextTest, NothingWithoutAWindow) { EXPECT_EQ(wintext(0, 0, 0, "abc", 20, 255, 255, 255, 0, "", 0), 0); }

TEST_F(WinTextTest, TextSitsBelowAndRightOfItsCorner) {
  open(300, 100);
  // Returns 5 for the five characters of "Hello". Without a window the same call returns 0.
  EXPECT_EQ(wintext(-1, 20, 30, "Hello", 24, 255, 255, 255, 0, "", 0), 5);
  Box b = ink();
  ASSERT_FALSE(b.empty());
  EXPECT_GE(b.left, 20);
  EXPECT_LE(b.left, 24);
  EXPECT_GE(b.top, 30);
  EXPECT_LE(b.bottom, 30 + 24);
  EXPECT_GT(b.width(), 30);
  EXPECT_EQ(page(0, b.left, b.top)[1], page(0, b.left, b.top)[0]);  // white ink
}

TEST_F(WinTextTest, DefaultHeightAndCentring) {
  open(300, 100);
  // Height 0 takes the default height. Its width matches that of height 13, and the inked height
  // stays within 7 to 13.
  wintext(-1, 150, 10, "MMMM", 0, 255, 0, 0, kTextCentred, "", 0);
  Box b = ink();
  ASSERT_FALSE(b.empty());
  EXPECT_LE(b.height(), 13);
  EXPECT_GE(b.height(), 7);
  int mid = (b.left + b.right) / 2;
  EXPECT_NEAR(mid, 150, 3);
  EXPECT_EQ(wintextwidth("MMMM", 0, 0, ""), wintextwidth("MMMM", 13, 0, ""));
}

TEST_F(WinTextTest, QuarterTurnRunsDownward) {
  open(200, 300);
  // 900 gives the quarter turn. The ink then runs down as a strip more than three times taller
  // than wide.
  wintext(-1, 100, 20, "WWWWWWWW", 20, 0, 255, 0, 0, "", 900);
  Box b = ink();
  ASSERT_FALSE(b.empty());
  EXPECT_GT(b.height(), 3 * b.width());
  EXPECT_LE(b.right, 101);  // the cell turns to the left of its corner
  EXPECT_GE(b.top, 18);
}

TEST_F(WinTextTest, JapaneseAndBoldDraw) {
  open(200, 60);
  wintext(-1, 5, 5, "\x82\xA0\x94\x4C", 30, 255, 255, 255, 0, "", 0);  // hiragana a, cat
  Box plain = ink();
  ASSERT_FALSE(plain.empty());
  EXPECT_GT(plain.width(), 30);
}

TEST_F(WinTextTest, BoldLaysMoreInk) {
  // Each count opens a new window on a black page and sums the red channel. Plain and bold are
  // therefore measured from the same start.
  auto inkcount = [](int32_t flags) {
    winreset();
    hostsetmemory(true);
    EXPECT_EQ(wincreate(100, 40, 1, "", 0), 0);
    wintext(-1, 2, 2, "lll", 30, 255, 255, 255, flags, "", 0);
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x) n += page(0, x, y)[0];
    return n;
  };
  int plain = inkcount(0), bold = inkcount(kTextBold);
  EXPECT_GT(plain, 0);
  // Bold must add more than a fifth to the plain ink.
  EXPECT_GT(bold, plain + plain / 5);
}

TEST_F(WinTextTest, ScreenTargetIsScrolled) {
  open(300, 100);
  g_win.WinHScrollMax = 100;
  g_win.WinHScroll = 50;
  // Target 1 draws on the screen only, so the page stays black. With the view scrolled by 50, page
  // x 60 falls at screen x 10, inside the 30 columns searched.
  wintext(1, 60, 10, "I", 30, 255, 255, 255, 0, "", 0);  // screen only
  EXPECT_TRUE(ink().empty());
  bool found = false;
  for (int y = 0; y < g_win.ScreenH && !found; ++y)
    for (int x = 0; x < 30 && !found; ++x) found = screen(x, y)[0] != 0;
  EXPECT_TRUE(found);
}

TEST_F(WinTextTest, HeightsBeyondTheLargestDrawAtTheLargest) {
  const int32_t largest = wintextwidth("M", 4096, 0, "");
  ASSERT_GT(largest, 100);
  // Heights beyond 4096, negative ones and both int extremes all measure as 4096 does.
  for (int32_t height : {5000, -5000, INT32_MAX, INT32_MIN})
    EXPECT_EQ(wintextwidth("M", height, 0, ""), largest) << height;
}

}  // namespace
