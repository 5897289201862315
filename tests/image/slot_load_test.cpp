// Loading and saving slots through the other formats' modules: the dispatch by extension and
// by first byte, the assignment fields, and what a load gives the slot.
#include "app/reset_all.h"
#include "image/slot_load.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/img_probe.h"
#include "image/slot_create.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/e2e.h"

namespace {

class SlotLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    // Slot 1: 6 x 4, a few colours, one pixel half transparent.
    ASSERT_EQ(slotnew(1, 6, 4, 10, 200, 30, 255), 0);
    for (int x = 0; x < 6; x++) {
      uint8_t px[4] = {static_cast<uint8_t>(x * 40), 5, static_cast<uint8_t>(250 - x), 255};
      slotwritepixel(1, x, 2, px);
    }
  }
  void TearDown() override {
    slottablereset();
    channelsreset();
  }
  int load(int n, const std::string& spec, uint8_t flag = 1, LoadRules rules = {}) {
    testing::internal::CaptureStdout();
    int rc = slotload(n, spec.c_str(), flag, dir.path().c_str(), rules);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  int save(const std::string& path, int n, int8_t trans) {
    testing::internal::CaptureStdout();
    int rc = slotsave(path.c_str(), n, trans, SaveOptions{});
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  static int maxdiff(int a, int b) {
    int d = 0;
    for (size_t o = 0; o < 24; o++) {
      d = std::max(d, std::abs(g_slots.SlotPlaneR[a][o] - g_slots.SlotPlaneR[b][o]));
      d = std::max(d, std::abs(g_slots.SlotPlaneG[a][o] - g_slots.SlotPlaneG[b][o]));
      d = std::max(d, std::abs(g_slots.SlotPlaneB[a][o] - g_slots.SlotPlaneB[b][o]));
    }
    return d;
  }
  ScratchDir dir;
  std::string out;
};

TEST_F(SlotLoadTest, RoundTripsThroughEachFormat) {
  struct Case {
    const char* name;
    int tolerance;  // JPEG is lossy
    int wantmode;
  } cases[] = {{"p.png", 0, 0}, {"p.gif", 0, 0}, {"p.jpg", 40, 0}, {"p.jpeg", 40, 0}, {"p.bmp", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save(dir.file(c.name), 1, 0), 0);
    std::strcpy(g_slots.SlotLayerName[2], "old layer");
    slotsetalphamode(2, 1);
    ASSERT_EQ(load(2, dir.file(c.name)), 0) << out;
    EXPECT_EQ(slotgetwidth(2), 6);
    EXPECT_EQ(slotgetheight(2), 4);
    EXPECT_LE(maxdiff(1, 2), c.tolerance);
    EXPECT_EQ(g_slots.SlotLayerName[2][0], '\0');
    EXPECT_STREQ(g_slots.SlotFileName[2], dir.file(c.name).c_str());
    EXPECT_EQ(slotgetalphamode(2), c.wantmode);
    EXPECT_EQ(g_slots.SlotBgA[2], 0);
  }
}

TEST_F(SlotLoadTest, TransparencyGivesAlphaModeOne) {
  uint8_t px[4] = {1, 2, 3, 128};
  slotwritepixel(1, 0, 0, px);
  ASSERT_EQ(save(dir.file("t.png"), 1, -1), 0);
  ASSERT_EQ(load(3, dir.file("t.png")), 0);
  EXPECT_EQ(slotgetalphamode(3), 1);
  EXPECT_EQ(g_slots.SlotPlaneA[3][0], 128);
}

// An opaque picture keeps no alpha bytes: the plane reads 255 everywhere, through the readers
// and the statistics, until a command writes alpha, and then only that pixel changes.
TEST_F(SlotLoadTest, OpaquePicturesKeepNoAlphaStorageUntilAlphaIsWritten) {
  // Slot 6: more colours than a palette holds, so that the PNG is written as RGB.
  ASSERT_EQ(slotnew(6, 20, 20, 0, 0, 0, 255), 0);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      uint8_t px[4] = {static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 12),
                       static_cast<uint8_t>(x + y), 255};
      slotwritepixel(6, x, y, px);
    }
  struct Case {
    const char* name;
    int slot;
  } cases[] = {{"pal.png", 1}, {"rgb.png", 6}, {"o.jpg", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save(dir.file(c.name), c.slot, 0), 0);
    ASSERT_EQ(load(2, dir.file(c.name)), 0) << out;
    const int w = slotgetwidth(2), h = slotgetheight(2);
    ASSERT_TRUE(g_slots.SlotPlaneA[2].uniform());
    slotsetalphamode(2, 1);  // alpha read as stored
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) ASSERT_EQ(slotreada(2, x, y), 255) << x << "," << y;
    EXPECT_EQ(slotavra(2), 255.0f);
    EXPECT_EQ(slotmina(2), 255);
    EXPECT_TRUE(g_slots.SlotPlaneA[2].uniform()) << "reading made alpha storage";

    slotwritea(2, 3, 1, 7);
    EXPECT_FALSE(g_slots.SlotPlaneA[2].uniform());
    EXPECT_EQ(slotreada(2, 3, 1), 7);
    EXPECT_EQ(slotreada(2, 2, 1), 255);
    EXPECT_EQ(slotreada(2, w - 1, h - 1), 255);
    EXPECT_EQ(slotmina(2), 7);
    // The written alpha reaches a file.
    ASSERT_EQ(save(dir.file("back.png"), 2, TRANS_AUTO), 0);
    ASSERT_EQ(load(3, dir.file("back.png")), 0) << out;
    EXPECT_EQ(slotreada(3, 3, 1), 7);
    EXPECT_EQ(slotreada(3, 0, 0), 255);
  }
}

TEST_F(SlotLoadTest, AssignmentPathPrintsWhatItLoads) {
  ASSERT_EQ(save(dir.file("a.gif"), 1, 0), 0);
  ASSERT_EQ(save(dir.file("a.jpg"), 1, 0), 0);
  ASSERT_EQ(load(4, dir.file("a.gif") + ";L1"), 0);
  EXPECT_EQ(out.rfind("(archive) Assigned file: " + dir.file("a.gif") + ", Layer 1.\n", 0), 0u) << out;
  EXPECT_STREQ(g_slots.SlotFileName[4], (dir.file("a.gif") + ";L1").c_str());
  ASSERT_EQ(load(4, dir.file("a.jpg") + ";X"), 0);
  EXPECT_NE(out.find("Unrecognized assignment: X.\n"), std::string::npos);
  EXPECT_NE(out.find("Assigned file: " + dir.file("a.jpg") + ".\n"), std::string::npos);
  EXPECT_EQ(slotgetwidth(4), 6);
  // Image 5 of a one-image animation: the loader's failure is named.
  EXPECT_NE(load(4, dir.file("a.gif") + ";FR4"), 0);
  EXPECT_NE(out.find("loadgif Err("), std::string::npos);
  EXPECT_EQ(slotinuse(4) == 0 || slotgetwidth(4) > 0, true);
}

TEST_F(SlotLoadTest, UnknownKindsAndMissingFiles) {
  dir.write("t.txt", "plain text, no image");
  EXPECT_EQ(load(5, dir.file("t.txt")), 2);
  EXPECT_EQ(load(5, dir.file("none.png")), -1);
  EXPECT_NE(out.find("Cannot open RD file"), std::string::npos);
  // Behind a MacBinary header.
  ASSERT_EQ(save(dir.file("m.png"), 1, 0), 0);
  dir.write("mac.png", std::string(128, '\0') + dir.read("m.png"));
  EXPECT_EQ(load(5, dir.file("mac.png")), 0);
  EXPECT_EQ(maxdiff(1, 5), 0);
  ASSERT_EQ(save(dir.file("m.bmp"), 1, 0), 0);
  dir.write("mac.bmp", std::string(128, '\0') + dir.read("m.bmp"));
  EXPECT_EQ(load(5, dir.file("mac.bmp")), 0);
  EXPECT_EQ(maxdiff(1, 5), 0);
}

TEST_F(SlotLoadTest, MoviesSaveTheSlotAsAFrame) {
  EXPECT_EQ(save(dir.file("x.avi;L1"), 9, 0), -2);  // an empty slot first
  EXPECT_FALSE(dir.exists("x.avi"));
  EXPECT_EQ(save(dir.file("x.avi;L1"), 1, 0), 0);
  EXPECT_EQ(load(5, dir.file("x.avi;FR0")), 0);
  EXPECT_EQ(maxdiff(1, 5), 0);
}

// A frame number beyond the movie's last fails a load, unless the rules ask for the last frame
// (the input image of a counter that runs past the movie).
TEST_F(SlotLoadTest, AFrameBeyondTheLastLoadsTheLastOnlyWhenAsked) {
  ASSERT_EQ(save(dir.file("x.avi;L1"), 1, 0), 0);
  EXPECT_NE(load(5, dir.file("x.avi;FR3")), 0);
  EXPECT_EQ(g_slots.SlotWidth[5], 0);
  LoadRules last;
  last.MoviePastEnd = AviPastEnd::LastFrame;
  ASSERT_EQ(load(5, dir.file("x.avi;FR3"), 1, last), 0) << out;
  EXPECT_EQ(maxdiff(1, 5), 0);
}

// A header that declares more pixels than its file could ever fill is refused before the
// planes are made; large pictures whose files do hold them still load.
TEST_F(SlotLoadTest, SizesTheFileCannotHoldAreRefused) {
  auto le16 = [](int v) { return std::string{char(v & 255), char(v >> 8)}; };
  auto le32 = [&](int v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  // A 29-byte GIF with a 16384 x 16384 screen and one pixel of data.
  const std::string gif = "GIF89a" + le16(16384) + le16(16384) + std::string("\0\0\0", 3) +
                          "," + le16(0) + le16(0) + le16(1) + le16(1) +
                          std::string("\0\2\2\x4C\x01\0;", 7);
  ASSERT_EQ(gif.size(), 29u);
  dir.write("bomb.gif", gif);
  EXPECT_EQ(load(6, dir.file("bomb.gif")), 2) << out;
  EXPECT_NE(out.find("more than the file's 29 bytes can fill"), std::string::npos) << out;
  EXPECT_FALSE(slotinuse(6));
  // A 54-byte BMP header of 16384 x 16384 x 24 bits and no pixel data.
  const std::string bmp = "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(16384) +
                          le32(16384) + le16(1) + le16(24) + le32(0) + le32(0) + le32(0) +
                          le32(0) + le32(0) + le32(0);
  ASSERT_EQ(bmp.size(), 54u);
  dir.write("bomb.bmp", bmp);
  EXPECT_EQ(load(6, dir.file("bomb.bmp")), -2) << out;
  EXPECT_NE(out.find("more than the file's 0 data bytes can hold"), std::string::npos) << out;
  EXPECT_FALSE(slotinuse(6));
  // Large pictures whose files hold them load: a flat GIF compresses far, and a BMP of
  // 2100 x 2100 is past the size that loads whatever its file holds.
  struct Big {
    const char* name;
    int side;
  };
  for (const Big& big : {Big{"big.gif", 1200}, Big{"big.bmp", 2100}}) {
    SCOPED_TRACE(big.name);
    ASSERT_EQ(slotnew(7, big.side, big.side, 30, 60, 90, 255), 0);
    ASSERT_EQ(save(dir.file(big.name), 7, 0), 0);
    ASSERT_EQ(load(6, dir.file(big.name)), 0) << out;
    EXPECT_EQ(slotgetwidth(6), big.side);
    EXPECT_EQ(g_slots.SlotPlaneG[6][size_t(big.side) * big.side - 1], 60);
  }
  // A BMP cut short is read as far as it goes while at least half its rows are there.
  const std::string whole = dir.read("big.bmp");
  dir.write("cut.bmp", whole.substr(0, whole.size() * 2 / 3));
  load(6, dir.file("cut.bmp"));
  EXPECT_EQ(out.find("data bytes can hold"), std::string::npos) << out;
  EXPECT_TRUE(slotinuse(6));
  dir.write("cut.bmp", whole.substr(0, whole.size() / 3));
  EXPECT_EQ(load(6, dir.file("cut.bmp")), -2);
  EXPECT_NE(out.find("data bytes can hold"), std::string::npos) << out;
}

TEST_F(SlotLoadTest, LayeredImageSavesAndLoadsBack) {
  ASSERT_EQ(save(dir.file("x.psd"), 1, 0), 0);
  EXPECT_EQ(load(5, dir.file("x.psd")), 0);
  EXPECT_EQ(g_slots.SlotWidth[5], 6);
  EXPECT_EQ(g_slots.SlotHeight[5], 4);
  EXPECT_EQ(maxdiff(1, 5), 0);
  EXPECT_EQ(out.substr(0, 15), "Assigned file: ");
}

}  // namespace
