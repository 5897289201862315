// GIF reader and probe: composited and as-recorded pictures, disposal, transparency,
// interlace, foreign streams, the probe's globals, and damaged files.
#include "formats/gif/gif_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "formats/gif/gif_write.h"
#include "formats/img_probe.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "platform/script_version.h"
#include "tests/formats/gif_fixture.h"
#include "tests/support/e2e.h"

namespace {

using giffixture::Builder;
using giffixture::Bytes;
using giffixture::Rgb;

// A pixel as read back from the loaded planes; the defaulted equality compares all four channels,
// so one assertion checks colour and alpha together.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Prints the channels as integers, so a failing comparison shows numbers in the message rather
// than raw uint8_t characters.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// Palette handed to most builder headers: index i of a fixture image decodes to entry i, with 0
// black and 7 white.
const std::vector<Rgb> kPalette = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};

// Expected pixel for palette index 0..7 drawn without transparency; opaque(4) is {255,255,0,255}.
Rgba opaque(int index) { return {kPalette[index].r, kPalette[index].g, kPalette[index].b, 255}; }

// What a load returned, with the planes it installed.
struct Loaded {
  // The fields from w to delay start at -1 and alpha at 77, values no expectation here uses, so a
  // field that loadgif leaves unset fails its check instead of matching by chance.
  int result = 0;
  int w = -1, h = -1, left = -1, top = -1, delay = -1;
  uint8_t alpha = 77;
  // Passed to loadgif with the planes; after a successful load the tests expect 255, and a failed
  // load must leave a preset 255 untouched.
  uint8_t inuse = 0;
  // Planes the loader installs, one byte per pixel in rows of w; a test may preallocate r to see
  // whether a failing load replaces it.
  PlaneBuf r, g, b, a;
  // Row-major lookup y * w + x, so with w = 4, at(1, 1) reads element 5; only meaningful after a
  // load that set w.
  Rgba at(int x, int y) const {
    size_t i = static_cast<size_t>(y) * w + x;
    return {r[i], g[i], b[i], a[i]};
  }
};

// Every test runs as the LumView build kind on freshly reset channels; TearDown restores Lumivane,
// which the trace test switches to itself.
class GifRead : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::LumView);
    channelsreset();
  }
  void TearDown() override { buildsetkind(BuildKind::Lumivane); }
  std::string put(const std::string& bytes, const std::string& name = "in.gif") {
    return dir_.write(name, bytes);
  }
  // n picks the image, counting from 1, and 0 asks for the default picture; asrecorded nonzero
  // returns that one frame at its own size and place instead of the composite; version selects the
  // disposal rules of older scripts.
  static void load(Loaded& l, const std::string& path, int n, int asrecorded,
                   float version = kScriptVersionBuiltin) {
    // Seeded with the Loaded's current fields and copied back field by field after the call, so
    // the sentinels survive wherever the loader writes nothing.
    DecodedPicture pic{l.w, l.h, l.alpha, l.left, l.top, l.delay};
    l.result =
        loadgif(path.c_str(), n, asrecorded, version, {&l.r, &l.g, &l.b, &l.a, &l.inuse}, pic);
    l.w = pic.Width;
    l.h = pic.Height;
    l.alpha = pic.Alpha;
    l.left = pic.Left;
    l.top = pic.Top;
    l.delay = pic.DelayMs;
  }
  // Writes the bytes to a file and loads it.
  Loaded loadbytes(const std::string& bytes, int n, int asrecorded) {
    Loaded l;
    load(l, put(bytes, "fixture.gif"), n, asrecorded);
    return l;
  }
  ScratchDir dir_;
};

// Image data of one index throughout; fill(81, 1, 4) serves as the 81 pixels of a 9 x 9 image.
Bytes fill(int w, int h, int index) {
  return Bytes(static_cast<size_t>(w) * h, static_cast<uint8_t>(index));
}

// A picture whose pixel (x, y) has index (x + 2y) % 8: every row and column differs.
Bytes pattern(int w, int h) {
  // For example, pixel (3, 1) gets (3 + 2) % 8 = 5, and pixel (6, 1) wraps to 0.
  Bytes p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + 2 * y) % 8);
  return p;
}

TEST_F(GifRead, OwnFileReadsBackWithItsColoursAndDelay) {
  const int w = 13, h = 7;
  // Planes are 16 bytes longer than the picture, and alpha is 255 everywhere, so no pixel asks for
  // transparency.
  Bytes r(w * h + 16), g(w * h + 16), b(w * h + 16), a(w * h + 16, 255);
  for (int i = 0; i < w * h; i++) {
    // i % 5 and i % 3 give 15 distinct colours with a constant blue, few enough for the writer to
    // keep every colour exact.
    r[i] = static_cast<uint8_t>(i % 5 * 60);
    g[i] = static_cast<uint8_t>(i % 3 * 100);
    b[i] = 7;
  }
  std::string path = dir_.file("own.gif");
  ASSERT_EQ(gifsave(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), 0, SaveOptions{}),
            0);
  Loaded l;
  load(l, path, 0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.w, w);
  EXPECT_EQ(l.h, h);
  EXPECT_EQ(l.inuse, 255);
  // The writer stores 13 hundredths of a second; the reader reports milliseconds.
  EXPECT_EQ(l.delay, 130);
  // Alpha 0 reports a picture without a transparent entry; the transparent round trip below
  // expects 255.
  EXPECT_EQ(l.alpha, 0);
  for (int i = 0; i < w * h; i++) ASSERT_EQ(l.at(i % w, i / w), (Rgba{r[i], g[i], b[i], 255})) << i;
}

// Files of older writers carry a graphic control block of 3 bytes (flags and delay): it is
// read, and a transparency flag in it names no entry, there being no room for the index.
TEST_F(GifRead, AThreeByteGraphicControlBlockIsRead) {
  // 0x04 is disposal 1 alone, and 0x05 adds the transparency bit; the block's three bytes are the
  // flags and a little-endian delay of 25 hundredths, followed by the terminator.
  for (const int flags : {0x04, 0x05}) {
    SCOPED_TRACE(flags);
    giffixture::Builder b;
    b.header(4, 2, {{10, 20, 30}, {40, 50, 60}})
        .raw({0x21, 0xF9, 3, static_cast<uint8_t>(flags), 25, 0, 0})
        .image(0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0}, 2)
        .trailer();
    Loaded l = loadbytes(b.str(), 0, 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.delay, 250);
    // Even with the transparency bit set, the picture reports no transparency, and both indices
    // stay opaque.
    EXPECT_EQ(l.alpha, 0);
    EXPECT_EQ(l.at(1, 0), (Rgba{40, 50, 60, 255}));
    EXPECT_EQ(l.at(1, 1), (Rgba{10, 20, 30, 255}));
  }
}

// The writer refuses a picture without pixels (see the writer's tests); a file that has a
// screen of no pixels still reads, as the screen it names.
TEST_F(GifRead, AScreenWithoutPixelsReadsAsAnEmptyPicture) {
  struct Case {
    int w, h;
  };
  // A zero side makes the screen empty; the 2 x 2 image lies wholly outside it, yet the load
  // succeeds and reports the screen's own size.
  for (const Case c : {Case{0, 0}, Case{0, 4}, Case{3, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    giffixture::Builder b;
    b.header(c.w, c.h, {{0, 0, 0}, {255, 255, 255}}).image(0, 0, 2, 2, {0, 1, 1, 0}, 2).trailer();
    Loaded l = loadbytes(b.str(), 0, 0);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.w, c.w);
    EXPECT_EQ(l.h, c.h);
    EXPECT_EQ(l.inuse, 255);
  }
}

TEST_F(GifRead, TransparentRoundTripForEveryDepth) {
  // 2^bits - 1 colours plus a transparent pixel: tables of 2 to 256 entries.
  for (int bits = 1; bits <= 8; bits++) {
    SCOPED_TRACE(bits);
    // One transparent entry is added to these colours, so bits = 3 gives 7 colours plus 1, an
    // 8-entry table.
    const int colors = (1 << bits) - 1;
    const int w = 40, h = 20;
    Bytes r(w * h + 16), g(w * h + 16), b(w * h + 16), a(w * h + 16, 255);
    for (int i = 0; i < w * h; i++) {
      int k = i % colors;
      r[i] = static_cast<uint8_t>((k % 8) * 32);
      g[i] = static_cast<uint8_t>((k / 8 % 8) * 32);
      // The +1 keeps blue from ever being 0, so no colour is pure black.
      b[i] = static_cast<uint8_t>((k / 64) * 32 + 1);
    }
    a[3] = 0;
    std::string path = dir_.file("t.gif");
    ASSERT_EQ(
        gifsave(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), 1, SaveOptions{}), 0);
    std::string file = dir_.read("t.gif");
    // Byte 10 is the screen's packed field; its low three bits hold the table size as 2^(field +
    // 1), so 8 entries read as 2.
    EXPECT_EQ(static_cast<uint8_t>(file[10]) & 7, bits - 1);
    Loaded l;
    load(l, path, 0, 0);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.alpha, 255);
    for (int i = 0; i < w * h; i++) {
      // The see-through pixel comes back as white with alpha 0, the colour the writer gives its
      // transparent entry.
      Rgba want = i == 3 ? Rgba{255, 255, 255, 0} : Rgba{r[i], g[i], b[i], 255};
      ASSERT_EQ(l.at(i % w, i / w), want) << i;
    }
  }
}

TEST_F(GifRead, ACoveringFirstImageStopsTheCompositeAtIt) {
  // The first image covers the whole 4 x 3 screen, so the default load returns it alone: index 2,
  // not the second image's 5. Without a control block, the delay is 0.
  Loaded l = loadbytes(Builder()
                           .header(4, 3, kPalette, 0)
                           .image(0, 0, 4, 3, fill(4, 3, 2), 3)
                           .image(0, 0, 4, 3, fill(4, 3, 5), 3)
                           .trailer()
                           .str(),
                       0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(3, 2), opaque(2));
  EXPECT_EQ(l.delay, 0);
}

TEST_F(GifRead, ASmallFirstImageCompositesEveryImage) {
  // Background index 1 fills what neither small image covers; the two images are composited at
  // their own offsets.
  Loaded l = loadbytes(Builder()
                           .header(6, 4, kPalette, 1)
                           .image(0, 0, 2, 2, fill(2, 2, 2), 3)
                           .image(4, 2, 2, 2, fill(2, 2, 3), 3)
                           .trailer()
                           .str(),
                       0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.w, 6);
  EXPECT_EQ(l.left, 0);
  EXPECT_EQ(l.at(1, 1), opaque(2));
  EXPECT_EQ(l.at(5, 3), opaque(3));
  EXPECT_EQ(l.at(3, 0), opaque(1));  // the background entry
}

// Three frames of an animation at different places and sizes, each with its own delay.
std::string animation() {
  // Screen 10 x 8 with background 4: frame 1 fills the screen (disposal 1, 100 ms); frame 2 is 3 x
  // 2 at (2, 1) (disposal 2, 200 ms); frame 3 is 4 x 5 at (5, 3) (300 ms). A comment block sits
  // before frame 3's control block.
  return Builder()
      .header(10, 8, kPalette, 4)
      .loop(0)
      .control(0x04, 10)
      .image(0, 0, 10, 8, pattern(10, 8), 3)
      .control(0x08, 20)
      .image(2, 1, 3, 2, fill(3, 2, 6), 3)
      .comment("frame three")
      .control(0x04, 30)
      .image(5, 3, 4, 5, pattern(4, 5), 3)
      .trailer()
      .str();
}

TEST_F(GifRead, AsRecordedGivesOneFrameAtItsOwnSizeAndPlace) {
  std::string path = put(animation());
  Loaded l;
  // Frame 3 as recorded: a 4 x 5 picture reporting its left and top, with 30 hundredths read as
  // 300 ms.
  load(l, path, 3, 1);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.w, 4);
  EXPECT_EQ(l.h, 5);
  EXPECT_EQ(l.left, 5);
  EXPECT_EQ(l.top, 3);
  EXPECT_EQ(l.delay, 300);
  Bytes want = pattern(4, 5);
  for (int i = 0; i < 20; i++) ASSERT_EQ(l.at(i % 4, i / 4), opaque(want[i])) << i;

  Loaded second;
  load(second, path, 2, 1);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.w, 3);
  EXPECT_EQ(second.at(2, 1), opaque(6));
  EXPECT_EQ(second.delay, 200);
}

TEST_F(GifRead, CompositeUpToAnImageAppliesDisposals) {
  std::string path = put(animation());
  // Up to frame 3: frame 2 (disposal 2) was cleared to the background before frame 3.
  Loaded l;
  load(l, path, 3, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.w, 10);
  // Frame 2's region shows background index 4, because its disposal 2 ran before frame 3 was
  // drawn.
  EXPECT_EQ(l.at(2, 1), opaque(4));
  EXPECT_EQ(l.at(0, 0), opaque(pattern(10, 8)[0]));
  EXPECT_EQ(l.at(5, 3), opaque(pattern(4, 5)[0]));
  // Up to frame 2 itself: drawn, not cleared.
  Loaded upto2;
  load(upto2, path, 2, 0);
  EXPECT_EQ(upto2.at(2, 1), opaque(6));
  // Older scripts lay non-interlaced frames over the canvas and never clear them.
  Loaded old;
  // A version below the built-in one keeps frame 2's pixels at (2, 1), though its disposal asks
  // for a clear.
  load(old, path, 3, 0, 2.6419f);
  EXPECT_EQ(old.at(2, 1), opaque(6));
}

TEST_F(GifRead, TransparentOverlayKeepsTheCanvasUnderIt) {
  // Frame 2 has index 0 transparent and disposal 0: corrected to an overlay.
  Bytes overlay = {0, 3, 3, 0};
  // Control flags 0x01 mean transparency on index 0 with disposal 0; the overlay's index-0 pixels
  // let frame 1's index 5 show through. The composite then reports alpha 0.
  Loaded l = loadbytes(Builder()
                           .header(2, 2, kPalette, 0)
                           .image(0, 0, 2, 2, fill(2, 2, 5), 3)
                           .control(0x01, 0, 0)
                           .image(0, 0, 2, 2, overlay, 3)
                           .trailer()
                           .str(),
                       2, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(0, 0), opaque(5));
  EXPECT_EQ(l.at(1, 0), opaque(3));
  EXPECT_EQ(l.alpha, 0);

  // The same data as the first image copies its transparent pixels.
  std::string first = put(Builder()
                              .header(2, 2, kPalette, 0)
                              .control(0x01, 0, 0)
                              .image(0, 0, 2, 2, overlay, 3)
                              .trailer()
                              .str(),
                          "first.gif");
  // Alone, the same image keeps alpha 0 on its index-0 pixels and reports alpha 255.
  Loaded f;
  load(f, first, 0, 0);
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.at(0, 0).a, 0);
  EXPECT_EQ(f.at(1, 0), opaque(3));
  EXPECT_EQ(f.alpha, 255);
}

TEST_F(GifRead, AControlExtensionAppliesToTheNextImageOnly) {
  // Index 2 is transparent in image 1 only; image 2 (no extension) draws it opaque.
  Loaded l = loadbytes(Builder()
                           .header(2, 1, kPalette, 0)
                           .control(0x05, 0, 2)
                           .image(0, 0, 2, 1, {2, 1}, 3)
                           .image(0, 0, 2, 1, {1, 2}, 3)
                           .trailer()
                           .str(),
                       2, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(1, 0), opaque(2));
  EXPECT_EQ(l.at(0, 0), opaque(1));
}

TEST_F(GifRead, UserInputFlagReportsOnePointFiveSeconds) {
  // Flags 0x06 set the user-input bit with disposal 1; the stored 7 hundredths are reported as
  // 1500 ms instead of 70.
  Loaded l = loadbytes(Builder()
                           .header(1, 1, kPalette, 0)
                           .control(0x06, 7)
                           .image(0, 0, 1, 1, {3}, 3)
                           .trailer()
                           .str(),
                       0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.delay, 1500);
}

TEST_F(GifRead, InterlacedRowsLandInTheirPlaces) {
  // Heights from 1 to 30 cover images that end inside each interlace pass and that cross the 8-row
  // groups of the first two passes.
  for (int h : {1, 2, 3, 5, 8, 9, 17, 30}) {
    SCOPED_TRACE(h);
    std::string path = put(Builder()
                               .header(5, h, kPalette, 0)
                               .image(0, 0, 5, h, pattern(5, h), 3, true)
                               .trailer()
                               .str());
    Loaded l;
    load(l, path, 0, 0);
    ASSERT_EQ(l.result, 0);
    Bytes want = pattern(5, h);
    for (int i = 0; i < 5 * h; i++) ASSERT_EQ(l.at(i % 5, i / 5), opaque(want[i])) << i;
  }
}

TEST_F(GifRead, LocalTablesAndGifWithoutGlobalTable) {
  std::vector<Rgb> local = {{10, 20, 30}, {40, 50, 60}};
  // No global table, and a local 2-entry table on an image starting at x = 1, so pixel (0, 0) is
  // covered by no image.
  Loaded l = loadbytes(
      Builder().header(3, 1, {}, 0).image(1, 0, 2, 1, {1, 0}, 2, false, local).trailer().str(), 0,
      0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(0, 0), (Rgba{255, 255, 255, 0}));  // no background: clear white
  EXPECT_EQ(l.at(1, 0), (Rgba{40, 50, 60, 255}));
  EXPECT_EQ(l.at(2, 0), (Rgba{10, 20, 30, 255}));
}

TEST_F(GifRead, ForeignStreamWithoutClearCodesDecodes) {
  // 300 x 200 noise: the writer's table fills after a few thousand codes and it goes on at
  // 12 bits without a clear code.
  std::mt19937 rng(8);
  std::vector<Rgb> palette(256);
  // The red channel equals i, so all 256 entries differ, and an index mix-up shows as a wrong
  // colour.
  for (int i = 0; i < 256; i++) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
  Bytes pixels(300 * 200);
  // Fixed seed 8 makes the noise and any failing pixel reproducible.
  for (auto& v : pixels) v = static_cast<uint8_t>(rng() % 256);
  std::string path =
      put(Builder().header(300, 200, palette, 0).image(0, 0, 300, 200, pixels, 8).trailer().str());
  Loaded l;
  load(l, path, 0, 0);
  ASSERT_EQ(l.result, 0);
  for (int i = 0; i < 300 * 200; i++) {
    Rgb c = palette[pixels[i]];
    ASSERT_EQ(l.at(i % 300, i / 300), (Rgba{c.r, c.g, c.b, 255})) << i;
  }
}

TEST_F(GifRead, StrayBytesBetweenBlocksAreSkipped) {
  // A byte 0..15 at block level is no image: the following image is the first.
  std::string path = put(Builder()
                             .header(2, 1, kPalette, 0)
                             .raw({0x05, 0x00, 0x07})
                             .image(0, 0, 2, 1, {3, 4}, 3)
                             .raw({0x00})
                             .trailer()
                             .str());
  Loaded l;
  load(l, path, 0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(0, 0), opaque(3));
  EXPECT_EQ(l.at(1, 0), opaque(4));
  EXPECT_EQ(gifinfo(path.c_str(), g_imginfo), 0);
  EXPECT_EQ(g_imginfo.ImgLayerCount, 1);
}

TEST_F(GifRead, MacBinaryHeaderIsSkipped) {
  std::string gif = Builder().header(1, 1, kPalette, 0).image(0, 0, 1, 1, {6}, 3).trailer().str();
  // 128 zero bytes before the signature; both the loader and the generic probe still find the GIF
  // after them.
  std::string path = put(std::string(128, '\0') + gif);
  Loaded l;
  load(l, path, 0, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(0, 0), opaque(6));
  EXPECT_EQ(imginfo(path.c_str()), 0);
  EXPECT_EQ(g_imginfo.ImgWidth, 1);
}

TEST_F(GifRead, ProbeCountsImagesAndFirstTransparency) {
  std::string path = put(animation());
  // The generic probe fills the g_imginfo globals: screen size, bit count and palette mode from
  // the 8-entry table, the header kind, and one layer per image.
  ASSERT_EQ(imginfo(path.c_str()), 0);
  EXPECT_EQ(g_imginfo.ImgWidth, 10);
  EXPECT_EQ(g_imginfo.ImgHeight, 8);
  EXPECT_EQ(g_imginfo.BmpBitCount, 3);
  EXPECT_EQ(g_imginfo.BmpPaletteMode, 8);
  EXPECT_EQ(g_imginfo.BmpHeaderKind, 108);
  EXPECT_EQ(g_imginfo.ImgLayerCount, 3);
  EXPECT_EQ(g_imginfo.ImgLayerAlpha, 0);

  // A single image whose control block sets transparency makes the probe report layer alpha 1.
  std::string trans = put(Builder()
                              .header(1, 1, kPalette, 0)
                              .control(0x01, 0, 0)
                              .image(0, 0, 1, 1, {1}, 3)
                              .trailer()
                              .str(),
                          "t.gif");
  ASSERT_EQ(gifinfo(trans.c_str(), g_imginfo), 0);
  EXPECT_EQ(g_imginfo.ImgLayerAlpha, 1);
  EXPECT_EQ(g_imginfo.ImgLayerCount, 1);
}

TEST_F(GifRead, ProbeTracesTheLayerCount) {
  // Under Lumivane the probe prints a trace to stdout: screen size, colour count, background index
  // and, at the end, the layer count.
  buildsetkind(BuildKind::Lumivane);
  std::string path = put(animation());
  testing::internal::CaptureStdout();
  ASSERT_EQ(gifinfo(path.c_str(), g_imginfo), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(10,8) 8-colors (back=4)"), std::string::npos) << out;
  EXPECT_NE(out.find("(3 layers) done.\n"), std::string::npos) << out;
}

TEST_F(GifRead, DamagedAndMissingFilesGiveTheirCodes) {
  std::string good = animation();
  struct Case {
    const char* name;
    std::string bytes;
    int loadresult, inforesult;
  };
  std::string bigcode = Builder().header(2, 1, kPalette, 0).str();
  // A hand-made image descriptor for a 2 x 1 image with minimum code size 12, one data byte and
  // the trailer. The explicit length 15 keeps the embedded NUL bytes, which the pointer-only
  // constructor would stop at.
  bigcode += std::string("\x2C\0\0\0\0\x02\0\x01\0\0\x0C\x01\x00\x00\x3B", 15);
  // Code 2 marks a stream unreadable before any image, and 3 one that breaks inside image data. A
  // missing trailer still loads with 0; the code-size-12 image fails the load but not the probe.
  const Case cases[] = {
      {"empty", "", 2, 2},
      {"not a gif", "PNG and some more bytes to read", 2, 2},
      {"cut in the header", good.substr(0, 9), 2, 2},
      {"cut in the table", good.substr(0, 20), 2, 2},
      {"cut in the data", good.substr(0, good.size() - 30), 3, 3},
      {"no trailer", good.substr(0, good.size() - 1), 0, 0},
      {"code size 12", bigcode, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = put(c.bytes, "bad.gif");
    Loaded l;
    load(l, path, 3, 0);
    EXPECT_EQ(l.result, c.loadresult);
    EXPECT_EQ(gifinfo(path.c_str(), g_imginfo), c.inforesult);
  }
  // A file that does not exist gives -1, not one of the codes above.
  Loaded missing;
  load(missing, dir_.file("none.gif"), 0, 0);
  EXPECT_EQ(missing.result, -1);
}

TEST_F(GifRead, AsRecordedPastTheLastImageLeavesThePlanes) {
  std::string path = put(animation());
  Loaded l;
  // Preset state that a failing load must leave alone: inuse at 255 and a 32-byte red plane whose
  // pointer is kept.
  l.inuse = 255;
  l.r = planealloc(32);
  uint8_t* before = l.r.get();
  // Only three images exist, so asking for image 4 as recorded fails.
  load(l, path, 4, 1);
  EXPECT_NE(l.result, 0);
  EXPECT_EQ(l.r.get(), before);
  EXPECT_EQ(l.inuse, 255);
}

TEST_F(GifRead, FramesOutsideTheScreenAreClipped) {
  // On a 4 x 4 screen, image 2 overlaps only at pixel (3, 3), image 3 lies wholly outside, and
  // image 4 is 9 x 9, larger than the whole screen.
  std::string path = put(Builder()
                             .header(4, 4, kPalette, 0)
                             .image(0, 0, 2, 2, fill(2, 2, 1), 3)
                             .image(3, 3, 5, 6, fill(5, 6, 2), 3)
                             .image(60000, 60000, 2, 2, fill(2, 2, 3), 3)
                             .image(0, 0, 9, 9, fill(81, 1, 4), 3)  // larger than the screen
                             .trailer()
                             .str());
  Loaded l;
  // Up to image 3, the visible pixels come from images 1 and 2. The default load composites all
  // four, because the first image does not cover the screen, and image 4 then covers everything.
  load(l, path, 3, 0);
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.at(3, 3), opaque(2));
  EXPECT_EQ(l.at(0, 0), opaque(1));
  Loaded all;
  load(all, path, 0, 0);
  ASSERT_EQ(all.result, 0);
  EXPECT_EQ(all.at(3, 3), opaque(4));
}

TEST_F(GifRead, CorruptedFilesNeverCrash) {
  // Random damage to a valid animation: any result is acceptable, a crash is not.
  std::string good = animation();
  std::mt19937 rng(12);
  for (int round = 0; round < 300; round++) {
    std::string bytes = good;
    // One to six random byte overwrites, and in every third round a cut at a random length,
    // possibly to an empty file; seed 12 keeps the 300 rounds reproducible.
    int hits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < hits; i++) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    std::string path = put(bytes, "fuzz.gif");
    Loaded l;
    load(l, path, static_cast<int>(rng() % 4), static_cast<int>(rng() % 2));
    // Failures of any code are accepted; a success must still have set inuse and a non-negative
    // width.
    if (l.result == 0) {
      EXPECT_EQ(l.inuse, 255);
      EXPECT_GE(l.w, 0);
    }
    gifinfo(path.c_str(), g_imginfo);
  }
}

// Files from another program: the system Python's imaging library writes them, when installed.
TEST_F(GifRead, FilesFromAnotherWriterLoadWithItsPixels) {
  std::string py;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    std::string cmd = std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1";
    // The first interpreter that can import PIL is used; without one, the test is skipped.
    if (std::system(cmd.c_str()) == 0) {
      py = candidate;
      break;
    }
  }
  if (py.empty()) GTEST_SKIP() << "no Python imaging library";
  // Writes an interlaced 97 x 61 random-palette picture, a greyscale ramp, and three 16-colour
  // frames with 70 ms delay and disposal 1, then dumps PIL's own RGB decoding of each picture and
  // frame beside them.
  const char* script =
      "import random, sys\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "random.seed(5)\n"
      "def dump(im, name):\n"
      "    open(d + '/' + name, 'wb').write(im.convert('RGB').tobytes())\n"
      "pal = Image.new('P', (97, 61))\n"
      "pal.putpalette([random.randrange(256) for _ in range(768)])\n"
      "pal.putdata([random.randrange(256) for _ in range(97 * 61)])\n"
      "pal.save(d + '/pal.gif', interlace=1)\n"
      "dump(Image.open(d + '/pal.gif'), 'pal.rgb')\n"
      "grey = Image.new('L', (64, 40))\n"
      "grey.putdata([(x * 4 + y) % 256 for y in range(40) for x in range(64)])\n"
      "grey.save(d + '/grey.gif')\n"
      "dump(Image.open(d + '/grey.gif'), 'grey.rgb')\n"
      "frames = []\n"
      "for k in range(3):\n"
      "    f = Image.new('RGB', (50, 30), (20 * k, 40, 60))\n"
      "    f.paste((200, 10 * k, 90), (5 + 10 * k, 4, 15 + 10 * k, 20))\n"
      "    frames.append(f.quantize(16))\n"
      "frames[0].save(d + '/anim.gif', save_all=True, append_images=frames[1:], duration=70,\n"
      "               loop=0, disposal=1)\n"
      "anim = Image.open(d + '/anim.gif')\n"
      "for k in range(3):\n"
      "    anim.seek(k)\n"
      "    dump(anim, 'anim%d.rgb' % k)\n";
  dir_.write("make.py", script);
  RunResult run = e2erun(py, {dir_.file("make.py"), dir_.path()});
  ASSERT_EQ(run.exitcode, 0) << run.err;
  struct Case {
    const char* gif;
    const char* rgb;
    int n;
  };
  // Each animation frame dumped by PIL is compared with the composite up to that frame, numbered
  // from 1; the single pictures use the default load.
  const Case cases[] = {{"pal.gif", "pal.rgb", 0},
                        {"grey.gif", "grey.rgb", 0},
                        {"anim.gif", "anim0.rgb", 1},
                        {"anim.gif", "anim1.rgb", 2},
                        {"anim.gif", "anim2.rgb", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    Loaded l;
    load(l, dir_.file(c.gif), c.n, 0);
    ASSERT_EQ(l.result, 0);
    std::string rgb = dir_.read(c.rgb);
    // The dump must hold exactly 3 bytes per loaded pixel before any pixel is compared, so a wrong
    // width or height fails here and not as an out-of-range read.
    ASSERT_EQ(rgb.size(), 3u * l.w * l.h);
    for (int i = 0; i < l.w * l.h; i++) {
      Rgba want{uint8_t(rgb[3 * i]), uint8_t(rgb[3 * i + 1]), uint8_t(rgb[3 * i + 2]), 255};
      ASSERT_EQ(l.at(i % l.w, i / l.w), want) << "pixel " << i;
    }
  }
  Loaded anim;
  load(anim, dir_.file("anim.gif"), 2, 0);
  // PIL's duration of 70 ms reads back as a delay of 70.
  EXPECT_EQ(anim.delay, 70);
  ASSERT_EQ(gifinfo(dir_.file("anim.gif").c_str(), g_imginfo), 0);
  EXPECT_EQ(g_imginfo.ImgLayerCount, 3);
}

}  // namespace
