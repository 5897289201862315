// Slot table: backgrounds outside the image, alpha modes, colour keys, clamped and wrapped
// reads, writers and the gamma table.
#include "image/slot_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using Px = std::array<uint8_t, 4>;

class SlotTableTest : public ::testing::Test {
 protected:
  void SetUp() override { slottablereset(); }
  void TearDown() override { slottablereset(); }

  // Slot n as a w x h image whose pixel (x, y) is (x, y, x + y, 100 + x).
  static void makeramp(int n, int w, int h) {
    ASSERT_EQ(slotmakeplanes(n, w, h, false), 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        size_t o = x + static_cast<size_t>(y) * w;
        g_slots.SlotPlaneR[n][o] = static_cast<uint8_t>(x);
        g_slots.SlotPlaneG[n][o] = static_cast<uint8_t>(y);
        g_slots.SlotPlaneB[n][o] = static_cast<uint8_t>(x + y);
        g_slots.SlotPlaneA[n][o] = static_cast<uint8_t>(100 + x);
      }
    slotsetbg(n, 1, 2, 3, 4);
    slotsetalphamode(n, 1);
  }
  static Px read(int n, int x, int y) {
    Px p{};
    slotreadpixel(p.data(), n, x, y);
    return p;
  }
};

TEST_F(SlotTableTest, ProgramStartBackgrounds) {
  EXPECT_EQ(read(0, 0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(read(7, 5, 5), (Px{255, 255, 255, 0}));
  EXPECT_EQ(g_slots.SlotOpacity[9], 255);
  EXPECT_EQ(g_slots.SlotKeyTol[9][15], 8);
  EXPECT_EQ(slotinuse(3), 0);
}

TEST_F(SlotTableTest, OutsideReadsGiveBackgroundEvenWhenAKeyMatches) {
  makeramp(1, 4, 3);
  slotaddkey(1, 1, 2, 3, 0);  // the background colour itself
  EXPECT_EQ(read(1, -1, 0), (Px{1, 2, 3, 4}));
  EXPECT_EQ(read(1, 4, 0), (Px{1, 2, 3, 4}));
  EXPECT_EQ(read(1, 0, 3), (Px{1, 2, 3, 4}));
  EXPECT_EQ(read(1, 2, 1), (Px{2, 1, 3, 102}));
}

TEST_F(SlotTableTest, AlphaModesAndOverride) {
  makeramp(1, 4, 1);
  g_slots.SlotPlaneA[1][0] = 0;
  g_slots.SlotPlaneA[1][1] = 255;
  struct Case {
    int mode;
    uint8_t override;
    uint8_t a0, a1;
  } cases[] = {
      {1, 0, 0, 255},
      {0, 0, 255, 255},
      {-1, 0, 255, 0},
      {0, 1, 0, 255},  // the override makes a mode-0 slot's plane count
  };
  for (const Case& c : cases) {
    slotsetalphamode(1, c.mode);
    g_slotread.AlphaModeOverride = c.override;
    EXPECT_EQ(read(1, 0, 0)[3], c.a0) << c.mode;
    EXPECT_EQ(read(1, 1, 0)[3], c.a1) << c.mode;
    EXPECT_EQ(slotreada(1, 0, 0), c.a0);
  }
}

TEST_F(SlotTableTest, KeyWithModeZeroStillMakesTransparent) {
  makeramp(1, 4, 1);
  slotsetalphamode(1, 0);
  slotaddkey(1, 2, 0, 2, 0);
  EXPECT_EQ(read(1, 2, 0)[3], 0);
  EXPECT_EQ(read(1, 1, 0)[3], 255);
  // Single-plane reads ignore the keys.
  EXPECT_EQ(slotreada(1, 2, 0), 255);
}

TEST_F(SlotTableTest, KeyToleranceBoundIsInclusive) {
  ASSERT_EQ(slotmakeplanes(2, 3, 1, false), 0);
  slotsetalphamode(2, 1);
  const uint8_t rgb[3][3] = {{108, 108, 108}, {109, 100, 100}, {100, 100, 100}};
  for (int x = 0; x < 3; x++) {
    uint8_t in[4] = {rgb[x][0], rgb[x][1], rgb[x][2], 255};
    slotwritepixel(2, x, 0, in);
  }
  slotaddkey(2, 100, 100, 100, 8);
  EXPECT_EQ(read(2, 0, 0)[3], 0);    // 8 away on every channel
  EXPECT_EQ(read(2, 1, 0)[3], 255);  // 9 away on one channel
  slotclearkeys(2);
  slotaddkey(2, 100, 100, 100, 0);
  EXPECT_EQ(read(2, 0, 0)[3], 255);
  EXPECT_EQ(read(2, 2, 0)[3], 0);
}

TEST_F(SlotTableTest, KeyTableDuplicatesAndLimit) {
  EXPECT_EQ(slotaddkey(4, 1, 2, 3, 8), 0);
  EXPECT_EQ(slotaddkey(4, 1, 2, 3, 8), 0);
  EXPECT_EQ(g_slots.SlotKeyCount[4], 1);
  for (int k = 1; k < 15; k++) EXPECT_EQ(slotaddkey(4, k, k, k, 9), 0);
  EXPECT_EQ(g_slots.SlotKeyCount[4], 15);
  EXPECT_EQ(slotaddkey(4, 200, 200, 200, 8), -1);
  EXPECT_EQ(g_slots.SlotKeyCount[4], 15);
  EXPECT_EQ(g_slots.SlotKeyUsed[4][15], 0);
  EXPECT_EQ(g_slots.SlotKeyUsed[4][14], 255);
  slotresetalphaall();
  EXPECT_EQ(g_slots.SlotKeyCount[4], 0);
  EXPECT_EQ(g_slots.SlotKeyTol[4][3], 8);
}

TEST_F(SlotTableTest, ClampedRead) {
  makeramp(1, 4, 3);
  Px p{};
  slotreadpixelclamp(p.data(), 1, 4, 1);  // x = width: edge pixel, background alpha
  EXPECT_EQ(p, (Px{3, 1, 4, 4}));
  slotreadpixelclamp(p.data(), 1, 2, 2);
  EXPECT_EQ(p, (Px{2, 2, 4, 102}));
  slotreadpixelclamp(p.data(), 9, 0, 0);  // empty slot
  EXPECT_EQ(p, (Px{255, 255, 255, 0}));
}

TEST_F(SlotTableTest, WrappedRead) {
  makeramp(1, 4, 3);
  Px p{};
  slotreadpixelwrap(p.data(), 1, -1, 0, 1, 0);
  EXPECT_EQ(p, (Px{3, 0, 3, 103}));
  slotreadpixelwrap(p.data(), 1, -5, 0, 1, 0);  // -width - 1
  EXPECT_EQ(p, (Px{3, 0, 3, 103}));
  slotreadpixelwrap(p.data(), 1, 9, 7, 1, 1);
  EXPECT_EQ(p, (Px{1, 1, 2, 101}));
  slotreadpixelwrap(p.data(), 1, 1, -1, 1, 0);  // y not wrapped: clamped, background alpha
  EXPECT_EQ(p, (Px{1, 0, 1, 4}));
}

TEST_F(SlotTableTest, OffsetReadReachesTrailingBytesOnly) {
  makeramp(1, 2, 2);
  Px p{9, 9, 9, 9};
  slotreadoffset(p.data(), 1, 3);
  EXPECT_EQ(p, (Px{1, 1, 2, 101}));
  p = {9, 9, 9, 9};
  slotreadoffset(p.data(), 5, 0);  // empty slot: output untouched
  EXPECT_EQ(p, (Px{9, 9, 9, 9}));
  slotreadoffset(p.data(), 1, 4 + 16);  // beyond the plane: untouched
  EXPECT_EQ(p, (Px{9, 9, 9, 9}));
}

TEST_F(SlotTableTest, WritersClipAndInvalidateStatistics) {
  makeramp(1, 2, 2);
  g_slots.SlotStatValidR[1] = g_slots.SlotStatValidG[1] = 255;
  g_slots.SlotStatValidB[1] = g_slots.SlotStatValidA[1] = 255;
  uint8_t in[4] = {9, 9, 9, 9};
  slotwritepixel(1, 2, 0, in);  // outside
  EXPECT_EQ(g_slots.SlotStatValidR[1], 0);
  EXPECT_EQ(g_slots.SlotStatValidA[1], 0);
  EXPECT_EQ(slotreadr(1, 1, 0), 1);
  g_slots.SlotStatValidG[1] = 255;
  slotwriter(1, 1, 1, 300);
  EXPECT_EQ(slotreadr(1, 1, 1), 300 & 255);
  EXPECT_EQ(g_slots.SlotStatValidG[1], 255);
  slotwriteg(1, 0, 0, 77);
  EXPECT_EQ(slotreadg(1, 0, 0), 77);
  EXPECT_EQ(g_slots.SlotStatValidG[1], 0);
  EXPECT_EQ(slotreadb(1, -1, 0), 3);
}

TEST_F(SlotTableTest, MakePlanesRefusesSizesBeyondTheLimits) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(slotmakeplanes(3, -1, 5, false), -3);
  EXPECT_EQ(slotmakeplanes(3, 70000, 1, false), -3);
  EXPECT_EQ(slotmakeplanes(3, 40000, 40000, false), -3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Memory Allocation 3 FAILED.\n"), std::string::npos);
  EXPECT_EQ(slotinuse(3), 0);
  EXPECT_FALSE(g_slots.SlotPlaneR[3]);
  EXPECT_EQ(planebytes(2, 3), 22);
  EXPECT_EQ(planebytes(0, 0), 16);
}

TEST_F(SlotTableTest, GammaTable) {
  slotgammaset(1.0f);
  for (int i : {0, 1, 128, 255}) EXPECT_FLOAT_EQ(slotgammaget(i), static_cast<float>(i));
  slotgammaset(2.0f);
  EXPECT_NEAR(slotgammaget(128), 128.0 * 128.0 / 255.0, 1e-3);
  g_slotread.SlotGammaTable[5] = -7.0f;
  slotgammaset(2.0f);  // the cached gamma: not rebuilt
  EXPECT_EQ(slotgammaget(5), -7.0f);
}

// Only slot 0 stands for the input file: a mark on another slot, or a number out of range,
// must not make the watch load the input again, and a mark is taken once.
TEST_F(SlotTableTest, ZeroDirtyMarkIsTakenOnce) {
  for (int n : {1, 255, -1, 256}) slotmarkdirty(n);
  EXPECT_FALSE(slottakezerodirty());
  slotmarkdirty(0);
  EXPECT_TRUE(slottakezerodirty());
  EXPECT_FALSE(slottakezerodirty());
  slotmarkdirty(0);
  slottablereset();
  EXPECT_FALSE(slottakezerodirty());
}

// A streamed input is never held in slot 0: whatever an earlier run left there goes, slot 0 is as
// a fresh program streaming that input has it, and every reader of its size gets the input's
// until a picture is written into it.
TEST_F(SlotTableTest, AStreamedInputStartsSlotZeroAfresh) {
  makeramp(0, 37, 23);
  slotaddkey(0, 1, 2, 3, 0);
  slotsetloadattrs(0, "p1.png");
  slottakezerodirty();
  slotstreaminput("in.bmp", 9, 7);
  EXPECT_EQ(slotinuse(0), 0);
  EXPECT_EQ(g_slots.SlotWidth[0], 0);  // no planes, no plane layout
  EXPECT_EQ(slotgetwidth(0), 9);
  EXPECT_EQ(slotgetheight(0), 7);
  EXPECT_STREQ(g_slots.SlotFileName[0], "in.bmp");
  EXPECT_NE(g_slots.SlotFileNameSet[0], 0);  // named as a load of the input names it
  EXPECT_EQ(read(0, 0, 0), (Px{0, 0, 0, 0}));  // the start background, not the old picture's
  EXPECT_EQ(slotgetalphamode(0), 0);
  EXPECT_EQ(g_slots.SlotKeyCount[0], 0);
  EXPECT_TRUE(slottakezerodirty());  // slot 0 no longer holds what was loaded into it
  EXPECT_EQ(slotgetwidth(1), 0);     // only slot 0 stands for the input
  // A picture written into slot 0 has its own size; freed again, slot 0 is the input's.
  makeramp(0, 4, 3);
  EXPECT_EQ(slotgetwidth(0), 4);
  EXPECT_EQ(slotgetheight(0), 3);
  slotfreeinput();
  EXPECT_EQ(slotgetwidth(0), 9);
  slotstreamnone();
  EXPECT_EQ(slotgetwidth(0), 0);
  EXPECT_EQ(slotgetheight(0), 0);
  slotstreaminput("in.bmp", 9, 7);
  slottablereset();
  EXPECT_EQ(slotgetwidth(0), 0);
  const std::string longname(kSlotFileNameSize + 40, 'a');
  slotstreaminput(longname.c_str(), 1, 1);
  EXPECT_EQ(std::string(g_slots.SlotFileName[0]), longname.substr(0, kSlotFileNameSize - 1));
}

TEST_F(SlotTableTest, StartBackgroundsClearLayerNames) {
  slotsetbg(0, 9, 9, 9, 9);
  slotsetbg(4, 9, 9, 9, 9);
  std::snprintf(g_slots.SlotLayerName[4], kSlotLayerNameSize, "layer");
  slotstartbackgrounds();
  EXPECT_EQ(read(0, -1, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(read(4, -1, 0), (Px{255, 255, 255, 0}));
  EXPECT_STREQ(g_slots.SlotLayerName[4], "");
}

}  // namespace
