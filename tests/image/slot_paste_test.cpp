// Paste: blend-mode arithmetic, rotations, clipping and the quantising modes.
#include "app/reset_all.h"
#include "image/slot_paste.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "script/script_state.h"
#include "tests/image/pixel_helpers.h"

namespace {

class SlotPasteTest : public ::testing::Test {
 protected:
  // The dither starts with its default levels (32, 32, 64, 32, 32; steps 8, 4, 8, 8), no bias,
  // no gain, Floyd-Steinberg.
  void SetUp() override { resetprogramstate(); }
  void TearDown() override { slottablereset(); }

  static void put(int n, int x, int y, Px p) { putpx(n, x, y, p); }
  static Px raw(int n, int x, int y) { return rawpx(n, x, y); }
  // A w x h slot whose pixel (x, y) has R = 10 * y + x (G, B, A fixed).
  static void numbered(int n, int w, int h) {
    ASSERT_EQ(slotnew(n, w, h, 0, 0, 0, 255), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) put(n, x, y, {10 * y + x, 1, 2, 3});
  }
  static std::vector<int> rplane(int n) {
    std::vector<int> v;
    for (int y = 0; y < g_slots.SlotHeight[n]; ++y)
      for (int x = 0; x < g_slots.SlotWidth[n]; ++x) v.push_back(raw(n, x, y)[0]);
    return v;
  }
};

struct ModeCase {
  int mode, v, PR, PG, PB, PA;
  Px expect;
};

// Destination (100, 150, 200, 50), source (60, 200, 10, 128); results worked out by hand from
// each mode's formula.
TEST_F(SlotPasteTest, ModeArithmeticTable) {
  const ModeCase cases[] = {
      {0, 255, 0, 0, 0, 0, {60, 200, 10, 128}},
      {1, 256, 30, 40, 50, 20, {130, 255, 160, 158}},
      {2, 256, 30, 40, 50, 20, {70, 0, 240, 0}},
      {3, 128, 30, 40, 50, 20, {115, 230, 180, 104}},
      {3, 128, 255, 255, 255, 20, {3, 123, 78, 114}},
      {4, 128, 30, 40, 50, 20, {85, 70, 220, 0}},
      {5, 256, 0, 0, 0, 0, {80, 175, 104, 89}},
      {6, 128, 0, 0, 0, 0, {90, 162, 152, 69}},
      {7, 256, 30, 40, 50, 20, {60, 200, 10, 128}},
      {7, 256, 55, 195, 15, 5, {100, 150, 200, 50}},
      {8, 128, 30, 40, 50, 20, {80, 175, 105, 89}},
      {8, 128, 60, 200, 10, 0, {100, 150, 200, 50}},
      {9, 128, 0, 0, 0, 0, {81, 142, 152, 44}},
      {10, 128, 0, 0, 0, 0, {115, 200, 202, 82}},
      {11, 128, 0, 0, 0, 0, {85, 100, 198, 18}},
      {12, 128, 0, 0, 0, 0, {139, 160, 214, 62}},
      {13, 255, 0, 0, 0, 0, {100, 150, 200, 128}},
      {14, 255, 0, 0, 0, 0, {128, 128, 128, 255}},
      {15, 255, 0, 0, 0, 0, {100, 150, 200, 90}},
      {18, 255, 0, 0, 0, 0, {60, 200, 10, 50}},
      {20, 255, 7, 14, 3, 0, {135, 135, 135, 50}},
      {20, 255, 8, 8, 8, 10, {90, 90, 90, 50}},
      {20, 255, 256, 0, 0, 0, {255, 255, 255, 50}},  // a full weight is not a zero weight
      {21, 255, 30, 40, 50, 20, {30, 40, 50, 20}},
      {21, 255, 0x130, 0x228, 0x332, 0x114, {0x30, 0x28, 0x32, 0x14}},  // low bytes
      {30, 255, 30, 40, 50, 20, {45, 121, 30, 138}},
      {30, 255, 30, 40, 50, 1000, {45, 121, 30, 255}},  // the alpha sum saturates
      {31, 255, 30, 40, 50, 255, {45, 121, 30, 255}},
      {32, 255, 30, 40, 50, 0, {116, 121, 126, 255}},
      {99, 255, 0, 0, 0, 0, {60, 200, 10, 128}},  // unknown modes copy
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " PR " << c.PR);
    ASSERT_EQ(slotnew(1, 1, 1, 100, 150, 200, 50), 0);
    ASSERT_EQ(slotnew(2, 1, 1, 60, 200, 10, 128), 0);
    ASSERT_EQ(slotpaste(1, 0, 0, 2, 0, 0, 0, 0, 0, c.mode, c.v, c.PR, c.PG, c.PB, c.PA,
                        kScriptVersionBuiltin),
              0);
    EXPECT_EQ(raw(1, 0, 0), c.expect);
  }
}

TEST_F(SlotPasteTest, VersionAndParameterVariants) {
  // Older scripts add the scaled source whatever the offsets.
  const float older = 2.5f;
  ASSERT_EQ(slotnew(1, 1, 1, 100, 150, 200, 50), 0);
  ASSERT_EQ(slotnew(2, 1, 1, 60, 200, 10, 128), 0);
  slotpaste(1, 0, 0, 2, 0, 0, 0, 0, 0, 3, 128, 30, 40, 50, 20, older);
  EXPECT_EQ(raw(1, 0, 0), (Px{130, 250, 205, 114}));

  // The copy through the source's alpha mode and keys, and the output gamma table.
  scriptstatereset();
  ASSERT_EQ(slotnew(1, 2, 1, 1, 1, 1, 1), 0);
  ASSERT_EQ(slotnew(2, 2, 1, 60, 200, 10, 128), 0);
  put(2, 1, 0, {5, 5, 5, 128});
  slotsetalphamode(2, 0);
  slotaddkey(2, 5, 5, 5, 0);
  slotpaste(1, 0, 0, 2, 0, 0, 1, 0, 0, 16, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 0, 0), (Px{60, 200, 10, 255}));
  EXPECT_EQ(raw(1, 1, 0), (Px{5, 5, 5, 0}));

  g_gamma.OutGamma = 2.0f;
  slotpaste(1, 0, 0, 2, 0, 0, 0, 0, 0, 18, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 0, 0), (Px{124, 226, 50, 255}));  // alpha stays
}

TEST_F(SlotPasteTest, FullMixEqualsCopyForOpaquePixels) {
  // Mode 5 with an opaque source copies exactly; with a transparent one it leaves the
  // destination; a mix of 0 leaves the destination in every mixing mode.
  ASSERT_EQ(slotnew(1, 2, 1, 90, 91, 92, 93), 0);
  ASSERT_EQ(slotnew(2, 2, 1, 7, 8, 9, 255), 0);
  put(2, 1, 0, {7, 8, 9, 0});
  slotpaste(1, 0, 0, 2, 0, 0, 1, 0, 0, 5, 256, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 0, 0), (Px{7, 8, 9, 255}));
  EXPECT_EQ(raw(1, 1, 0), (Px{90, 91, 92, 93}));
  for (int mode : {6, 8, 9, 10, 11, 12}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(slotnew(1, 1, 1, 90, 91, 92, 93), 0);
    slotpaste(1, 0, 0, 2, 0, 0, 0, 0, 0, mode, 0, 0, 0, 0, 0, kScriptVersionBuiltin);
    EXPECT_EQ(raw(1, 0, 0), (Px{90, 91, 92, 93}));
  }
  // A black destination divided by a black source gives the quotient 255 (alpha: 0 / 255).
  ASSERT_EQ(slotnew(1, 1, 1, 0, 0, 0, 0), 0);
  ASSERT_EQ(slotnew(2, 1, 1, 0, 0, 0, 255), 0);
  slotpaste(1, 0, 0, 2, 0, 0, 0, 0, 0, 12, 256, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 0, 0), (Px{255, 255, 255, 0}));
}

struct TurnCase {
  int rot;
  int w, h;
  std::vector<int> r;
};

TEST_F(SlotPasteTest, QuarterTurnsFollowTheWalk) {
  numbered(2, 3, 2);  // 0 1 2 / 10 11 12
  const TurnCase cases[] = {
      {0, 3, 2, {0, 1, 2, 10, 11, 12}},
      {90, 2, 3, {10, 0, 11, 1, 12, 2}},
      {180, 3, 2, {12, 11, 10, 2, 1, 0}},
      {270, 2, 3, {2, 12, 1, 11, 0, 10}},
      {-90, 2, 3, {2, 12, 1, 11, 0, 10}},
      {450, 2, 3, {10, 0, 11, 1, 12, 2}},
      {100, 2, 3, {10, 0, 11, 1, 12, 2}},  // snapped to the nearest quarter turn
      {30, 3, 2, {0, 1, 2, 10, 11, 12}},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.rot);
    ASSERT_EQ(slotnew(1, 3, 3, 0, 0, 0, 0), 0);
    ASSERT_EQ(slotpaste(1, 0, 0, 2, 0, 0, 2, 1, c.rot, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), 0);
    std::vector<int> got;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) got.push_back(raw(1, x, y)[0]);
    EXPECT_EQ(got, c.r);
  }
}

TEST_F(SlotPasteTest, ClippingAtEveryEdge) {
  numbered(2, 3, 2);
  // dx = -1, rot 0: the first source column is skipped.
  ASSERT_EQ(slotnew(1, 3, 2, 99, 0, 0, 0), 0);
  slotpaste(1, -1, 0, 2, 0, 0, 2, 1, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(1), (std::vector<int>{1, 2, 99, 11, 12, 99}));
  // dx = -1, rot 90: the bottom source row is skipped.
  ASSERT_EQ(slotnew(1, 2, 3, 99, 0, 0, 0), 0);
  slotpaste(1, -1, 0, 2, 0, 0, 2, 1, 90, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(1), (std::vector<int>{0, 99, 1, 99, 2, 99}));
  // dy = -1, rot 180: the bottom source row lands above the destination.
  ASSERT_EQ(slotnew(1, 3, 2, 99, 0, 0, 0), 0);
  slotpaste(1, 0, -1, 2, 0, 0, 2, 1, 180, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(1), (std::vector<int>{2, 1, 0, 99, 99, 99}));
  // A rectangle past the source's right edge is cut; one starting left of it starts at column 0
  // while the block stays at dx.
  ASSERT_EQ(slotnew(1, 4, 1, 99, 0, 0, 0), 0);
  slotpaste(1, 1, 0, 2, -2, 0, 10, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(1), (std::vector<int>{99, 0, 1, 2}));
  // A block past the destination's right and bottom edges is cut there.
  ASSERT_EQ(slotnew(1, 2, 2, 99, 0, 0, 0), 0);
  slotpaste(1, 1, 1, 2, 0, 0, 2, 1, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(1), (std::vector<int>{99, 99, 99, 0}));
  // Blocks entirely outside paint nothing and succeed.
  EXPECT_EQ(slotpaste(1, 5, 0, 2, 0, 0, 2, 1, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), 0);
  EXPECT_EQ(slotpaste(1, -7, 0, 2, 0, 0, 2, 1, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), 0);
  EXPECT_EQ(slotpaste(1, 0, 0, 2, 5, 5, 1, 1, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), 0);
  EXPECT_EQ(rplane(1), (std::vector<int>{99, 99, 99, 0}));
}

TEST_F(SlotPasteTest, SelfPasteReadsWhatItWrote) {
  ASSERT_EQ(slotnew(3, 4, 1, 0, 0, 0, 0), 0);
  for (int x = 0; x < 4; ++x) put(3, x, 0, {x + 1, 0, 0, 0});
  slotpaste(3, 1, 0, 3, 0, 0, 2, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(rplane(3), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(SlotPasteTest, EmptyDestinationIsCreatedAndErrorsAreReported) {
  numbered(2, 3, 2);
  slotsetalphamode(5, -1);
  slotsetbg(5, 1, 2, 3, 4);
  ASSERT_EQ(slotpaste(5, 1, 0, 2, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), 0);
  EXPECT_EQ(slotinuse(5), -1);
  EXPECT_EQ(slotgetwidth(5), 3);
  EXPECT_EQ(slotgetheight(5), 2);
  EXPECT_EQ(slotgetalphamode(5), -1);
  EXPECT_EQ(g_slots.SlotBgA[5], 4);
  EXPECT_EQ(raw(5, 1, 0)[0], 0);

  EXPECT_EQ(slotpaste(256, 0, 0, 2, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), -4);
  EXPECT_EQ(slotpaste(1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), -4);
  EXPECT_EQ(slotpaste(1, 0, 0, 9, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, kScriptVersionBuiltin), -5);
  EXPECT_EQ(slotinuse(1), 0);
}

TEST_F(SlotPasteTest, QuarterTurnSnapping) {
  EXPECT_EQ(pastequarterturn(0), 0);
  EXPECT_EQ(pastequarterturn(-90), 270);
  EXPECT_EQ(pastequarterturn(-450), 270);
  EXPECT_EQ(pastequarterturn(44), 0);
  EXPECT_EQ(pastequarterturn(45), 90);
  EXPECT_EQ(pastequarterturn(359), 0);
  EXPECT_EQ(pastequarterturn(INT32_MIN), pastequarterturn(INT32_MIN % 360 + 360));
}

TEST_F(SlotPasteTest, OrderedDitherMatrices) {
  // A flat 8 x 8 grey of 128: exactly half the size-8 matrix passes, rank 1 white, rank 64 not.
  ASSERT_EQ(slotnew(2, 8, 8, 128, 128, 128, 77), 0);
  auto whites = [&](int v, int PR, int PG) {
    slotfreeplanes(1);
    slotpaste(1, 0, 0, 2, 0, 0, 7, 7, 0, 19, v, PR, PG, 0, 0, kScriptVersionBuiltin);
    int n = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) n += raw(1, x, y)[0] == 255;
    return n;
  };
  EXPECT_EQ(whites(8, 0, 0), 32);
  EXPECT_EQ(raw(1, 1, 1), (Px{255, 255, 255, raw(1, 1, 1)[3]}));  // rank 1
  EXPECT_EQ(raw(1, 2, 5)[0], 0);                                   // rank 64
  EXPECT_EQ(whites(7, 0, 0), 32);                                  // 7 uses the size-8 matrix
  EXPECT_EQ(raw(1, 1, 1)[0], 255);
  // Negative sizes invert the ranks and shift the phase by half the matrix.
  EXPECT_EQ(whites(-8, 0, 0), 32);
  EXPECT_EQ(raw(1, 6, 5)[0], 255);  // rank 64 at column (4 + 6) mod 8 = 2
  EXPECT_EQ(raw(1, 2, 5)[0], 0);    // rank 6
  // The most negative size is an inverted size-8 matrix like any other unknown size; its phase
  // shift of 2^30 is a whole number of matrix widths.
  EXPECT_EQ(whites(INT32_MIN, 0, 0), 32);
  EXPECT_EQ(raw(1, 2, 5)[0], 255);  // rank 60, inverted: white
  // The offsets shift the matrix: PR 1 brings rank 1 to column 0.
  whites(8, 1, 1);
  EXPECT_EQ(raw(1, 0, 0)[0], 255);
  // Black never passes, white always does.
  ASSERT_EQ(slotnew(2, 8, 8, 0, 0, 0, 255), 0);
  EXPECT_EQ(whites(6, 0, 0), 0);
  ASSERT_EQ(slotnew(2, 8, 8, 255, 255, 255, 255), 0);
  EXPECT_EQ(whites(14, 0, 0), 64);

  // The channel form for alpha leaves the colour and thresholds alpha.
  ASSERT_EQ(slotnew(2, 2, 1, 0, 0, 0, 255), 0);
  ASSERT_EQ(slotnew(1, 2, 1, 9, 9, 9, 9), 0);
  slotpaste(1, 0, 0, 2, 0, 0, 1, 0, 0, 29, 8, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 0, 0), (Px{9, 9, 9, 255}));
}

TEST_F(SlotPasteTest, ErrorDiffusionQuantises) {
  ASSERT_EQ(slotnew(2, 64, 2, 100, 100, 100, 100), 0);
  ASSERT_EQ(slotnew(1, 64, 2, 0, 0, 0, 33), 0);
  slotpaste(1, 0, 0, 2, 0, 0, 63, 1, 0, 17, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  int sum = 0;
  for (int x = 0; x < 64; ++x) {
    const Px p = raw(1, x, 0);
    EXPECT_TRUE(p[0] == 96 || p[0] == 104) << x << " " << p[0];
    EXPECT_EQ(p[3], 33);
    sum += p[0];
  }
  EXPECT_NEAR(sum / 64.0, 100.0, 1.0);
  // No quantisation in use: the paste leaves the destination.
  g_dither.QuantLevels[0] = 0.0f;
  ASSERT_EQ(slotnew(1, 64, 2, 0, 0, 0, 33), 0);
  slotpaste(1, 0, 0, 2, 0, 0, 63, 1, 0, 17, 255, 0, 0, 0, 0, kScriptVersionBuiltin);
  EXPECT_EQ(raw(1, 5, 0), (Px{0, 0, 0, 33}));
}

}  // namespace
