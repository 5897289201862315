// Palette builder: adding, finding, the grey test and the black/white ordering.
#include "formats/palette.h"

#include <gtest/gtest.h>

namespace {

TEST(PaletteTest, AddFindAndFull) {
  palclear();
  // Indices are handed out in order of adding, and adding a colour already present returns its old
  // index without growing the count.
  EXPECT_EQ(paladd(10, 20, 30), 0);
  EXPECT_EQ(paladd(1, 2, 3), 1);
  EXPECT_EQ(paladd(10, 20, 30), 0);
  EXPECT_EQ(palcount(), 2);
  EXPECT_EQ(palfind(1, 2, 3), 1);
  EXPECT_EQ(palfind(5, 5, 5), -1);
  EXPECT_EQ(palchkgrey(), 0);
  // Entries 2 to 255 fill the table, so the 256th add succeeds and the next one returns -1.
  for (int i = 2; i < 256; i++) EXPECT_EQ(paladd(i, 0, 0), i);
  EXPECT_EQ(paladd(7, 7, 7), -1);
  EXPECT_EQ(palcount(), 256);
}

TEST(PaletteTest, ClearLeavesRampAndGreyFlagAnswersWithoutSearch) {
  palclear();
  // After palclear, the table rows still hold a grey ramp while the count is zero, so palfind
  // misses 77 until palsetgrey sets the count to 256.
  EXPECT_EQ(g_palette.PaletteTable[77][1], 77);
  EXPECT_EQ(palchkgrey(), -1);  // empty table
  EXPECT_EQ(palfind(77, 77, 77), -1);
  palsetgrey();
  EXPECT_EQ(palcount(), 256);
  EXPECT_EQ(palfind(77, 77, 77), 77);
  EXPECT_EQ(palfind(77, 78, 77), -1);
  EXPECT_EQ(palchkgrey(), -1);
}

TEST(PaletteTest, SortBlackFirstWhiteLast) {
  palclear();
  paladd(255, 255, 255);
  paladd(9, 9, 9);
  paladd(0, 0, 0);
  paladd(50, 60, 70);
  // Black moves to 0 and white to the last used index 3. The two others keep their order: 9 first,
  // then (50, 60, 70).
  EXPECT_EQ(palsortbw(), -1);
  EXPECT_EQ(palfind(0, 0, 0), 0);
  EXPECT_EQ(palfind(255, 255, 255), 3);
  EXPECT_EQ(palfind(50, 60, 70), 2);
  EXPECT_EQ(palfind(9, 9, 9), 1);
  // Two colours white then black: black 0, white 1.
  palclear();
  paladd(255, 255, 255);
  paladd(0, 0, 0);
  palsortbw();
  EXPECT_EQ(palfind(0, 0, 0), 0);
  EXPECT_EQ(palfind(255, 255, 255), 1);
}

}  // namespace
