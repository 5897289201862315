// JPEG options: sampling texts, quality, marker flags and the marker store.
#include "formats/jpeg/jpeg_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each case starts from the 1x1 factors that the reset leaves, so a rejected text must keep them
// at 1x1 and print its own message. The upper-case X in "2X1" is accepted, while a trailing space
// and a factor of 3 are rejected. "4x4" passes the per-sample check but fails as a mode, which
// gives it a different message.
TEST(JpegOptions, SamplingTexts) {
  struct Case {
    const char* text;
    int result;
    int h, v;             // stored factors afterwards (start from 1x1)
    const char* message;  // printed text
  };
  const Case cases[] = {
      {"2X1", 0, 2, 1, ""},
      {"4x2", 0, 4, 2, ""},
      {"1x4", 0, 1, 4, ""},
      {"2x1 ", -1, 1, 1, "Illegal JPEG sample 2x1 . \n"},
      {"3x1", -1, 1, 1, "Illegal JPEG sample 3x1. \n"},
      {"4x4", -1, 1, 1, "Illegal JPEG sampling mode 4x4. \n"},
      {"2y1", -1, 1, 1, "Illegal JPEG sample 2y1. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reset is needed before every case because an accepted case would otherwise leave its
    // factors for the next one.
    jpgoptionsreset();
    CaptureStdout();
    EXPECT_EQ(jpgsetsampling(c.text), c.result);
    EXPECT_EQ(GetCapturedStdout(), c.message);
    EXPECT_EQ(g_jpgopts.SamplingH, c.h);
    EXPECT_EQ(g_jpgopts.SamplingV, c.v);
  }
  // A short text never reads past its end.
  jpgoptionsreset();
  CaptureStdout();
  // "2" and "" are shorter than the three characters a factor pair needs. Only the return values
  // are checked here, and the printed text is thrown away.
  EXPECT_EQ(jpgsetsampling("2"), -1);
  EXPECT_EQ(jpgsetsampling(""), -1);
  GetCapturedStdout();
}

// The quality 150 is kept without clamping. For the flags, 0x10D keeps only its low byte 0x0D, and
// 0xFF reads back as -1, so the flag field holds a signed byte.
TEST(JpegOptions, QualityAndFlagsAreStoredAsGiven) {
  jpgoptionsreset();
  EXPECT_EQ(jpgsetquality(150), 0);
  EXPECT_EQ(g_jpgopts.Quality, 150);
  jpgsetmarkerflags(0x10D);
  EXPECT_EQ(static_cast<uint8_t>(g_jpgopts.MarkerFlags), 0x0D);
  jpgsetmarkerflags(0xFF);
  EXPECT_EQ(g_jpgopts.MarkerFlags, -1);
}

// The test starts from libjpeg's RGB defaults. A single "2x2" sets component 0 to 2x2 and leaves
// the other components at 1x1. In "1x2,2x1" each comma-separated pair goes to the next component
// in turn. A wrong separator, a factor of 5 or a missing digit returns false.
TEST(JpegOptions, SampleFactorListSetsEveryComponent) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  EXPECT_TRUE(jpgsetsamplefactors(&c, "2x2"));
  EXPECT_EQ(c.comp_info[0].h_samp_factor, 2);
  EXPECT_EQ(c.comp_info[0].v_samp_factor, 2);
  EXPECT_EQ(c.comp_info[1].h_samp_factor, 1);
  EXPECT_EQ(c.comp_info[2].v_samp_factor, 1);
  EXPECT_TRUE(jpgsetsamplefactors(&c, "1x2,2x1"));
  EXPECT_EQ(c.comp_info[1].h_samp_factor, 2);
  EXPECT_EQ(c.comp_info[1].v_samp_factor, 1);
  EXPECT_FALSE(jpgsetsamplefactors(&c, "2;2"));
  EXPECT_FALSE(jpgsetsamplefactors(&c, "5x1"));
  EXPECT_FALSE(jpgsetsamplefactors(&c, "x"));
  jpeg_destroy_compress(&c);
}

// Each call asks for i bytes of type 0xE1 and must return slot i, so the slots fill in call order.
// Once all 256 are taken, the next call is refused with -1. The data accessor returns null outside
// 0..count-1 and after the store is freed, and each payload is followed by a zero byte.
TEST(JpegOptions, MarkerStoreKeepsOrderAndRefusesThe257th) {
  jpgoptionsreset();
  CaptureStdout();
  for (int i = 0; i < 256; i++) ASSERT_EQ(jpgmarkeralloc(i, 0xE1), i);
  EXPECT_EQ(jpgmarkeralloc(4, 0xFE), -1);
  const std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("CmtMem 5: type E1  5 bytes (0005).\n"), std::string::npos);
  EXPECT_EQ(jpgmarkercount(), 256);
  EXPECT_EQ(jpgmarkersize(7), 7);
  EXPECT_EQ(jpgmarkertype(7), 0xE1);
  EXPECT_NE(jpgmarkerdata(255), nullptr);
  EXPECT_EQ(jpgmarkerdata(256), nullptr);
  EXPECT_EQ(jpgmarkerdata(-1), nullptr);
  EXPECT_EQ(jpgmarkerdata(7)[7], 0);  // the byte after the payload ends a text
  jpgmarkersfree();
  EXPECT_EQ(jpgmarkercount(), 0);
  EXPECT_EQ(jpgmarkerdata(0), nullptr);
}

}  // namespace
