// Pictures as plug-ins deliver them: every layout into planes, and damaged blocks kept inside.
#include "formats/spi/spi_dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keys.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An info block: header of size hs, then optional masks and table bytes appended by the caller.
Bytes header(int32_t hs, int32_t w, int32_t h, int bits, int compression = 0) {
  Bytes b(static_cast<size_t>(hs), 0);
  put32(b, 0, static_cast<uint32_t>(hs));
  if (hs == 12) {
    put16(b, 4, static_cast<uint16_t>(w));
    put16(b, 6, static_cast<uint16_t>(h));
    put16(b, 8, 1);
    put16(b, 10, static_cast<uint16_t>(bits));
  } else {
    put32(b, 4, static_cast<uint32_t>(w));
    put32(b, 8, static_cast<uint32_t>(h));
    put16(b, 12, 1);
    put16(b, 14, static_cast<uint16_t>(bits));
    put32(b, 16, static_cast<uint32_t>(compression));
  }
  return b;
}

void masks(Bytes& b, uint32_t r, uint32_t g, uint32_t bl, uint32_t a, bool withalpha) {
  put32(b, 40, r);
  put32(b, 44, g);
  put32(b, 48, bl);
  if (withalpha) put32(b, 52, a);
}

struct Decoded {
  int rc = -99;
  DibLayout l;
  std::vector<uint8_t> r, g, b, a;
  std::string printed;
  // "R,G,B,A" of pixel (x, y), top row first.
  std::string px(int x, int y) const {
    const size_t at = static_cast<size_t>(y * l.Width + x);
    return std::to_string(r[at]) + "," + std::to_string(g[at]) + "," + std::to_string(b[at]) +
           "," + std::to_string(a[at]);
  }
};

Decoded decode(const Bytes& info, const Bytes& bits) {
  Decoded d;
  CaptureStdout();
  d.rc = dibreadheader(d.l, info.data(), info.size(), bits.size());
  if (d.rc == 0) {
    uint8_t table[256][4];
    dibreadtable(d.l, info.data(), info.size(), table);
    const size_t n = static_cast<size_t>(d.l.Width * d.l.Height);
    d.r.assign(n, 0x55);
    d.g.assign(n, 0x55);
    d.b.assign(n, 0x55);
    d.a.assign(n, 0x55);
    d.rc = dibdecode(d.l, bits.data(), bits.size(), table, d.r.data(), d.g.data(),
                     d.b.data(), d.a.data());
  }
  conflush();
  d.printed = GetCapturedStdout();
  return d;
}

// A colour table of entries (B, G, R, X) appended to info.
void table(Bytes& info, const std::vector<std::array<uint8_t, 4>>& entries) {
  for (const auto& e : entries) info.insert(info.end(), e.begin(), e.end());
}

class SpiDib : public testing::Test {
 protected:
  void SetUp() override { keyreset(); }
};

TEST_F(SpiDib, IndexedLayoutsReadTheirTableAndBitOrder) {
  struct Case {
    const char* what;
    int bits;
    Bytes rows;  // bottom row first, each padded to 4 bytes
    std::vector<std::string> top;     // expected pixels of the top row (x = 0, 1, 2)
    std::vector<std::string> bottom;
  };
  // Entries: 0 black, 1 red, 2 green, 3 blue; the rest grey. Width 3, height 2.
  const std::vector<Case> cases = {
      {"1 bit", 1, {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0},
       {"0,0,0,255", "255,0,0,255", "0,0,0,255"}, {"255,0,0,255", "0,0,0,255", "255,0,0,255"}},
      {"2 bits", 2, {0b01101100, 0, 0, 0, 0b11100100, 0, 0, 0},
       {"0,0,255,255", "0,255,0,255", "255,0,0,255"}, {"255,0,0,255", "0,255,0,255", "0,0,255,255"}},
      {"4 bits", 4, {0x12, 0x30, 0, 0, 0x03, 0x20, 0, 0},
       {"0,0,0,255", "0,0,255,255", "0,255,0,255"}, {"255,0,0,255", "0,255,0,255", "0,0,255,255"}},
      {"8 bits", 8, {1, 2, 3, 0, 3, 0, 1, 0},
       {"0,0,255,255", "0,0,0,255", "255,0,0,255"}, {"255,0,0,255", "0,255,0,255", "0,0,255,255"}},
  };
  for (const Case& c : cases) {
    Bytes info = header(40, 3, 2, c.bits);
    // The fourth byte of each entry is not alpha in a 40-byte header.
    std::vector<std::array<uint8_t, 4>> t = {{0, 0, 0, 0}, {0, 0, 255, 7}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    for (int i = 4; i < (1 << c.bits); ++i) t.push_back({128, 128, 128, 0});
    t.resize(static_cast<size_t>(1 << c.bits));
    table(info, t);
    Decoded d = decode(info, c.rows);
    ASSERT_EQ(d.rc, 0) << c.what << d.printed;
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(d.px(x, 0), c.top[x]) << c.what << " top " << x;
      EXPECT_EQ(d.px(x, 1), c.bottom[x]) << c.what << " bottom " << x;
    }
  }
}

TEST_F(SpiDib, HeaderSizesPlaceTableAndAlpha) {
  struct Case {
    int hs;
    int compression;
    std::string expect;  // pixel of index 1
  };
  // 12-byte: 3-byte entries; 40: A 255; 40 with compression 3 (not RLE at 8 bits): table after
  // the masks; 56, 108, 124: the fourth byte is alpha.
  const std::vector<Case> cases = {{12, 0, "30,20,10,255"},  {40, 0, "30,20,10,255"},
                                   {40, 3, "30,20,10,255"},  {56, 0, "30,20,10,99"},
                                   {108, 0, "30,20,10,99"},  {124, 0, "30,20,10,99"}};
  for (const Case& c : cases) {
    Bytes info = header(c.hs, 1, 1, 8, c.compression);
    if (c.hs == 40 && c.compression == 3) masks(info, 0, 0, 0, 0, false);
    for (int i = 0; i < 256; ++i) {
      const uint8_t e[4] = {static_cast<uint8_t>(i == 1 ? 10 : 0), static_cast<uint8_t>(i == 1 ? 20 : 0),
                            static_cast<uint8_t>(i == 1 ? 30 : 0), 99};
      info.insert(info.end(), e, e + (c.hs == 12 ? 3 : 4));
    }
    Decoded d = decode(info, {1, 0, 0, 0});
    ASSERT_EQ(d.rc, 0) << c.hs;
    EXPECT_EQ(d.px(0, 0), c.expect) << c.hs << "/" << c.compression;
  }
}

TEST_F(SpiDib, DirectColourLayouts) {
  struct Case {
    const char* what;
    Bytes info;
    Bytes rows;
    std::vector<std::string> top;  // x = 0, 1 of the top row (the only row)
  };
  Bytes m565 = header(40, 3, 1, 16, 3);
  masks(m565, 0xF800, 0x7E0, 0x1F, 0, false);
  Bytes m555 = header(40, 3, 1, 16, 3);
  masks(m555, 0x7C00, 0x3E0, 0x1F, 0, false);
  Bytes b32masks = header(56, 2, 1, 32, 3);
  masks(b32masks, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, true);  // R in byte 0
  Bytes b108 = header(108, 2, 1, 32, 3);
  masks(b108, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, true);  // no alpha mask
  const std::vector<Case> cases = {
      // Three 16-bit pixels and two padding bytes after an odd row.
      {"16 bits 5-5-5", header(40, 3, 1, 16), {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0},
       {"255,0,0,255", "0,255,0,255"}},
      {"16 bits 5-6-5", m565, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0},
       {"255,0,0,255", "0,255,0,255"}},
      {"16 bits 5-5-5 masks", m555, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0},
       {"255,0,0,255", "0,255,0,255"}},
      // A middle value: 5-bit 16 becomes 132, 6-bit 32 becomes 130.
      {"16 bits widening", m565, {0x00, 0x84, 0, 0, 0, 0, 0, 0}, {"132,130,0,255", "0,0,0,255"}},
      {"24 bits", header(40, 2, 1, 24), {1, 2, 3, 4, 5, 6, 0, 0}, {"3,2,1,255", "6,5,4,255"}},
      {"32 bits kept alpha", header(40, 2, 1, 32), {1, 2, 3, 4, 5, 6, 7, 0},
       {"3,2,1,4", "7,6,5,0"}},
      {"32 bits 12-byte header", header(12, 2, 1, 32), {1, 2, 3, 4, 5, 6, 7, 8},
       {"3,2,1,4", "7,6,5,8"}},
      {"32 bits by masks", b32masks, {1, 2, 3, 4, 5, 6, 7, 8}, {"1,2,3,4", "5,6,7,8"}},
      {"32 bits no alpha mask", b108, {1, 2, 3, 4, 5, 6, 7, 8}, {"3,2,1,255", "7,6,5,255"}},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.info, c.rows);
    ASSERT_EQ(d.rc, 0) << c.what << d.printed;
    for (size_t x = 0; x < c.top.size(); ++x) EXPECT_EQ(d.px(static_cast<int>(x), 0), c.top[x]) << c.what;
  }
}

TEST_F(SpiDib, RowOrderFollowsTheHeightSign) {
  const Bytes rows = {1, 1, 1, 0, 2, 2, 2, 0};  // 24 bits, width 1: stored rows 1 then 2
  Decoded up = decode(header(40, 1, 2, 24), rows);
  Decoded down = decode(header(40, 1, -2, 24), rows);
  ASSERT_EQ(up.rc, 0);
  ASSERT_EQ(down.rc, 0);
  EXPECT_EQ(up.px(0, 0), "2,2,2,255");  // bottom-up: the first stored row is the bottom
  EXPECT_EQ(down.px(0, 0), "1,1,1,255");
  EXPECT_FALSE(up.l.TopDown);
  EXPECT_TRUE(down.l.TopDown);
  EXPECT_EQ(down.l.Height, 2);
}

TEST_F(SpiDib, RunLengthRowsAreClippedToThePicture) {
  Bytes info8 = header(40, 4, 3, 8, 1);
  Bytes info4 = header(40, 4, 3, 4, 2);
  std::vector<std::array<uint8_t, 4>> t(256, {0, 0, 0, 0});
  t[1] = {0, 0, 255, 0};
  t[2] = {0, 255, 0, 0};
  t[3] = {255, 0, 0, 0};
  table(info8, t);
  t.resize(16);
  table(info4, t);
  // RLE8, bottom row first: an absolute run of 3 (padded to a pair), a run of 2 of which one
  // falls off the row, EOL; a run of 1, a delta right 2 and up 1, a run of 1, EOL.
  const Bytes rle8 = {0, 3, 2, 3, 1, 0, 2, 1, 0, 0, 1, 2, 0, 2, 2, 1, 1, 3, 0, 0, 0, 1};
  Decoded d8 = decode(info8, rle8);
  ASSERT_EQ(d8.rc, 0) << d8.printed;
  EXPECT_EQ(d8.px(0, 2), "0,255,0,255");
  EXPECT_EQ(d8.px(1, 2), "0,0,255,255");
  EXPECT_EQ(d8.px(2, 2), "255,0,0,255");
  EXPECT_EQ(d8.px(3, 2), "255,0,0,255");
  EXPECT_EQ(d8.px(0, 1), "0,255,0,255");
  EXPECT_EQ(d8.px(1, 1), "0,0,0,0");  // passed over by the delta: black and clear
  EXPECT_EQ(d8.px(0, 0), "0,0,0,0");
  EXPECT_EQ(d8.px(3, 0), "0,0,255,255");
  EXPECT_EQ(d8.printed.find("EOL incorrect"), std::string::npos);
  // RLE4: a run of 5 nibbles 1,2,1,2,(1 dropped), EOL; an absolute run of 3 from 2 bytes; then
  // a delta far past the picture, which ends it without a write.
  const Bytes rle4 = {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 0, 2, 200, 200, 4, 0x33};
  Decoded d4 = decode(info4, rle4);
  ASSERT_EQ(d4.rc, 0) << d4.printed;
  EXPECT_EQ(d4.px(0, 2), "255,0,0,255");
  EXPECT_EQ(d4.px(1, 2), "0,255,0,255");
  EXPECT_EQ(d4.px(3, 2), "0,255,0,255");
  EXPECT_EQ(d4.px(0, 1), "0,0,255,255");
  EXPECT_EQ(d4.px(1, 1), "255,0,0,255");
  EXPECT_EQ(d4.px(2, 1), "0,255,0,255");
  EXPECT_EQ(d4.px(3, 1), "0,0,0,0");
  EXPECT_NE(d4.printed.find("EOL incorrect.\n"), std::string::npos);
}

TEST_F(SpiDib, RefusedHeaders) {
  struct Case {
    const char* what;
    Bytes info;
    int rc;
    const char* message;
  };
  Bytes shortinfo = header(40, 1, 1, 8);
  shortinfo.resize(30);
  const std::vector<Case> cases = {
      {"header size 20", header(20, 1, 1, 8), kDibBadHeader, "Cannot treat 0014-type BMP info.\n"},
      {"block shorter than its header", shortinfo, kDibBadHeader, "Cannot treat 0028-type BMP info.\n"},
      {"empty block", Bytes{}, kDibBadHeader, "Cannot treat 0000-type BMP info.\n"},
      {"compression 5", header(40, 1, 1, 8, 5), kDibBadCompression, "(compression type 0005) "},
      {"bit count 3", header(40, 1, 1, 3), kDibBadBitCount, ""},
      {"no pixels", header(40, 0, 1, 24), kDibBadSize, "Cannot treat 0x1-pixel picture.\n"},
      {"negative width", header(40, -3, 1, 24), kDibBadSize, "Cannot treat -3x1-pixel picture.\n"},
      {"more rows than the block", header(40, 4096, 2048, 24), kDibBadSize,
       "Bitmap of (4096,2048) more than the file's 0 data bytes can hold. \n"},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.info, {});
    EXPECT_EQ(d.rc, c.rc) << c.what;
    EXPECT_NE(d.printed.find(c.message), std::string::npos) << c.what << ": " << d.printed;
  }
}

TEST_F(SpiDib, LargePicturesNeedBlocksThatHoldThem) {
  // Beyond a few million pixels half the rows must be in the block; run-length data is
  // allowed far more pixels per byte.
  struct Case {
    int compression, bits;
    uint64_t block;
    int rc;
  };
  const Case cases[] = {{0, 8, 4096 * 1024, 0}, {0, 8, 4096 * 1024 - 1, kDibBadSize},
                        {1, 8, 512, 0}, {1, 8, 511, kDibBadSize}};
  for (const Case& c : cases) {
    const Bytes info = header(40, 4096, 2048, c.bits, c.compression);
    DibLayout l;
    CaptureStdout();
    EXPECT_EQ(dibreadheader(l, info.data(), info.size(), c.block), c.rc) << c.compression << " " << c.block;
    GetCapturedStdout();
  }
}

TEST_F(SpiDib, ShortBlocksAreNeverReadPastTheirEnd) {
  // A table of two entries where 256 are due: the rest black and opaque, and a bits block that
  // holds half a row: the rest of the picture reads as zeros.
  Bytes info = header(40, 4, 2, 8);
  table(info, {{0, 0, 200, 0}, {0, 0, 100, 0}});
  Decoded d = decode(info, {1, 0});
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.px(0, 1), "100,0,0,255");
  EXPECT_EQ(d.px(1, 1), "200,0,0,255");
  EXPECT_EQ(d.px(3, 0), "200,0,0,255");
  Bytes many = header(40, 2, 1, 8);
  table(many, {{0, 0, 0, 0}});
  Decoded e = decode(many, {5, 6, 0, 0});  // indexes beyond the stored table
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(e.px(0, 0), "0,0,0,255");
}

TEST_F(SpiDib, EscapeStopsTheRows) {
  keyput(27);
  Decoded d = decode(header(40, 1, 2, 24), {1, 1, 1, 0, 2, 2, 2, 0});
  EXPECT_EQ(d.rc, 27);
  EXPECT_EQ(keytake(), 0);
}

}  // namespace
