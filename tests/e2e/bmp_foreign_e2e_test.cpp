// BMP files as other programs write them: RLE runs that pass the end of a row, channel masks
// that are not whole bytes, and colour tables shorter than the depth allows. Each file is
// loaded into a slot by a script and saved as PNG, whose pixels are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Loads name into slot 2 after slot 1 got full.bmp (a complete colour table), saves slot 2 as
// PNG and returns its pixels, top row first (empty when anything failed).
std::vector<Rgb> loadthroughscript(const ScratchDir& dir, const std::string& name, int32_t* w) {
  dir.write("s.txt", "FA 1 \"full.bmp\"\nFA 2 \"" + name + "\"\nMIS 2 \"out.png\"\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  int32_t h = 0;
  PlaneBuf pr, pg, pb, pa;
  uint8_t inuse = 0, alpha = 0;
  std::vector<Rgb> out;
  if (loadinto(loadpng, dir.file("out.png").c_str(), w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha) != 0)
    return out;
  for (int64_t i = 0; i < int64_t{*w} * h; ++i) out.push_back({pr[i], pg[i], pb[i]});
  return out;
}

// An 8-bit file whose 256 colours are all white.
std::string fullwhite() {
  BmpFixture f;
  f.bits = 8;
  f.width = 1;
  f.height = 1;
  f.table.assign(256, 0x00FFFFFF);
  f.pixels = std::string("\x05\0\0\0", 4);
  return bmpfixturebytes(f);
}

TEST(BmpForeignE2E, RleRunsPastTheRowEndAreClippedAtTheRow) {
  // Two rows of 7 pixels; the bottom one is written as a run of 8 before its end of line.
  const uint32_t red = 0x00FF0000, green = 0x0000FF00;
  for (int compression : {1, 2}) {
    SCOPED_TRACE(compression == 1 ? "RLE8" : "RLE4");
    ScratchDir dir;
    dir.write("full.bmp", fullwhite());
    BmpFixture f;
    f.bits = compression == 1 ? 8 : 4;
    f.compression = compression;
    f.width = 7;
    f.height = 2;
    f.table = {0, red, green};
    const char one = compression == 1 ? '\x01' : '\x11', two = compression == 1 ? '\x02' : '\x22';
    f.pixels = std::string("\x08") + one + std::string("\0\0", 2) + "\x07" + two +
               std::string("\0\0\0\x01", 4);
    dir.write("rle.bmp", bmpfixturebytes(f));
    int32_t w = 0;
    const std::vector<Rgb> px = loadthroughscript(dir, "rle.bmp", &w);
    ASSERT_EQ(px.size(), 14u);
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(px[x], (Rgb{0, 255, 0})) << "top " << x;
      EXPECT_EQ(px[7 + x], (Rgb{255, 0, 0})) << "bottom " << x;
    }
  }
}

TEST(BmpForeignE2E, MasksThatAreNotWholeBytesDecodeByShiftAndWidth) {
  ScratchDir dir;
  dir.write("full.bmp", fullwhite());
  BmpFixture f;
  f.kind = 56;
  f.bits = 32;
  f.compression = 3;
  f.width = 3;
  f.height = 1;
  // Red a whole byte, green 8 bits at bit 4, blue 4 bits at bit 0.
  f.masks[0] = 0xFF000000;
  f.masks[1] = 0x00000FF0;
  f.masks[2] = 0x0000000F;
  f.masks[3] = 0;
  const uint32_t values[3][3] = {{200, 0x9A, 0xF}, {0, 0xFF, 0x0}, {17, 0x01, 0x8}};
  for (const auto& v : values) bmpput32(f.pixels, v[0] << 24 | v[1] << 4 | v[2]);
  dir.write("mask.bmp", bmpfixturebytes(f));
  int32_t w = 0;
  const std::vector<Rgb> px = loadthroughscript(dir, "mask.bmp", &w);
  ASSERT_EQ(px.size(), 3u);
  EXPECT_EQ(px[0], (Rgb{200, 0x9A, 255}));
  EXPECT_EQ(px[1], (Rgb{0, 0xFF, 0}));
  EXPECT_EQ(px[2], (Rgb{17, 0x01, 136}));  // 8 of 15 scaled to 8 bits
}

TEST(BmpForeignE2E, ColoursTheTableDoesNotSupplyAreBlack) {
  ScratchDir dir;
  dir.write("full.bmp", fullwhite());
  // An 8-bit file with a table of two entries; its pixels use entries 1 and 5.
  BmpFixture f;
  f.bits = 8;
  f.width = 2;
  f.height = 1;
  f.table = {0x000000FF, 0x00FF0000};
  f.pixels = std::string("\x01\x05\0\0", 4);
  dir.write("short.bmp", bmpfixturebytes(f));
  int32_t w = 0;
  const std::vector<Rgb> px = loadthroughscript(dir, "short.bmp", &w);
  ASSERT_EQ(px.size(), 2u);
  EXPECT_EQ(px[0], (Rgb{255, 0, 0}));
  EXPECT_EQ(px[1], (Rgb{0, 0, 0}));  // never the white of the file read before
}

}  // namespace

namespace {

// A file moved through a Mac may carry 128 header bytes before the BMP, blank or not: as the
// input image it converts like the bare file.
TEST(BmpForeignE2E, ABmpBehind128HeaderBytesIsTheInputImage) {
  BmpFixture f;
  f.width = 2;
  f.height = 1;
  f.pixels = std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
  const std::string bmp = bmpfixturebytes(f);
  for (const std::string& header : {std::string(128, '\0'), std::string(128, '\x01')}) {
    SCOPED_TRACE(static_cast<int>(header[0]));
    ScratchDir dir;
    dir.write("in.bmp", header + bmp);
    dir.write("s.txt", "FI\nBS\n");
    RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt", "in.bmp"},
                         {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    const std::string out = dir.read("in-hs0000.bmp");
    ASSERT_EQ(out.size(), 54u + 8u);
    EXPECT_EQ(out.substr(54, 6), bmp.substr(54, 6));
  }
}

}  // namespace
