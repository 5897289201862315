// JPEG bands: a picture compressed in bands on several threads and joined must decode to the
// pixels of the library's own one-piece compression, and be the same bytes for any thread count.
#include "app/reset_all.h"
#include "formats/jpeg/jpeg_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/bmp/bmp_format.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_options.h"
#include "platform/keys.h"
#include "platform/task_pool.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/formats/planes_fixture.h"
#include "tests/support/e2e.h"

namespace {

using fixture::Bytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Noise over a gradient, so that every band has symbols of its own and the tables matter.
TestPlanes picture(int w, int h, bool grey) {
  TestPlanes p(w, h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      seed = seed * 1664525u + 1013904223u;
      const size_t i = size_t(y) * w + x;
      const int n = int(seed >> 27);  // 0..31
      p.r[i] = uint8_t((x * 3 + y + n) & 255);
      p.g[i] = grey ? p.r[i] : uint8_t((y * 5 + n * 2) & 255);
      p.b[i] = grey ? p.r[i] : uint8_t((x + y * 2 + 60 + n) & 255);
    }
  }
  return p;
}

// The library's own compression of the whole picture with optimised tables.
Bytes reference(const TestPlanes& p, bool grey, int quality, int h0, int v0) {
  fixture::JpegLayout s;
  s.width = p.w;
  s.height = p.h;
  s.components = grey ? 1 : 3;
  s.hsamp = h0;
  s.vsamp = v0;
  s.quality = quality;
  s.optimize = true;
  return fixture::makejpeg(s, [&](int x, int y, uint8_t* rgb) {
    const size_t i = size_t(y) * p.w + x;
    rgb[0] = p.r[i];
    rgb[1] = p.g[i];
    rgb[2] = p.b[i];
  });
}

class JpegBands : public testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    keytake();
  }
  void TearDown() override { unsetenv("LUMIVANE_THREADS"); }
  Bytes save(const TestPlanes& p, int threads) {
    setenv("LUMIVANE_THREADS", std::to_string(threads).c_str(), 1);
    const std::string path = dir.file("b.jpg");
    CaptureStdout();
    const int32_t rc = jpgsave(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                               p.a.data(), 0, SaveOptions{});
    GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    const std::string bytes = dir.read("b.jpg");
    return Bytes(bytes.begin(), bytes.end());
  }
  ScratchDir dir;
};

TEST_F(JpegBands, JoinedBandsDecodeAsTheOnePieceFile) {
  struct Case {
    const char* name;
    int w, h;
    bool grey;
    int h0, v0;  // luminance sampling; 0 keeps the saver's default (1 x 1)
    int quality;
  };
  const Case cases[] = {
      {"colour 1x1, last band short", 257, 203, false, 0, 0, 90},
      {"colour 2x2", 150, 97, false, 2, 2, 75},
      {"colour 4x1", 90, 70, false, 4, 1, 95},
      {"colour 1x4 (a band is one MCU row)", 61, 130, false, 1, 4, 85},
      {"grey", 100, 77, true, 0, 0, 90},
      {"grey 2x2", 64, 65, true, 2, 2, 60},
      {"one row", 300, 1, false, 0, 0, 90},
      {"wide", 9000, 40, false, 2, 2, 90},
      {"one band", 40, 24, false, 0, 0, 100},
      {"tall (restart numbers wrap)", 50, 400, false, 2, 1, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jpgoptionsreset();
    g_jpgopts.Quality = c.quality;
    if (c.h0 != 0) {
      g_jpgopts.SamplingH = c.h0;
      g_jpgopts.SamplingV = c.v0;
    }
    const TestPlanes p = picture(c.w, c.h, c.grey);
    const Bytes one = save(p, 1);
    const Bytes many = save(p, 4);
    EXPECT_EQ(one, many) << "the bytes depend on the thread count";
    const Bytes ref = reference(p, c.grey, c.quality, g_jpgopts.SamplingH, g_jpgopts.SamplingV);
    const fixture::Decoded a = fixture::decodejpeg(many), b = fixture::decodejpeg(ref);
    EXPECT_EQ(a.width, c.w);
    EXPECT_EQ(a.height, c.h);
    EXPECT_EQ(a.components, c.grey ? 1 : 3);
    EXPECT_EQ(a.warnings, 0);
    EXPECT_TRUE(a.pixels == b.pixels) << "decoded pixels differ from the one-piece file";
    // A joined file is no larger than one piece with its own optimised tables, give or take
    // the restart markers between bands.
    const size_t bands = (size_t(c.h) + 31) / 32;
    EXPECT_LE(many.size(), ref.size() + bands * 4 + 64);
  }
}

TEST_F(JpegBands, OneBandIsTheLibrarysOptimisedFile) {
  // A picture of one band has no restarts: the optimised tables are built exactly as the
  // library builds them, so the file is byte for byte the library's.
  for (bool grey : {false, true}) {
    const TestPlanes p = picture(200, 30, grey);
    EXPECT_EQ(save(p, 3), reference(p, grey, g_jpgopts.Quality, 1, 1)) << grey;
  }
}

// The saver counts each band's symbols from its blocks as they are coded; the join of the same
// bands counted by decoding them must be the very same file.
TEST_F(JpegBands, SymbolsCountedWhileCodingMakeTheFileOfDecodedCounts) {
  struct Case {
    const char* name;
    int w, h;
    bool grey;
    int h0, v0;
    int quality;
  };
  const Case cases[] = {
      {"colour 1x1", 257, 203, false, 1, 1, 90},
      {"colour 2x2", 150, 97, false, 2, 2, 75},
      {"colour 4x1", 90, 70, false, 4, 1, 95},
      {"colour 1x4", 61, 130, false, 1, 4, 85},
      {"grey", 100, 77, true, 1, 1, 90},
      {"flat (long zero runs)", 120, 64, false, 1, 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jpgoptionsreset();
    g_jpgopts.Quality = c.quality;
    g_jpgopts.SamplingH = c.h0;
    g_jpgopts.SamplingV = c.v0;
    TestPlanes p = picture(c.w, c.h, c.grey);
    if (c.quality == 50) {
      // Mostly flat, with a few sharp dots: blocks of zeros and runs longer than 15.
      // (Coloured dots: a picture of greys alone would be saved as a grey JPEG.)
      for (size_t i = 0; i < p.r.size(); ++i) {
        p.r[i] = i % 97 == 0 ? 255 : 128;
        p.g[i] = 128;
        p.b[i] = i % 89 == 0 ? 0 : 128;
      }
    }
    const Bytes saved = save(p, 3);
    // The saver's bands: 32 rows each, the library's standard tables, the header in the first.
    std::vector<JpegBand> bands;
    for (int top = 0; top < c.h; top += 32) {
      fixture::JpegLayout s;
      s.width = c.w;
      s.height = std::min(32, c.h - top);
      s.components = c.grey ? 1 : 3;
      s.hsamp = c.h0;
      s.vsamp = c.v0;
      s.quality = c.quality;
      bands.push_back(fixture::makejpeg(s, [&](int x, int y, uint8_t* rgb) {
        const size_t i = size_t(top + y) * p.w + x;
        rgb[0] = p.r[i];
        rgb[1] = p.g[i];
        rgb[2] = p.b[i];
      }));
    }
    const int64_t interval = bands.size() > 1 ? jpgbandmcus(bands[0]) : 0;
    const std::string path = dir.file("joined.jpg");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    TaskPool pool(2, 2);
    EXPECT_TRUE(jpgjoinbands(bands, c.h, interval, out, pool));
    std::fclose(out);
    const std::string joined = dir.read("joined.jpg");
    EXPECT_TRUE(Bytes(joined.begin(), joined.end()) == saved) << "the files differ";
  }
}

TEST_F(JpegBands, DamagedBandsAreRefused) {
  const TestPlanes p = picture(64, 64, false);
  const Bytes good = reference(p, false, 90, 1, 1);
  EXPECT_GT(jpgbandmcus(good), 0);
  Bytes cut(good.begin(), good.begin() + long(good.size() / 2));
  EXPECT_EQ(jpgbandmcus(cut), 0);  // no end-of-image marker
  Bytes progressive = good;
  for (size_t i = 2; i + 1 < progressive.size(); ++i) {
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xC0) {
      progressive[i + 1] = 0xC2;
      break;
    }
  }
  EXPECT_EQ(jpgbandmcus(progressive), 0);
  // Entropy data that ends early cannot be counted: the join fails instead of writing a file.
  Bytes shortdata(good.begin(), good.end() - 200);
  shortdata.push_back(0xFF);
  shortdata.push_back(0xD9);
  std::vector<JpegBand> bands{shortdata};
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TaskPool pool(2, 2);
  EXPECT_FALSE(jpgjoinbands(bands, 64, 0, out, pool));
  std::fclose(out);
}

}  // namespace
