// Layer replacement of layered images: the scanners' findings and texts, the rewritten file
// against one assembled by the test, and files left untouched by failures.
#include "formats/psd/psd_layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/psd/psd_read.h"
#include "platform/file_channels.h"
#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"

namespace {

using psdfix::Bytes;
using Plane = std::vector<uint8_t>;

// Builds a layer covering rows top to top+h and columns left to left+w. The plane starts as seed +
// 3*i per byte, wrapping at 256. The alpha channel (id -1) is packed from that first plane.
// Channels 0 to 2 are raw, and each adds 17 to every byte first, so the four channels differ: for
// seed 1 their first bytes are 1, 18, 35 and 52.
psdfix::Layer makelayer(int top, int left, int h, int w, uint8_t seed, const std::string& name,
                        bool alpha) {
  psdfix::Layer l;
  l.top = top;
  l.left = left;
  l.bottom = top + h;
  l.right = left + w;
  Plane p(size_t(w) * h);
  for (size_t i = 0; i < p.size(); i++) p[i] = uint8_t(seed + i * 3);
  // A packed 2x2 alpha channel takes 12 bytes: the 2-byte code, two 2-byte row counts and two rows
  // of 1 header byte plus 2 literals. That makes it a different size from the raw channels.
  if (alpha) l.channels.push_back({-1, psdfix::packchannel(p, w, h)});
  for (int c = 0; c < 3; c++) {
    for (auto& v : p) v = uint8_t(v + 17);
    l.channels.push_back({c, psdfix::rawchannel(p)});
  }
  l.name = name;
  return l;
}

// The merged image is three identical raw planes filled with 99, enough for the 3-channel default
// of psdfix::File.
Bytes mergedof(int w, int h) {
  Plane p(size_t(w) * h, 99);
  return psdfix::rawmerged({&p, &p, &p});
}

class PsdLayers : public ::testing::Test {
 protected:
  void SetUp() override { channelsreset(); }
  void TearDown() override { channelsreset(); }
  // The scanner fills s for the 1-based layer number. Its printed report is kept in out, so tests
  // can look for exact lines of text.
  int scan(const Bytes& file, int layer) {
    const std::string path = dir.write("s.psd", file);
    testing::internal::CaptureStdout();
    int rc = psdchklayerbytes(&s, path.c_str(), layer);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  // The destination path goes in as both input and output, so the rewrite replaces the file in
  // place.
  int replace(const std::string& dest, int dl, const std::string& src, int sl) {
    testing::internal::CaptureStdout();
    int rc = psdlayerreplace(dir.file(dest).c_str(), dir.file(dest).c_str(), dl,
                             dir.file(src).c_str(), sl, 0, 0);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  ScratchDir dir;
  PsdLayerScan s;
  std::string out;
};

TEST_F(PsdLayers, LayerScanFindsPositionsAndPadding) {
  psdfix::File f;
  f.width = 4;
  f.height = 4;
  f.merged = mergedof(4, 4);
  std::vector<psdfix::Layer> ls = {makelayer(0, 0, 2, 2, 1, "one", true),
                                   makelayer(1, 1, 3, 2, 2, "second", false),
                                   makelayer(2, 0, 1, 4, 3, "", true)};
  f.layers = psdfix::layersection(ls);
  const Bytes file = f.bytes();
  ASSERT_EQ(scan(file, 2), 0) << out;
  EXPECT_EQ(s.Channels, 3);
  EXPECT_EQ(s.Width, 2);
  EXPECT_EQ(s.Height, 3);
  EXPECT_EQ(s.Left, 1);
  EXPECT_EQ(s.Top, 1);
  EXPECT_STREQ(s.Name, "second");
  EXPECT_STREQ(s.Key, "norm");
  // Positions: records start after the 4-byte count header; pixel data after all records.
  const size_t lmistart = 26 + 4 + 4;
  // The first record follows the section length, the layer-info length and the 2-byte layer count.
  const size_t rec1 = lmistart + 4 + 4 + 2;
  const size_t rec2 = rec1 + psdfix::record(ls[0]).size();
  EXPECT_EQ(s.RecordStart, int64_t(rec2));
  EXPECT_EQ(s.RecordEnd, int64_t(rec2 + psdfix::record(ls[1]).size()));
  // Pixel data of layer 2 follows all three records and the channel data of layer 1.
  size_t pix = rec2 + psdfix::record(ls[1]).size() + psdfix::record(ls[2]).size();
  for (const auto& c : ls[0].channels) pix += c.second.size();
  EXPECT_EQ(s.PixelStart, int64_t(pix));
  // Layer 2 has three raw 2x3 channels, each a 2-byte code plus 6 bytes: 3 * 8 = 24.
  EXPECT_EQ(s.PixelEnd, int64_t(pix + 3 * (2 + 6)));
  EXPECT_NE(out.find("Layer 1 header data start= " + std::to_string(rec2) + ". \n"),
            std::string::npos);
  // The fixture pads to 4 bytes.
  const int64_t li = psdfix::get32(file, lmistart + 4);
  EXPECT_EQ(s.LayerInfoSize, li);
  // The padding message is checked only when the length is a multiple of 4 and the scanner did not
  // report a layout with no padding.
  if (li % 4 == 0 && out.find("Correct. (no padding)") == std::string::npos) {
    EXPECT_NE(out.find("Correctly padded. (4-byte) \n"), std::string::npos);
  }
  EXPECT_NE(out.find("Correct Composite Image Compression Type (0000).\n"), std::string::npos);

  // Padding only to an even size: the pad count is what was recorded beyond the estimate.
  psdfix::File even = f;
  // Widths 1 to 4 are tried for the third layer (now without alpha) until the even-padded layer
  // info has a length of 2 mod 4. That length is even but not 4-aligned.
  for (int w = 1; w <= 4; w++) {
    ls[2] = makelayer(2, 0, 1, w, 3, "", false);
    even.layers = psdfix::layersection(ls, false, false);
    if (psdfix::get32(even.layers, 4) % 4 == 2) break;
  }
  ASSERT_EQ(psdfix::get32(even.layers, 4) % 4, 2u);
  ASSERT_EQ(scan(even.bytes(), 1), 0);
  EXPECT_NE(out.find("Estimated bytes incorrect. \n"), std::string::npos);
  // With only even padding, the recorded length can exceed the scanner's estimate by at most one
  // pad byte.
  EXPECT_LE(s.Pad, 1);

  // Layer numbers outside 1 to 3 give -2.
  EXPECT_EQ(scan(file, 4), -2);
  EXPECT_NE(out.find("Layer 4 not found.\n"), std::string::npos);
  EXPECT_EQ(scan(file, 0), -2);
  EXPECT_EQ(scan(Bytes(128, 'm') + file, 2), 0);  // positions then count the MacBinary header
  EXPECT_EQ(s.RecordStart, int64_t(rec2 + 128));
}

TEST_F(PsdLayers, ResourceScanCountsWhatTheRewriteDrops) {
  psdfix::File f;
  f.merged = mergedof(1, 1);
  // The 1036 block is 16 bytes: 4 signature, 2 id, 1 name length, 1 pad for the empty name, 4
  // size, 3 data and 1 pad. That is the Decrement expected below.
  f.resources = psdfix::resource(1036, "abc") + psdfix::resource(1234, "wxyz") +
                psdfix::resource(1005, Bytes(16, 'r'));
  const std::string path = dir.write("r.psd", f.bytes());
  PsdResourceScan r;
  testing::internal::CaptureStdout();
  ASSERT_EQ(psdchkImgResource(&r, path.c_str()), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.Decrement, 16);
  EXPECT_EQ(r.Size, int64_t(f.resources.size()));
  // 04D2 is resource 1234 in hex.
  EXPECT_NE(out.find("Res 04D2 (5 bytes) (unrecognized)\n"), std::string::npos);
}

TEST_F(PsdLayers, ReplacementGivesTheLayerOfTheOtherFile) {
  psdfix::File dest;
  dest.width = 6;
  dest.height = 5;
  dest.merged = mergedof(6, 5);
  // Resource 1234 has a 2-byte name, which gets a pad byte because its length byte plus 2 is odd.
  dest.resources = psdfix::resource(1005, Bytes(16, 'r')) + psdfix::resource(1036, "thumb") +
                   psdfix::resource(1033, "old") + psdfix::resource(1234, "keep", "nm");
  std::vector<psdfix::Layer> dl = {makelayer(0, 0, 2, 2, 1, "base", false),
                                   makelayer(1, 1, 3, 2, 2, "to go", true)};
  dl[1].key = "scrn";
  dl[1].opacity = 77;
  dl[1].flags = 9;
  dest.layers = psdfix::layersection(dl);
  psdfix::File src = dest;
  src.resources.clear();
  std::vector<psdfix::Layer> sl = {makelayer(0, 0, 1, 1, 5, "x", false),
                                   makelayer(2, 3, 2, 3, 7, "a longer name", true)};
  // The mask is 20 bytes of zeros with byte 16 set, so the copied mask data can be compared byte
  // for byte.
  sl[1].mask = Bytes(20, '\0');
  sl[1].mask[16] = '\xFF';
  src.layers = psdfix::layersection(sl);
  dir.write("d.psd", dest.bytes());
  dir.write("s.psd", src.bytes());
  ASSERT_EQ(replace("d.psd", 2, "s.psd", 2), 0) << out;

  // What the file must be: the source layer with the destination's blend mode, opacity and
  // flags, the thumbnails gone, everything else as it was.
  psdfix::File expect = dest;
  expect.resources = psdfix::resource(1005, Bytes(16, 'r')) + psdfix::resource(1234, "keep", "nm");
  std::vector<psdfix::Layer> el = dl;
  // Record, mask, name and pixels come from the source layer. Blend key, opacity and flags stay
  // those of the destination layer. Clipping is 0 on both sides.
  el[1] = sl[1];
  el[1].key = "scrn";
  el[1].opacity = 77;
  el[1].flags = 9;
  expect.layers = psdfix::layersection(el);
  EXPECT_EQ(dir.read("d.psd"), expect.bytes());
  EXPECT_NE(out.find("(deleted)\n"), std::string::npos);
  EXPECT_NE(out.find(" \"nm\" (unrecognized)\n"), std::string::npos);
  EXPECT_NE(out.find("Layer header data copy OK. \n"), std::string::npos);
  EXPECT_NE(out.find("Layer pixel data copy OK. \n"), std::string::npos);
  EXPECT_EQ(out.find("Assert fail"), std::string::npos) << out;

  // Our layer reader sees the new layer.
  DecodedPicture lo;
  PsdLayerFacts lf;
  PsdPlane r, g, b, a;
  uint8_t inuse = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(psdlayermemload(dir.file("d.psd").c_str(), 2, PsdReadOptions{},
                            {&r, &g, &b, &a, &inuse}, lo, lf),
            0);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(lf.Name, "a longer name");
  // Source layer 2 was made at left 3 with width 3, so these values come from the copied record.
  EXPECT_EQ(lo.Left, 3);
  EXPECT_EQ(lo.Width, 3);
  EXPECT_EQ(lf.Blend, 8);  // "scrn"
  EXPECT_EQ(lf.Opacity, 77);
}

TEST_F(PsdLayers, OneFileAsBothSidesAndFailuresLeaveTheDestination) {
  psdfix::File f;
  f.width = 4;
  f.height = 4;
  f.merged = mergedof(4, 4);
  std::vector<psdfix::Layer> ls = {makelayer(0, 0, 2, 2, 1, "a", true),
                                   makelayer(1, 1, 3, 2, 2, "bb", false)};
  f.layers = psdfix::layersection(ls);
  dir.write("f.psd", f.bytes());
  // Layer 1 is replaced by layer 2 of the same file. Both records then match ls[1], apart from the
  // key the destination keeps.
  ASSERT_EQ(replace("f.psd", 1, "f.psd", 2), 0) << out;
  psdfix::File expect = f;
  std::vector<psdfix::Layer> el = {ls[1], ls[1]};
  el[0].key = ls[0].key;
  expect.layers = psdfix::layersection(el);
  EXPECT_EQ(dir.read("f.psd"), expect.bytes());

  const Bytes before = dir.read("f.psd");
  struct Case {
    int dl, sl;
    int rc;
  };
  // Missing or non-positive layer numbers on either side all give -2 and leave the file byte for
  // byte as it was. The trace label is dl*10+sl, for example 31, or 9 for the case (1, -1).
  for (const Case& c : {Case{3, 1, -2}, Case{1, 5, -2}, Case{0, 1, -2}, Case{1, -1, -2}}) {
    SCOPED_TRACE(c.dl * 10 + c.sl);
    EXPECT_EQ(replace("f.psd", c.dl, "f.psd", c.sl), c.rc);
    EXPECT_EQ(dir.read("f.psd"), before);
  }
  // A missing source file gives -1, unlike the -2 of a bad layer number.
  EXPECT_EQ(replace("f.psd", 1, "none.psd", 1), -1);
  dir.write("t.psd", "8BPS");
  EXPECT_NE(replace("f.psd", 1, "t.psd", 1), 0);
  EXPECT_EQ(dir.read("f.psd"), before);
  // No temporary file is left behind.
  int files = 0;
  for (const char* n : {"f.psd", "t.psd"}) files += dir.exists(n) ? 1 : 0;
  EXPECT_EQ(files, 2);
  // The shell count of directory entries must be exactly 2, so no file other than f.psd and t.psd
  // exists after the failed rewrites.
  EXPECT_EQ(std::system(("test $(ls -A " + dir.path() + " | wc -l) -eq 2").c_str()), 0);
}

// Damaged files of every kind (bytes changed at random places of a layered file) through every
// reader, the scanners and the rewrite: each ends with a code, and a failed rewrite leaves its
// destination as it was.
TEST_F(PsdLayers, DamagedFilesThroughEveryReader) {
  // The good file has merged alpha (a negative layer count and 4 packed merged channels). It also
  // has a thumbnail resource, and a second layer with a mask rectangle of 0,0,2,2 and a packed 2x2
  // user-mask channel (-2).
  psdfix::File f;
  f.width = 5;
  f.height = 4;
  f.channels = 4;
  Plane p(20, 50);
  f.merged = psdfix::packmerged({&p, &p, &p, &p}, 5, 4);
  f.resources = psdfix::resource(1036, "abc") + psdfix::resource(1005, Bytes(16, 'r'));
  std::vector<psdfix::Layer> ls = {makelayer(0, 0, 2, 3, 1, "a", true),
                                   makelayer(1, 1, 3, 2, 2, "bb", false)};
  ls[1].mask = Bytes(20, '\0');
  ls[1].mask[11] = 2;
  ls[1].mask[15] = 2;
  ls[1].channels.push_back({-2, psdfix::packchannel(Plane(4, 128), 2, 2)});
  f.layers = psdfix::layersection(ls, true);
  const Bytes good = f.bytes();
  const Bytes other = dir.write("o.psd", good);
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed makes every round repeat from run to run, so
  // a failing round number from SCOPED_TRACE can be replayed. The low 8 bits are dropped.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 300; round++) {
    Bytes bad = good;
    // Each round changes 1 to 4 bytes, each set to 0xFF, 0 or a random value.
    const int changes = 1 + int(next() % 4);
    for (int k = 0; k < changes; k++) {
      const size_t at = next() % bad.size();
      const uint32_t kind = next() % 3;
      bad[at] = kind == 0 ? '\xFF' : (kind == 1 ? '\0' : char(next()));
    }
    // Rounds 0, 7, 14 and so on are also cut to a random shorter length, which may be zero.
    if (round % 7 == 0) bad.resize(next() % bad.size());
    SCOPED_TRACE(round);
    dir.write("d.psd", bad);
    PsdPlane r, g, b, a;
    uint8_t inuse = 0;
    DecodedPicture lo;
    PsdLayerFacts lf;
    testing::internal::CaptureStdout();
    // Results of the readers are ignored; only that each call returns is tested.
    psdinfo(dir.file("d.psd").c_str(), g_imginfo);
    psdplanememload(dir.file("d.psd").c_str(), PsdReadOptions{}, {&r, &g, &b, &a, nullptr}, lo);
    for (int n = 1; n <= 2; n++)
      psdlayermemload(dir.file("d.psd").c_str(), n, PsdReadOptions{}, {&r, &g, &b, &a, &inuse},
                      lo, lf);
    // The damaged file is the destination here, so a failed rewrite must leave d.psd exactly as
    // written.
    int rc = psdlayerreplace(dir.file("d.psd").c_str(), dir.file("d.psd").c_str(), 2,
                             dir.file("o.psd").c_str(), 1, 0, 0);
    testing::internal::GetCapturedStdout();
    if (rc != 0) {
      EXPECT_EQ(dir.read("d.psd"), bad);
    }
    testing::internal::CaptureStdout();
    // The damaged file is now the source of the good destination. A failure must leave o.psd
    // intact. A success changes it, so it is rewritten from good before the next round.
    rc = psdlayerreplace(dir.file("o.psd").c_str(), dir.file("o.psd").c_str(), 1,
                         dir.file("d.psd").c_str(), 2, 0, 0);
    testing::internal::GetCapturedStdout();
    if (rc != 0) {
      EXPECT_EQ(dir.read("o.psd"), good);
    }
    if (rc == 0) dir.write("o.psd", good);
  }
}

}  // namespace
