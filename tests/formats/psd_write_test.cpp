// Layered-image writer: PackBits pieces, the exact bytes of small files, the output kind chosen
// from the colours, the kept resources written back, round trips through our reader and files
// read by independent decoders.
#include "app/reset_all.h"
#include "formats/psd/psd_write.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/bmp/bmp_format.h"
#include "formats/psd/psd_read.h"
#include "formats/psd/psd_save.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "formats/save_options.h"
#include "tests/formats/planes_fixture.h"
#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"

namespace {

using psdfix::Bytes;

// Packs one piece into a 132-byte buffer: the tests pass at most 128 input bytes, and 128 literals
// take 129 output bytes, so the buffer has room; the returned count is how many bytes were
// written.
Bytes pack(const std::string& in) {
  uint8_t out[132];
  int n = psdpackbits(out, reinterpret_cast<const uint8_t*>(in.data()), int(in.size()));
  return Bytes(reinterpret_cast<char*>(out), n);
}

// A literal piece starts with its length minus one ("abc" gives 0x02); a run starts with 257 minus
// its length as a byte ("aaa" gives 0xFE, -2, meaning three copies). A pair like "aa" stays inside
// a literal. Three hundred zeros are runs of 128, 128 and 44, two bytes each, so the row takes 6
// bytes.
TEST(PsdPackBits, PiecesAndRows) {
  EXPECT_EQ(pack("abc"), Bytes("\x02" "abc"));
  EXPECT_EQ(pack("aaa"), Bytes("\xFE" "a"));
  EXPECT_EQ(pack("aab"), Bytes("\x02" "aab"));
  EXPECT_EQ(pack("abccc"), Bytes("\x01" "ab" "\xFE" "c"));
  EXPECT_EQ(pack(std::string(128, 'z')), Bytes("\x81" "z"));
  const std::vector<uint8_t> zeros(300, 0);
  EXPECT_EQ(psdrowsize(zeros.data(), 300), 6);
}

class PsdWrite : public ::testing::Test {
 protected:
  // Each test starts from reset state, so resources kept by an earlier test cannot reach a file
  // written here.
  void SetUp() override {
    keysetconsole(-1);
    resetprogramstate();
  }
  void TearDown() override { channelsreset(); }
  // Output goes into out. The transparency argument is narrowed to int8_t, so -128 arrives with
  // only bit 7 set.
  int save(const TestPlanes& p, int trans, const std::string& name = "o.psd") {
    testing::internal::CaptureStdout();
    int rc = psdsave(dir.file(name).c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                     p.a.data(), int8_t(trans), saving);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  // Reads the merged image back with our reader.
  int load(const std::string& name = "o.psd") {
    PsdReadOptions opt;
    testing::internal::CaptureStdout();
    DecodedPicture pic{w, h, alpha};
    int rc = psdplanememload(dir.file(name).c_str(), opt, {&r, &g, &b, &a, nullptr}, pic);
    w = pic.Width;
    h = pic.Height;
    alpha = pic.Alpha;
    testing::internal::GetCapturedStdout();
    return rc;
  }
  // Compares the colour planes pixel by pixel; alpha counts only when withalpha is true, because
  // an opaque save can come back with any alpha.
  bool same(const TestPlanes& p, bool withalpha) const {
    for (int i = 0; i < p.w * p.h; i++) {
      if (r[i] != p.r[i] || g[i] != p.g[i] || b[i] != p.b[i]) return false;
      if (withalpha && a[i] != p.a[i]) return false;
    }
    return true;
  }
  ScratchDir dir;
  std::string out;
  SaveOptions saving;  // what the saving script decides
  int w = 0, h = 0;
  uint8_t alpha = 0;
  PsdPlane r, g, b, a;
};

TEST_F(PsdWrite, BlackRowWithResolutionIsExactlyThisFile) {
  TestPlanes p(300, 1);
  g_bmpout.OutputDpi = 300;
  g_bmpout.OutputDpiSet = 1;
  ASSERT_EQ(save(p, 0), 0);
  EXPECT_EQ(out, "(1 colors)");
  Bytes e = "8BPS";
  psdfix::put16(e, 1);
  e += Bytes(6, '\0');
  psdfix::put16(e, 1);
  psdfix::put32(e, 1);
  psdfix::put32(e, 300);
  psdfix::put16(e, 8);
  psdfix::put16(e, 2);
  psdfix::put32(e, 768);
  for (int ch = 0; ch < 3; ch++)
    for (int i = 0; i < 256; i++) psdfix::put8(e, i);  // the cleared table: entry i is grey i
  psdfix::put32(e, 28 + 14);
  e += Bytes("8BIM\x03\xED\x00\x00\x00\x00\x00\x10", 12);
  e += Bytes("\x01\x2C\x00\x00\x00\x01\x00\x02\x01\x2C\x00\x00\x00\x01\x00\x02", 16);
  e += Bytes("8BIM\x04\x0A\x00\x00\x00\x00\x00\x01\x00\x00", 14);
  psdfix::put32(e, 0);  // no layers
  psdfix::put16(e, 1);
  psdfix::put16(e, 6);
  e += Bytes("\x81\x00\x81\x00\xD5\x00", 6);
  EXPECT_EQ(dir.read("o.psd"), e);
}

// Two pixels with different alphas give RGB (mode 3) with a fourth channel and a single layer.
TEST_F(PsdWrite, TransparentPictureCarriesOneLayer) {
  TestPlanes p(2, 1);
  p.set(0, 0, 10, 20, 30, 0);
  p.set(1, 0, 40, 50, 60, 200);
  ASSERT_EQ(save(p, 1), 0);
  const Bytes f = dir.read("o.psd");
  EXPECT_EQ(psdfix::get16(f, 12), 4);  // channels
  EXPECT_EQ(psdfix::get16(f, 24), 3);
  // Resources: 1034 and the two transparency records.
  size_t at = 26 + 4;
  // 14 bytes for 1034, then 28 for the transparency records, the first tagged 1024 (0x0400).
  const uint32_t res = psdfix::get32(f, at);
  EXPECT_EQ(res, 14u + 28u);
  EXPECT_EQ(f.substr(at + 4 + 14, 6), Bytes("8BIM\x04\x00", 6));
  at += 4 + res;
  // The layer section is 268 bytes and its layer info 248; a layer count of -1 (0xFFFF) marks
  // merged transparency.
  EXPECT_EQ(psdfix::get32(f, at), 268u);
  EXPECT_EQ(psdfix::get32(f, at + 4), 248u);
  EXPECT_EQ(psdfix::get16(f, at + 8), 0xFFFF);
  // Channel records are 6 bytes from at+28, after the count (2), the rectangle (16) and the
  // channel count (2). Their ids are -1, 0, 1 and 2. Each holds 7 bytes: compression (2), row
  // length (2) and a 2-pixel literal (3).
  for (int c = 0; c < 4; c++) {
    EXPECT_EQ(int16_t(psdfix::get16(f, at + 28 + c * 6)), c - 1);
    EXPECT_EQ(psdfix::get32(f, at + 30 + c * 6), 7u);
  }
  // The blend signature and key come next, then opacity 255, clipping 0, flags 8 and a filler.
  EXPECT_EQ(f.substr(at + 52, 12), Bytes("8BIMnorm\xFF\x00\x08\x00", 12));
  // The name is a Pascal string: 0x0B is its length, 11.
  EXPECT_NE(f.find(Bytes("\x0B(new layer)8BIMlyid", 20)), std::string::npos);
  EXPECT_NE(f.find("8BIMPatt"), std::string::npos);
  // Our reader gives the picture back, with its transparency, from the merged image and the
  // layer.
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(alpha, 255);
  EXPECT_TRUE(same(p, true));
  DecodedPicture lo;
  PsdLayerFacts lf;
  uint8_t inuse = 0;
  PsdReadOptions opt;
  testing::internal::CaptureStdout();
  ASSERT_EQ(psdlayermemload(dir.file("o.psd").c_str(), 1, opt, {&r, &g, &b, &a, &inuse}, lo, lf),
            0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(lf.Name, "(new layer)");
  EXPECT_EQ(lf.Flags, 8);
  EXPECT_TRUE(same(p, true));

  // An alpha plane all 255 (or all 0) with bit 7 set is no transparency.
  p.a.assign(p.a.size(), 255);
  // With every alpha 255 and trans -128, the image has one colour, so it is written as a
  // one-channel indexed file.
  ASSERT_EQ(save(p, -128), 0);
  EXPECT_EQ(psdfix::get16(dir.read("o.psd"), 12), 1);
}

TEST_F(PsdWrite, ColoursChooseTheKind) {
  struct Case {
    int colours;
    bool grey;
    float version;
    int mode, channels;
    const char* text;
  };
  // 256 greys give grey mode; up to 256 colours give indexed mode; 300 colours give RGB. At script
  // version 2.5711f the widened value falls below 2.5711, so even 20 colours are written as RGB
  // with no text.
  const Case cases[] = {
      {256, true, 2.64f, 1, 1, "(256 colors)(mono)"},
      {128, true, 2.64f, 2, 1, "(128 colors)"},
      {200, false, 2.64f, 2, 1, "(200 colors)"},
      {300, false, 2.64f, 3, 3, ""},
      {20, false, 2.5711f, 3, 3, ""},  // below 2.5711 once widened: no table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colours);
    saving.ScriptVersion = c.version;
    TestPlanes p(40, 10);
    for (int i = 0; i < 400; i++) {
      int k = i % c.colours;
      if (c.grey) {
        p.set(i % 40, i / 40, k, k, k);
      } else {
        // Digits base 7 times 30 keep every k below 343 a distinct colour.
        p.set(i % 40, i / 40, k % 7 * 30, k / 7 % 7 * 30, k / 49 * 30);
      }
    }
    ASSERT_EQ(save(p, 0), 0);
    EXPECT_EQ(out, c.text);
    const Bytes f = dir.read("o.psd");
    EXPECT_EQ(psdfix::get16(f, 24), c.mode);
    EXPECT_EQ(psdfix::get16(f, 12), c.channels);
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(same(p, false));
  }
}

TEST_F(PsdWrite, KeptResourcesAndOldVersions) {
  // Resources read from one file are written into the next one saved.
  psdfix::File src;
  Bytes angle;
  psdfix::put32(angle, 77);
  src.resources = psdfix::resource(1011, "abc") + psdfix::resource(1034, "\x01") +
                  psdfix::resource(1037, angle);
  src.merged = Bytes("\x00\x00\x01\x02\x03", 5);
  const std::string path = dir.write("src.psd", src.bytes());
  testing::internal::CaptureStdout();
  ASSERT_EQ(psdinfo(path.c_str(), g_imginfo), 0);
  testing::internal::GetCapturedStdout();
  TestPlanes p(3, 2);
  ASSERT_EQ(save(p, 0), 0);
  Bytes f = dir.read("o.psd");
  // The uniform 3 x 2 picture is indexed, so resources start after the 768-byte table.
  const size_t res = 26 + 4 + 768;
  const uint32_t len = psdfix::get32(f, res);
  EXPECT_EQ(len, 16u + 16u + 14u);
  // Resource 1037 (0x040D) holds the angle 77 (0x4D). Resource 1011 (0x03F3) holds "abc", padded
  // to an even length with a zero byte.
  EXPECT_NE(f.find(Bytes("8BIM\x04\x0D\x00\x00\x00\x00\x00\x04\x00\x00\x00\x4D", 16)),
            std::string::npos);
  EXPECT_NE(f.find(Bytes("8BIM\x03\xF3\x00\x00\x00\x00\x00\x03" "abc\x00", 16)),
            std::string::npos);
  EXPECT_NE(f.find(Bytes("\x00\x00\x00\x01\x01\x00", 6)), std::string::npos);  // copyright set

  // Before 2.556 no resources; from 2.5556 the transparency layer.
  saving.ScriptVersion = 2.5557f;
  // Two colours at version 2.5557 give RGB with no table. Offsets 26, 30 and 34 then hold the
  // table, resource and layer section lengths.
  p.set(0, 0, 1, 2, 3, 9);
  ASSERT_EQ(save(p, 1), 0);
  f = dir.read("o.psd");
  EXPECT_EQ(psdfix::get32(f, 26), 0u);
  EXPECT_EQ(psdfix::get32(f, 30), 0u);
  EXPECT_GT(psdfix::get32(f, 34), 0u);
  saving.ScriptVersion = 2.5556f;
  ASSERT_EQ(save(p, 1), 0);
  EXPECT_EQ(psdfix::get32(dir.read("o.psd"), 34), 0u);
}

TEST_F(PsdWrite, FailuresAreReported) {
  TestPlanes p(3, 2);
  // Saving into a directory that does not exist returns -1.
  EXPECT_EQ(save(p, 0, "missing/o.psd"), -1);
  // Writing to /dev/full fails, and the error must not pass as success.
  if (access("/dev/full", W_OK) == 0) {
    testing::internal::CaptureStdout();
    int rc = psdsave("/dev/full", p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
                     saving);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, 0);
  }
  // A queued ESC (27) stops the save and is returned as its result.
  keyput(27);
  EXPECT_EQ(save(p, 0), 27);
  // ESC is seen in the layer's channel data too (polled every 8 rows).
  keyput(27);
  EXPECT_EQ(save(p, 1), 27);
  EXPECT_EQ(keypoll(), 0);  // the key was taken
}

// A 32 x 16 picture for the independent decoders: 256 greys, or `colours` colours with (when
// asked) an alpha ramp.
TestPlanes toolpicture(int colours, bool trans) {
  // Alpha runs 255 down to 128 along each 128 pixels. Five colours make an indexed file and 400
  // make RGB.
  TestPlanes p(32, 16);
  for (int i = 0; i < 512; i++) {
    int k = i % colours;
    if (colours == 256) {
      p.set(i % 32, i / 32, k, k, k);
    } else {
      p.set(i % 32, i / 32, k % 8 * 30, k / 8 % 8 * 30, k / 64 * 30, trans ? 255 - i % 128 : 255);
    }
  }
  return p;
}

// Files of every kind read by Python's PIL with the same pixels.
TEST_F(PsdWrite, PilReadsEveryKind) {
  // The test is skipped, not failed, where PIL is missing.
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pil not installed";
  // The script prints PIL's mode and size, then every pixel as RGBA. Files written without
  // transparency must read as alpha 255.
  const std::string script = dir.write("dump.py",
                                       "import sys\n"
                                       "from PIL import Image\n"
                                       "im = Image.open(sys.argv[1])\n"
                                       "print(im.mode, im.size[0], im.size[1])\n"
                                       "im = im.convert('RGBA')\n"
                                       "print(' '.join('%d,%d,%d,%d' % p for p in im.getdata()))\n");
  struct Case {
    const char* name;
    int colours, trans;
    const char* mode;
  };
  const Case cases[] = {{"grey", 256, 0, "L"},
                        {"indexed", 5, 0, "P"},
                        {"rgb", 400, 0, "RGB"},
                        {"rgba", 400, 1, "RGBA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPlanes p = toolpicture(c.colours, c.trans != 0);
    const std::string name = std::string(c.name) + ".psd";
    ASSERT_EQ(save(p, c.trans, name), 0);
    RunResult run = e2erun("/usr/bin/python3", {script, dir.file(name)});
    ASSERT_EQ(run.exitcode, 0) << run.err;
    std::string expect = std::string(c.mode) + " 32 16\n";
    for (int i = 0; i < 512; i++) {
      if (i) expect += " ";
      expect += std::to_string(p.r[i]) + "," + std::to_string(p.g[i]) + "," +
                std::to_string(p.b[i]) + "," + std::to_string(c.trans ? p.a[i] : 255);
    }
    EXPECT_EQ(run.out, expect + "\n");
  }
}

// ImageMagick reads the grey, RGB and layered files with the same pixels: the merged image as
// its first frame and the transparency layer as the second. (Debian's 6.9 refuses indexed
// files, its own included, and shows a layered file's merged frame composited by itself.)
TEST_F(PsdWrite, ImageMagickReadsGreyRgbAndLayers) {
  // Frame [0] is the merged image and [1] is the first layer. rgba: output is raw, 4 bytes per
  // pixel, so 512 pixels take 2048 bytes.
  if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "imagemagick not installed";
  struct Case {
    const char* name;
    int colours, trans;
    const char* frame;
  };
  const Case cases[] = {{"grey", 256, 0, "[0]"},
                        {"rgb", 400, 0, "[0]"},
                        {"layer", 400, 1, "[1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPlanes p = toolpicture(c.colours, c.trans != 0);
    const std::string name = std::string(c.name) + ".psd";
    ASSERT_EQ(save(p, c.trans, name), 0);
    const std::string raw = dir.file(std::string(c.name) + ".rgba");
    RunResult run = e2erun("/usr/bin/convert", {dir.file(name) + c.frame, "-depth", "8",
                                                 "rgba:" + raw});
    ASSERT_EQ(run.exitcode, 0) << run.err;
    const std::string got = dir.read(std::string(c.name) + ".rgba");
    ASSERT_EQ(got.size(), 512u * 4);
    // Counts differing bytes over all pixels, so one check covers the whole picture.
    int bad = 0;
    for (int i = 0; i < 512; i++) {
      const int want[4] = {p.r[i], p.g[i], p.b[i], c.trans ? p.a[i] : 255};
      for (int ch = 0; ch < 4; ch++) bad += uint8_t(got[size_t(i) * 4 + ch]) != want[ch];
    }
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
