// Image header probe: every BMP header kind, MacBinary, short files and refusals.
#include "formats/img_probe.h"

#include <gtest/gtest.h>

#include "platform/file_channels.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

class ImgProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channelsreset();
    imginforeset();
  }
  void TearDown() override { channelsreset(); }
  // Runs the probe on the bytes; the console output lands in out.
  int probe(const std::string& bytes) {
    // Each call writes the bytes to the same in.bmp in the scratch directory, so every probe reads
    // only the latest case's bytes.
    std::string path = dir.write("in.bmp", bytes);
    testing::internal::CaptureStdout();
    int rc = imginfo(path.c_str());
    // Only the imginfo call is captured, so out holds just what the probe printed for this file.
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  ScratchDir dir;
  std::string out;
};

BmpFixture rgb24(int w, int h) {
  BmpFixture f;
  f.width = w;
  f.height = h;
  // Rows are 3 bytes per pixel, rounded up to a multiple of 4, using the absolute width in 64
  // bits. For example, w = 5 gives 15 + 3 = 18, and 18 & ~3 = 16.
  int64_t stride = (3 * static_cast<int64_t>(w < 0 ? -w : w) + 3) & ~3;
  // The buffer is one stride per row of the absolute height. For example, rgb24(4, -3) gets a
  // stride of 12 and 36 bytes.
  f.pixels.assign(static_cast<size_t>(stride * (h < 0 ? -h : h)), '\x10');
  return f;
}

TEST_F(ImgProbeTest, HeaderKindsFillTheGlobals) {
  struct Case {
    int kind, bits, width, height;
    int32_t wantstride, wantpad, wantpalette;
  } cases[] = {
      {40, 24, 5, 3, 16, 1, -1},
      {12, 24, 2, 2, 8, 2, -1},
      {56, 32, 3, 2, 12, 0, -1},
      {108, 32, 3, 2, 12, 0, -1},
      {124, 32, 3, 2, 12, 0, -1},
      {40, 16, 3, 1, 8, 2, -1},
      {40, 8, 10, 1, 12, 0, 256},
      {40, 1, 33, 1, 8, 0, 2},
      {40, 2, 3, 1, 4, 0, 4},
  };
  for (const Case& c : cases) {
    BmpFixture f;
    f.kind = c.kind;
    f.bits = c.bits;
    f.width = c.width;
    f.height = c.height;
    // Only palette cases get a colour table, one 0x00030201 entry per expected palette slot. A
    // wantpalette of -1 means no table.
    f.table.assign(static_cast<size_t>(c.wantpalette > 0 ? c.wantpalette : 0), 0x00030201);
    // For example, the 40/24 case has 5 pixels × 3 = 15 bytes, padded to a stride of 16 with 1 pad
    // byte, times 3 rows.
    f.pixels.assign(static_cast<size_t>(c.wantstride * c.height), '\0');
    EXPECT_EQ(probe(bmpfixturebytes(f)), 0) << c.kind << "/" << c.bits;
    EXPECT_EQ(g_imginfo.BmpHeaderKind, c.kind);
    EXPECT_EQ(g_imginfo.ImgWidth, c.width);
    EXPECT_EQ(g_imginfo.ImgHeight, c.height);
    EXPECT_EQ(g_imginfo.BmpBitCount, c.bits);
    EXPECT_EQ(g_imginfo.BmpRowStride, c.wantstride) << c.kind << "/" << c.bits;
    EXPECT_EQ(g_imginfo.BmpRowPad, c.wantpad) << c.kind << "/" << c.bits;
    EXPECT_EQ(g_imginfo.BmpPaletteMode, c.wantpalette);
    // Integer division: 1-bit gives 32 per word, 24-bit gives 1.
    EXPECT_EQ(g_imginfo.BmpPixelsPerWord, 32 / c.bits);
    EXPECT_EQ(g_imginfo.ImgLayerCount, 0);
    EXPECT_EQ(g_imginfo.ImgColorMode, 3);
  }
  // The last case: the colour table was read with the 40-byte header's opaque alpha.
  EXPECT_EQ(g_imginfo.BmpPalette[3][0], 3);
  EXPECT_EQ(g_imginfo.BmpPalette[3][2], 1);
  EXPECT_EQ(g_imginfo.BmpPalette[3][3], 255);
}

TEST_F(ImgProbeTest, MacBinaryTopDownAndPrintedSize) {
  // A negative height marks a top-down picture. The probe is expected to report its height as
  // positive 3.
  BmpFixture f = rgb24(4, -3);
  f.macbinary = true;
  ASSERT_EQ(probe(bmpfixturebytes(f)), 0);
  EXPECT_EQ(g_imginfo.ImgHeight, 3);
  // 54 is the 14-byte file header plus the 40-byte header, moved on by the 128-byte MacBinary
  // prefix.
  EXPECT_EQ(g_imginfo.BmpDataOffset, 54 + 128);
  EXPECT_EQ(out, "24-bit (4,3) ");
}

TEST_F(ImgProbeTest, FailuresGiveTheirCodes) {
  BmpFixture good = rgb24(2, 2);
  std::string bytes = bmpfixturebytes(good);
  BmpFixture kind7 = good;
  kind7.kind = 7;
  BmpFixture rle = good;
  rle.compression = 4;
  BmpFixture bits = good;
  bits.bits = 3;
  BmpFixture comp56 = good;
  comp56.kind = 56;
  comp56.bits = 32;
  comp56.compression = 4;
  BmpFixture shortdata = good;
  shortdata.dataoffset = 5000;
  struct Case {
    std::string bytes;
    int want;
  } cases[] = {
      {"BX" + bytes.substr(2), 2},
      {"hello, world", 2},
      {bytes.substr(0, 10), 5},
      {bmpfixturebytes(kind7), 6},
      {bytes.substr(0, 30), 11},
      {bmpfixturebytes(rle), 10},
      {bmpfixturebytes(bits), 15},
      {bmpfixturebytes(comp56), 0},  // only a 40-byte header's compression is checked
      {bmpfixturebytes(shortdata), -2},
  };
  // The byte count is printed on a failure to show which case it was.
  for (const Case& c : cases) EXPECT_EQ(probe(c.bytes), c.want) << c.bytes.size();
  // This call bypasses probe(), so no file is written and the path does not exist.
  EXPECT_EQ(imginfo(dir.file("missing.bmp").c_str()), -1);
  EXPECT_EQ(rfclosed(), -1);
}

TEST_F(ImgProbeTest, ShortenedTableLeavesTheMissingEntriesBlack) {
  // This is set after SetUp's reset, so only the probe itself can clear entry 20.
  g_imginfo.BmpPalette[20][0] = 99;
  BmpFixture f;
  f.bits = 8;
  f.width = 4;
  // 16 entries stand for an 8-bit picture that could use 256, which triggers the shortened-table
  // notice.
  f.table.assign(16, 0x00112233);
  f.pixels.assign(4, '\0');
  ASSERT_EQ(probe(bmpfixturebytes(f)), 0);
  EXPECT_NE(out.find(" (shortened palette table) \n"), std::string::npos);
  EXPECT_EQ(g_imginfo.BmpPalette[15][0], 0x11);
  EXPECT_EQ(g_imginfo.BmpPalette[20][0], 0);  // not supplied: black, not an earlier file's
}

TEST_F(ImgProbeTest, Kind108WithDataRightAfterTheHeader) {
  BmpFixture f;
  f.kind = 108;
  f.bits = 32;
  f.width = 1;
  f.pixels.assign(4, '\x7F');
  ASSERT_EQ(probe(bmpfixturebytes(f)), 0);
  // 122 is 14 + 108: a 32-bit picture has no table, so the pixels follow the header directly.
  EXPECT_EQ(g_imginfo.BmpDataOffset, 122);
}

TEST_F(ImgProbeTest, Kind108FromAnotherProgramKeepsItsColourTableInPlace) {
  BmpFixture f;
  f.kind = 108;
  f.bits = 4;
  f.width = 8;
  f.table.assign(16, 0);
  f.table[0] = 0x00102030;
  f.table[15] = 0x00405060;
  f.pixels.assign(4, '\0');
  ASSERT_EQ(probe(bmpfixturebytes(f)), 0);
  // 16 four-byte entries add 64 bytes after the 14 + 108 header bytes.
  EXPECT_EQ(g_imginfo.BmpDataOffset, 122 + 64);
  EXPECT_EQ(g_imginfo.BmpPalette[0][0], 0x10);
  EXPECT_EQ(g_imginfo.BmpPalette[15][2], 0x60);
  // A full 16-entry table for 4 bits is not reported as shortened.
  EXPECT_EQ(out.find("shortened"), std::string::npos);
}

TEST_F(ImgProbeTest, OldStyleHeaderSizesOf32768ReadNegative) {
  BmpFixture f = rgb24(1, 1);
  f.kind = 12;
  f.width = 40000;
  EXPECT_EQ(probe(bmpfixturebytes(f)), 0);
  // The 12-byte header's width field holds 16 bits read as signed, so 40000 becomes 40000 − 65536
  // = −25536.
  EXPECT_EQ(g_imginfo.ImgWidth, 40000 - 65536);
}

}  // namespace
