// Pictures that only a plug-in reads, loaded into slots: directly, through the store's loader,
// and out of archives.
#include "image/slot_spi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/spi/spi_host.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/tar_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Joins the build output folder with a file name, giving the path that load() hands to spiload.
std::string built(const std::string& name) { return std::string(LUMI_BIN_DIR) + "/" + name; }

// Writes v as four bytes, least significant first: byte i is v shifted right by 8 * i and cut to a
// char, so 40 gives 40, 0, 0, 0.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A stored picture for the test plug-in: its result code, info block and bits block.
std::string sdib(uint32_t result, const std::string& info, const std::string& bits) {
  // Layout: the tag "SDIB", the result code, the info length and info, then the bits length and
  // bits, each count as le32.
  return "SDIB" + le32(result) + le32(static_cast<uint32_t>(info.size())) + info +
         le32(static_cast<uint32_t>(bits.size())) + bits;
}

// A 1x1 32-bit info block of header size hs (masks left zero).
std::string info32(uint32_t hs) {
  // The header size, a width of 1, a height of 1, then one plane and 32 bits per pixel as 16-bit
  // fields; resize pads with zeros up to hs, so the mask fields stay zero.
  std::string h = le32(hs) + le32(1) + le32(1) + std::string("\x01\x00\x20\x00", 4);
  h.resize(hs, '\0');
  return h;
}

// Reads the stored planes at index x + y * width and formats them as "R,G,B,A", so the value is
// the raw bytes and is not read through the alpha mode.
std::string px(int n, int x, int y) {
  const size_t at = static_cast<size_t>(x + y * g_slots.SlotWidth[n]);
  return std::to_string(g_slots.SlotPlaneR[n][at]) + "," +
         std::to_string(g_slots.SlotPlaneG[n][at]) + "," +
         std::to_string(g_slots.SlotPlaneB[n][at]) + "," +
         std::to_string(g_slots.SlotPlaneA[n][at]);
}

// A binary pixmap with a comment line, 2 x 2 at maximum 255, then twelve colour bytes in row order
// that match the expectations in PortablePixmapsLoadIntoSlots.
const std::string kPpm = std::string("P6\n# two by two\n2 2\n255\n") +
                         std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x0A\x14\x1E", 12);
// A binary grey map, 3 x 1, whose single grey byte per pixel fills R, G and B alike.
const std::string kPgm = std::string("P5 3 1 255\n") + std::string("\x00\x64\xC8", 3);

class SlotSpiTest : public testing::Test {
 protected:
  // Each test starts with no plug-in loaded and no pending key; the -3 check in
  // PortablePixmapsLoadIntoSlots depends on the first.
  void SetUp() override {
    spifreeall();
    slottablereset();
    keyreset();
    folder = dir.path() + "/";
  }
  void TearDown() override {
    spifreeall();
    slottablereset();
  }
  // conflush runs before the capture ends, so buffered console output is caught and discarded
  // rather than printed.
  void load(const char* plugin) {
    CaptureStdout();
    const int r = spiload(built(plugin).c_str());
    conflush();
    GetCapturedStdout();
    ASSERT_EQ(r, 0) << plugin;
  }
  // Loads through the plug-ins alone; printed keeps the console output for the test to search.
  int picture(int n, const std::string& name) {
    CaptureStdout();
    const int r = spiloadpicture(n, name.c_str(), folder.c_str(), LoadRules{});
    conflush();
    printed = GetCapturedStdout();
    return r;
  }
  int store(int n, const std::string& spec) {
    CaptureStdout();
    const int r = slotload(n, spec.c_str(), 1, folder.c_str(), LoadRules{});
    conflush();
    printed = GetCapturedStdout();
    return r;
  }
  // folder ends in a slash and is passed as the base folder; the missing-member message expects it
  // as a prefix.
  ScratchDir dir;
  std::string folder;
  std::string printed;
};

TEST_F(SlotSpiTest, PortablePixmapsLoadIntoSlots) {
  // With no plug-in loaded yet, nothing can read the pixmap.
  EXPECT_EQ(picture(1, dir.write("p.ppm", kPpm)), -3);  // no plug-in loaded
  load("plugin_ppm.so");
  const std::string ppm = dir.write("p.ppm", kPpm);
  ASSERT_EQ(picture(1, ppm), 0) << printed;
  EXPECT_EQ(g_slots.SlotInUse[1], 255);
  EXPECT_EQ(g_slots.SlotWidth[1], 2);
  EXPECT_EQ(g_slots.SlotHeight[1], 2);
  EXPECT_EQ(px(1, 0, 0), "255,0,0,255");
  EXPECT_EQ(px(1, 1, 0), "0,255,0,255");
  EXPECT_EQ(px(1, 0, 1), "0,0,255,255");
  EXPECT_EQ(px(1, 1, 1), "10,20,30,255");
  EXPECT_STREQ(g_slots.SlotFileName[1], ppm.c_str());
  EXPECT_EQ(g_slots.SlotBgR[1], 255);
  EXPECT_EQ(g_slots.SlotBgA[1], 0);
  EXPECT_EQ(g_spi.Step, kSpiStepDone);
  // A grey map through the store's own loader, which asks the plug-ins first.
  ASSERT_EQ(store(2, dir.write("g.pgm", kPgm)), 0) << printed;
  EXPECT_EQ(g_slots.SlotWidth[2], 3);
  EXPECT_EQ(px(2, 0, 0), "0,0,0,255");
  EXPECT_EQ(px(2, 1, 0), "100,100,100,255");
  EXPECT_EQ(px(2, 2, 0), "200,200,200,255");
}

TEST_F(SlotSpiTest, PicturesInsideArchives) {
  load("plugin_ppm.so");
  load("plugin_tar.so");
  BmpFixture f;
  f.width = 2;
  f.height = 1;
  f.pixels = std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
  const std::string inner = tarof({{"pics/q.bmp", bmpfixturebytes(f)}});
  dir.write("outer.tar", tarof({{"inner.tar", inner}}));
  dir.write("a.tar", tarof({{"p.ppm", kPpm}}));
  const std::string spec = dir.file("a.tar") + ";p.ppm";
  ASSERT_EQ(store(3, spec), 0) << printed;
  EXPECT_EQ(px(3, 1, 1), "10,20,30,255");
  EXPECT_STREQ(g_slots.SlotFileName[3], spec.c_str());  // the name as given, fields and all
  // Extracting the member leaves a copy of its bytes in the folder.
  EXPECT_EQ(dir.read("p.ppm"), kPpm);
  // A BMP member goes to the store's own reader.
  const std::string nested = dir.file("outer.tar") + ";inner.tar;pics/q.bmp";
  ASSERT_EQ(store(4, nested), 0) << printed;
  EXPECT_EQ(g_slots.SlotWidth[4], 2);
  // Colour bytes are stored blue first, so each pixel's three bytes come out reversed; the two
  // zero bytes pad the 6-byte row to a multiple of four.
  EXPECT_EQ(px(4, 0, 0), "48,32,16,255");
  EXPECT_EQ(px(4, 1, 0), "96,80,64,255");
  // A member that is not there.
  EXPECT_EQ(picture(5, dir.file("a.tar") + ";gone.ppm"), -2);
  EXPECT_NE(printed.find("Cannot Extract " + folder + "gone.ppm from "), std::string::npos);
  EXPECT_EQ(g_slots.SlotInUse[5], 0);
}

TEST_F(SlotSpiTest, AlphaModeFollowsTheStoredLayout) {
  load("plugin_dib.so");
  struct Case {
    uint32_t hs;
    int8_t before;
    int8_t after;
    std::string pixel;
  };
  // 32 bits with a 40-byte header keep the fourth byte as alpha; a 56-byte header without an
  // alpha mask is opaque.
  const std::vector<Case> cases = {{40, 0, 1, "3,2,1,4"}, {40, -1, -1, "3,2,1,4"},
                                   {56, 0, 0, "3,2,1,4"}, {124, 0, 1, "3,2,1,4"}};
  // The slot's alpha mode is set before each load because the result depends on it: a -1 stays,
  // and a 0 becomes 1 except for the 56-byte header.
  for (const Case& c : cases) {
    g_slots.SlotAlphaMode[6] = c.before;
    const std::string file = dir.write("a.sdib", sdib(0, info32(c.hs), "\x01\x02\x03\x04"));
    ASSERT_EQ(picture(6, file), 0) << c.hs << printed;
    EXPECT_EQ(g_slots.SlotAlphaMode[6], c.after) << c.hs;
    EXPECT_EQ(px(6, 0, 0), c.pixel) << c.hs;
  }
}

TEST_F(SlotSpiTest, FailuresLeaveTheSlotAndFreeTheBlocks) {
  load("plugin_dib.so");
  // This picture sets the slot to 7,8,9,6 (bits in blue, green, red, alpha order), which every
  // failing case below must leave unchanged.
  ASSERT_EQ(picture(7, dir.write("ok.sdib", sdib(0, info32(40), "\x09\x08\x07\x06"))), 0);
  struct Case {
    const char* what;
    std::string file;
    int rc;
    std::string message;
    int32_t step;
  };
  // A header size of 20 appears in the message as hex 0014.
  std::string badheader = info32(40);
  badheader[0] = 20;
  std::string badbits = info32(40);
  // Offset 14 is the low byte of the bit count; a count of 3 gives 15 and prints nothing.
  badbits[14] = 3;
  const std::vector<Case> cases = {
      {"plug-in error", sdib(3, info32(40), "abcd"), -1, "Error Code 3 in GetPicture (DLL).\n",
       kSpiStepGetPicture},
      {"header size", sdib(0, badheader, "abcd"), 6, "Cannot treat 0014-type BMP info.\n",
       kSpiStepConvert},
      {"bit count", sdib(0, badbits, "abcd"), 15, "", kSpiStepConvert},
      {"not a picture", "SDIX not taken", -1, "", kSpiStepDone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture(7, dir.write("bad.sdib", c.file)), c.rc) << c.what;
    // An empty expected message is found in any output, so those cases check only the code, step
    // and pixel.
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ": " << printed;
    EXPECT_EQ(g_spi.Step, c.step) << c.what;
    EXPECT_EQ(px(7, 0, 0), "7,8,9,6") << c.what;  // untouched
  }
  // ESC during the rows: 27, the rows so far kept, the step left at 1.
  keyput(27);
  EXPECT_EQ(picture(7, dir.write("esc.sdib", sdib(0, info32(40), "\x01\x02\x03\x04"))), 27);
  EXPECT_EQ(g_spi.Step, kSpiStepFile);
  // The load consumed the queued ESC.
  EXPECT_EQ(keytake(), 0);
}

}  // namespace
