// PNG module, saver, loader and probe: header fields, round trips, reader kinds, bad input.
#include "app/reset_all.h"
#include "formats/png/png_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>
#include <functional>
#include <set>
#include <vector>

#include "formats/bmp/bmp_format.h"
#include "formats/img_probe.h"
#include "formats/palette.h"
#include "formats/png/png_module.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/formats/planes_fixture.h"
#include "tests/formats/png_fixtures.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

using pngfixture::Bytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using Planes = TestPlanes;

// Planes with n distinct colours spread over the picture.
Planes colours(int n, bool grey = false) {
  Planes p(32, 16);
  for (int i = 0; i < 32 * 16; i++) {
    const int c = i % n;
    if (grey) {
      const int v = n > 1 ? c * 255 / (n - 1) : 0;
      p.set(i % 32, i / 32, v, v, v);
    } else {
      p.set(i % 32, i / 32, c * 7 % 256, c * 13 % 256, c / 2);
    }
  }
  return p;
}

struct Loaded {
  int32_t rc = 0, w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
};

Loaded load(const std::string& path) {
  Loaded l;
  CaptureStdout();
  l.rc = loadinto(loadpng, path.c_str(), &l.w, &l.h, &l.r, &l.g, &l.b, &l.a, &l.inuse, &l.alpha);
  GetCapturedStdout();
  return l;
}

// The file at path loads with the red, green and blue planes of p.
void expectsamecolours(const std::string& path, const Planes& p) {
  const Loaded l = load(path);
  ASSERT_EQ(l.rc, 0);
  const size_t n = size_t(p.w) * p.h;
  EXPECT_EQ(std::memcmp(l.r.get(), p.r.data(), n), 0);
  EXPECT_EQ(std::memcmp(l.g.get(), p.g.data(), n), 0);
  EXPECT_EQ(std::memcmp(l.b.get(), p.b.data(), n), 0);
}

class Png : public testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    keytake();
  }
  int32_t save(const std::string& path, const Planes& p, int8_t trans) {
    CaptureStdout();
    const int32_t rc = pngsave(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                               p.a.data(), trans, SaveOptions{});
    out = GetCapturedStdout();
    return rc;
  }
  ScratchDir dir;
  std::string out;
};

TEST_F(Png, SaverChoosesDepthAndTypeByColours) {
  struct Case {
    const char* name;
    std::function<Planes()> make;
    int8_t trans;
    int type, depth;
    size_t plte;  // PLTE entries (0: none)
  };
  const Case cases[] = {
      {"10 colours", [] { return colours(10); }, 0, 3, 4, 16},
      {"2 colours", [] { return colours(2); }, 0, 3, 1, 2},
      {"20 colours", [] { return colours(20); }, 0, 3, 8, 256},
      {"200 greys", [] { return colours(200, true); }, 0, 3, 8, 256},
      {"300 colours", [] { return colours(300); }, 0, 2, 8, 0},
      {"transparent", [] { Planes p = colours(3); p.a[5] = 7; return p; }, 1, 6, 8, 0},
      {"auto, all opaque", [] { return colours(3); }, int8_t(-1), 3, 4, 16},
      {"auto, all zero", [] { Planes p = colours(3); p.a.assign(p.a.size(), 0); return p; },
       int8_t(0x80), 3, 4, 16},
      {"auto, some alpha", [] { Planes p = colours(3); p.a[0] = 100; return p; }, int8_t(-1), 6, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("out.png");
    const Planes p = c.make();
    ASSERT_EQ(save(path, p, c.trans), 0) << out;
    const auto ch = pngfixture::readchunks(fixture::readfile(path));
    ASSERT_TRUE(ch.ok);
    EXPECT_EQ(ch.type, c.type);
    EXPECT_EQ(ch.depth, c.depth);
    EXPECT_EQ(ch.plteEntries, c.plte);
    EXPECT_FALSE(ch.hasTrns);
    // Every kind reads back to the same pixels.
    Loaded l = load(path);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, p.w);
    ASSERT_EQ(l.h, p.h);
    EXPECT_EQ(l.inuse, 255);
    const bool alpha = c.type == 6;
    EXPECT_EQ(l.alpha, alpha ? 255 : 0);
    for (int i = 0; i < p.w * p.h; i++) {
      ASSERT_EQ(l.r[i], p.r[i]) << i;
      ASSERT_EQ(l.g[i], p.g[i]) << i;
      ASSERT_EQ(l.b[i], p.b[i]) << i;
      ASSERT_EQ(l.a[i], alpha ? p.a[i] : 255) << i;
    }
  }
}

TEST_F(Png, GreyTablesRampOrOwnColours) {
  const std::string path = dir.file("g.png");
  ASSERT_EQ(save(path, colours(200, true), 0), 0);
  EXPECT_NE(out.find("(mono) "), std::string::npos);
  auto ch = pngfixture::readchunks(fixture::readfile(path));
  for (int i = 0; i < 256; i++) ASSERT_EQ(ch.plte[3 * i], i);
  ASSERT_EQ(save(path, colours(100, true), 0), 0);
  EXPECT_EQ(out.find("(mono)"), std::string::npos);
  ch = pngfixture::readchunks(fixture::readfile(path));
  ASSERT_EQ(ch.plteEntries, 256u);
  EXPECT_EQ(ch.plte[0], 0);      // black first
  EXPECT_EQ(ch.plte[99 * 3], 255);  // white last of the 100 colours
  EXPECT_EQ(ch.plte[150 * 3], 150);  // unused entries keep the grey values
}

TEST_F(Png, PhysicalSizeFollowsTheResolution) {
  const std::string path = dir.file("d.png");
  ASSERT_EQ(save(path, colours(300), 0), 0);
  auto ch = pngfixture::readchunks(fixture::readfile(path));
  EXPECT_EQ(ch.ppmX, 2835u);
  EXPECT_EQ(ch.ppmY, 2835u);
  EXPECT_EQ(ch.unit, 1);
  g_bmpout.OutputDpi = 300;
  g_bmpout.OutputDpiSet = 255;
  ASSERT_EQ(save(path, colours(4), 0), 0);
  ch = pngfixture::readchunks(fixture::readfile(path));
  EXPECT_EQ(ch.ppmX, 11812u);
  EXPECT_EQ(ch.ppmY, 11812u);
}

TEST_F(Png, ReaderKinds) {
  using pngfixture::PngLayout;
  struct Case {
    const char* name;
    PngLayout layout;
    int bits;  // record bits per pixel
    // Expected first three pixels (R, G, B, A).
    std::vector<std::array<int, 4>> first;
  };
  const auto greylayout = [](int depth, std::vector<int> s, bool interlace = false) {
    PngLayout p;
    p.width = 3;
    p.height = 1;
    p.depth = depth;
    p.type = PNG_COLOR_TYPE_GRAY;
    p.samples = s;
    p.interlace = interlace;
    return p;
  };
  PngLayout pal;
  pal.width = 3;
  pal.height = 1;
  pal.depth = 2;
  pal.type = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}};
  pal.samples = {3, 0, 2};
  PngLayout paltrns = pal;
  paltrns.trns = {255, 0, 128};
  PngLayout rgb16;
  rgb16.width = 3;
  rgb16.height = 1;
  rgb16.depth = 16;
  rgb16.samples = {0xFFFF, 0, 0x8080, 0x1234, 0x5678, 0x9ABC, 0, 0, 0};
  PngLayout greytrns = greylayout(8, {5, 6, 7});
  greytrns.trnsgrey = 6;
  PngLayout ga;
  ga.width = 3;
  ga.height = 1;
  ga.type = PNG_COLOR_TYPE_GRAY_ALPHA;
  ga.samples = {9, 255, 10, 0, 11, 77};
  const Case cases[] = {
      {"grey 1", greylayout(1, {1, 0, 1}), 1, {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey 2", greylayout(2, {3, 1, 2}), 4, {{255, 255, 255, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}}},
      {"grey 4", greylayout(4, {15, 1, 0}), 4, {{255, 255, 255, 255}, {17, 17, 17, 255}, {0, 0, 0, 255}}},
      {"grey 16", greylayout(16, {0xFFFF, 0x0100, 0x8000}), 8, {{255, 255, 255, 255}, {1, 1, 1, 255}, {128, 128, 128, 255}}},
      {"palette 2", pal, 4, {{1, 2, 3, 255}, {10, 20, 30, 255}, {70, 80, 90, 255}}},
      {"palette tRNS", paltrns, 32, {{1, 2, 3, 255}, {10, 20, 30, 255}, {70, 80, 90, 128}}},
      {"rgb 16", rgb16, 24, {{255, 0, 128, 255}, {0x12, 0x56, 0x9A, 255}, {0, 0, 0, 255}}},
      {"grey tRNS", greytrns, 32, {{5, 5, 5, 255}, {6, 6, 6, 0}, {7, 7, 7, 255}}},
      {"grey alpha", ga, 32, {{9, 9, 9, 255}, {10, 10, 10, 0}, {11, 11, 11, 77}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("k.png");
    ASSERT_TRUE(pngfixture::writepng(path, c.layout));
    PngDib dib;
    ASSERT_EQ(pngreaddib(path.c_str(), dib), 1);
    EXPECT_EQ(dib.bitsPerPixel, c.bits);
    EXPECT_EQ(dib.alpha, c.bits == 32 ? 1 : 0);
    pngdibfree(dib);
    Loaded l = load(path);
    ASSERT_EQ(l.rc, 0);
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(l.r[x], c.first[x][0]) << x;
      EXPECT_EQ(l.g[x], c.first[x][1]) << x;
      EXPECT_EQ(l.b[x], c.first[x][2]) << x;
      EXPECT_EQ(l.a[x], c.first[x][3]) << x;
    }
    bool anyalpha = false;
    for (auto& p : c.first) anyalpha |= p[3] != 255;
    EXPECT_EQ(l.alpha, anyalpha ? 255 : 0);
  }
}

// Rows are split into the planes many pixels at a time with a pixel-at-a-time tail: every
// width, around those steps, loads every byte where it belongs, and one translucent pixel
// anywhere (in a step or in the tail) makes the picture translucent.
TEST_F(Png, EveryWidthSplitsIntoThePlanes) {
  struct Case {
    int w;
    bool alpha;
    int clearx;  // the one pixel of row 1 whose alpha is below 255, or -1
  };
  const Case cases[] = {{1, false, -1},  {15, false, -1}, {16, false, -1}, {17, false, -1},
                        {33, false, -1}, {50, false, -1}, {1, true, 0},    {16, true, -1},
                        {17, true, 3},   {17, true, 16},  {50, true, 47},  {50, true, -1}};
  uint32_t seed = 99;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.w << (c.alpha ? " RGBA" : " RGB") << " clear "
                                    << c.clearx);
    // More colours than a palette holds, so that an opaque picture is saved as RGB.
    constexpr int kRows = 300;
    Planes p(c.w, kRows);
    for (int y = 0; y < kRows; y++)
      for (int x = 0; x < c.w; x++) {
        seed = seed * 1103515245u + 12345u;
        p.set(x, y, int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255,
              y == 1 && x == c.clearx ? int(seed >> 4) & 127 : 255);
      }
    const std::string path = dir.file("w.png");
    ASSERT_EQ(save(path, p, c.alpha ? 1 : 0), 0);
    const Loaded l = load(path);
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, c.w);
    ASSERT_EQ(l.h, kRows);
    const size_t n = size_t(c.w) * kRows;
    EXPECT_EQ(std::memcmp(l.r.get(), p.r.data(), n), 0);
    EXPECT_EQ(std::memcmp(l.g.get(), p.g.data(), n), 0);
    EXPECT_EQ(std::memcmp(l.b.get(), p.b.data(), n), 0);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(l.a.at(int64_t(i)), p.a[i]) << i;
    EXPECT_EQ(l.alpha, c.clearx >= 0 ? 255 : 0);
  }
}

TEST_F(Png, InterlacedAndMacBinaryReadLikeThePlainFile) {
  pngfixture::PngLayout s;
  s.width = 13;
  s.height = 11;
  s.type = PNG_COLOR_TYPE_GRAY;
  s.depth = 2;
  for (int i = 0; i < 13 * 11; i++) s.samples.push_back((i * 7 + i / 13) % 4);
  const std::string plain = dir.file("plain.png");
  ASSERT_TRUE(pngfixture::writepng(plain, s));
  s.interlace = true;
  const std::string inter = dir.file("inter.png");
  ASSERT_TRUE(pngfixture::writepng(inter, s));
  Bytes wrapped(128, 0x11);
  const Bytes body = fixture::readfile(plain);
  wrapped.insert(wrapped.end(), body.begin(), body.end());
  const std::string mac = dir.file("mac.png");
  fixture::writefile(mac, wrapped);
  Loaded a = load(plain), b = load(inter), c = load(mac);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  ASSERT_EQ(c.rc, 0);
  for (int i = 0; i < 13 * 11; i++) {
    const int want = s.samples[size_t(i)] * 85;
    ASSERT_EQ(a.r[i], want) << i;
    ASSERT_EQ(b.r[i], want) << i;
    ASSERT_EQ(c.r[i], want) << i;
  }
  CaptureStdout();
  EXPECT_EQ(pnginfo(mac.c_str(), g_imginfo), 0);
  GetCapturedStdout();
  EXPECT_EQ(g_imginfo.ImgWidth, 13);
  EXPECT_EQ(g_imginfo.ImgHeight, 11);
}

TEST_F(Png, ProbeSetsTheHeaderGlobals) {
  struct Case {
    int type, depth;
    int bits, palmode, kind, compression;
  };
  const Case cases[] = {
      {PNG_COLOR_TYPE_GRAY, 8, 8, 256, 40, 0},
      {PNG_COLOR_TYPE_PALETTE, 4, 4, 16, 40, 0},
      {PNG_COLOR_TYPE_RGB, 8, 24, -1, 40, 0},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, 32, -1, 108, 3},
  };
  for (const Case& c : cases) {
    pngfixture::PngLayout s;
    s.width = 5;
    s.height = 7;
    s.type = c.type;
    s.depth = c.depth;
    if (c.type == PNG_COLOR_TYPE_PALETTE) s.palette.assign(16, png_color{1, 2, 3});
    const int ch = c.type == PNG_COLOR_TYPE_RGB ? 3 : c.type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    s.samples.assign(size_t(5 * 7 * ch), 1);
    const std::string path = dir.file("p.png");
    ASSERT_TRUE(pngfixture::writepng(path, s));
    CaptureStdout();
    ASSERT_EQ(imginfo(path.c_str()), 0);
    const std::string o = GetCapturedStdout();
    EXPECT_NE(o.find("(IHDR passed) (5,7) "), std::string::npos) << o;
    EXPECT_EQ(g_imginfo.ImgWidth, 5);
    EXPECT_EQ(g_imginfo.ImgHeight, 7);
    EXPECT_EQ(g_imginfo.BmpBitCount, c.bits);
    EXPECT_EQ(g_imginfo.BmpPaletteMode, c.palmode);
    EXPECT_EQ(g_imginfo.BmpHeaderKind, c.kind);
    EXPECT_EQ(g_imginfo.BmpCompression, c.compression);
    EXPECT_EQ(o.find("alpha-exist ") != std::string::npos, c.kind == 108);
  }
}

TEST_F(Png, BadFilesFailCleanly) {
  const std::string good = dir.file("good.png");
  Planes p = colours(300);
  ASSERT_EQ(save(good, p, 0), 0);
  const Bytes body = fixture::readfile(good);
  const std::string bad = dir.file("bad.png");
  // Every cut of the file: the loader fails with a code (or reads a file cut after IEND's
  // data), never crashes; the probe needs only the header.
  for (size_t n = 0; n < body.size(); n += (n < 64 ? 1 : 37)) {
    fixture::writefile(bad, Bytes(body.begin(), body.begin() + long(n)));
    Loaded l = load(bad);
    EXPECT_TRUE(l.rc == 2 || l.rc == -2) << n << " " << l.rc;
    CaptureStdout();
    const int32_t r = pnginfo(bad.c_str(), g_imginfo);
    GetCapturedStdout();
    EXPECT_EQ(r, n < 8 ? 2 : n < 29 ? 3 : 0) << n;
  }
  // A damaged data stream and an absurd size.
  Bytes broken = body;
  broken[broken.size() / 2] ^= 0x55;
  fixture::writefile(bad, broken);
  EXPECT_EQ(load(bad).rc, -2);
  Bytes huge = body;
  huge[16] = 0x7F;  // width 2^31 - ...
  fixture::writefile(bad, huge);
  EXPECT_EQ(load(bad).rc, -2);
  fixture::writefile(bad, Bytes{'G', 'I', 'F'});
  EXPECT_EQ(load(bad).rc, 2);
  EXPECT_EQ(load(dir.file("missing.png")).rc, -1);
}

// A header that promises more than any slot holds is refused before the data is decoded.
TEST_F(Png, OversizedHeadersAreRefused) {
  const auto headeronly = [](uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&b](const char* type, const Bytes& data) {
      const uint32_t n = uint32_t(data.size());
      for (int i = 3; i >= 0; i--) b.push_back(uint8_t(n >> (8 * i)));
      Bytes body(type, type + 4);
      body.insert(body.end(), data.begin(), data.end());
      const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
      b.insert(b.end(), body.begin(), body.end());
      for (int i = 3; i >= 0; i--) b.push_back(uint8_t(crc >> (8 * i)));
    };
    Bytes ihdr;
    for (uint32_t v : {w, h}) {
      for (int i = 3; i >= 0; i--) ihdr.push_back(uint8_t(v >> (8 * i)));
    }
    for (uint8_t v : {1, 0, 0, 0, 0}) ihdr.push_back(v);  // 1-bit grey
    chunk("IHDR", ihdr);
    chunk("IEND", {});
    return b;
  };
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{70000, 1}, {20000, 20000}}) {
    const std::string path = dir.file("big.png");
    fixture::writefile(path, headeronly(w, h));
    EXPECT_EQ(load(path).rc, -2) << w << "x" << h;
    CaptureStdout();
    EXPECT_EQ(pnginfo(path.c_str(), g_imginfo), 0);  // the probe only reports the size
    GetCapturedStdout();
    EXPECT_EQ(uint32_t(g_imginfo.ImgWidth), w);
  }
}

// A chunk's declared length is checked against the file before libpng sees it: a length that
// runs past the end refuses the file, a whole extra chunk of any kind is read past.
TEST_F(Png, ChunksMustLieInsideTheFile) {
  const std::string good = dir.file("good.png");
  ASSERT_EQ(save(good, colours(5), 0), 0);
  const Bytes body = fixture::readfile(good);
  const auto withchunk = [&body](const char* type, uint32_t declared, size_t stored) {
    Bytes b(body.begin(), body.begin() + 33);  // signature and IHDR
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(declared >> (8 * i)));
    b.insert(b.end(), type, type + 4);
    Bytes data(stored, 'x');
    b.insert(b.end(), data.begin(), data.end());
    Bytes crcin(type, type + 4);
    crcin.insert(crcin.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, crcin.data(), uInt(crcin.size())));
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(crc >> (8 * i)));
    b.insert(b.end(), body.begin() + 33, body.end());
    return b;
  };
  struct Case {
    const char* type;
    uint32_t declared;
    size_t stored;
    int32_t rc;
  } cases[] = {
      {"tEXt", 9, 9, 0},             // a whole chunk: read past
      {"sPLT", 0x3FFFFFFF, 9, -2},   // claims a gigabyte
      {"sCAL", 0x7FFFFFFF, 0, -2},   // the largest length a PNG may declare
      {"zTXt", 0x80000000u, 0, -2},  // a length no PNG may declare
      {"tEXt", 400, 9, -2},          // runs past the end by a little
  };
  const std::string path = dir.file("chunk.png");
  for (const Case& c : cases) {
    fixture::writefile(path, withchunk(c.type, c.declared, c.stored));
    const Loaded l = load(path);
    EXPECT_EQ(l.rc, c.rc) << c.type << " " << c.declared;
    if (c.rc == 0) {
      EXPECT_EQ(l.w, 32);
    }
  }
}

TEST_F(Png, EscStopsSavingAndLoading) {
  const std::string path = dir.file("esc.png");
  keyput(27);
  EXPECT_EQ(save(path, colours(300), 0), 27);
  EXPECT_FALSE(dir.exists("esc.png"));
  ASSERT_EQ(save(path, colours(300), 0), 0);
  keyput(27);
  Loaded l = load(path);
  EXPECT_EQ(l.rc, 27);
  EXPECT_EQ(l.inuse, 255);
  // A key other than ESC is taken and dropped.
  keyput('a');
  EXPECT_EQ(save(path, colours(300), 0), 0);
  EXPECT_EQ(keytake(), 0);
}

TEST_F(Png, WriteFailureIsReported) {
  CaptureStdout();
  Planes p = colours(300);
  EXPECT_EQ(pngsave("/dev/full", p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
                    SaveOptions{}),
            -3);
  EXPECT_EQ(pngsave(dir.file("no/such/dir.png").c_str(), p.w, p.h, p.r.data(), p.g.data(),
                    p.b.data(), p.a.data(), 0, SaveOptions{}),
            -3);
  GetCapturedStdout();
}

// Python's own zlib inflates what the writer wrote, and the unfiltered rows match the planes.
TEST_F(Png, IndependentDecoderReadsTheFile) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  Planes p(9, 5);
  for (int i = 0; i < 45; i++) p.set(i % 9, i / 9, i * 5, 255 - i, i * 3 % 256, 100 + i);
  const std::string path = dir.file("py.png");
  ASSERT_EQ(save(path, p, 1), 0);
  const std::string script = dir.write("check.py", R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, ihdr = 8, b'', None
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]; body = data[pos+8:pos+8+n]
    crc, = struct.unpack('>I', data[pos+8+n:pos+12+n])
    assert zlib.crc32(kind + body) == crc
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    pos += 12 + n
w, h, depth, ctype = ihdr[:4]
assert depth == 8 and ctype == 6
raw = zlib.decompress(idat); bpp = 4; stride = w * bpp; out = []; prev = bytearray(stride)
for y in range(h):
    f = raw[y*(stride+1)]; row = bytearray(raw[y*(stride+1)+1:(y+1)*(stride+1)])
    for i in range(stride):
        a = row[i-bpp] if i >= bpp else 0; b = prev[i]; c = prev[i-bpp] if i >= bpp else 0
        if f == 1: row[i] = (row[i] + a) & 255
        elif f == 2: row[i] = (row[i] + b) & 255
        elif f == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif f == 4:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2*c)
            pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            row[i] = (row[i] + pr) & 255
    out += row; prev = row
print(w, h, ' '.join(str(v) for v in out))
)PY");
  RunResult r = e2erun("/usr/bin/env", {"python3", script, path});
  ASSERT_EQ(r.exitcode, 0) << r.err;
  std::string want = "9 5";
  for (int i = 0; i < 45; i++) {
    want += " " + std::to_string(p.r[i]) + " " + std::to_string(p.g[i]) + " " +
            std::to_string(p.b[i]) + " " + std::to_string(p.a[i]);
  }
  EXPECT_EQ(r.out, want + "\n");
}

}  // namespace

namespace {

// A picture of a few megabytes compresses as several bands on several threads: the bytes are
// the same for any thread count, the bands join into one zlib stream whose checksum holds, and
// the pixels read back.
TEST_F(Png, BandsOnSeveralThreadsMakeOneStream) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "RGBA" : "RGB");
    Planes p(800, 500);
    uint32_t seed = 99;
    for (int y = 0; y < p.h; y++) {
      for (int x = 0; x < p.w; x++) {
        seed = seed * 1664525u + 1013904223u;
        const int n = int(seed >> 28);
        p.set(x, y, (x + n) & 255, (y * 2 + n) & 255, (x ^ y) & 255, alpha ? (x * 3 + n) & 255 : 255);
      }
    }
    std::string files[2];
    for (int i = 0; i < 2; i++) {
      setenv("LUMIVANE_THREADS", i == 0 ? "1" : "5", 1);
      const std::string name = "big" + std::to_string(i) + ".png";
      ASSERT_EQ(save(dir.file(name), p, alpha ? 1 : 0), 0);
      files[i] = dir.read(name);
    }
    unsetenv("LUMIVANE_THREADS");
    EXPECT_TRUE(files[0] == files[1]) << "the file depends on the thread count";
    const Loaded l = load(dir.file("big1.png"));
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.w, p.w);
    ASSERT_EQ(l.h, p.h);
    const size_t n = size_t(p.w) * p.h;
    EXPECT_EQ(std::memcmp(l.r.get(), p.r.data(), n), 0);
    EXPECT_EQ(std::memcmp(l.g.get(), p.g.data(), n), 0);
    EXPECT_EQ(std::memcmp(l.b.get(), p.b.data(), n), 0);
    EXPECT_EQ(std::memcmp(l.a.get(), p.a.data(), n), 0);
    if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) continue;
    // zlib's own inflate checks the joined stream and its checksum.
    const std::string script = dir.write("idat.py", R"PY(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read(); pos, idat, chunks = 8, b'', 0
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos+4]); kind = data[pos+4:pos+8]
    if kind == b'IDAT': idat += data[pos+8:pos+8+n]; chunks += 1
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', data[pos+8:pos+18])
    pos += 12 + n
d = zlib.decompressobj(); raw = d.decompress(idat)
print(chunks > 1, d.eof, len(raw) == h * (1 + w * (4 if ctype == 6 else 3)))
)PY");
    RunResult r = e2erun("/usr/bin/env", {"python3", script, dir.file("big1.png")});
    ASSERT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(r.out, "True True True\n");
  }
}

}  // namespace

namespace {

// A picture of w x h: the first rows hold few colours, then noise from row `from` on (never,
// when from >= h); alpha 255 but for one pixel of value 9 at row alpharow (none when >= h).
Planes laterows(int w, int h, int from, int alpharow) {
  Planes p(w, h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int v = static_cast<int>(seed >> 16);
      if (y >= from) p.set(x, y, v & 255, (v >> 8) & 255, x & 255);
      else p.set(x, y, (x / 50) * 40, 0, 200);
    }
  if (alpharow < h) p.a[static_cast<size_t>(alpharow) * w + 3] = 9;
  return p;
}

// The picture's rows handed to the streaming saver one by one, top row first: its result.
int32_t streamsave(const Planes& p, int8_t trans, const std::string& path) {
  PngStreamSaver s(p.w, p.h, trans);
  std::vector<uint8_t> row(static_cast<size_t>(p.w) * 4);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      row[4 * x] = p.r[i];
      row[4 * x + 1] = p.g[i];
      row[4 * x + 2] = p.b[i];
      row[4 * x + 3] = p.a[i];
    }
    s.row(row.data());
  }
  return s.finish(path.c_str());
}

}  // namespace

TEST_F(Png, RowsStreamedIntoTheSaverMakeItsFile) {
  struct Case {
    const char* name;
    Planes p;
    int8_t trans;
  };
  Case cases[] = {
      {"many colours at once", laterows(600, 300, 0, 300), 0},
      {"many colours from row 250", laterows(600, 300, 250, 300), 0},
      {"a palette", laterows(600, 300, 300, 300), 0},
      {"auto, mixed alpha at row 290", laterows(600, 300, 0, 290), int8_t(-1)},
      {"auto, all opaque", laterows(600, 300, 0, 300), int8_t(-1)},
      {"auto, a palette with alpha", laterows(300, 100, 100, 50), int8_t(-1)},
      {"transparent", laterows(300, 100, 0, 100), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Planes& p = c.p;
    ASSERT_EQ(save(dir.file("whole.png"), p, c.trans), 0) << out;
    const std::string whole = out;
    const PaletteState palette = g_palette;
    CaptureStdout();
    const int32_t rc = streamsave(p, c.trans, dir.file("rows.png"));
    const std::string streamed = GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(streamed, whole);
    EXPECT_TRUE(dir.read("rows.png") == dir.read("whole.png"));
    EXPECT_EQ(std::memcmp(&palette, &g_palette, sizeof palette), 0);
  }
}

namespace {

// A row of smooth noise: random bytes through a small blur.
std::vector<int> smoothnoise(size_t n, uint32_t seed) {
  std::vector<int> raw(n + 4), out(n);
  for (int& v : raw) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int>(seed >> 24);
  }
  for (size_t i = 0; i < n; ++i)
    out[i] = (raw[i] + 2 * raw[i + 1] + 2 * raw[i + 2] + 2 * raw[i + 3] + raw[i + 4]) / 8;
  return out;
}

// Pictures whose best row filter differs, drawn into rows [y0, y1) of p.
enum class Scene { Panned, Text, Smooth };

void drawscene(Planes& p, Scene s, int y0, int y1) {
  const std::vector<int> n = smoothnoise(size_t(p.w) * 3 + size_t(p.h) * 12 + 8, 7);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.w; ++x) {
      int v[3];
      for (int c = 0; c < 3; ++c) {
        const int k = 3 * x + c;
        if (s == Scene::Panned) {
          // A texture sliding four pixels a row over a still one and two gradients: only the
          // differences from the row above repeat.
          v[c] = y * 60 / p.h + x * 30 / p.w + n[size_t(k + 12 * y)] / 3 + n[size_t(k * 7 % (3 * p.w))] / 3;
        } else if (s == Scene::Text) {
          // Lines of glyphs from a small set of 9 x 14 cells, ink on paper.
          const uint32_t glyph = uint32_t((x / 9 * 7 + y / 14 * 13) % 23);
          uint32_t h = (glyph * 2654435761u) ^ uint32_t(x % 9 * 40503) ^ uint32_t(y % 14 * 9973);
          h ^= h >> 13;
          h *= 0x5bd1e995u;
          h ^= h >> 15;
          const bool cell = x % 9 < 7 && y % 14 < 11;
          const int ink = !cell ? 0 : (h & 3) == 0 ? 255 : (h & 7) == 1 ? 128 : 0;
          // Each glyph its own colour, each line its own paper: more colours than a palette.
          v[c] = 230 + y / 14 % 9 - ink * int(60 + (glyph * (c + 3) * 37) % 140) / 255;
        } else {
          // Two textures sliding opposite ways: neighbours differ little, nothing repeats.
          v[c] = n[size_t(k + 12 * y)] / 2 + n[size_t(3 * p.w - k + 9 * y)] / 2 + 20 * c;
        }
      }
      p.set(x, y, v[0] & 255, v[1] & 255, v[2] & 255);
    }
}

// The filter type of every row of a truecolour PNG, and the size of its compressed data.
struct RowFilters {
  std::vector<int> types;
  size_t idat = 0;
};

RowFilters rowfilters(const std::string& file, size_t rowbytes) {
  RowFilters f;
  std::string idat;
  uint32_t h = 0;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const auto at = [&](size_t i) { return uint32_t(uint8_t(file[i])); };
    const uint32_t n = at(pos) << 24 | at(pos + 1) << 16 | at(pos + 2) << 8 | at(pos + 3);
    const std::string kind = file.substr(pos + 4, 4);
    if (kind == "IHDR") h = at(pos + 12) << 24 | at(pos + 13) << 16 | at(pos + 14) << 8 | at(pos + 15);
    if (kind == "IDAT") idat += file.substr(pos + 8, n);
    pos += 12 + n;
  }
  f.idat = idat.size();
  std::vector<uint8_t> raw(size_t(h) * (rowbytes + 1));
  uLongf got = raw.size();
  if (uncompress(raw.data(), &got, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      got != raw.size())
    return f;
  for (uint32_t y = 0; y < h; ++y) f.types.push_back(raw[y * (rowbytes + 1)]);
  return f;
}

// What the common converters write by default: unfiltered rows at zlib's level 6.
size_t plainsize(const Planes& p) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < p.h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < p.w; ++x) {
      const size_t i = size_t(y) * p.w + x;
      raw.insert(raw.end(), {p.r[i], p.g[i], p.b[i]});
    }
  }
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), raw.size(), 6);
  return size;
}

}  // namespace

// Truecolour rows take the one filter that compresses them best: Up where a texture slides from
// row to row, none for text, each row its own for a smooth photo. The file is never larger
// than the unfiltered rows at zlib's default level.
TEST_F(Png, RowFiltersFollowWhatCompressesBest) {
  struct Case {
    const char* name;
    Scene scene;
    int type;  // every row's filter type; -1: several types
  };
  const Case cases[] = {
      {"sliding texture", Scene::Panned, 2},
      {"text", Scene::Text, 0},
      {"smooth photo", Scene::Smooth, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes p(1000, 300);
    drawscene(p, c.scene, 0, p.h);
    ASSERT_EQ(save(dir.file("f.png"), p, 0), 0);
    const RowFilters f = rowfilters(dir.read("f.png"), 3000);
    ASSERT_EQ(f.types.size(), 300u);
    const std::set<int> kinds(f.types.begin(), f.types.end());
    if (c.type >= 0) {
      EXPECT_EQ(kinds, std::set<int>{c.type});
    } else {
      EXPECT_GT(kinds.size(), 1u);
    }
    EXPECT_LE(f.idat, plainsize(p));
    expectsamecolours(dir.file("f.png"), p);
  }
}

// Bands filtered different ways still join into one stream: each band's window holds the bytes
// its neighbour wrote, whatever the thread count and whether the rows came whole or streamed.
TEST_F(Png, BandsOfDifferentFiltersJoin) {
  Planes p(1000, 1400);
  drawscene(p, Scene::Panned, 0, 700);
  drawscene(p, Scene::Text, 700, 1400);
  std::string files[2];
  for (int i = 0; i < 2; i++) {
    setenv("LUMIVANE_THREADS", i == 0 ? "1" : "5", 1);
    const std::string name = "mixed" + std::to_string(i) + ".png";
    ASSERT_EQ(save(dir.file(name), p, 0), 0);
    files[i] = dir.read(name);
  }
  unsetenv("LUMIVANE_THREADS");
  EXPECT_TRUE(files[0] == files[1]) << "the file depends on the thread count";
  const RowFilters f = rowfilters(files[1], 3000);
  ASSERT_EQ(f.types.size(), 1400u);
  EXPECT_EQ(f.types[0], 2);
  EXPECT_EQ(f.types[1399], 0);
  expectsamecolours(dir.file("mixed1.png"), p);
  CaptureStdout();
  const int32_t rc = streamsave(p, 0, dir.file("streamed.png"));
  GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(dir.read("streamed.png") == files[1]);
}

namespace {

// Bytes of one kind: noise (stored blocks), long repeats, or smooth values.
std::vector<uint8_t> piecebytes(int kind, size_t n, uint32_t& seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t r = static_cast<uint8_t>(seed >> 24);
    v[i] = kind == 0 ? r : kind == 1 ? static_cast<uint8_t>("lumivane"[i % 8] + (r < 8 ? 1 : 0))
                                     : static_cast<uint8_t>(i / 40 + (r >> 6));
  }
  return v;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

}  // namespace

// Whole streams of every kind and level, reopened and put one after another, inflate as one
// stream to all their bytes: their ends fall on every bit of a byte, and the reopened last
// blocks are blocks of every type.
TEST(PngBands, ReopenedStreamsFollowOneAnother) {
  uint32_t seed = 5;
  std::vector<uint8_t> joined, want;
  std::set<size_t> tails;  // bytes added past each stream's end: 4, or 5 when few bits were free
  for (int i = 0; i < 120; ++i) {
    const int kind = i % 3, level = (i / 3) % 4 == 3 ? 12 : (i / 3) % 4 * 3;  // 0, 3, 6, 12
    const std::vector<uint8_t> bytes = piecebytes(kind, 1 + (i * 7919) % 90000, seed);
    std::vector<uint8_t> piece = deflated(bytes, level);
    const size_t before = piece.size();
    ASSERT_TRUE(pngopenend(piece, bytes.size())) << i;
    tails.insert(piece.size() - before);
    joined.insert(joined.end(), piece.begin(), piece.end());
    want.insert(want.end(), bytes.begin(), bytes.end());
  }
  const std::vector<uint8_t> tail = piecebytes(2, 1000, seed);
  const std::vector<uint8_t> last = deflated(tail, 6);
  joined.insert(joined.end(), last.begin(), last.end());
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(tails, (std::set<size_t>{4, 5}));

  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  std::vector<uint8_t> got(want.size() + 16);
  z.next_in = joined.data();
  z.avail_in = static_cast<uInt>(joined.size());
  z.next_out = got.data();
  z.avail_out = static_cast<uInt>(got.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  got.resize(got.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_TRUE(got == want);
}

// A stream that is cut short, or that inflates to another length, is refused and left alone.
TEST(PngBands, ReopeningRefusesWhatIsNotTheWholeStream) {
  uint32_t seed = 9;
  const std::vector<uint8_t> bytes = piecebytes(2, 5000, seed);
  const std::vector<uint8_t> whole = deflated(bytes, 6);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t length;
  };
  const Case cases[] = {
      {"cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3), bytes.size()},
      {"longer than said", whole, bytes.size() - 1},
      {"shorter than said", whole, bytes.size() + 1},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = c.data;
    EXPECT_FALSE(pngopenend(data, c.length));
    EXPECT_TRUE(data == c.data);
  }
}
