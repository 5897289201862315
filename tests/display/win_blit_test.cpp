// Slot-to-window blit on a memory window: turning, clipping, keying, blending, reveal orders,
// the angles that draw nothing, and slot numbers past the table.
#include "display/win_blit.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/disp_list.h"
#include "display/win_draw.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "tests/display/win_fixture.h"

namespace {

class BlitTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    g_dither.QuantLevels[0] = 0.0f;  // no dithering unless a test asks for it
    g_gamma.OutGamma = 1.0f;
  }
  void TearDown() override {
    slotfreeall();
    ditherreset();
    WinTest::TearDown();
  }
  // Slot 1: a 3 x 2 picture whose pixel (x, y) has red 10 + x + 10 y, green and blue 0.
  static void threebytwo() {
    ASSERT_EQ(slotnew(1, 3, 2, 0, 0, 0, 255), 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) g_slots.SlotPlaneR[1][x + y * 3] = static_cast<uint8_t>(10 + x + 10 * y);
  }
  // Red values of the page's w x h block at its top-left corner, row by row (0 = untouched).
  static std::vector<int> block(int w, int h, int pg = 0) {
    std::vector<int> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(page(pg, x, y)[0]);
    return v;
  }
};

TEST_F(BlitTest, QuarterTurnsMapTheSourceAsTheScreenShowsThem) {
  open(8, 8);
  threebytwo();
  struct Case {
    int angle;
    int w, h;
    std::vector<int> red;
  };
  const Case cases[] = {
      {0, 3, 2, {10, 11, 12, 20, 21, 22}},
      {90, 2, 3, {20, 10, 21, 11, 22, 12}},  // top-left shows the source's bottom-left
      {180, 3, 2, {22, 21, 20, 12, 11, 10}},
      {-90, 2, 3, {12, 22, 11, 21, 10, 20}},
      {270, 2, 3, {12, 22, 11, 21, 10, 20}},
      {360, 3, 2, {10, 11, 12, 20, 21, 22}},  // whole turns reduce
      {-450, 2, 3, {12, 22, 11, 21, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    winclearpage(0);
    EXPECT_EQ(winputslot(-1, 0, 0, 1, 0, 0, 2, 1, 0, c.angle, 0, 0, 0, 0), 0);
    EXPECT_EQ(block(c.w, c.h), c.red);
    EXPECT_EQ(page(0, c.w, 0)[0], 0);  // nothing beside it
    EXPECT_EQ(page(0, 0, c.h)[0], 0);
  }
}

TEST_F(BlitTest, AnglesBetweenQuarterTurnsAndSlotsPastTheTableDrawNothing) {
  open(8, 8);
  threebytwo();
  for (int angle : {45, 100, -1}) {
    EXPECT_EQ(winputslot(-1, 0, 0, 1, 0, 0, 2, 1, 0, angle, 0, 0, 0, 0), 0);
    EXPECT_EQ(page(0, 0, 0)[0], 0) << angle;
  }
  for (int slot : {256, 1000, -1, 2}) EXPECT_EQ(winputslot(-1, 0, 0, slot, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(block(3, 2), std::vector<int>(6, 0));
}

TEST_F(BlitTest, ClippingKeepsTheMappingOfTheRemainingPixels) {
  open(8, 8);
  threebytwo();
  // Two columns off the left edge: at 0 degrees the source's third column lands at x 0.
  winputslot(-1, -2, 0, 1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(block(2, 2), (std::vector<int>{12, 0, 22, 0}));
  // At 180 degrees the same call shows the source's first column (its two rightmost are cut).
  winclearpage(0);
  winputslot(-1, -2, 0, 1, 0, 0, 2, 1, 0, 180, 0, 0, 0, 0);
  EXPECT_EQ(block(2, 2), (std::vector<int>{20, 0, 10, 0}));
  // A source rectangle reaching past the slot is cut to it; the destination moves inward by
  // what was cut on its left and top.
  winclearpage(0);
  winputslot(-1, 0, 0, 1, -1, -1, 5, 5, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(block(4, 3), (std::vector<int>{0, 0, 0, 0, 0, 10, 11, 12, 0, 20, 21, 22}));
  // The page's right and bottom edges cut the rest.
  winclearpage(0);
  winputslot(-1, 6, 7, 1, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(page(0, 6, 7)[0], 10);
  EXPECT_EQ(page(0, 7, 7)[0], 11);
}

TEST_F(BlitTest, ColourKeySkipsExactlyTheKeyColourWithinItsTolerance) {
  open(8, 8);
  ASSERT_EQ(slotnew(1, 4, 1, 0, 0, 0, 255), 0);
  const uint8_t reds[4] = {0, 8, 9, 200};  // black, within 8, just outside, far
  for (int x = 0; x < 4; ++x) g_slots.SlotPlaneR[1][x] = reds[x];
  winfillrect(-1, 0, 0, 7, 7, 1, 2, 3);
  winputslot(-1, 0, 0, 1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0);  // transparency 1: exactly black
  EXPECT_EQ(page(0, 0, 0), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(page(0, 1, 0)[0], 8);
  winfillrect(-1, 0, 0, 7, 7, 1, 2, 3);
  winputslot(-1, 0, 0, 1, 0, 0, 3, 0, 9, 0, 0, 0, 0, 0);  // transparency 9: within 8 of black
  EXPECT_EQ(page(0, 0, 0)[0], 1);
  EXPECT_EQ(page(0, 1, 0)[0], 1);
  EXPECT_EQ(page(0, 2, 0)[0], 9);
  EXPECT_EQ(page(0, 3, 0)[0], 200);
}

TEST_F(BlitTest, AlphaBlendsOverThePageItDrawsInto) {
  open(4, 4, 2);
  ASSERT_EQ(slotnew(1, 3, 1, 0, 0, 0, 128), 0);
  g_slots.SlotPlaneA[1][1] = 0;    // skipped
  g_slots.SlotPlaneA[1][2] = 255;  // opaque
  // The shown page is black, the page drawn into white: the blend takes the white one.
  winsetshowpage(0);
  winsetdrawpage(1);
  winfillrect(-1, 0, 0, 3, 3, 255, 255, 255);
  winputslot(-1, 0, 0, 1, 0, 0, 2, 0, -1, 0, 0, 0, 0, 0);
  EXPECT_EQ(page(1, 0, 0), (std::array<int, 3>{127, 127, 127}));
  EXPECT_EQ(page(1, 1, 0), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(page(1, 2, 0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(page(0, 0, 0), (std::array<int, 3>{0, 0, 0}));  // the shown page is left alone
}

TEST_F(BlitTest, RevealOrdersDrawEveryRowOnceInTheirOrder) {
  struct Case {
    int reveal, t, b;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {0, 0, 4, {0, 1, 2, 3, 4}},
      {-3, 0, 4, {4, 3, 0, 1, 2}},
      {7, 0, 4, {0, 4, 1, 2, 3}},
      {-1, 0, 4, {2, 1, 3, 0, 4}},
      {-1, 10, 13, {11, 12, 10, 13}},
      {-2, 0, 4, {4, 3, 0, 2, 1}},
      {-2, 0, 3, {3, 0, 2, 1}},
      {-3, 0, 5, {5, 0, 3, 2, 1, 4}},
      {7, 0, 5, {5, 0, 3, 2, 1, 4}},
      {5, 3, 3, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reveal);
    std::vector<int> rows;
    for (const RevealStep& s : winrevealorder(c.reveal, c.t, c.b)) rows.push_back(s.row);
    EXPECT_EQ(rows, c.rows);
  }
  // The step counter counts a lone first row (drawn without a poll) and each pair: an even
  // count polls before its first pair, an odd one first at its 128th step.
  std::vector<RevealStep> s = winrevealorder(-3, 0, 3);
  EXPECT_TRUE(s[0].poll);
  EXPECT_FALSE(s[1].poll);
  EXPECT_FALSE(s[2].poll);
  s = winrevealorder(-3, 0, 258);
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].poll, i == 255) << i;
  // Rows of a plain blit poll every 128 rows.
  s = winrevealorder(0, 0, 300);
  int polls = 0;
  for (const RevealStep& r : s) polls += r.poll ? 1 : 0;
  EXPECT_EQ(polls, 3);
}

TEST_F(BlitTest, ASpaceKeyStopsAPlainBlitUnlessKeysMustNotStopIt) {
  open(4, 300);
  ASSERT_EQ(slotnew(1, 1, 300, 9, 9, 9, 255), 0);
  keyput(32);
  EXPECT_EQ(winputslot(-1, 0, 0, 1, 0, 0, 0, 299, 0, 0, 0, 0, 0, 0), 32);
  EXPECT_EQ(page(0, 0, 0)[0], 0);  // stopped before its first row
  static DispRunFlags nokeystop;
  nokeystop.NoKeyStop = 255;
  dispsetflagsource([] { return nokeystop; });
  keyput(32);
  EXPECT_EQ(winputslot(-1, 0, 0, 1, 0, 0, 0, 299, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(page(0, 0, 299)[0], 9);
  // ESC stops it all the same.
  keyput(27);
  EXPECT_EQ(winputslot(-1, 0, 0, 1, 0, 0, 0, 299, 0, 0, 0, 0, 0, 0), 27);
  dispsetflagsource(nullptr);
}

}  // namespace
