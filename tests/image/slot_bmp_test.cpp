// Slot BMP writer and reader: every layout the writer makes reads back to the same pixels,
// and the reader takes every header kind, depth and compression other programs write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/reset_all.h"
#include "formats/bmp/bmp_format.h"
#include "formats/img_probe.h"
#include "formats/palette.h"
#include "image/slot_bmp_write.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "script/script_state.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

// A picture of four planes as the savers take it.
struct Planes {
  int32_t w, h;
  std::vector<uint8_t> r, g, b, a;
  Planes(int32_t w_, int32_t h_)
      : w(w_), h(h_), r(size(), 0), g(size(), 0), b(size(), 0), a(size(), 255) {}
  size_t size() const { return static_cast<size_t>(w) * h + 16; }
  void set(int x, int y, uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa = 255) {
    size_t o = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
    r[o] = rr;
    g[o] = gg;
    b[o] = bb;
    a[o] = aa;
  }
  int save(const std::string& path, int8_t trans, const SaveOptions& opt = {}) const {
    return imgsave(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), trans, opt);
  }
};

class SlotBmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    keytake();
  }
  void TearDown() override {
    slottablereset();
    channelsreset();
    keytake();
  }
  // Loads a file into slot n with the console output captured in out.
  int load(int n, const std::string& path) {
    testing::internal::CaptureStdout();
    int rc = slotload(n, path.c_str(), 1, dir.path().c_str(), LoadRules{version, 0});
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  int save(const Planes& p, const std::string& path, int8_t trans) {
    testing::internal::CaptureStdout();
    SaveOptions opt;
    opt.ScriptVersion = version;
    int rc = p.save(path, trans, opt);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  // Every pixel of slot n equals the planes (alpha compared when withalpha).
  static void expectsame(int n, const Planes& p, bool withalpha) {
    ASSERT_EQ(slotinuse(n), -1);
    ASSERT_EQ(slotgetwidth(n), p.w);
    ASSERT_EQ(slotgetheight(n), p.h);
    int bad = 0;
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        size_t o = static_cast<size_t>(x) + static_cast<size_t>(y) * p.w;
        bool same = g_slots.SlotPlaneR[n][o] == p.r[o] && g_slots.SlotPlaneG[n][o] == p.g[o] &&
                    g_slots.SlotPlaneB[n][o] == p.b[o] &&
                    (!withalpha || g_slots.SlotPlaneA[n][o] == p.a[o]);
        if (!same && bad++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
  }
  std::string bytes(const std::string& name) { return dir.read(name); }
  ScratchDir dir;
  std::string out;
  float version = kScriptVersionBuiltin;  // the loading and saving script's
};

// A picture with `colours` distinct colours (grey when grey is set), width 10 so that rows
// need padding in every depth.
Planes picture(int colours, bool grey, int h = 7) {
  Planes p(10, h);
  int i = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < 10; x++, i++) {
      int c = i % colours;
      if (grey)
        p.set(x, y, static_cast<uint8_t>(c), static_cast<uint8_t>(c), static_cast<uint8_t>(c));
      else
        p.set(x, y, static_cast<uint8_t>(c * 7), static_cast<uint8_t>(c / 37 * 50), static_cast<uint8_t>(255 - c));
    }
  return p;
}

TEST_F(SlotBmpTest, OpaqueLayoutsRoundTrip) {
  struct Case {
    int colours;
    bool grey;
    int headerkind;  // the input's header kind
    uint32_t wantkind, wantbits, wantoffset, wantentries;
    const char* wantout;
  } cases[] = {
      {2, false, 40, 40, 1, 62, 2, "(2 colors)"},
      {10, false, 40, 40, 4, 118, 16, "(10 colors)"},
      {100, false, 40, 40, 8, 1078, 256, "(100 colors)"},
      {100, true, 40, 40, 8, 1078, 256, "(100 colors)"},
      {200, true, 40, 40, 8, 1078, 256, "(200 colors)(mono)"},
      {257, false, 40, 40, 24, 54, 0, ""},
      {257, false, 12, 12, 24, 26, 0, ""},
      {10, false, 12, 12, 4, 26 + 48, 16, "(10 colors)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    g_imginfo.BmpHeaderKind = c.headerkind;
    Planes p = picture(c.colours, c.grey, c.colours > 70 ? 30 : 7);
    ASSERT_EQ(save(p, dir.file("o.bmp"), 0), 0);
    EXPECT_EQ(out, c.wantout);
    std::string f = bytes("o.bmp");
    EXPECT_EQ(bmpget32(f, 14), c.wantkind);
    EXPECT_EQ(bmpget16(f, c.wantkind == 12 ? 24 : 28), c.wantbits);
    EXPECT_EQ(bmpget32(f, 10), c.wantoffset);
    int64_t stride = c.wantbits == 24 ? (30 + 3) / 4 * 4 : (10 * c.wantbits + 31) / 32 * 4;
    EXPECT_EQ(bmpget32(f, 2), stride * p.h + c.wantoffset);
    EXPECT_EQ(f.size(), bmpget32(f, 2));
    ASSERT_EQ(load(1, dir.file("o.bmp")), 0);
    expectsame(1, p, false);
    EXPECT_EQ(g_slots.SlotPlaneA[1][5], 255);
  }
}

TEST_F(SlotBmpTest, TwoColourTableHoldsBlackThenWhite) {
  Planes p(3, 1);
  p.set(0, 0, 255, 255, 255);
  p.set(1, 0, 0, 0, 0);
  p.set(2, 0, 255, 255, 255);
  ASSERT_EQ(save(p, dir.file("bw.bmp"), 0), 0);
  std::string f = bytes("bw.bmp");
  EXPECT_EQ(bmpget32(f, 54), 0x00000000u);
  EXPECT_EQ(bmpget32(f, 58), 0x00FFFFFFu);
  EXPECT_EQ(static_cast<uint8_t>(f[62]), 0xA0);  // 1 0 1, most significant bits first
}

TEST_F(SlotBmpTest, GreyPictureWithFewLevelsKeepsItsOwnPalette) {
  Planes p = picture(100, true, 10);
  ASSERT_EQ(save(p, dir.file("g.bmp"), 0), 0);
  std::string f = bytes("g.bmp");
  // Level 0 comes first, and entry 100 keeps the ramp value the cleared table left.
  EXPECT_EQ(bmpget32(f, 54 + 4 * 1), 0x00010101u);
  EXPECT_EQ(bmpget32(f, 54 + 4 * 150), 0x00969696u);
}

TEST_F(SlotBmpTest, TransparentLayoutsRoundTrip) {
  struct Case {
    int alphamode;
    float version;
    uint32_t wantkind, wantbits, wantoffset;
    int wantslotmode;  // the alpha mode the reader gives
  } cases[] = {
      {1, kScriptVersionBuiltin, 40, 32, 54, 0},
      {3, kScriptVersionBuiltin, 56, 32, 70, 1},
      {0, kScriptVersionBuiltin, 108, 32, 134, 1},
      {7, 2.6f, 108, 32, 134, 1},  // older scripts: R, G, B, A order and the old masks
  };
  Planes p = picture(300, false, 5);
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) p.a[static_cast<size_t>(x + y * p.w)] = static_cast<uint8_t>(x * 25 + y);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alphamode);
    g_bmpout.BmpAlphaMode = static_cast<uint8_t>(c.alphamode);
    version = c.version;
    ASSERT_EQ(save(p, dir.file("t.bmp"), TRANS_AUTO), 0);
    std::string f = bytes("t.bmp");
    EXPECT_EQ(bmpget32(f, 14), c.wantkind);
    EXPECT_EQ(bmpget16(f, 28), c.wantbits);
    EXPECT_EQ(bmpget32(f, 10), c.wantoffset);
    version = kScriptVersionBuiltin;
    ASSERT_EQ(load(2, dir.file("t.bmp")), 0);
    expectsame(2, p, true);
    EXPECT_EQ(slotgetalphamode(2), c.wantslotmode);
  }
}

// Older scripts store 32-bit pixels R, G, B, A under the 40- and the 108-byte header, newer
// ones B, G, R, A. A reader takes the masks of a 108-byte header, but a 40-byte header has
// none: its bytes are B, G, R, A whatever the version, so the older form reads back with red
// and blue exchanged.
TEST_F(SlotBmpTest, OlderScriptsStore32BitPixelsRedFirst) {
  struct Case {
    int alphamode;
    float version;
    uint32_t kind;
    const char* bytes;  // the file's four bytes of the pixel
    uint8_t back[3];    // R, G, B read back
  } cases[] = {
      {1, 2.6f, 40, "\x0A\x14\x1E\x28", {30, 20, 10}},
      {0, 2.6f, 108, "\x0A\x14\x1E\x28", {10, 20, 30}},
      {1, 2.639f, 40, "\x0A\x14\x1E\x28", {30, 20, 10}},  // below the double 2.639
      {1, 2.64f, 40, "\x1E\x14\x0A\x28", {10, 20, 30}},
      {0, 2.64f, 108, "\x1E\x14\x0A\x28", {10, 20, 30}},
  };
  Planes p(1, 1);
  p.set(0, 0, 10, 20, 30, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " at " << c.version);
    g_bmpout.BmpAlphaMode = static_cast<uint8_t>(c.alphamode);
    version = c.version;
    ASSERT_EQ(save(p, dir.file("o.bmp"), 1), 0);
    const std::string f = bytes("o.bmp");
    ASSERT_EQ(bmpget32(f, 14), c.kind);
    ASSERT_EQ(f.size(), bmpget32(f, 10) + 4);
    EXPECT_EQ(f.substr(bmpget32(f, 10), 4), std::string(c.bytes, 4));
    ASSERT_EQ(load(2, dir.file("o.bmp")), 0);
    uint8_t px[4];
    slotreadpixel(px, 2, 0, 0);
    EXPECT_EQ(px[0], c.back[0]);
    EXPECT_EQ(px[1], c.back[1]);
    EXPECT_EQ(px[2], c.back[2]);
  }
}

TEST_F(SlotBmpTest, HeaderFieldsOfThe32BitLayouts) {
  Planes p(3, 2);
  p.a[0] = 0;
  g_bmpout.BmpAlphaMode = 3;
  g_bmpout.OutputDpi = 100;
  ASSERT_EQ(save(p, dir.file("m.bmp"), 1), 0);
  std::string f = bytes("m.bmp");
  EXPECT_EQ(bmpget32(f, 34), 3u * 2 * 4 + 2);  // image size counts the 2 trailing bytes
  EXPECT_EQ(bmpget32(f, 38), 3936u);
  EXPECT_EQ(bmpget32(f, 2), 70u + 24);  // the file size does not
  EXPECT_EQ(f.size(), 70u + 24 + 2);
  EXPECT_EQ(bmpget32(f, 54), 0xFF000000u);
  EXPECT_EQ(bmpget32(f, 66), 0x000000FFu);

  g_bmpout.BmpAlphaMode = 0;
  version = 2.639f;  // below the double 2.639: the older form
  ASSERT_EQ(save(p, dir.file("v.bmp"), 1), 0);
  f = bytes("v.bmp");
  EXPECT_EQ(bmpget32(f, 38), 255u);
  EXPECT_EQ(bmpget32(f, 54), 0x000000FFu);
  EXPECT_EQ(bmpget32(f, 110), 1u);
  EXPECT_EQ(f.substr(70, 4), "BGRs");
  EXPECT_EQ(bmpget32(f, 122), 0x000000FFu);
  version = 2.64f;
  ASSERT_EQ(save(p, dir.file("w.bmp"), 1), 0);
  f = bytes("w.bmp");
  EXPECT_EQ(bmpget32(f, 38), 3936u);
  EXPECT_EQ(bmpget32(f, 54), 0x00FF0000u);
  EXPECT_EQ(bmpget32(f, 110), 0x10000u);
  EXPECT_EQ(bmpget32(f, 130), 0x000000FFu);
}

TEST_F(SlotBmpTest, AlphaCompanionFile) {
  Planes p(5, 3);
  for (int i = 0; i < 15; i++) p.a[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 10);
  g_bmpout.BmpAlphaMode = 2;
  ASSERT_EQ(save(p, dir.file("pic.bmp"), TRANS_AUTO), 0);
  std::string m = bytes("pic.bmp"), a = bytes("pic_a.bmp");
  EXPECT_EQ(bmpget16(m, 28), 24u);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(bmpget32(a, 2), 8u * 3 + 1078);
  EXPECT_EQ(bmpget32(a, 10), 1078u);
  EXPECT_EQ(bmpget16(a, 28), 8u);
  EXPECT_EQ(bmpget32(a, 54 + 4 * 77), 0x004D4D4Du);
  EXPECT_EQ(a.size(), 8u * 3 + 1078);
  ASSERT_EQ(load(3, dir.file("pic_a.bmp")), 0);
  for (int i = 0; i < 15; i++) EXPECT_EQ(g_slots.SlotPlaneR[3][i], i * 10);
  ASSERT_EQ(load(4, dir.file("pic.bmp")), 0);
  expectsame(4, p, false);
}

TEST_F(SlotBmpTest, CompanionLeavesTheSecondWriterChannelAlone) {
  // The script's text output is open on the second writer channel.
  ASSERT_EQ(wsfopen(dir.file("text.txt").c_str()), 0);
  wsfputs("before ");
  Planes p(2, 2);
  p.a[0] = 7;
  g_bmpout.BmpAlphaMode = 2;
  ASSERT_EQ(save(p, dir.file("c.bmp"), 1), 0);
  EXPECT_EQ(wsfclosed(), 0);
  wsfputs("after");
  wsfclose();
  EXPECT_EQ(bytes("text.txt"), "before after");
}

TEST_F(SlotBmpTest, WriteFailuresAreNotSuccess) {
  Planes p(4, 4);
  p.a[0] = 0;
  g_bmpout.BmpAlphaMode = 2;
  testing::internal::CaptureStdout();
  // The companion cannot be created: its name is a folder.
  std::filesystem::create_directory(dir.file("d_a.bmp"));
  EXPECT_EQ(p.save(dir.file("d.bmp"), 1), -1);
  EXPECT_EQ(p.save(dir.file("nofolder/x.bmp"), 0), -1);
  std::string o = testing::internal::GetCapturedStdout();
  EXPECT_NE(o.find("Cannot open WR src file"), std::string::npos);
  if (std::FILE* full = std::fopen("/dev/full", "wb")) {
    std::fclose(full);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.save("/dev/full", 0), -2);
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(SlotBmpTest, EscStopsTheWrite) {
  Planes p(4, 4);
  keyput(27);
  EXPECT_EQ(save(p, dir.file("e.bmp"), 0), 27);
  EXPECT_EQ(bytes("e.bmp"), "");  // given up: nothing under the name
  keyput('x');  // other keys are dropped
  EXPECT_EQ(save(p, dir.file("e.bmp"), 0), 0);
}

TEST_F(SlotBmpTest, OtherKindsGoElsewhere) {
  Planes p(2, 2);
  testing::internal::CaptureStdout();
  int rc = p.save(dir.file("pic.xyz;L2"), 0);  // no special extension: BMP under the whole name
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(bytes("pic.xyz;L2").substr(0, 2), "BM");
  EXPECT_EQ(save(p, dir.file("noext"), 0), 0);
  EXPECT_EQ(bytes("noext").substr(0, 2), "BM");
}

// ---- Reader fixtures ----

TEST_F(SlotBmpTest, ReaderDepthsAndHeaderKinds) {
  struct Case {
    const char* name;
    BmpFixture f;
    uint8_t want[4];  // pixel (0, 0) read from the planes
    int wantmode;
  };
  std::vector<Case> cases;
  {
    BmpFixture f;  // 12-byte header, 24 bits
    f.kind = 12;
    f.width = 1;
    f.height = 2;
    f.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);  // bottom row first
    cases.push_back({"12/24", f, {6, 5, 4, 255}, 0});
  }
  {
    BmpFixture f;  // 16 bits, no masks: 5-5-5
    f.bits = 16;
    bmpput16(f.pixels, (31u << 10) | (1u << 5) | 16u);
    bmpput16(f.pixels, 0);
    cases.push_back({"16/555", f, {255, 8, 132, 255}, 0});
  }
  {
    BmpFixture f;  // 16 bits, 5-6-5 masks
    f.bits = 16;
    f.compression = 3;
    f.writemasks40 = true;
    f.masks[0] = 0xF800;
    f.masks[1] = 0x7E0;
    f.masks[2] = 0x1F;
    bmpput16(f.pixels, (1u << 11) | (63u << 5) | 0u);
    bmpput16(f.pixels, 0);
    cases.push_back({"16/565", f, {8, 255, 0, 255}, 0});
  }
  {
    BmpFixture f;  // 32 bits, 40-byte header: fourth byte kept, reads opaque
    f.bits = 32;
    f.pixels = std::string("\x01\x02\x03\x04", 4);
    cases.push_back({"40/32", f, {3, 2, 1, 4}, 0});
  }
  {
    BmpFixture f;  // 56-byte header with alpha mask 0: opaque
    f.kind = 56;
    f.bits = 32;
    f.compression = 3;
    f.masks[0] = 0x00FF0000;
    f.masks[1] = 0x0000FF00;
    f.masks[2] = 0x000000FF;
    f.pixels = std::string("\x01\x02\x03\x04", 4);
    cases.push_back({"56/32", f, {3, 2, 1, 255}, 0});
  }
  {
    BmpFixture f;  // 124-byte header, alpha in the first byte
    f.kind = 124;
    f.bits = 32;
    f.compression = 3;
    f.masks[0] = 0xFF000000;
    f.masks[1] = 0x00FF0000;
    f.masks[2] = 0x0000FF00;
    f.masks[3] = 0x000000FF;
    f.pixels = std::string("\x09\x02\x03\x04", 4);
    cases.push_back({"124/32", f, {4, 3, 2, 9}, 1});
  }
  {
    BmpFixture f;  // 2 bits, four colours
    f.bits = 2;
    f.width = 3;
    f.table = {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00808080};
    f.pixels = std::string("\xE4\x00\x00\x00", 4);  // 3 2 1 0
    cases.push_back({"40/2", f, {128, 128, 128, 255}, 0});
  }
  {
    BmpFixture f;  // top-down 24 bits
    f.width = 1;
    f.height = -2;
    f.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);  // top row first
    cases.push_back({"top-down", f, {3, 2, 1, 255}, 0});
  }
  {
    BmpFixture f;  // MacBinary header before the file
    f.macbinary = true;
    f.pixels = std::string("\x07\x08\x09\x00", 4);
    cases.push_back({"macbinary", f, {9, 8, 7, 255}, 0});
  }
  {
    BmpFixture f;  // another program's 108-byte header with a colour table right after it
    f.kind = 108;
    f.bits = 8;
    f.table.assign(256, 0);
    f.table[1] = 0x00112233;
    f.pixels = std::string("\x01\x00\x00\x00", 4);
    cases.push_back({"108/8", f, {0x11, 0x22, 0x33, 0}, 0});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("r.bmp", bmpfixturebytes(c.f));
    ASSERT_EQ(load(5, path), 0);
    EXPECT_EQ(g_slots.SlotPlaneR[5][0], c.want[0]);
    EXPECT_EQ(g_slots.SlotPlaneG[5][0], c.want[1]);
    EXPECT_EQ(g_slots.SlotPlaneB[5][0], c.want[2]);
    EXPECT_EQ(g_slots.SlotPlaneA[5][0], c.want[3]);
    EXPECT_EQ(slotgetalphamode(5), c.wantmode);
    EXPECT_STREQ(g_slots.SlotFileName[5], path.c_str());
    EXPECT_EQ(g_slots.SlotBgR[5], c.want[0]);  // the background is the top-left pixel
    EXPECT_EQ(g_slots.SlotBgA[5], 0);
  }
}

TEST_F(SlotBmpTest, ShortenedTableAndRewind) {
  BmpFixture f;
  f.bits = 8;
  f.width = 2;
  f.table.assign(4, 0x00445566);
  f.pixels = std::string("\x03\x09\x00\x00", 4);
  g_palette.ImgPalette[9][0] = 200;
  ASSERT_EQ(load(1, dir.write("s.bmp", bmpfixturebytes(f))), 0);
  EXPECT_NE(out.find(" (Shortened Palette Table) \n"), std::string::npos);
  EXPECT_EQ(g_slots.SlotPlaneR[1][0], 0x44);
  // An entry the file did not hold is black, never what an earlier file left there.
  EXPECT_EQ(g_slots.SlotPlaneR[1][1], 0);

  BmpFixture r;  // pixels claimed to start inside the header
  r.width = 1;
  r.dataoffset = 50;
  r.pixels = std::string("\x01\x02\x03\x00", 4);
  ASSERT_EQ(load(1, dir.write("w.bmp", bmpfixturebytes(r))), 0);
  EXPECT_NE(out.find(" rewinding bmpstart ... \n"), std::string::npos);
}

// RLE data: (count, colour) pairs, escapes 0/0 end of line, 0/1 end of bitmap, 0/2 delta.
// A 5 x 3 RLE8 picture whose 256 table entries are all of one colour.
BmpFixture rle8fixture(uint32_t colour) {
  BmpFixture f;
  f.bits = 8;
  f.compression = 1;
  f.width = 5;
  f.height = 3;
  f.table.assign(256, colour);
  return f;
}

TEST_F(SlotBmpTest, RunLengthEncodings) {
  BmpFixture f = rle8fixture(0);
  for (int i = 0; i < 8; i++) f.table[static_cast<size_t>(i)] = static_cast<uint32_t>(i * 10) << 16;
  // Bottom row: 2 x 1, absolute run 3 4 5 and its padding byte, end of line.
  // Middle row: delta (1, 1) straight into the top row at column 1, then 4 x 6, end of bitmap.
  f.pixels = std::string("\x02\x01\x00\x03\x03\x04\x05\x00\x00\x00"
                         "\x00\x02\x01\x01\x04\x06\x00\x01", 18);
  ASSERT_EQ(load(1, dir.write("rle8.bmp", bmpfixturebytes(f))), 0);
  auto red = [](int x, int y) { return g_slots.SlotPlaneR[1][static_cast<size_t>(x + y * 5)]; };
  EXPECT_EQ(red(0, 2), 10);
  EXPECT_EQ(red(1, 2), 10);
  EXPECT_EQ(red(2, 2), 30);
  EXPECT_EQ(red(4, 2), 50);
  EXPECT_EQ(red(1, 0), 60);
  EXPECT_EQ(red(4, 0), 60);
  EXPECT_EQ(out.find("EOL incorrect."), std::string::npos);

  // An end of line after two pixels of five, and a run past the row's end.
  f.pixels = std::string("\x02\x01\x00\x00" "\x09\x02\x00\x00" "\x00\x01", 10);
  ASSERT_EQ(load(1, dir.write("eol.bmp", bmpfixturebytes(f))), 0);
  EXPECT_NE(out.find("EOL incorrect.\n"), std::string::npos);
  EXPECT_EQ(red(3, 1), 20);

  // RLE4: an encoded run alternates the nibbles; an absolute run of 3 reads 2 bytes.
  BmpFixture g = f;
  g.bits = 4;
  g.compression = 2;
  g.table.resize(16);
  g.pixels = std::string("\x03\x12\x00\x00" "\x00\x03\x34\x50\x00\x00" "\x00\x01", 12);
  ASSERT_EQ(load(1, dir.write("rle4.bmp", bmpfixturebytes(g))), 0);
  EXPECT_EQ(red(0, 2), 10);
  EXPECT_EQ(red(1, 2), 20);
  EXPECT_EQ(red(2, 2), 10);
  EXPECT_EQ(red(0, 1), 30);
  EXPECT_EQ(red(1, 1), 40);
  EXPECT_EQ(red(2, 1), 50);

  // Hostile runs and deltas far outside the image write nothing outside it.
  f.pixels = std::string("\x00\x02\xFF\xFF\xFF\x07\x00\x02\x00\xFF\xFF\x07\x00\x01", 14);
  EXPECT_EQ(load(1, dir.write("wild.bmp", bmpfixturebytes(f))), 0);
}

// Pixels that the run-length data never reaches come out transparent black, whatever the
// slot's planes held before (the same size is loaded twice, so the memory is reused).
TEST_F(SlotBmpTest, PixelsNoRunReachesAreTransparentBlack) {
  BmpFixture f = rle8fixture(0x00FFFFFFu);
  // Bottom row: 5 x 1; then a delta (2, 1) into the top row at column 2; 1 x 1; end of bitmap.
  f.pixels = std::string("\x05\x01\x00\x00" "\x00\x02\x02\x01\x01\x01\x00\x01", 12);
  const std::string path = dir.write("skip.bmp", bmpfixturebytes(f));
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(slotnew(1, 5, 3, 77, 77, 77, 77), 0);
    ASSERT_EQ(load(1, path), 0);
    uint8_t px[4];
    const int skipped[][2] = {{0, 1}, {4, 1}, {0, 0}, {1, 0}, {3, 0}, {4, 0}};
    for (const auto& xy : skipped) {
      SCOPED_TRACE(testing::Message() << xy[0] << "," << xy[1]);
      size_t o = static_cast<size_t>(xy[0] + xy[1] * 5);
      EXPECT_EQ(g_slots.SlotPlaneR[1][o], 0);
      EXPECT_EQ(g_slots.SlotPlaneG[1][o], 0);
      EXPECT_EQ(g_slots.SlotPlaneB[1][o], 0);
      EXPECT_EQ(g_slots.SlotPlaneA[1][o], 0);
    }
    slotreadpixel(px, 1, 2, 0);
    EXPECT_EQ(px[0], 255);  // the one pixel the delta led to
    slotreadpixel(px, 1, 2, 2);
    EXPECT_EQ(px[0], 255);
  }
}

TEST_F(SlotBmpTest, BadFilesGiveCleanErrors) {
  BmpFixture good;
  good.width = 3;
  good.height = 3;
  good.pixels.assign(36, '\x11');
  std::string bytesok = bmpfixturebytes(good);
  BmpFixture bits = good;
  bits.bits = 7;
  BmpFixture comp = good;
  comp.kind = 108;
  comp.bits = 32;
  comp.compression = 9;
  BmpFixture huge = good;
  huge.width = 1 << 30;
  huge.height = 1 << 30;
  BmpFixture negative = good;
  negative.width = -5;
  BmpFixture empty = good;
  empty.height = 0;
  BmpFixture rle = good;
  rle.bits = 8;
  rle.compression = 1;
  rle.table.assign(256, 0);
  rle.pixels = std::string("\x02\x01\x00", 3);  // ends inside the data
  struct Case {
    std::string bytes;
    int want;
  } cases[] = {
      {bytesok.substr(0, 54 + 20), -2},  // ends inside the pixel rows
      {bytesok.substr(0, 54), -2},
      {bytesok.substr(0, 9), 5},
      {bytesok.substr(0, 40), 11},
      {"BZ" + bytesok.substr(2), 2},
      {"just some text", 2},
      {bmpfixturebytes(bits), 15},
      {bmpfixturebytes(comp), 10},
      {bmpfixturebytes(huge), -3},
      // Sides of 0 or less are refused as a header no picture can have, never made a slot.
      {bmpfixturebytes(negative), 11},
      {bmpfixturebytes(empty), 11},
      {bmpfixturebytes(rle), -2},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir.write("bad" + std::to_string(i++) + ".bmp", c.bytes);
    EXPECT_EQ(load(6, path), c.want) << i;
    EXPECT_EQ(rfclosed(), -1);
  }
  EXPECT_EQ(load(6, dir.file("missing.bmp")), -1);
  EXPECT_EQ(load(256, dir.file("x.bmp")), -4);
  EXPECT_EQ(out, "Loading Img. No. out of range (0<n<255). \n");
  EXPECT_EQ(load(-1, dir.file("x.bmp")), -4);
}

// Damaged files: every byte of small valid files of each kind changed in turn, and cut at every
// length. Each load ends with one of the documented codes and never reads or writes outside
// its buffers (the sanitizer build checks the latter).
TEST_F(SlotBmpTest, DamagedFilesNeverCrash) {
  std::vector<BmpFixture> kinds;
  BmpFixture rle;
  rle.bits = 8;
  rle.compression = 1;
  rle.width = 5;
  rle.height = 3;
  rle.table.assign(16, 0x00102030);  // cut short: the rest of the table is not read
  rle.pixels = std::string("\x02\x01\x00\x03\x03\x04\x05\x00\x00\x00"
                           "\x00\x02\x01\x01\x04\x06\x00\x01", 18);
  kinds.push_back(rle);
  BmpFixture rle4 = rle;
  rle4.bits = 4;
  rle4.compression = 2;
  kinds.push_back(rle4);
  BmpFixture masked;
  masked.kind = 108;
  masked.bits = 32;
  masked.compression = 3;
  masked.width = 2;
  masked.height = -2;
  masked.masks[0] = 0xFF;
  masked.masks[3] = 0xFF000000;
  masked.pixels.assign(16, '\x55');
  kinds.push_back(masked);
  BmpFixture small;
  small.kind = 12;
  small.bits = 1;
  small.width = 9;
  small.height = 2;
  small.table = {0, 0xFFFFFF};
  small.pixels.assign(8, '\xA5');
  kinds.push_back(small);
  const std::set<int> allowed = {0, 2, 5, 6, 10, 11, 14, 15, -1, -2, -3};
  std::string path = dir.file("d.bmp");
  auto loadbytes = [&path](const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return slotload(7, path.c_str(), 0, "", LoadRules{});
  };
  int k = 0;
  testing::internal::CaptureStdout();
  for (const BmpFixture& f : kinds) {
    std::string good = bmpfixturebytes(f);
    for (size_t i = 0; i < good.size(); i++) {
      for (int flip : {0x80, 0xFF}) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ flip);
        int rc = loadbytes(bad);
        EXPECT_TRUE(allowed.count(rc)) << k << " byte " << i << " rc " << rc;
      }
      int rc = loadbytes(good.substr(0, i));
      EXPECT_TRUE(allowed.count(rc)) << k << " cut " << i << " rc " << rc;
    }
    k++;
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(SlotBmpTest, EscStopsTheReadKeepingRowsSoFar) {
  BmpFixture f;
  f.width = 1;
  f.height = 2;
  f.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  keyput(27);
  EXPECT_EQ(load(1, dir.write("e.bmp", bmpfixturebytes(f))), 27);
  EXPECT_EQ(slotinuse(1), -1);
  EXPECT_STREQ(g_slots.SlotFileName[1], dir.file("e.bmp").c_str());
}

TEST_F(SlotBmpTest, SaveAndLoadThroughSlots) {
  ASSERT_EQ(slotmakeplanes(2, 3, 2, false), 0);
  for (int i = 0; i < 6; i++) {
    g_slots.SlotPlaneR[2][i] = static_cast<uint8_t>(i * 40);
    g_slots.SlotPlaneG[2][i] = 1;
    g_slots.SlotPlaneB[2][i] = 2;
    g_slots.SlotPlaneA[2][i] = 255;
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(slotsave(dir.file("s.bmp").c_str(), 2, TRANS_AUTO, SaveOptions{}), 0);
  EXPECT_EQ(slotsave(dir.file("e.bmp").c_str(), 9, 0, SaveOptions{}), -2);
  EXPECT_EQ(slotsave(dir.file("e.png").c_str(), 9, 0, SaveOptions{}), -2);
  EXPECT_EQ(slotsave(dir.file("e.bmp").c_str(), 300, 0, SaveOptions{}), -2);
  std::string o = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o, "(6 colors)");  // an opaque alpha plane: written with a palette
  EXPECT_EQ(bmpget16(bytes("s.bmp"), 28), 4u);
  ASSERT_EQ(load(3, dir.file("s.bmp")), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(g_slots.SlotPlaneR[3][i], i * 40);
}

// A BMP named with assignment fields is still read as a BMP, whatever pixel byte lies at
// offset 128 (0xFF would name a JPEG, 'G' a GIF, 0x89 a PNG, 'R' a movie behind a MacBinary
// header).
TEST_F(SlotBmpTest, BmpWithAssignmentsIsNotTakenForAnotherKind) {
  const int leads[] = {0xFF, 'G', 0x89, 'R', 0x00};
  for (int byte : leads) {
    SCOPED_TRACE(byte);
    BmpFixture f;
    f.width = 40;
    f.pixels.assign(120, static_cast<char>(byte));
    std::string bytesin = bmpfixturebytes(f);
    ASSERT_EQ(static_cast<uint8_t>(bytesin[128]), byte);
    std::string path = dir.write("a.bmp", bytesin);
    ASSERT_EQ(load(2, path + ";L1"), 0) << out;
    EXPECT_EQ(slotgetwidth(2), 40);
    EXPECT_EQ(slotreadb(2, 39, 0), byte);
    EXPECT_STREQ(g_slots.SlotFileName[2], (path + ";L1").c_str());
  }
}

TEST_F(SlotBmpTest, AssignmentFields) {
  testing::internal::CaptureStdout();
  SlotLoadAssign a = slotparseassign("f.avi; l12;FR3;fp29.97;M", kAssignFP | kAssignMC);
  SlotLoadAssign b = slotparseassign("f.gif;FP2;X;Lx", kAssignMC);
  std::string o = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(a.HasL);
  EXPECT_EQ(a.L, 12);
  EXPECT_EQ(a.FR, 3);
  EXPECT_TRUE(a.HasFP);
  EXPECT_FLOAT_EQ(a.FP, 29.97f);
  EXPECT_TRUE(a.Mix);
  EXPECT_FALSE(b.HasFP);
  EXPECT_TRUE(b.HasL);
  EXPECT_EQ(b.L, -1);
  EXPECT_EQ(o, "Unrecognized assignment: FP2.\nUnrecognized assignment: X.\n");
}

// The automatic transparency of every saver: only an alpha plane that is neither all opaque
// nor all clear asks for it.
TEST(TransResolve, OnlyMixedAlphaAsksForTransparency) {
  struct Case {
    std::vector<uint8_t> a;
    int andv, orv;
    int8_t resolved;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, 255, 255, 0},
      {{0, 0, 0, 0}, 0, 0, 0},
      {{255, 255, 255, 128}, 128, 255, 1},
      {{0, 1, 0, 0}, 0, 1, 1},
      {{0, 255, 0, 255}, 0, 255, 1},
  };
  for (const Case& c : cases) {
    const AlphaBits bits = transscan(c.a.data(), static_cast<int64_t>(c.a.size()));
    EXPECT_EQ(bits.andv, c.andv);
    EXPECT_EQ(bits.orv, c.orv);
    EXPECT_EQ(transresolve(TRANS_AUTO, c.a.data(), 2, 2), c.resolved);
    EXPECT_EQ(transresolve(1, c.a.data(), 2, 2), 1);  // a given flag stays as it is
    EXPECT_EQ(transresolve(0, c.a.data(), 2, 2), 0);
  }
  EXPECT_EQ(transresolve(TRANS_AUTO, nullptr, -3, 5), 0);  // no pixels: nothing is read
}

}  // namespace
