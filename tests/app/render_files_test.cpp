// Output stage: rendering the picture into BMP files and into planes for the other savers.
#include "app/render_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/reset_all.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/run_frame.h"
#include "formats/bmp/bmp_format.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/out_write.h"
#include "formats/png/png_io.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "script/script_state.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

// Red = 40 x, green = 80 y, blue 7, alpha 0.5: every pixel tells where it was evaluated.
int patternop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  a[0] = ctx.PixelInput.x * 40.0f;
  a[1] = ctx.PixelInput.y * 80.0f;
  a[2] = 7.0f;
  a[3] = 0.5f;
  return 0;
}

// Red = the variable $5 as the pixel's context was handed it, green 1 when it had none: every
// pixel tells whether the render gave its thread the script's variables.
int varop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  a[0] = ctx.Vars.size() > 5 ? ctx.Vars[5] : 0.0f;
  a[1] = ctx.Vars.empty() ? 1.0f : 0.0f;
  a[2] = 0.0f;
  a[3] = 1.0f;
  return 0;
}

class OutWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    resetprogramstate();
    g_pixeval.PixelGamma = 1.0f;
    g_dither.QuantLevels[0] = 0.0f;
  }
  static void pattern() {
    ASSERT_EQ(oplistappend(patternop, "pat", 0, nullptr), 0);
  }
  // Sets the header up for w x h and writes the picture.
  // The error code; a stop by a key must not leave one.
  static int write(const std::string& path, int32_t w, int32_t h) {
    const SaveResult r = writesave(path, w, h);
    EXPECT_EQ(r.StopKey, 0) << path;
    return r.Code;
  }
  // The key that stopped the save; a stop must not leave an error code.
  static int32_t writestop(const std::string& path, int32_t w, int32_t h) {
    const SaveResult r = writesave(path, w, h);
    EXPECT_EQ(r.Code, 0) << path;
    return r.StopKey;
  }
  static SaveResult writesave(const std::string& path, int32_t w, int32_t h) {
    EXPECT_EQ(bmpoutsetup(1677, w, h, g_pixeval.AlphaOutput != 0, runsaveoptions()), 0);
    return outwrite(path.c_str(), g_pixeval.AlphaOutput != 0);
  }
  ScratchDir dir;
};

TEST_F(OutWriteTest, Bmp24RowsBottomUpInBlueGreenRedOrder) {
  pattern();
  ASSERT_EQ(write(dir.file("p.bmp"), 3, 2), 0);
  const std::string f = dir.read("p.bmp");
  ASSERT_EQ(f.size(), 12u * 2 + 54);
  EXPECT_EQ(bmpget32(f, 2), 12u * 2 + 54);
  EXPECT_EQ(bmpget32(f, 10), 54u);
  EXPECT_EQ(bmpget32(f, 18), 3u);
  EXPECT_EQ(bmpget32(f, 22), 2u);
  EXPECT_EQ(bmpget16(f, 28), 24u);
  // The first file row is the bottom picture row (y = 1).
  for (int row = 0; row < 2; ++row) {
    const int y = 1 - row;
    for (int x = 0; x < 3; ++x) {
      const size_t at = 54 + size_t(row) * 12 + size_t(x) * 3;
      EXPECT_EQ(uint8_t(f[at]), 7) << x << "," << y;
      EXPECT_EQ(uint8_t(f[at + 1]), 80 * y);
      EXPECT_EQ(uint8_t(f[at + 2]), 40 * x);
    }
    EXPECT_EQ(f[54 + size_t(row) * 12 + 9], 0);  // padding
  }
}

TEST_F(OutWriteTest, AlphaLayoutsByModeAndVersion) {
  struct Case {
    uint8_t mode;
    float version;
    size_t offset;       // data offset
    uint8_t order[4];    // file bytes of the pixel: indexes into R, G, B, A
    size_t trailing;     // bytes after the last row
  } cases[] = {
      {1, kScriptVersionBuiltin, 54, {2, 1, 0, 3}, 0},
      {1, 2.5f, 54, {0, 1, 2, 3}, 0},  // older scripts: R, G, B, A under both headers
      {3, kScriptVersionBuiltin, 70, {3, 2, 1, 0}, 2},
      {0, kScriptVersionBuiltin, 134, {2, 1, 0, 3}, 0},
      {0, 2.5f, 134, {0, 1, 2, 3}, 0},
  };
  pattern();
  for (const Case& c : cases) {
    g_pixeval.AlphaOutput = 255;
    g_bmpout.BmpAlphaMode = c.mode;
    g_script.ScriptVersion = c.version;
    ASSERT_EQ(write(dir.file("a.bmp"), 2, 1), 0);
    const std::string f = dir.read("a.bmp");
    ASSERT_EQ(f.size(), c.offset + 8 + c.trailing) << int{c.mode};
    EXPECT_EQ(bmpget32(f, 10), c.offset);
    EXPECT_EQ(bmpget16(f, 28), 32u);
    // Pixel x = 1: R 40, G 0, B 7 divided by the alpha 0.5 under alpha output; A 0.5 of 255
    // with the half added for rounding.
    const uint8_t want[4] = {80, 0, 14, 128};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(uint8_t(f[c.offset + 4 + i]), want[c.order[i]]) << int{c.mode} << " byte " << i;
  }
}

// A save asked without the alpha output (a window picture saved opaque) neither divides the
// colour nor writes a companion, while the script's alpha output stays as it was.
TEST_F(OutWriteTest, ASaveWithoutAlphaLeavesTheScriptsAlphaOutputAlone) {
  pattern();
  g_pixeval.AlphaOutput = 255;
  g_bmpout.BmpAlphaMode = 2;
  ASSERT_EQ(bmpoutsetup(1677, 2, 1, false, runsaveoptions()), 0);
  const SaveResult r = outwrite(dir.file("o.bmp").c_str(), false);
  ASSERT_TRUE(r.written());
  EXPECT_EQ(g_pixeval.AlphaOutput, 255);
  EXPECT_FALSE(dir.exists("o_a.bmp"));
  const std::string f = dir.read("o.bmp");
  ASSERT_EQ(bmpget16(f, 28), 24u);
  // Pixel x = 1: B 7, G 0, R 40 as the op made them, not divided by the alpha 0.5.
  EXPECT_EQ(uint8_t(f[54 + 3]), 7);
  EXPECT_EQ(uint8_t(f[54 + 5]), 40);
}

TEST_F(OutWriteTest, AlphaCompanionHoldsTheAlphaRows) {
  pattern();
  g_pixeval.AlphaOutput = 255;
  g_bmpout.BmpAlphaMode = 2;
  ASSERT_EQ(write(dir.file("out.bmp"), 5, 2), 0);
  const std::string f = dir.read("out.bmp");
  EXPECT_EQ(f.size(), 16u * 2 + 54);
  EXPECT_EQ(bmpget16(f, 28), 24u);
  const std::string a = dir.read("out_a.bmp");
  ASSERT_EQ(a.size(), 8u * 2 + 1078);
  EXPECT_EQ(bmpget32(a, 2), 8u * 2 + 1078);
  EXPECT_EQ(bmpget32(a, 10), 1078u);
  EXPECT_EQ(bmpget16(a, 28), 8u);
  EXPECT_EQ(uint8_t(a[54 + 4 * 200]), 200);  // grey table entry 200
  EXPECT_EQ(uint8_t(a[1078]), 128);
  EXPECT_EQ(uint8_t(a[1078 + 4]), 128);
  EXPECT_EQ(uint8_t(a[1078 + 5]), 0);  // padding of a 5-byte row
}

TEST_F(OutWriteTest, StartColourIsSlotZeroInsideItAndBackColourOutside) {
  // No op: the output is the start colour (slot 0's bytes as they are, or BackColor).
  ASSERT_EQ(slotnewblack(0, 1, 1), 0);
  const uint8_t px[4] = {10, 20, 30, 255};
  slotwritepixel(0, 0, 0, px);
  g_pixeval.BackColor[0] = 200.0f;
  g_pixeval.BackColor[1] = 100.0f;
  g_pixeval.BackColor[2] = 50.0f;
  // An empty op list evaluates to the background colour of the defaults; make it the start
  // colour by an op that copies the input.
  ASSERT_EQ(oplistappend(
                [](PixelContext& ctx) {
                  for (int i = 0; i < 3; ++i)
                    ctx.Levels[0].accumulator[i] = ctx.PixelInput.colour[i];
                  return 0;
                },
                "copy", 0, nullptr),
            0);
  ASSERT_EQ(write(dir.file("s.bmp"), 2, 1), 0);
  const std::string f = dir.read("s.bmp");
  ASSERT_EQ(f.size(), 8u + 54);
  EXPECT_EQ(uint8_t(f[54]), 30);
  EXPECT_EQ(uint8_t(f[55]), 20);
  EXPECT_EQ(uint8_t(f[56]), 10);
  EXPECT_EQ(uint8_t(f[57]), 50);
  EXPECT_EQ(uint8_t(f[58]), 100);
  EXPECT_EQ(uint8_t(f[59]), 200);
}

TEST_F(OutWriteTest, FlatColourStaysFlatUnderDithering) {
  g_dither.QuantLevels[0] = 32.0f;
  g_levels.RenderDefaults[0] = 96.0f;
  g_levels.RenderDefaults[1] = 96.0f;
  g_levels.RenderDefaults[2] = 96.0f;
  ASSERT_EQ(write(dir.file("d.bmp"), 40, 8), 0);
  const std::string f = dir.read("d.bmp");
  ASSERT_EQ(f.size(), 120u * 8 + 54);
  for (size_t i = 54; i < f.size(); ++i) ASSERT_EQ(f[i], f[54]) << i;
}

TEST_F(OutWriteTest, GammaTableMapsColourButNotAlpha) {
  g_gamma.OutGamma = 2.2f;  // 64 maps to 136
  g_levels.RenderDefaults[0] = 64.0f;
  g_levels.RenderDefaults[3] = 0.25f;  // alpha 64 (0.25 of 255, plus the half)
  g_pixeval.AlphaOutput = 255;
  g_bmpout.BmpAlphaMode = 1;
  ASSERT_EQ(write(dir.file("g.bmp"), 1, 1), 0);
  const std::string f = dir.read("g.bmp");
  EXPECT_EQ(uint8_t(f[56]), 136);
  EXPECT_EQ(uint8_t(f[57]), 64);
}

TEST_F(OutWriteTest, ExtensionChoosesTheWriter) {
  pattern();
  ASSERT_EQ(write(dir.file("p.Png"), 3, 2), 0);
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  ASSERT_EQ(loadinto(loadpng, dir.file("p.Png").c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha), 0);
  ASSERT_EQ(w, 3);
  ASSERT_EQ(h, 2);
  EXPECT_EQ(r[2 + 1 * 3], 80);
  EXPECT_EQ(g[2 + 1 * 3], 80);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(g_outplanes.Allocated, 0);
  // Names of other kinds, or of no kind, are BMP files.
  ASSERT_EQ(write(dir.file("p.txt"), 3, 2), 0);
  EXPECT_EQ(dir.read("p.txt").substr(0, 2), "BM");
  ASSERT_EQ(write(dir.file("noext"), 3, 2), 0);
  EXPECT_EQ(dir.read("noext").size(), 12u * 2 + 54);
  // A layered-image name goes to its own writer.
  ASSERT_EQ(write(dir.file("p.psd"), 3, 2), 0);
  EXPECT_EQ(dir.read("p.psd").substr(0, 4), "8BPS");
  // A movie name goes to the movie writer.
  ASSERT_EQ(write(dir.file("p.avi"), 3, 2), 0);
  EXPECT_EQ(dir.read("p.avi").substr(0, 4), "RIFF");
  EXPECT_EQ(dir.read("p.avi").substr(8, 4), "AVI ");
}

TEST_F(OutWriteTest, FailuresAndStops) {
  pattern();
  EXPECT_EQ(write(dir.file("missing/p.bmp"), 3, 2), -1);
  // ESC gives the save up: an earlier file under the name stays as it was.
  dir.write("e.bmp", "earlier");
  keyput(27);
  EXPECT_EQ(writestop(dir.file("e.bmp"), 3, 4), 27);
  EXPECT_EQ(dir.read("e.bmp"), "earlier");
  // A stopped plane render writes nothing and holds no planes.
  keyput('q');
  EXPECT_EQ(writestop(dir.file("e.png"), 3, 4), 'q');
  EXPECT_FALSE(dir.exists("e.png"));
  EXPECT_EQ(g_outplanes.Allocated, 0);
  // Other keys are taken and dropped.
  keyput('x');
  EXPECT_EQ(write(dir.file("x.bmp"), 3, 4), 0);
  EXPECT_EQ(keypoll(), 0);
  // Widths whose rows overflow the header's 32-bit row length are refused, nothing written.
  for (int32_t w : {1431655766, INT32_MAX}) {
    EXPECT_EQ(write(dir.file("wide.bmp"), w, 1), -1) << w;
    EXPECT_FALSE(dir.exists("wide.bmp"));
  }
}

// Grey rows above y = 6, red below: the file can only be known to be colour at row 6.
int greythenredop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  const bool red = ctx.PixelInput.y >= 6.0f;
  a[0] = 200.0f;
  a[1] = red ? 20.0f : 200.0f;
  a[2] = red ? 20.0f : 200.0f;
  a[3] = 1.0f;
  return 0;
}

int greyop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  for (int c = 0; c < 3; ++c) a[c] = 90.0f;
  return 0;
}

TEST_F(OutWriteTest, JpegTakesItsRowsAsTheyAreRendered) {
  struct Case {
    OpFunc op;
    const char* kind;
  } cases[] = {{greythenredop, "Color RGB JPEG."}, {greyop, "Monochrome JPEG."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    oplistreset();
    ASSERT_EQ(oplistappend(c.op, "op", 0, nullptr), 0);
    testing::internal::CaptureStdout();
    const int rc = write(dir.file("s.jpg"), 16, 12);
    conflush();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << printed;
    // The saver's lines follow the render's, as when it is handed the whole picture.
    EXPECT_LT(printed.rfind("buffering left"), printed.find(c.kind)) << printed;
    EXPECT_NE(printed.find(" done.\n"), std::string::npos) << printed;
    EXPECT_EQ(g_outplanes.Allocated, 0);
    int32_t w = 0, h = 0;
    PlaneBuf r, g, b, a;
    uint8_t inuse = 0, alpha = 0;
    ASSERT_EQ(loadinto(loadjpg, dir.file("s.jpg").c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha), 0);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 12);
    EXPECT_NEAR(r[3 * 16 + 5], c.op == greyop ? 90 : 200, 6);
    EXPECT_NEAR(g[3 * 16 + 5], r[3 * 16 + 5], 6);
    if (c.op == greythenredop) {
      EXPECT_GT(r[10 * 16 + 5] - g[10 * 16 + 5], 120);
    }
  }
  // A stopped render leaves a file of that name as it was, and no temporary file.
  oplistreset();
  pattern();
  dir.write("keep.jpg", "old");
  keyput(27);
  EXPECT_EQ(writestop(dir.file("keep.jpg"), 400, 300), 27);
  EXPECT_EQ(dir.read("keep.jpg"), "old");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);  // s.jpg and keep.jpg
}

TEST_F(OutWriteTest, PictureWiderThanTheDitherRowsIsWrittenWhole) {
  g_dither.QuantLevels[0] = 32.0f;
  g_levels.RenderDefaults[2] = 255.0f;
  const int32_t w = 33000;
  ASSERT_EQ(write(dir.file("w.bmp"), w, 1), 0);
  const std::string f = dir.read("w.bmp");
  ASSERT_EQ(f.size(), size_t(w) * 3 + 54);
  EXPECT_EQ(uint8_t(f[54 + size_t(w - 1) * 3]), 255);
  EXPECT_EQ(uint8_t(f[54 + size_t(w - 1) * 3 + 2]), 0);
}

// The variables the op list samples (PD) reach every thread of a file render, whatever the
// writer, and they are read as the script left them when the render starts.
TEST_F(OutWriteTest, EveryThreadOfTheRenderSeesTheScriptVariables) {
  setenv("LUMIVANE_THREADS", "4", 1);
  ASSERT_EQ(oplistappend(varop, "var", 0, nullptr), 0);
  const int32_t w = 8, h = 40;
  int value = 60;
  for (const char* name : {"v.bmp", "v.png", "v.gif"}) {
    SCOPED_TRACE(name);
    g_script.VarStore[5] = static_cast<float>(++value);
    testing::internal::CaptureStdout();
    const int rc = write(dir.file(name), w, h);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(slotload(9, dir.file(name).c_str(), 0, "", LoadRules{}), 0);
    ASSERT_EQ(slotgetwidth(9), w);
    ASSERT_EQ(slotgetheight(9), h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t px[4];
        slotreadpixel(px, 9, x, y);
        ASSERT_EQ(px[0], value) << x << "," << y;
        ASSERT_EQ(px[1], 0) << x << "," << y;
      }
    }
  }
  unsetenv("LUMIVANE_THREADS");
}

}  // namespace
