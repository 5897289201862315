// BMP output set-up: the header globals for each alpha layout and version.
#include "app/reset_all.h"
#include "formats/bmp/bmp_format.h"

#include <gtest/gtest.h>

#include "engine/pixel_eval.h"
#include "formats/img_probe.h"
#include "platform/script_version.h"

namespace {

class BmpFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() { resetprogramstate(); }
};

TEST_F(BmpFormatTest, OutputSetUpByAlphaLayout) {
  struct Case {
    uint8_t alpha, mode;
    int32_t w, h;
    int32_t kind, bits, offset, stride, pad, filesize, compression, imagesize, ppm;
  } cases[] = {
      {0, 1, 1, 3, 40, 24, 54, 4, 1, 4 * 3 + 54, 0, 0, 0},
      {255, 1, 1, 3, 40, 32, 54, 4, 0, 4 * 3 + 54, 0, 0, 0},
      {255, 2, 5, 2, 40, 24, 54, 16, 1, 16 * 2 + 54, 0, 0, 0},
      {255, 3, 2, 2, 56, 32, 70, 8, 0, 8 * 2 + 70, 3, 2 * 2 * 4 + 2, 2834},
      {255, 9, 2, 2, 108, 32, 134, 8, 0, 8 * 2 + 134, 3, 0, 2834},
  };
  for (const Case& c : cases) {
    g_pixeval.AlphaOutput = c.alpha;
    g_bmpout.BmpAlphaMode = c.mode;
    ASSERT_EQ(bmpoutsetup(1677, c.w, c.h, g_pixeval.AlphaOutput != 0, SaveOptions{}), 0);
    EXPECT_EQ(g_imginfo.BmpHeaderKind, c.kind) << int{c.mode};
    EXPECT_EQ(g_imginfo.BmpBitCount, c.bits);
    EXPECT_EQ(g_imginfo.BmpDataOffset, c.offset);
    EXPECT_EQ(g_imginfo.BmpRowStride, c.stride);
    EXPECT_EQ(g_imginfo.BmpRowPad, c.pad);
    EXPECT_EQ(g_imginfo.BmpFileSize, c.filesize);
    EXPECT_EQ(g_imginfo.BmpCompression, c.compression);
    EXPECT_EQ(g_imginfo.BmpImageSize, c.imagesize);
    EXPECT_EQ(g_imginfo.BmpXPelsPerMeter, c.ppm);
    EXPECT_EQ(g_imginfo.ImgWidth, c.w);
    EXPECT_EQ(g_imginfo.BmpPaletteMode, -1);
  }
  EXPECT_EQ(static_cast<uint32_t>(g_imginfo.BmpAlphaMask), 0xFF000000u);
  EXPECT_EQ(g_imginfo.BmpGamma[0], 0x10000);
  SaveOptions older;
  older.ScriptVersion = 2.639f;  // below the double threshold: the older form
  ASSERT_EQ(bmpoutsetup(0, 2, 2, g_pixeval.AlphaOutput != 0, older), 0);
  EXPECT_EQ(g_imginfo.BmpXPelsPerMeter, 255);
  EXPECT_EQ(g_imginfo.BmpRedMask, 0xFF);
  EXPECT_EQ(g_imginfo.BmpGamma[2], 1);
  EXPECT_EQ(bmpoutsetup(5, 2, 2, g_pixeval.AlphaOutput != 0, older), -1);
  ASSERT_EQ(bmpoutsetup(16, 10, 1, g_pixeval.AlphaOutput != 0, older), 0);
  EXPECT_EQ(g_imginfo.BmpBitCount, 4);
  EXPECT_EQ(g_imginfo.BmpDataOffset, 54 + 64);
  BmpLayout l;
  bmpoutlayout(l);
  EXPECT_EQ(l.TableEntries, 16);
  EXPECT_EQ(l.RowStride, 8);
}

TEST_F(BmpFormatTest, ResolutionFromDpi) {
  EXPECT_EQ(bmpdpitoppm(72), 2834);
  EXPECT_EQ(bmpdpitoppm(96), 3779);
  EXPECT_EQ(bmpdpitoppm(100), 3936);
  // A script may set any resolution: the field saturates.
  EXPECT_EQ(bmpdpitoppm(100000000), INT32_MAX);
  EXPECT_EQ(bmpdpitoppm(-100000000), INT32_MIN);
}

TEST_F(BmpFormatTest, LayoutOfExtremeSizesDoesNotOverflow) {
  // An output size read as 1e38 or NaN reaches the layout as the ends of the 32-bit range; the
  // sizes must come out with their true sign so that the writer refuses them.
  const int32_t ends[] = {INT32_MIN, INT32_MAX};
  for (int32_t kind : {40, 56, 108}) {
    for (int32_t w : ends) {
      for (int32_t h : ends) {
        BmpLayout l;
        bmplayout(l, kind, kind == 40 ? 24 : 32, w, h, 0, 72, false);
        EXPECT_EQ(l.FileSize > 0, (w > 0) == (h > 0)) << kind << " " << w << " " << h;
      }
    }
  }
}

}  // namespace
