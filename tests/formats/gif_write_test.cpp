// GIF writer: the exact stream of a small image, the colour-table choices, transparency,
// stale entries, write failures, and files checked by an independent decoder.
#include "formats/gif/gif_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "tests/formats/gif_fixture.h"
#include "tests/support/e2e.h"

namespace {

using giffixture::Bytes;
using giffixture::Parsed;
using giffixture::Rgb;

// Four planes of a test picture.
struct Picture {
  int w = 0, h = 0;
  Bytes r, g, b, a;
  Picture(int width, int height) : w(width), h(height) {
    size_t n = static_cast<size_t>(w) * h + 16;
    r.assign(n, 0);
    g.assign(n, 0);
    b.assign(n, 0);
    a.assign(n, 255);
  }
  void set(int x, int y, int rv, int gv, int bv, int av = 255) {
    size_t i = static_cast<size_t>(y) * w + x;
    r[i] = static_cast<uint8_t>(rv);
    g[i] = static_cast<uint8_t>(gv);
    b[i] = static_cast<uint8_t>(bv);
    a[i] = static_cast<uint8_t>(av);
  }
  Rgb at(int i) const { return {r[i], g[i], b[i]}; }
};

// A picture of `colors` distinct colours (greys when asked), pixel i taking colour i % colors.
Picture palettepicture(int colors, bool grey, int w = 37, int h = 23) {
  Picture p(w, h);
  for (int i = 0; i < w * h; i++) {
    int k = i % colors;
    if (grey) {
      int v = colors > 1 ? k * 255 / (colors - 1) : 0;
      p.set(i % w, i / w, v, v, v);
    } else {
      // Channels in steps of 32, so that the +-1 rule never merges two colours.
      p.set(i % w, i / w, (k % 8) * 32, (k / 8 % 8) * 32, (k / 64) * 32);
    }
  }
  return p;
}

class GifWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::LumView);  // the writer traces every pixel
    channelsreset();
    keysetconsole(-1);
    keyreset();
  }
  void TearDown() override {
    buildsetkind(BuildKind::Lumivane);
    keyreset();
  }
  int save(const Picture& p, int trans, const std::string& name = "out.gif") {
    return gifsave(dir_.file(name).c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                   p.a.data(), static_cast<int8_t>(trans), SaveOptions{});
  }
  Parsed saveparse(const Picture& p, int trans) {
    EXPECT_EQ(save(p, trans), 0);
    Parsed parsed = giffixture::parse(dir_.read("out.gif"));
    EXPECT_TRUE(parsed.ok);
    return parsed;
  }
  ScratchDir dir_;
};

TEST_F(GifWrite, TwoByTwoFourColourImageIsExactlyThisStream) {
  Picture p(2, 2);
  p.set(0, 0, 255, 0, 0);
  p.set(1, 0, 0, 255, 0);
  p.set(0, 1, 0, 0, 255);
  p.set(1, 1, 255, 255, 255);
  ASSERT_EQ(save(p, 0), 0);
  const Bytes expected = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0xF1, 0,
                          0,                                               // screen, 4 entries
                          255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,  // the table
                          0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3,
                          1, 1, 0, 0, 0x21, 0xF9, 4, 0x04, 13, 0, 0, 0,  // disposal 1, 130 ms, no index
                          0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0,            // the image
                          2,                                          // minimum code size
                          // codes 0 1 2 at 3 bits, 3 and the end code 5 at 4 bits
                          3, 0x88, 0xA6, 0x00, 0, 0x3B};
  std::string file = dir_.read("out.gif");
  EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
}

TEST_F(GifWrite, ColourCountsChooseTheTableSize) {
  struct Case {
    int colors;
    bool grey;
    int trans;
    int bits;        // expected
    int transindex;  // expected, -1 none
  };
  const Case cases[] = {
      {1, false, 0, 1, -1},    {2, false, 0, 1, -1},  {3, false, 0, 2, -1},
      {5, false, 0, 3, -1},    {7, false, 1, 3, 7},   {5, false, 1, 3, 7},
      {1, false, 1, 1, 1},     {3, false, 1, 2, 3},   {15, false, 1, 4, 15},
      {31, false, 1, 5, 31},   {63, false, 1, 6, 63}, {127, false, 1, 7, 127},
      {255, false, 1, 8, 255}, {100, true, 0, 7, -1}, {64, false, 0, 6, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("colors " + std::to_string(c.colors) + " trans " + std::to_string(c.trans));
    Picture p = palettepicture(c.colors, c.grey);
    if (c.trans) p.a[5] = 0;  // one see-through pixel
    Parsed f = saveparse(p, c.trans);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.screenflags, 0xF0 + c.bits - 1);
    EXPECT_EQ(f.trans, c.transindex);
    EXPECT_EQ(f.gcesize, 4);  // the standard block, also without transparency
    EXPECT_EQ(f.gceflags & 1, c.transindex >= 0 ? 1 : 0);
    if (c.transindex >= 0) {
      EXPECT_EQ(f.table[c.transindex], (Rgb{255, 255, 255}));
      EXPECT_EQ(f.indices[5], c.transindex);
    }
    // Every opaque pixel's index names its own colour.
    for (int i = 0; i < p.w * p.h; i++) {
      if (p.a[i] < 128) continue;
      ASSERT_LT(f.indices[i], f.table.size());
      ASSERT_EQ(f.table[f.indices[i]], p.at(i)) << "pixel " << i;
    }
  }
}

TEST_F(GifWrite, BlackComesFirstAndWhiteLast) {
  Picture p(4, 1);
  p.set(0, 0, 255, 255, 255);
  p.set(1, 0, 10, 20, 30);
  p.set(2, 0, 0, 0, 0);
  p.set(3, 0, 40, 50, 60);
  Parsed f = saveparse(p, 0);
  ASSERT_EQ(f.bits, 2);
  EXPECT_EQ(f.table[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(f.table[3], (Rgb{255, 255, 255}));
  EXPECT_EQ(f.indices, (Bytes{3, 1, 0, 2}));
}

TEST_F(GifWrite, NearColoursShareOneEntry) {
  Picture p(3, 1);
  p.set(0, 0, 100, 100, 100);
  p.set(1, 0, 101, 99, 100);   // within 1 of the first: the same entry
  p.set(2, 0, 102, 100, 100);  // 2 away: its own entry
  Parsed f = saveparse(p, 0);
  EXPECT_EQ(f.indices[0], f.indices[1]);
  EXPECT_NE(f.indices[0], f.indices[2]);
}

TEST_F(GifWrite, GreyPicturesGetTheRampOnlyWithRoomForIt) {
  // Grey entries are at least 2 apart, so an opaque grey picture has at most 128 of them and
  // keeps its own table; pixel 1 shares entry 0.
  Picture p(64, 4);
  for (int i = 0; i < 256; i++) p.set(i % 64, i / 64, i, i, i);
  Parsed f = saveparse(p, 0);
  EXPECT_EQ(f.bits, 7);
  EXPECT_EQ(f.indices[1], f.indices[0]);

  // With a transparent pixel the count reaches 129: the 256-level ramp, every level exact,
  // entry 0 the see-through magenta and black moved to entry 1.
  p.a[100] = 0;
  Parsed t = saveparse(p, 1);
  ASSERT_EQ(t.bits, 8);
  EXPECT_EQ(t.trans, 0);
  EXPECT_EQ(t.table[0], (Rgb{255, 0, 255}));
  EXPECT_EQ(t.table[1], (Rgb{0, 0, 0}));
  for (int i = 2; i < 256; i++) EXPECT_EQ(t.table[i], (Rgb{uint8_t(i), uint8_t(i), uint8_t(i)}));
  EXPECT_EQ(t.indices[0], 1);
  EXPECT_EQ(t.indices[100], 0);
  for (int i = 1; i < 256; i++) {
    if (i != 100) {
      ASSERT_EQ(t.indices[i], i) << i;
    }
  }
}

TEST_F(GifWrite, ManyColoursAreQuantised) {
  // 300 colours: 3-3-2; each index is the bucket of the colour, each entry its bucket's top.
  Picture p = palettepicture(300, false, 30, 20);
  for (int i = 0; i < 300; i++) p.set(i % 30, i / 30, i % 256, (i * 7) % 256, (i * 13) % 256);
  Parsed f = saveparse(p, 0);
  ASSERT_EQ(f.bits, 8);
  EXPECT_EQ(f.trans, -1);
  EXPECT_EQ(f.table[0], (Rgb{31, 31, 63}));
  for (int i = 0; i < 300; i++) {
    int want = (p.r[i] & 0xE0) | ((p.g[i] & 0xE0) / 8) | ((p.b[i] & 0xC0) / 64);
    ASSERT_EQ(f.indices[i], want);
    Rgb e = f.table[want];
    EXPECT_EQ(e.r, (p.r[i] & 0xE0) | 0x1F);
    EXPECT_EQ(e.g, (p.g[i] & 0xE0) | 0x1F);
    EXPECT_EQ(e.b, (p.b[i] & 0xC0) | 0x3F);
  }

  // 256 colours and transparency do not fit: 2-3-2 with the transparent entry at 255.
  Picture q = palettepicture(256, false, 32, 16);
  q.a[0] = 0;
  Parsed t = saveparse(q, 1);
  EXPECT_EQ(t.trans, 255);
  EXPECT_EQ(t.table[255], (Rgb{255, 255, 255}));
  EXPECT_EQ(t.indices[0], 255);
  for (int i = 1; i < 512; i++) {
    int want = ((q.g[i] & 0xE0) / 8) | ((q.r[i] & 0xC0) / 2) | ((q.b[i] & 0xC0) / 64);
    ASSERT_EQ(t.indices[i], want);
    EXPECT_EQ(t.table[want].r, (q.r[i] & 0xC0) | 0x3F);
  }
}

TEST_F(GifWrite, AutomaticTransparencyFollowsTheAlphaPlane) {
  struct Case {
    int alpha0, alphaothers;
    bool transparent;
  };
  const Case cases[] = {{255, 255, false}, {0, 0, false}, {0, 255, true}, {200, 255, true}};
  for (const Case& c : cases) {
    Picture p = palettepicture(3, false, 8, 8);
    for (int i = 0; i < 64; i++) p.a[i] = static_cast<uint8_t>(c.alphaothers);
    p.a[0] = static_cast<uint8_t>(c.alpha0);
    Parsed f = saveparse(p, -1);  // bit 7 set
    EXPECT_EQ(f.trans >= 0, c.transparent) << c.alpha0 << " " << c.alphaothers;
  }
}

// Alpha leaves a pixel out only when the file gets a transparent colour: saved without one
// (flag 0, or automatic over an alpha plane that is all clear) every pixel shows its colour,
// in the list's, the grey picture's and the quantised table alike.
TEST_F(GifWrite, WithoutTransparencyAlphaHidesNoPixel) {
  Picture flat(9, 5);
  for (int i = 0; i < 45; i++) flat.set(i % 9, i / 9, 10, 20, 30);
  Picture grey(64, 4);
  for (int i = 0; i < 256; i++) grey.set(i % 64, i / 64, i, i, i);
  Picture many(30, 20);
  for (int i = 0; i < 600; i++) many.set(i % 30, i / 30, (i % 20) * 12, (i / 20) * 8, (i % 7) * 36);
  struct Case {
    const char* what;
    Picture pic;
    int bits;
    bool quantised;
  };
  const Case cases[] = {
      {"one colour", flat, 1, false},
      {"five colours", palettepicture(5, false), 3, false},
      {"256 greys", grey, 7, false},
      {"600 colours", many, 8, true},
  };
  for (const Case& c : cases) {
    for (const int trans : {0, -128}) {
      SCOPED_TRACE(testing::Message() << c.what << ", flag " << trans);
      Picture p = c.pic;
      for (uint8_t& v : p.a) v = 0;
      const Parsed f = saveparse(p, trans);
      EXPECT_EQ(f.bits, c.bits);
      EXPECT_EQ(f.trans, -1);
      for (int i = 0; i < p.w * p.h; i++) {
        const Rgb e = f.table[f.indices[i]];
        if (c.quantised) {
          ASSERT_EQ(e, (Rgb{uint8_t(p.r[i] | 0x1F), uint8_t(p.g[i] | 0x1F), uint8_t(p.b[i] | 0x3F)}))
              << i;
        } else {
          ASSERT_LE(std::abs(e.r - p.r[i]) + std::abs(e.g - p.g[i]) + std::abs(e.b - p.b[i]),
                    c.bits == 7 ? 3 : 0)
              << i;
        }
      }
    }
  }
  // Asked for by a mixed alpha plane, the transparency stays: the clear half is see-through.
  Picture half = palettepicture(5, false, 8, 8);
  for (int i = 0; i < 32; i++) half.a[i] = 0;
  const Parsed t = saveparse(half, -128);
  ASSERT_EQ(t.trans, 7);
  for (int i = 0; i < 64; i++) EXPECT_EQ(t.indices[i] == t.trans, i < 32) << i;
}

TEST_F(GifWrite, AllTransparentPictureHasTwoEntries) {
  Picture p = palettepicture(5, false, 6, 4);
  for (int i = 0; i < 24; i++) p.a[i] = 0;
  Parsed f = saveparse(p, 1);
  EXPECT_EQ(f.bits, 1);
  EXPECT_EQ(f.trans, 1);
  EXPECT_EQ(f.table[1], (Rgb{255, 255, 255}));
  EXPECT_EQ(f.indices, Bytes(24, 1));
}

TEST_F(GifWrite, AnOpaqueSaveAfterATransparentOneNamesNoTransparentEntry) {
  // The first save leaves a transparent white entry at 7; the second has 5 colours in an
  // 8-entry table and must neither mark entry 7 nor carry the old colours.
  Picture first = palettepicture(7, false, 10, 10);
  first.a[0] = 0;
  Parsed f1 = saveparse(first, 1);
  ASSERT_EQ(f1.trans, 7);
  Picture second = palettepicture(5, false, 10, 10);
  Parsed f2 = saveparse(second, 0);
  EXPECT_EQ(f2.bits, 3);
  EXPECT_EQ(f2.trans, -1);
  EXPECT_EQ(f2.gcesize, 4);
  EXPECT_EQ(f2.gceflags, 0x04);
  for (int i = 5; i < 8; i++) EXPECT_EQ(f2.table[i], (Rgb{0, 0, 0})) << i;
}

TEST_F(GifWrite, UnwritableTargetsFailWithoutLeavingABuffer) {
  Picture p = palettepicture(3, false, 4, 4);
  EXPECT_EQ(save(p, 0, "no/such/dir.gif"), -1);
  EXPECT_EQ(g_gifwrite.GifSaveBuf, nullptr);
  if (access("/dev/full", W_OK) == 0) {
    // Everything fits the channel's buffer: the failure shows only when it is written out.
    EXPECT_EQ(gifsave("/dev/full", p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
                      SaveOptions{}),
              2);
    EXPECT_EQ(g_gifwrite.GifSaveBuf, nullptr);
  }
}

TEST_F(GifWrite, EscapeStopsTheConversionButTheFileIsWritten) {
  Picture p = palettepicture(6, false, 9, 5);
  keyput(27);
  EXPECT_EQ(save(p, 0), 27);
  EXPECT_EQ(g_gifwrite.GifSaveBuf, nullptr);
  Parsed f = giffixture::parse(dir_.read("out.gif"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.indices, Bytes(45, 0));  // no row converted: a defined index, not leftovers

  // Any other key is taken and dropped.
  keyput('a');
  EXPECT_EQ(save(p, 0), 0);
  EXPECT_EQ(keytake(), 0);
  Parsed g = giffixture::parse(dir_.read("out.gif"));
  EXPECT_EQ(g.table[g.indices[44]], p.at(44));
}

// A side the file's 16-bit fields cannot hold, or a picture without pixels, is refused with
// its reason, and no file is made.
TEST_F(GifWrite, OversizedAndEmptyPicturesAreRefusedWithTheirReason) {
  struct Case {
    int w, h;
    const char* says;
  };
  const Case cases[] = {
      {70000, 0, ": a GIF holds 1 to 65535 pixels a side, the picture is 70000 x 0\n"},
      {0, 0, ": a GIF holds 1 to 65535 pixels a side, the picture is 0 x 0\n"},
      {0, 4, ": a GIF holds 1 to 65535 pixels a side, the picture is 0 x 4\n"},
      {5, 0, ": a GIF holds 1 to 65535 pixels a side, the picture is 5 x 0\n"},
  };
  Bytes plane(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string path = dir_.file("big.gif");
    testing::internal::CaptureStderr();
    const int rc = gifsave(path.c_str(), c.w, c.h, plane.data(), plane.data(), plane.data(),
                           plane.data(), 0, SaveOptions{});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find("Cannot save " + path + c.says), std::string::npos) << err;
    EXPECT_FALSE(dir_.exists("big.gif"));
  }
}

// An independent decoder: the system Python's imaging library, when installed.
std::string independentpython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

TEST_F(GifWrite, AnIndependentDecoderSeesTheSamePixels) {
  std::string py = independentpython();
  if (py.empty()) GTEST_SKIP() << "no Python imaging library";
  struct Case {
    const char* name;
    Picture pic;
    int trans;
  };
  std::mt19937 rng(4);
  Picture noisy(61, 47);
  for (int i = 0; i < 61 * 47; i++)
    noisy.set(i % 61, i / 61, rng() % 256, rng() % 256, rng() % 256);
  Picture greyt(64, 4);
  for (int i = 0; i < 256; i++) greyt.set(i % 64, i / 64, i, i, i, i == 11 ? 0 : 255);
  Picture few = palettepicture(2, false, 33, 9);
  Picture mid = palettepicture(100, false, 120, 90);
  mid.a[50] = 0;
  std::vector<Case> cases = {{"few.gif", few, 0},
                             {"mid.gif", mid, 1},
                             {"grey.gif", greyt, 1},
                             {"noisy.gif", noisy, 0},
                             {"big.gif", palettepicture(256, false, 400, 300), 0}};
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGBA')\n"
      "sys.stdout.buffer.write(bytes([im.width & 255, im.width >> 8, im.height & 255, "
      "im.height >> 8]) + im.tobytes())\n";
  dir_.write("dump.py", script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save(c.pic, c.trans, c.name), 0);
    Parsed f = giffixture::parse(dir_.read(c.name));
    ASSERT_TRUE(f.ok);
    RunResult r = e2erun(py, {dir_.file("dump.py"), dir_.file(c.name)});
    ASSERT_EQ(r.exitcode, 0) << r.err;
    const std::string& out = r.out;
    ASSERT_EQ(out.size(), 4u + 4u * c.pic.w * c.pic.h);
    EXPECT_EQ((uint8_t)out[0] | ((uint8_t)out[1] << 8), c.pic.w);
    for (int i = 0; i < c.pic.w * c.pic.h; i++) {
      const uint8_t* px = reinterpret_cast<const uint8_t*>(out.data()) + 4 + 4 * i;
      Rgb entry = f.table[f.indices[i]];
      bool clear = f.indices[i] == f.trans;
      ASSERT_EQ(px[3], clear ? 0 : 255) << "pixel " << i;
      if (!clear) {
        ASSERT_EQ((Rgb{px[0], px[1], px[2]}), entry) << "pixel " << i;
      }
      if (!clear && c.pic.a[i] >= 128 && f.bits < 8) {
        Rgb want = c.pic.at(i);  // the picture's own colours, within the merging tolerance
        ASSERT_LE(std::abs(entry.r - want.r), 1) << "pixel " << i;
        ASSERT_LE(std::abs(entry.g - want.g), 1) << "pixel " << i;
        ASSERT_LE(std::abs(entry.b - want.b), 1) << "pixel " << i;
      }
    }
  }
}

// Other decoders refuse a graphic control block shorter than GIF89a's 4 bytes, and with it
// the picture: every kind of table the writer chooses must decode to its one frame.
TEST_F(GifWrite, FfprobeDecodesEveryKindOfFileWritten) {
  const std::string ffprobe = "/usr/bin/ffprobe";
  if (access(ffprobe.c_str(), X_OK) != 0) GTEST_SKIP() << "no ffprobe";
  std::mt19937 rng(9);
  Picture noisy(40, 30), noisyt(40, 30);
  for (int i = 0; i < 40 * 30; i++) {
    noisy.set(i % 40, i / 40, rng() % 256, rng() % 256, rng() % 256);
    noisyt.set(i % 40, i / 40, rng() % 256, rng() % 256, rng() % 256, i % 7 ? 255 : 0);
  }
  Picture palettet = palettepicture(5, false, 9, 7);
  palettet.a[3] = 0;
  Picture greyt = palettepicture(200, true, 20, 10);
  greyt.a[0] = 0;
  struct Case {
    const char* name;
    Picture pic;
    int trans;
  };
  const std::vector<Case> cases = {
      {"palette.gif", palettepicture(5, false, 9, 7), 0},
      {"palette-trans.gif", palettet, 1},
      {"ramp.gif", palettepicture(200, true, 20, 10), 0},
      {"ramp-trans.gif", greyt, 1},
      {"quantised.gif", noisy, 0},
      {"quantised-trans.gif", noisyt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(save(c.pic, c.trans, c.name), 0);
    RunResult r = e2erun(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                   "-show_entries", "stream=width,height,nb_read_frames", "-of",
                                   "csv=p=0", dir_.file(c.name)});
    ASSERT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::to_string(c.pic.w) + "," + std::to_string(c.pic.h) + ",1\n");
  }
}

}  // namespace
