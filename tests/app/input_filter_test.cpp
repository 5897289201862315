// Input-image filter and the streamed render into a slot: the input's pixels go through the
// colour program row by row from a BMP, or through the planes for every other case.
#include "app/reset_all.h"
#include "app/input_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/render_loops.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/out_write.h"
#include "formats/png/png_io.h"
#include "formats/spi/spi_host.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "script/script_state.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/picture_size_op.h"
#include "tests/support/decoded_picture.h"

namespace {

std::atomic<int64_t> g_evaluated{0};

// A save's result as one number: the stopping key, else the code.
int flat(const SaveResult& r) { return r.StopKey != KEY_NONE ? r.StopKey : r.Code; }

// The negative of the start colour, plus 3 x in blue: shows both the input pixel and where it
// was evaluated. Alpha is kept.
int negateop(PixelContext& ctx) {
  const float* c = ctx.PixelInput.colour;
  float* a = ctx.Levels[0].accumulator;
  a[0] = 255.0f - c[0];
  a[1] = 255.0f - c[1];
  a[2] = static_cast<float>(static_cast<int>(c[2] + 3.0f * ctx.PixelInput.x) % 256);
  a[3] = c[3] / 255.0f;
  g_evaluated++;
  return 0;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The picture used throughout: 5 x 3 (rows carry padding at 24 bits), every pixel distinct.
constexpr int kW = 5, kH = 3;
Rgb source(int x, int y) { return {10 + 40 * x, 20 + 70 * y, 30 + 5 * x + 11 * y}; }
Rgb expected(int x, int y) {
  const Rgb s = source(x, y);
  return {255 - s.r, 255 - s.g, (s.b + 3 * x) % 256};
}

// The picture as the savers take it: its planes, each with the 16 bytes of slack they allow.
struct SourcePlanes {
  std::vector<uint8_t> r, g, b, a;
};
SourcePlanes sourceplanes() {
  SourcePlanes p;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const Rgb c = source(x, y);
      p.r.push_back(static_cast<uint8_t>(c.r));
      p.g.push_back(static_cast<uint8_t>(c.g));
      p.b.push_back(static_cast<uint8_t>(c.b));
    }
  for (auto* v : {&p.r, &p.g, &p.b}) v->resize(kW * kH + 16);
  p.a.assign(kW * kH + 16, 255);
  return p;
}

std::string rows24(bool topdown) {
  std::string px;
  for (int i = 0; i < kH; i++) {
    const int y = topdown ? i : kH - 1 - i;
    std::string row;
    for (int x = 0; x < kW; x++) {
      const Rgb c = source(x, y);
      row += static_cast<char>(c.b);
      row += static_cast<char>(c.g);
      row += static_cast<char>(c.r);
    }
    row.resize((row.size() + 3) & ~size_t{3}, '\0');
    px += row;
  }
  return px;
}

BmpFixture fixture24(bool topdown = false) {
  BmpFixture f;
  f.width = kW;
  f.height = topdown ? -kH : kH;
  f.bits = 24;
  f.pixels = rows24(topdown);
  return f;
}

// Reads a 24-bit BMP written by the filter: its pixels top row first, whatever the row order.
struct BmpOut {
  uint32_t kind = 0, offset = 0;
  int32_t width = 0, height = 0;
  int bits = 0;
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[static_cast<size_t>(y * width + x)]; }
};

BmpOut readout(const std::string& f) {
  BmpOut o;
  if (f.size() < 26) return o;
  o.offset = bmpget32(f, 10);
  o.kind = bmpget32(f, 14);
  if (o.kind == 12) {
    o.width = static_cast<int16_t>(bmpget16(f, 18));
    o.height = static_cast<int16_t>(bmpget16(f, 20));
    o.bits = static_cast<int>(bmpget16(f, 24));
  } else {
    o.width = static_cast<int32_t>(bmpget32(f, 18));
    o.height = static_cast<int32_t>(bmpget32(f, 22));
    o.bits = static_cast<int>(bmpget16(f, 28));
  }
  const int h = o.height < 0 ? -o.height : o.height;
  const size_t bpp = static_cast<size_t>(o.bits / 8);
  const size_t stride = (static_cast<size_t>(o.width) * bpp + 3) & ~size_t{3};
  if (f.size() < o.offset + stride * static_cast<size_t>(h)) return o;
  o.px.resize(static_cast<size_t>(o.width * h));
  for (int i = 0; i < h; i++) {
    const int y = o.height < 0 ? i : h - 1 - i;
    for (int x = 0; x < o.width; x++) {
      const size_t at = o.offset + static_cast<size_t>(i) * stride + static_cast<size_t>(x) * bpp;
      o.px[static_cast<size_t>(y * o.width + x)] = {static_cast<uint8_t>(f[at + 2]),
                                                    static_cast<uint8_t>(f[at + 1]),
                                                    static_cast<uint8_t>(f[at])};
    }
  }
  return o;
}

// Any picture file the program reads, through slot 9: its pixels top row first.
BmpOut readpicture(const std::string& path) {
  BmpOut o;
  if (slotload(9, path.c_str(), 0, "", LoadRules{}) != 0) return o;
  o.width = slotgetwidth(9);
  o.height = slotgetheight(9);
  for (int y = 0; y < o.height; y++)
    for (int x = 0; x < o.width; x++) {
      uint8_t p[4];
      slotreadpixel(p, 9, x, y);
      o.px.push_back({p[0], p[1], p[2]});
    }
  return o;
}

class InputFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    // No window: the slot render's stop check would end it at once unless the run is a batch.
    g_render.BatchMode = 255;
    ASSERT_EQ(oplistappend(negateop, "neg", 0, nullptr), 0);
  }
  void TearDown() override {
    reset();
    spifreeall();
  }
  static void reset() {
    resetprogramstate();
    // What the filter's runs expect of the output stage: no gamma, no quantising.
    g_pixeval.PixelGamma = 1.0f;
    g_dither.QuantLevels[0] = 0.0f;
    g_evaluated = 0;
  }
  // Every pixel of the output is the program's result for the input pixel at its place.
  static void expectfiltered(const BmpOut& o) {
    ASSERT_EQ(o.width, kW);
    ASSERT_EQ(o.px.size(), static_cast<size_t>(kW * kH));
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) EXPECT_EQ(o.at(x, y), expected(x, y)) << x << "," << y;
  }
  ScratchDir dir;
};

TEST_F(InputFilterTest, StreamsEveryHeaderLayoutIntoTheSamePicture) {
  struct Case {
    const char* name;
    BmpFixture f;
    uint32_t kind;  // the output's header
    const char* printed;
  };
  BmpFixture os2 = fixture24();
  os2.kind = 12;
  BmpFixture v4 = fixture24();
  v4.kind = 108;  // pixels at 122: no trailer bytes between header and pixels
  BmpFixture mac = fixture24();
  mac.macbinary = true;
  const std::vector<Case> cases = {
      {"plain", fixture24(), 40, "Win 3.0 Type\n"},
      {"os2", os2, 12, "OS/2 Type\n"},
      {"v4 at 122", v4, 40, "Win 95 Type\n"},
      {"macbinary", mac, 40, "Win 3.0 Type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.write("in.bmp", bmpfixturebytes(c.f));
    testing::internal::CaptureStdout();
    const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    const std::string file = dir.read("out.bmp");
    const BmpOut o = readout(file);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.offset, c.kind == 12 ? 26u : 54u);
    EXPECT_EQ(o.height, kH);
    EXPECT_EQ(file.size(), o.offset + 16u * kH);
    expectfiltered(o);
  }
}

TEST_F(InputFilterTest, TopDownInputKeepsItsRowOrder) {
  const std::string in = dir.write("in.bmp", bmpfixturebytes(fixture24(true)));
  ASSERT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0)), 0);
  const BmpOut o = readout(dir.read("out.bmp"));
  EXPECT_EQ(o.height, -kH);
  // The first stored row is the top row, evaluated at y = 0.
  expectfiltered(o);
}

TEST_F(InputFilterTest, RewindsWhenTheHeaderRanPastThePixels) {
  // A 32-bit bitfield picture whose pixel data starts where its masks are: the reader has to
  // go back to offset 54.
  BmpFixture f;
  f.width = 3;
  f.height = 1;
  f.bits = 32;
  f.compression = 3;
  f.writemasks40 = true;
  f.masks[0] = 0x00FF0000;
  f.masks[1] = 0x0000FF00;
  f.masks[2] = 0x000000FF;
  f.dataoffset = 54;
  std::string bytes = bmpfixturebytes(f);
  // Pixels at 54 (overlapping the masks): B, G, R, X of three pixels.
  bytes.resize(54);
  for (uint32_t v : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) bmpput32(bytes, v);
  const std::string in = dir.write("in.bmp", bytes);
  testing::internal::CaptureStdout();
  const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(" rewinding bmpstart ... \n"), std::string::npos);
  const BmpOut o = readout(dir.read("out.bmp"));
  ASSERT_EQ(o.px.size(), 3u);
  EXPECT_EQ(o.at(0, 0), (Rgb{0, 255, 0}));    // red 255 negated
  EXPECT_EQ(o.at(1, 0), (Rgb{255, 0, 3}));    // green
  EXPECT_EQ(o.at(2, 0), (Rgb{255, 255, 5}));     // blue 255, plus 3 x 2
}

TEST_F(InputFilterTest, RunLengthAndPngGoThroughThePlanes) {
  // RLE8: 5 x 3, each row one run of its own colour index.
  BmpFixture rle;
  rle.width = kW;
  rle.height = kH;
  rle.bits = 8;
  rle.compression = 1;
  rle.table.assign(256, 0);
  for (int y = 0; y < kH; y++) {
    const Rgb c = source(0, y);
    rle.table[static_cast<size_t>(y)] = static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
  }
  for (int i = 0; i < kH; i++) {
    const int y = kH - 1 - i;
    rle.pixels += std::string{static_cast<char>(kW), static_cast<char>(y), 0, 0};
  }
  rle.pixels += std::string("\x00\x01", 2);
  const std::string in = dir.write("rle.bmp", bmpfixturebytes(rle));
  testing::internal::CaptureStdout();
  const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Read in."), std::string::npos);
  BmpOut o = readpicture(dir.file("out.bmp"));
  ASSERT_EQ(o.px.size(), static_cast<size_t>(kW * kH));
  for (int y = 0; y < kH; y++) {
    const Rgb s = source(0, y);
    for (int x = 0; x < kW; x++)
      EXPECT_EQ(o.at(x, y), (Rgb{255 - s.r, 255 - s.g, (s.b + 3 * x) % 256}));
  }

  // PNG in, BMP out: the same picture, the same orientation.
  const SourcePlanes sp = sourceplanes();
  const std::string png = dir.file("in.png");
  ASSERT_EQ(pngsave(png.c_str(), kW, kH, sp.r.data(), sp.g.data(), sp.b.data(), nullptr, 0,
                    SaveOptions{}),
            0);
  std::filesystem::remove(dir.file("out.bmp"));
  ASSERT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), png.c_str(), 0)), 0);
  expectfiltered(readpicture(dir.file("out.bmp")));

  // BMP in, PNG out: the planes are saved by the PNG saver, top row first.
  const std::string bmp = dir.write("in.bmp", bmpfixturebytes(fixture24()));
  ASSERT_EQ(flat(outfilterbmp(dir.file("o.png").c_str(), bmp.c_str(), 0)), 0);
  int32_t w = 0, h = 0;
  PlaneBuf pr, pg, pb, pa;
  uint8_t inuse = 0, alpha = 0;
  ASSERT_EQ(loadinto(loadpng, dir.file("o.png").c_str(), &w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha), 0);
  ASSERT_EQ(w, kW);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const size_t i = static_cast<size_t>(y * kW + x);
      EXPECT_EQ((Rgb{pr[i], pg[i], pb[i]}), expected(x, y));
    }
}

TEST_F(InputFilterTest, JpegInputIsFiltered) {
  // A flat grey JPEG: the filter decodes it and writes its negative.
  std::vector<uint8_t> grey(static_cast<size_t>(16 * 8), 100);
  const std::string jpg = dir.file("in.jpg");
  ASSERT_EQ(
      jpgsave(jpg.c_str(), 16, 8, grey.data(), grey.data(), grey.data(), nullptr, 0, SaveOptions{}),
      0);
  ASSERT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), jpg.c_str(), 0)), 0);
  const BmpOut o = readpicture(dir.file("out.bmp"));
  ASSERT_EQ(o.width, 16);
  ASSERT_EQ(o.px.size(), 16u * 8u);
  EXPECT_NEAR(o.at(0, 0).r, 155, 2);
  EXPECT_NEAR(o.at(15, 7).g, 155, 2);
}

// The test picture as a binary pixmap, which only the PPM plug-in reads.
std::string ppm24() {
  std::string s = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const Rgb c = source(x, y);
      s += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
  return s;
}

TEST_F(InputFilterTest, PluginPicturesAreFilteredThroughThePlanes) {
  const std::string ppm = dir.write("in.ppm", ppm24());
  // No plug-in loaded: the content is none of the known kinds.
  testing::internal::CaptureStdout();
  EXPECT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), ppm.c_str(), 0)), 2);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(dir.exists("out.bmp"));

  testing::internal::CaptureStdout();
  ASSERT_EQ(spiload((std::string(LUMI_BIN_DIR) + "/plugin_ppm.so").c_str()), 0);
  testing::internal::GetCapturedStdout();
  struct Case {
    const char* what;
    std::string in, out;
    int rc;
  };
  std::string cut = ppm24();
  cut.resize(cut.size() - 4);
  const std::vector<Case> cases = {
      {"to BMP", ppm, "out.bmp", 0},
      {"to PNG", ppm, "out.png", 0},
      // A plug-in's extension on a file no plug-in takes, and a picture the plug-in refuses.
      {"not taken", dir.write("text.ppm", "plain text, not a picture"), "no.bmp", 2},
      {"cut short", dir.write("cut.ppm", cut), "no.bmp", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const int rc = flat(outfilterbmp(dir.file(c.out).c_str(), c.in.c_str(), 0));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, c.rc) << printed;
    if (c.rc != 0) {
      EXPECT_FALSE(dir.exists(c.out));
      continue;
    }
    EXPECT_NE(printed.find("Read in."), std::string::npos) << printed;
    expectfiltered(readpicture(dir.file(c.out)));
    EXPECT_EQ(g_imginfo.ImgWidth, kW);
    EXPECT_EQ(g_imginfo.ImgHeight, kH);
  }
  // ESC while the plug-in reads stops it (the plug-in reports the stop as its failure): no
  // pixel is evaluated and nothing is written.
  g_evaluated = 0;
  keyput(27);
  testing::internal::CaptureStdout();
  EXPECT_EQ(flat(outfilterbmp(dir.file("esc.bmp").c_str(), ppm.c_str(), 0)), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("in GetPicture (DLL)"), std::string::npos);
  EXPECT_FALSE(dir.exists("esc.bmp"));
  EXPECT_EQ(g_evaluated.load(), 0);
  spifreeall();
}

// Whatever 128 bytes stand before a picture (a MacBinary header with a name, a blank one, or
// any other bytes), the byte at 128 names its kind when byte 0 names none: the filter, the
// stream into a slot and the slot loader (FA's path) read it as they read the bare file.
TEST_F(InputFilterTest, AnyHeaderOf128BytesBeforeThePictureIsSkipped) {
  const SourcePlanes sp = sourceplanes();
  struct Format {
    const char* ext;
    int lead;  // its row of the format table; 'B' is written here
  };
  const Format formats[] = {{"bmp", 'B'}, {"gif", 'G'}, {"png", 0x89}, {"jpg", 0xFF}, {"psd", '8'}};
  struct Header {
    const char* name;
    std::string (*bytes)(size_t length);
  };
  const Header headers[] = {
      {"blank", [](size_t) { return std::string(128, '\0'); }},
      {"named", [](size_t n) { return macbinaryheader("PICT", static_cast<uint32_t>(n)); }},
      {"0x01 bytes", [](size_t) { return std::string(128, '\x01'); }},
  };
  // Slot n's pixels, top row first.
  auto slotpixels = [](int n) {
    std::vector<Rgb> px;
    for (int y = 0; y < slotgetheight(n); y++)
      for (int x = 0; x < slotgetwidth(n); x++) {
        uint8_t p[4];
        slotreadpixel(p, n, x, y);
        px.push_back({p[0], p[1], p[2]});
      }
    return px;
  };
  for (const Format& f : formats) {
    const std::string plain = dir.file(std::string("plain.") + f.ext);
    if (f.lead == 'B') {
      dir.write("plain.bmp", bmpfixturebytes(fixture24()));
    } else {
      testing::internal::CaptureStdout();
      const int rc = formatbylead(f.lead)->Save(plain.c_str(), kW, kH, sp.r.data(), sp.g.data(),
                                                sp.b.data(), sp.a.data(), 0, SaveOptions{});
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0) << f.ext;
    }
    const std::string bytes = dir.read(std::string("plain.") + f.ext);
    testing::internal::CaptureStdout();
    const int filtered = flat(outfilterbmp(dir.file("plain-out.bmp").c_str(), plain.c_str(), 0));
    const int loaded = slotload(5, plain.c_str(), 1, dir.path().c_str(), LoadRules{});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(filtered, 0) << f.ext;
    ASSERT_EQ(loaded, 0) << f.ext;
    const BmpOut want = readpicture(dir.file("plain-out.bmp"));
    ASSERT_EQ(want.px.size(), static_cast<size_t>(kW * kH)) << f.ext;
    const std::vector<Rgb> wantslot = slotpixels(5);
    for (const Header& h : headers) {
      SCOPED_TRACE(testing::Message() << f.ext << " behind " << h.name);
      const std::string in =
          dir.write(std::string("in.") + f.ext, h.bytes(bytes.size()) + bytes);
      std::filesystem::remove(dir.file("out.bmp"));
      testing::internal::CaptureStdout();
      const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
      std::string printed = testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0) << printed;
      EXPECT_EQ(readpicture(dir.file("out.bmp")).px, want.px);
      slotfreeplanes(5);
      testing::internal::CaptureStdout();
      ASSERT_EQ(slotload(5, in.c_str(), 1, dir.path().c_str(), LoadRules{}), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(slotpixels(5), wantslot);
      if (f.lead != 'B') continue;
      testing::internal::CaptureStdout();
      ASSERT_EQ(renderslotstream(4, in.c_str()), 0);
      printed = testing::internal::GetCapturedStdout();
      ASSERT_EQ(slotgetwidth(4), kW) << printed;
      for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
          uint8_t p[4];
          slotreadpixel(p, 4, x, y);
          EXPECT_EQ((Rgb{p[0], p[1], p[2]}), expected(x, y)) << x << "," << y;
        }
    }
  }
}

// A loaded plug-in is asked before the byte at 128 is looked at: a picture it claims is its
// own whatever lead byte its pixels put there. Without the plug-in that byte names the kind,
// and such a file, which is no picture of that kind, is refused.
TEST_F(InputFilterTest, APluginClaimsItsPictureBeforeTheByteAt128NamesAKind) {
  constexpr int w = 50;  // one row: file byte 128 is the blue of pixel 38
  auto ppm = [](int byte128) {
    std::string s = "P6\n" + std::to_string(w) + " 1\n255\n";
    for (int x = 0; x < w; x++) s += {static_cast<char>(5 * x), static_cast<char>(200 - x), 7};
    s[128] = static_cast<char>(byte128);
    return s;
  };
  const int leads[] = {'B', '8', 'G', 0x89, 0xFF, 'R'};
  for (const bool plugin : {false, true}) {
    if (plugin) {
      testing::internal::CaptureStdout();
      ASSERT_EQ(spiload((std::string(LUMI_BIN_DIR) + "/plugin_ppm.so").c_str()), 0);
      testing::internal::GetCapturedStdout();
    }
    for (const int lead : leads) {
      SCOPED_TRACE(testing::Message() << (plugin ? "plug-in, " : "no plug-in, ") << lead);
      const std::string in = dir.write("in.ppm", ppm(lead));
      std::filesystem::remove(dir.file("out.bmp"));
      testing::internal::CaptureStdout();
      const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
      const std::string printed = testing::internal::GetCapturedStdout();
      if (!plugin) {
        EXPECT_NE(rc, 0) << printed;
        EXPECT_FALSE(dir.exists("out.bmp"));
        continue;
      }
      ASSERT_EQ(rc, 0) << printed;
      const BmpOut o = readpicture(dir.file("out.bmp"));
      ASSERT_EQ(o.px.size(), static_cast<size_t>(w));
      for (int x = 0; x < w; x++) {
        const int b = x == 38 ? lead : 7;
        EXPECT_EQ(o.at(x, 0), (Rgb{255 - 5 * x, 55 + x, (b + 3 * x) % 256})) << x;
      }
    }
  }
  // Named .bmp, the plug-in's picture cannot be streamed: the slot is rendered from slot 0,
  // which holds the picture the plug-in read.
  const std::string in = dir.write("in.bmp", ppm('B'));
  testing::internal::CaptureStdout();
  ASSERT_EQ(slotload(0, in.c_str(), 1, dir.path().c_str(), LoadRules{}), 0);
  const int32_t rc = renderslotstream(4, in.c_str());
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << printed;
  ASSERT_EQ(slotgetwidth(4), w);
  uint8_t p[4];
  slotreadpixel(p, 4, 38, 0);
  EXPECT_EQ((Rgb{p[0], p[1], p[2]}), (Rgb{255 - 5 * 38, 55 + 38, ('B' + 3 * 38) % 256}));
  spifreeall();
}

TEST_F(InputFilterTest, FaultsOfTheInput) {
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
  };
  BmpFixture cut = fixture24();
  std::string cutbytes = bmpfixturebytes(cut);
  cutbytes.resize(54 + 16 + 5);  // the second row is cut short, the third missing
  BmpFixture badkind = fixture24();
  badkind.kind = 64;
  BmpFixture badbits = fixture24();
  badbits.bits = 7;
  const std::vector<Case> cases = {
      {"not an image", "hello, world", 2},
      {"B without M", "BX" + std::string(60, '\0'), 2},
      {"cut in the pixels", cutbytes, -2},
      {"header kind", bmpfixturebytes(badkind), 6},
      {"depth", bmpfixturebytes(badbits), 15},
      {"cut in the file header", "BM\x10", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out.bmp"));
    const std::string in = dir.write("in.bmp", c.bytes);
    testing::internal::CaptureStdout();
    const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc);
    EXPECT_FALSE(dir.exists("out.bmp"));
  }
  EXPECT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), dir.file("missing.bmp").c_str(), 0)), -1);
  // A header of 16384 x 16384 pixels on a file with no pixel data is refused before the
  // planes (1 GB of them) are made.
  BmpFixture huge = fixture24();
  huge.width = huge.height = 16384;
  huge.pixels.clear();
  const std::string bomb = dir.write("bomb.bmp", bmpfixturebytes(huge));
  for (const char* out : {"out.bmp", "out.png"}) {
    SCOPED_TRACE(out);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flat(outfilterbmp(dir.file(out).c_str(), bomb.c_str(), 0)), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("more than the file's 0 data bytes can hold"),
              std::string::npos);
    EXPECT_FALSE(dir.exists(out));
  }
  // A plane input whose content is none of the known kinds.
  const std::string fake = dir.write("fake.png", "not a picture at all");
  EXPECT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), fake.c_str(), 0)), 2);
}

TEST_F(InputFilterTest, EscapeStopsBothPathsAndWritesNothing) {
  const std::string bmp = dir.write("in.bmp", bmpfixturebytes(fixture24()));
  for (const char* out : {"out.bmp", "out.png"}) {
    SCOPED_TRACE(out);
    keyput(27);
    EXPECT_EQ(flat(outfilterbmp(dir.file(out).c_str(), bmp.c_str(), 0)), 27);
    EXPECT_FALSE(dir.exists(out));
    EXPECT_EQ(g_evaluated.load(), 0);
  }
  keyput('q');
  EXPECT_EQ(renderslotstream(3, bmp.c_str()), 'q');
}

TEST_F(InputFilterTest, AlphaCompanionFailureEndsTheFilter) {
  // The companion goes to a device that takes no bytes: the filter notices at the next row,
  // not after the whole picture, and reports the write failure.
  g_pixeval.AlphaOutput = 255;
  g_bmpout.BmpAlphaMode = 2;
  BmpFixture f;
  f.width = 256;
  f.height = 256;
  f.bits = 24;
  f.pixels.assign(static_cast<size_t>(256 * 3 * 256), '\x40');
  const std::string in = dir.write("in.bmp", bmpfixturebytes(f));
  std::filesystem::create_symlink("/dev/full", dir.file("out_a.bmp"));
  testing::internal::CaptureStdout();
  const int rc = flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, -2);
  EXPECT_LT(g_evaluated.load(), 256 * 200);
  EXPECT_FALSE(dir.exists("out.bmp"));
}

TEST_F(InputFilterTest, AlphaOutputKinds) {
  g_pixeval.AlphaOutput = 255;
  const std::string in = dir.write("in.bmp", bmpfixturebytes(fixture24()));
  struct Case {
    uint8_t mode;
    uint32_t kind, offset;
    int bits;
    bool companion;
  };
  for (const Case& c : {Case{1, 40, 54, 32, false}, Case{2, 40, 54, 24, true},
                        Case{3, 56, 70, 32, false}, Case{0, 108, 134, 32, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    g_bmpout.BmpAlphaMode = c.mode;
    std::filesystem::remove(dir.file("out_a.bmp"));
    ASSERT_EQ(flat(outfilterbmp(dir.file("out.bmp").c_str(), in.c_str(), 0)), 0);
    const std::string f = dir.read("out.bmp");
    EXPECT_EQ(bmpget32(f, 14), c.kind);
    EXPECT_EQ(bmpget32(f, 10), c.offset);
    EXPECT_EQ(static_cast<int>(bmpget16(f, 28)), c.bits);
    const size_t stride = c.bits == 32 ? kW * 4u : 16u;
    EXPECT_EQ(f.size(), c.offset + stride * kH + (c.kind == 56 ? 2u : 0u));
    EXPECT_EQ(bmpget32(f, 2), c.offset + stride * kH);
    EXPECT_EQ(dir.exists("out_a.bmp"), c.companion);
  }
}

TEST_F(InputFilterTest, StreamIntoASlotTakesTheFileSize) {
  const std::string in = dir.write("in.bmp", bmpfixturebytes(fixture24(true)));
  testing::internal::CaptureStdout();
  const int32_t rc = renderslotstream(4, in.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(slotgetwidth(4), kW);
  ASSERT_EQ(slotgetheight(4), kH);
  EXPECT_EQ(g_imginfo.ImgWidth, kW);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      uint8_t p[4];
      slotreadpixel(p, 4, x, y);
      EXPECT_EQ((Rgb{p[0], p[1], p[2]}), expected(x, y)) << x << "," << y;
    }
  // The render rectangle limits the pixels written.
  slotfreeall();
  g_runframe.RenderRectOn = 255;
  g_runframe.RenderRectLeft = 1;
  g_runframe.RenderRectTop = 1;
  g_runframe.RenderRectRight = 2;
  g_runframe.RenderRectBottom = 1;
  g_evaluated = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(renderslotstream(4, in.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_evaluated.load(), 2);
  uint8_t p[4];
  slotreadpixel(p, 4, 0, 1);
  EXPECT_EQ(p[3], 0);  // untouched: black, transparent
  slotreadpixel(p, 4, 2, 1);
  EXPECT_EQ((Rgb{p[0], p[1], p[2]}), expected(2, 1));
}

// The input's pixels are evaluated in the script's picture, not in the size a run starts from.
TEST_F(InputFilterTest, StreamedPixelsSeeThePicturesSize) {
  oplistreset();
  ASSERT_EQ(oplistappend(picturesizeop, "size", 0, nullptr), 0);
  runsetimagesize(100, 60);
  runsizefromimage();
  const std::string in = dir.write("in.bmp", bmpfixturebytes(fixture24(true)));
  testing::internal::CaptureStdout();
  const int32_t rc = renderslotstream(4, in.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  uint8_t p[4];
  slotreadpixel(p, 4, kW - 1, kH - 1);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], 60);
}

TEST_F(InputFilterTest, StreamIntoASlotFaults) {
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
  };
  std::string cut = bmpfixturebytes(fixture24());
  cut.resize(60);
  for (const Case& c : std::vector<Case>{{"no B", "PNG?" + std::string(200, 'x'), 1},
                                         {"no M", "BZ" + std::string(60, '\0'), 2},
                                         {"cut in the pixels", cut, -2}}) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.write("in.bmp", c.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderslotstream(2, in.c_str()), c.rc);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(renderslotstream(2, dir.file("missing.bmp").c_str()), -1);
}

}  // namespace
