// Creating, filling, copying and negating slots.
#include "image/slot_create.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "image/slot_table.h"

namespace {

using Px = std::array<uint8_t, 4>;

// Each test starts and ends with the global slot table reset, so pixels, keys and attributes set
// by one test never reach the next.
class SlotCreateTest : public ::testing::Test {
 protected:
  void SetUp() override { slottablereset(); }
  void TearDown() override { slottablereset(); }
  // read goes through slotreadpixel, so it shows what a reader sees, such as the background past
  // the width.
  static Px read(int n, int x, int y) {
    Px p{};
    slotreadpixel(p.data(), n, x, y);
    return p;
  }
  // raw indexes the four planes directly at flat offset o, which can reach the trailing bytes kept
  // past the w*h pixels.
  static Px raw(int n, size_t o) {
    return {g_slots.SlotPlaneR[n][o], g_slots.SlotPlaneG[n][o], g_slots.SlotPlaneB[n][o],
            g_slots.SlotPlaneA[n][o]};
  }
};

TEST_F(SlotCreateTest, NewFillsEveryByteAndSetsCreationAttributes) {
  slotsetalphamode(3, -1);
  slotsetbg(3, 1, 1, 1, 200);
  slotaddkey(3, 1, 2, 3, 4);
  std::strcpy(g_slots.SlotLayerName[3], "layer");
  g_slots.SlotOpacity[3] = 7;
  // Colour values clamp to 0..255: 300 becomes 255 and -5 becomes 0. Creation also clears keys,
  // the layer name and background alpha, and sets the alpha mode to 1 and the opacity to 255.
  ASSERT_EQ(slotnew(3, 3, 2, 300, -5, 20, 40), 0);
  EXPECT_EQ(slotinuse(3), -1);
  EXPECT_EQ(raw(3, 0), (Px{255, 0, 20, 40}));
  EXPECT_EQ(raw(3, 6 + 15), (Px{255, 0, 20, 40}));  // the last trailing byte
  EXPECT_EQ(g_slots.SlotBgA[3], 0);
  EXPECT_EQ(g_slots.SlotBgR[3], 255);
  EXPECT_EQ(slotgetalphamode(3), 1);
  EXPECT_EQ(g_slots.SlotKeyCount[3], 0);
  EXPECT_EQ(g_slots.SlotLayerName[3][0], '\0');
  EXPECT_EQ(g_slots.SlotOpacity[3], 255);
}

TEST_F(SlotCreateTest, NewReusesPlanesOfTheSameSize) {
  ASSERT_EQ(slotnewwhite(2, 4, 4), 0);
  const uint8_t* before = g_slots.SlotPlaneR[2].get();
  ASSERT_EQ(slotnewblack(2, 4, 4), 0);
  // A new slot of the same 4 x 4 size keeps the same plane buffer and only refills it.
  EXPECT_EQ(g_slots.SlotPlaneR[2].get(), before);
  EXPECT_EQ(read(2, 1, 1), (Px{0, 0, 0, 0}));
  // Widening to 5 makes (4,3) a real white pixel, while x = 5 lies past the width and reads the
  // background.
  ASSERT_EQ(slotnewwhite(2, 5, 4), 0);
  EXPECT_EQ(slotgetwidth(2), 5);
  EXPECT_EQ(read(2, 4, 3), (Px{255, 255, 255, 255}));
  EXPECT_EQ(read(2, 5, 3), (Px{255, 255, 255, 0}));  // white transparent background
}

// A slot number outside the table returns -4 with a message naming the slot's role, and a size
// outside the limits returns -3 and leaves the slot unused.
TEST_F(SlotCreateTest, RangeAndSizeErrors) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(slotnew(256, 1, 1, 0, 0, 0, 0), -4);
  EXPECT_EQ(slotfill(-1, 0, 0, 0, 0), -4);
  EXPECT_EQ(slotfillg(300, 0), -4);
  EXPECT_EQ(slotcopy(256, 1, 0), -4);
  EXPECT_EQ(slotcopy(1, -1, 0), -4);
  EXPECT_EQ(slotnegate(999), -4);
  EXPECT_EQ(slotnew(4, -3, 2, 0, 0, 0, 0), -3);
  EXPECT_EQ(slotnew(4, 100000, 2, 0, 0, 0, 0), -3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "New Img. No. out of range (0<n<255). \n"
            "New Img. No. out of range (0<n<255). \n"
            "New Img. No. out of range (0<n<255). \n"
            "Dest. Img. No. out of range (0<n<255). \n"
            "Src. Img. No. out of range (0<n<255). \n"
            "Img. No. out of range (0<n<255). \n"
            "Image size -3 x 2 is beyond the limits.\nMemory Allocation 4 FAILED.\n"
            "Image size 100000 x 2 is beyond the limits.\nMemory Allocation 4 FAILED.\n");
  EXPECT_EQ(slotinuse(4), 0);
}

TEST_F(SlotCreateTest, FillsClampAndKeepAttributes) {
  ASSERT_EQ(slotnew(1, 2, 2, 1, 2, 3, 4), 0);
  slotsetbg(1, 9, 9, 9, 9);
  g_slots.SlotStatValidR[1] = g_slots.SlotStatValidG[1] = 255;
  // 300 clamps to 255, and only the red statistic is marked stale.
  EXPECT_EQ(slotfillr(1, 300), 0);
  EXPECT_EQ(g_slots.SlotStatValidR[1], 0);
  EXPECT_EQ(g_slots.SlotStatValidG[1], 255);
  EXPECT_EQ(slotfilla(1, -5), 0);
  EXPECT_EQ(raw(1, 3), (Px{255, 2, 3, 0}));
  EXPECT_EQ(slotfill(1, 7, 8, 9, 10), 0);
  // In a 2 x 2 slot, offset 19 is the last of the 4 + 15 bytes, so a fill covers the trailing
  // bytes too.
  EXPECT_EQ(raw(1, 19), (Px{7, 8, 9, 10}));
  EXPECT_EQ(g_slots.SlotBgR[1], 9);
  EXPECT_EQ(slotfill(8, 1, 1, 1, 1), 0);  // empty slot: nothing to fill
  EXPECT_EQ(slotinuse(8), 0);
}

// A copy carries pixels, keys, background, file name and frame delay from source to destination.
TEST_F(SlotCreateTest, CopyTakesImageAndAttributes) {
  ASSERT_EQ(slotnew(1, 3, 2, 10, 20, 30, 40), 0);
  g_slots.SlotPlaneR[1][4] = 99;
  slotaddkey(1, 99, 20, 30, 0);
  slotsetbg(1, 1, 2, 3, 4);
  std::strcpy(g_slots.SlotFileName[1], "a.bmp");
  g_slots.SlotFileNameSet[1] = 255;
  g_slots.SlotFrameDelay[1] = 40;
  slotsetalphamode(1, 1);
  slotsetalphamode(2, -1);
  ASSERT_EQ(slotcopy(2, 1, 0), 0);
  EXPECT_EQ(raw(2, 4), (Px{99, 20, 30, 40}));
  EXPECT_EQ(g_slots.SlotKeyCount[2], 1);
  EXPECT_EQ(g_slots.SlotBgA[2], 4);
  EXPECT_STREQ(g_slots.SlotFileName[2], "a.bmp");
  EXPECT_EQ(g_slots.SlotFrameDelay[2], 40);
  EXPECT_EQ(slotgetalphamode(2), -1);  // a non-zero mode of the destination stays
  // Slot 3 is fresh, so it takes the source's mode 1.
  ASSERT_EQ(slotcopy(3, 1, 0), 0);
  EXPECT_EQ(slotgetalphamode(3), 1);
  ASSERT_EQ(slotcopy(1, 1, 0), 0);
  EXPECT_EQ(raw(1, 4), (Px{99, 20, 30, 40}));
  // Copying from the empty slot 9 returns -5 and does not create slot 4.
  EXPECT_EQ(slotcopy(4, 9, 0), -5);
  EXPECT_EQ(slotinuse(4), 0);
}

TEST_F(SlotCreateTest, BakedCopyHoldsAlphaAsRead) {
  ASSERT_EQ(slotnew(1, 2, 1, 10, 20, 30, 40), 0);
  g_slots.SlotPlaneR[1][1] = 200;
  slotaddkey(1, 200, 20, 30, 0);
  slotsetalphamode(1, 0);
  // A baked copy stores alpha as it reads. In mode 0, pixels read opaque (255), except the pixel
  // matching key (200,20,30) with tolerance 0, which reads 0.
  ASSERT_EQ(slotcopy(2, 1, 1), 0);
  EXPECT_EQ(raw(2, 0), (Px{10, 20, 30, 255}));
  EXPECT_EQ(raw(2, 1), (Px{200, 20, 30, 0}));
  // In place: the key is baked into the slot's own alpha.
  slotsetalphamode(1, 1);
  ASSERT_EQ(slotcopy(1, 1, 1), 0);
  EXPECT_EQ(raw(1, 0)[3], 40);
  EXPECT_EQ(raw(1, 1)[3], 0);
}

TEST_F(SlotCreateTest, NegateInvertsColoursBackgroundAndKeys) {
  ASSERT_EQ(slotnew(1, 2, 1, 10, 20, 30, 40), 0);
  slotaddkey(1, 255, 255, 255, 3);
  slotsetbg(1, 0, 100, 255, 77);
  ASSERT_EQ(slotnegate(1), 0);
  // Negation stores 255 - v per colour, so 10,20,30 become 245,235,225, while alpha 40 stays.
  // Offset 17 is a trailing byte of this 2 x 1 slot.
  EXPECT_EQ(raw(1, 1), (Px{245, 235, 225, 40}));
  EXPECT_EQ(raw(1, 17), (Px{245, 235, 225, 40}));
  EXPECT_EQ(g_slots.SlotKeyR[1][0], 0);
  EXPECT_EQ(g_slots.SlotKeyR[1][5], 255);  // unused entries too
  EXPECT_EQ(g_slots.SlotKeyTol[1][0], 3);
  // The background's green 100 becomes 155, and its alpha stays. Key tolerances are not inverted.
  EXPECT_EQ(g_slots.SlotBgG[1], 155);
  EXPECT_EQ(g_slots.SlotBgA[1], 77);
  EXPECT_EQ(slotnegate(2), -5);
}

}  // namespace
