// LZW coder and decoder: exact small streams, round trips, the clear at the table's end,
// the search index against the plain table scan, and streams from a classic writer.
#include "formats/gif/gif_lzw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/formats/gif_fixture.h"
#include "tests/support/e2e.h"

namespace {

using giffixture::Bytes;
using giffixture::classicencode;
using giffixture::decode;
using giffixture::Decoded;

// The coder traces every pixel: keep the test output quiet unless a test reads the trace.
class GifLzw : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::LumView);
    channelsreset();
    g_giflzw.ScanSearch = false;
  }
  void TearDown() override {
    buildsetkind(BuildKind::Lumivane);
    g_giflzw.ScanSearch = false;
  }
  // Runs the encoder into a file and returns the sub-blocks it wrote.
  Bytes encode(int bits, const Bytes& pixels, int width, int height) {
    std::string path = dir_.file("codes.bin");
    EXPECT_EQ(wfopen(path.c_str()), 0);
    EXPECT_EQ(giflzwencode(bits, pixels.data(), width, height), 0);
    EXPECT_EQ(wfclose(), 0);
    std::string raw = dir_.read("codes.bin");
    return Bytes(raw.begin(), raw.end());
  }
  ScratchDir dir_;
};

Bytes randompixels(int count, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(count);
  for (auto& v : p) v = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return p;
}

// Few colours in runs and repeats: long matches, many entries, the ratio tests at work.
Bytes patternpixels(int width, int height, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(static_cast<size_t>(width) * height);
  int colours = 1 << bits;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      int v = ((x / 7) + (y / 5) * 3) % colours;
      if (rng() % 23 == 0) v = static_cast<int>(rng() % colours);
      p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  return p;
}

TEST_F(GifLzw, OnePixelIsItsRootThenTheEndCode) {
  // b = 2: root 1 and end code 5, both 3 bits: 001 then 101 -> 0x29.
  EXPECT_EQ(encode(2, {1}, 1, 1), (Bytes{0x01, 0x29, 0x00}));
  Decoded d = decode(2, {0x01, 0x29, 0x00}, 16);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.pixels, Bytes{1});
}

TEST_F(GifLzw, OneBitImagesUseTwoBitCodesClearTwoEndThree) {
  // Pixels 0 1 0 1: root 0 at 2 bits, then (entry 4 defined, width 3) root 1, entry 4
  // "01" and the end code 3 at 3 bits: 0 | 1 << 2 | 4 << 5 = 0x84, then 3 = 0x03.
  Bytes blocks = encode(1, {0, 1, 0, 1}, 4, 1);
  EXPECT_EQ(blocks, (Bytes{0x02, 0x84, 0x03, 0x00}));
  Decoded d = decode(1, blocks, 16);
  EXPECT_EQ(d.pixels, (Bytes{0, 1, 0, 1}));
}

TEST_F(GifLzw, RoundTripsEveryColourDepth) {
  struct Case {
    int width, height;
  };
  const Case sizes[] = {{1, 1}, {2, 3}, {17, 1}, {1, 40}, {97, 61}, {640, 48}};
  for (int bits = 1; bits <= 8; bits++) {
    for (const Case& c : sizes) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " size " + std::to_string(c.width) + "x" +
                   std::to_string(c.height));
      for (const Bytes& pixels : {randompixels(c.width * c.height, bits, bits * 31u + c.width),
                                  patternpixels(c.width, c.height, bits, bits)}) {
        Bytes blocks = encode(bits, pixels, c.width, c.height);
        Decoded d = decode(bits, blocks, c.width * c.height + 16);
        EXPECT_TRUE(d.ended);
        EXPECT_EQ(d.bitbufferrefused, 0);
        ASSERT_EQ(d.pixels, pixels);
      }
    }
  }
}

TEST_F(GifLzw, IndexedSearchWritesTheSameStreamAsTheTableScan) {
  struct Case {
    int bits, width, height;
    bool random;
  };
  const Case cases[] = {{8, 300, 40, true}, {2, 200, 50, false}, {4, 129, 77, false},
                        {1, 64, 64, true},  {8, 1, 5000, false}, {3, 5000, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.width));
    Bytes pixels = c.random ? randompixels(c.width * c.height, c.bits, 7)
                            : patternpixels(c.width, c.height, c.bits, 3);
    g_giflzw.ScanSearch = true;
    Bytes scanned = encode(c.bits, pixels, c.width, c.height);
    g_giflzw.ScanSearch = false;
    Bytes indexed = encode(c.bits, pixels, c.width, c.height);
    EXPECT_EQ(indexed, scanned);
  }
}

TEST_F(GifLzw, TableEndSendsAClearAndDecodingContinuesAtTheStartWidth) {
  // One long row of a repeated 0..255 ramp: matches grow steadily, the ratio per width only
  // improves, so the table fills to its end.
  const int count = 200000;
  Bytes pixels(count);
  for (int i = 0; i < count; i++) pixels[i] = static_cast<uint8_t>(i % 256);
  Bytes blocks = encode(8, pixels, count, 1);
  Decoded d = decode(8, blocks, count + 16);
  EXPECT_GE(d.clears, 1);
  // Next code 258 at the start; the code that takes it to 4094 is followed by the clear.
  EXPECT_EQ(d.firstclearat, 4094 - 258);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.pixels, pixels);
}

TEST_F(GifLzw, ClearsComeOnlyOnceSixtyFourCodesExist) {
  // Short rows of random 1-bit data: the row ratios keep changing, so clears come early, but
  // never before 60 data codes have taken the next code (4 at the start) to 64.
  Bytes pixels = randompixels(4000, 1, 5);
  Decoded d = decode(1, encode(1, pixels, 4, 1000), 4016);
  EXPECT_GE(d.clears, 1);
  EXPECT_GE(d.firstclearat, 60);
  EXPECT_EQ(d.pixels, pixels);
}

TEST_F(GifLzw, DecodesClassicStreamsThatNeverClear) {
  // Random bytes define far more than 4096 entries; the writer keeps coding at 12 bits.
  for (int bits : {2, 8}) {
    SCOPED_TRACE(bits);
    Bytes pixels = randompixels(60000, bits, 11);
    pixels.insert(pixels.end(), 300, 3);  // runs: the string just defined comes back at once
    Bytes blocks = classicencode(bits, pixels);
    Decoded d = decode(bits, blocks, static_cast<int>(pixels.size()) + 16);
    EXPECT_EQ(d.clears, 1);  // the one at the start
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.pixels, pixels);
  }
}

TEST_F(GifLzw, DecoderRefusesCodeSizesItsTablesCannotHold) {
  uint8_t out[16];
  EXPECT_EQ(giflzwdecinit(12, out, 16), -1);
  EXPECT_EQ(giflzwdecinit(-1, out, 16), -1);
  EXPECT_EQ(giflzwdecinit(11, out, 16), 0);
  EXPECT_EQ(giflzwclearcode(), 2048);
}

TEST_F(GifLzw, DecoderNeverWritesPastItsCapacity) {
  Bytes pixels(5000, 1);
  Bytes blocks = encode(2, pixels, 100, 50);
  for (int capacity : {0, 1, 7, 100, 4999}) {
    SCOPED_TRACE(capacity);
    Decoded d = decode(2, blocks, capacity);  // the vector is exactly this size
    EXPECT_EQ(static_cast<int>(d.pixels.size()), capacity);
    EXPECT_EQ(d.pixels, Bytes(capacity, 1));
  }
}

TEST_F(GifLzw, TruncatedDataLeavesThePositionWhereItStopped) {
  Bytes pixels = randompixels(2000, 4, 9);
  Bytes blocks = encode(4, pixels, 50, 40);
  ASSERT_GT(blocks.size(), 300u);
  Bytes cut(blocks.begin(), blocks.begin() + 200);  // inside the first sub-block
  Decoded d = decode(4, cut, 2016);
  EXPECT_FALSE(d.ended);
  ASSERT_GT(d.pixels.size(), 100u);
  ASSERT_LT(d.pixels.size(), pixels.size());
  EXPECT_EQ(d.pixels, Bytes(pixels.begin(), pixels.begin() + d.pixels.size()));
}

TEST_F(GifLzw, HostileCodesStayInsideTheBuffer) {
  // Codes far above the next entry right after a reset, and garbage after it.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    Bytes blocks{255};
    for (int i = 0; i < 255; i++) blocks.push_back(static_cast<uint8_t>(rng()));
    blocks.push_back(0);
    int codesize = 1 + round % 11;
    int capacity = static_cast<int>(rng() % 600);
    Decoded d = decode(codesize, blocks, capacity);
    EXPECT_LE(static_cast<int>(d.pixels.size()), capacity);
  }
}

TEST_F(GifLzw, FailedWriteShowsAsAClosedChannel) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Bytes pixels = randompixels(100000, 8, 1);
  ASSERT_EQ(wfopen("/dev/full"), 0);
  EXPECT_EQ(giflzwencode(8, pixels.data(), 1000, 100), 0);
  EXPECT_EQ(wfclosed(), -1);
  wfclose();
}

}  // namespace
