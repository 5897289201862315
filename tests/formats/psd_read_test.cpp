// Layered-image readers: the probe texts and header globals, merged images of every colour mode
// and compression, layers with masks and their record fields, the CMYK and Lab conversions on
// their telling nodes, the kept resources, and damaged files.
#include "formats/psd/psd_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/img_probe.h"
#include "formats/psd/psd_color.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"

namespace {

using psdfix::Bytes;
using Plane = std::vector<uint8_t>;

Plane ramp(int n, int start, int step) {
  Plane p(n);
  for (int i = 0; i < n; i++) p[i] = uint8_t(start + i * step);
  return p;
}

class PsdRead : public ::testing::Test {
 protected:
  void SetUp() override {
    keysetconsole(-1);
    channelsreset();
    keyreset();
    psdkeptreset();
    imginforeset();
  }
  void TearDown() override { channelsreset(); }

  int probe(const Bytes& file) {
    const std::string path = dir.write("p.psd", file);
    testing::internal::CaptureStdout();
    int rc = psdinfo(path.c_str(), g_imginfo);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  int merged(const Bytes& file) {
    const std::string path = dir.write("m.psd", file);
    testing::internal::CaptureStdout();
    DecodedPicture pic{w, h, alpha};
    int rc = psdplanememload(path.c_str(), opt, {&r, &g, &b, &a, nullptr}, pic);
    w = pic.Width;
    h = pic.Height;
    alpha = pic.Alpha;
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  int layer(const Bytes& file, int n) {
    const std::string path = dir.write("l.psd", file);
    testing::internal::CaptureStdout();
    int rc = psdlayermemload(path.c_str(), n, opt, {&r, &g, &b, &a, &inuse}, lo, lf);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  std::vector<int> px(int i) const { return {r[i], g[i], b[i], a[i]}; }

  ScratchDir dir;
  std::string out;
  int w = 0, h = 0;
  uint8_t alpha = 0, inuse = 0;
  PsdPlane r, g, b, a;
  DecodedPicture lo;
  PsdLayerFacts lf;
  PsdReadOptions opt;
};

psdfix::File rgbfile(int w, int h, const Plane& R, const Plane& G, const Plane& B) {
  psdfix::File f;
  f.width = w;
  f.height = h;
  f.merged = psdfix::rawmerged({&R, &G, &B});
  return f;
}

TEST_F(PsdRead, ProbeTextsAndHeaderGlobals) {
  Plane p = ramp(20, 0, 1);
  psdfix::File f = rgbfile(5, 4, p, p, p);
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_EQ(out, "3-ch (5,4) (rgbmode=3) CT=0 IR=0 LMI=0 (0 layer) ");
  EXPECT_EQ(g_imginfo.BmpBitCount, 24);
  EXPECT_EQ(g_imginfo.BmpPaletteMode, -1);
  EXPECT_EQ(g_imginfo.BmpHeaderKind, 108);
  EXPECT_EQ(g_imginfo.ImgWidth, 5);
  EXPECT_EQ(g_imginfo.ImgHeight, 4);

  // The same file behind a MacBinary header probes the same.
  ASSERT_EQ(probe(Bytes(128, 'x') + f.bytes()), 0);
  EXPECT_EQ(out, "3-ch (5,4) (rgbmode=3) CT=0 IR=0 LMI=0 (0 layer) ");
  EXPECT_EQ(probe(Bytes(128, 'x') + "9BPS"), 2);
  EXPECT_EQ(probe("8BPX"), 2);

  f.channels = 2;
  f.mode = 1;
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_EQ(g_imginfo.BmpBitCount, 16);
  EXPECT_EQ(g_imginfo.BmpPaletteMode, 0);

  f.channels = 1;
  f.mode = 2;
  f.colourtable = Bytes(256, 'r') + Bytes(256, 'g') + Bytes(256, 'b');
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_EQ(g_imginfo.BmpBitCount, 8);
  EXPECT_EQ(g_imginfo.BmpPaletteMode, 256);
  EXPECT_EQ(g_imginfo.BmpPalette[9][0], 'r');
  EXPECT_EQ(g_imginfo.BmpPalette[9][2], 'b');
  EXPECT_NE(out.find("CT=768 "), std::string::npos);

  // Layer counts: stored -3 means three layers with merged transparency.
  psdfix::Layer l;
  f = rgbfile(5, 4, p, p, p);
  f.layers = psdfix::layersection({l, l, l}, true);
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_EQ(out.substr(out.size() - 13), "(3+F layers) ");
  EXPECT_EQ(g_imginfo.ImgLayerCount, 3);
  EXPECT_EQ(g_imginfo.ImgLayerAlpha, 1);
  f.layers = psdfix::layersection({l}, false);
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_EQ(out.substr(out.size() - 10), "(1 layer) ");
  EXPECT_EQ(g_imginfo.ImgLayerAlpha, 0);

  // A file that ends inside its colour table.
  EXPECT_EQ(probe(f.bytes().substr(0, 26) + "\x00\x00\x03\x00" + "abc"), 11);
}

TEST_F(PsdRead, ResourcesAreKeptByThePolicyOfEachReader) {
  Plane p = ramp(4, 0, 1);
  psdfix::File f = rgbfile(2, 2, p, p, p);
  Bytes angle, tooLongAngle;
  psdfix::put32(angle, 120);
  psdfix::put32(tooLongAngle, 1);
  psdfix::put32(tooLongAngle, 2);
  f.resources = psdfix::resource(1005, Bytes(16, 'x')) +   // too long to keep
                psdfix::resource(1011, "odd", "n") +       // odd data, odd name
                psdfix::resource(1034, "\x01") + psdfix::resource(1037, angle) +
                psdfix::resource(1049, tooLongAngle) + psdfix::resource(1001, "ab", "xy");
  ASSERT_EQ(probe(f.bytes()), 0);
  EXPECT_NE(out.find("res: len. global altitude is not 004h.\n"), std::string::npos);
  EXPECT_EQ(g_psdkept.Len1005, 0);
  EXPECT_EQ(g_psdkept.Len1011, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_psdkept.Res1011), 3), "odd");
  EXPECT_EQ(g_psdkept.Len1001, 2);
  EXPECT_EQ(g_psdkept.Copyright, 1);
  EXPECT_EQ(g_psdkept.GlobalAngle, 120);
  EXPECT_EQ(g_psdkept.LenGlobalAltitude, 0);
  EXPECT_EQ(g_psdkept.GlobalAltitude, 30);

  // The loaders keep what the first file gave; the probe overwrites.
  psdfix::File second = rgbfile(2, 2, p, p, p);
  second.resources = psdfix::resource(1011, "new") + psdfix::resource(1013, "q");
  ASSERT_EQ(merged(second.bytes()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_psdkept.Res1011), 3), "odd");
  EXPECT_EQ(g_psdkept.Len1013, 1);
  ASSERT_EQ(probe(second.bytes()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g_psdkept.Res1011), 3), "new");
}

TEST_F(PsdRead, MergedImagesOfEveryKind) {
  const int W = 130, H = 3, N = W * H;  // rows wider than one PackBits piece
  Plane R = ramp(N, 0, 1), G = ramp(N, 50, 3), B = ramp(N, 7, 5), A = ramp(N, 200, 7);

  // Raw RGB: opaque, no alpha flag.
  ASSERT_EQ(merged(rgbfile(W, H, R, G, B).bytes()), 0);
  EXPECT_EQ(out, "3 planes (130,3) (rgbmode=3)  done.\n");
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(px(131), (std::vector<int>{R[131], G[131], B[131], 255}));

  // PackBits RGBA behind a MacBinary header.
  psdfix::File f;
  f.width = W;
  f.height = H;
  f.channels = 4;
  f.merged = psdfix::packmerged({&R, &G, &B, &A}, W, H);
  ASSERT_EQ(merged(Bytes(128, '\0') + f.bytes()), 0);
  EXPECT_EQ(alpha, 255);
  for (int i : {0, 129, 130, N - 1}) EXPECT_EQ(px(i), (std::vector<int>{R[i], G[i], B[i], A[i]}));

  // Grey with alpha, PackBits.
  f.channels = 2;
  f.mode = 1;
  f.merged = psdfix::packmerged({&R, &A}, W, H);
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(px(77), (std::vector<int>{R[77], R[77], R[77], A[77]}));

  // Indexed: with its table, and without one (the indices show as greys).
  f.channels = 1;
  f.mode = 2;
  f.colourtable = Bytes(256, '\x10') + Bytes(256, '\x20') + Bytes(256, '\x30');
  f.colourtable[5] = '\x99';
  f.merged = psdfix::rawmerged({&R});
  uint8_t pal[256][4] = {};
  opt.ImgPalette = pal;
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(px(5), (std::vector<int>{0x99, 0x20, 0x30, 255}));
  EXPECT_EQ(px(6), (std::vector<int>{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(pal[5][0], 0x99);
  EXPECT_EQ(pal[5][3], 255);
  f.colourtable.clear();
  pal[5][0] = 1;
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(px(5), (std::vector<int>{5, 5, 5, 255}));
  EXPECT_EQ(pal[5][0], 1);  // a file without a table leaves the caller's table alone

  // Sixteen bits raw: the high byte of each sample.
  f = psdfix::File();
  f.width = 2;
  f.height = 1;
  f.depth = 16;
  f.merged = Bytes("\x00\x00", 2) + Bytes("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x11\x22\x33\x44", 12);
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(px(0), (std::vector<int>{0x12, 0x9a, 0x11, 255}));
  EXPECT_EQ(px(1), (std::vector<int>{0x56, 0xde, 0x33, 255}));

  // Unknown compression, named with its position.
  f.merged = Bytes("\x00\x03", 2);
  EXPECT_EQ(merged(f.bytes()), 6);
  EXPECT_EQ(out, "3 planes (2,1) (rgbmode=3) Unsupported compression type: 0003 (ptr:40).\n");
}

TEST_F(PsdRead, CmykAndLabFilesAreTurnedIntoRgb) {
  // CMYK with five channels: the fifth is the transparency.
  const Plane C = {0, 255, 255}, M = {0, 255, 0}, Y = {0, 255, 0}, K = {255, 255, 0},
              T = {9, 8, 7};
  psdfix::File f;
  f.width = 3;
  f.mode = 4;
  f.channels = 5;
  f.merged = psdfix::rawmerged({&C, &M, &Y, &K, &T});
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(px(0), (std::vector<int>{31, 49, 52, 9}));  // full C, M, Y, no black
  int cr = 0, cg = 0, cb = 0;
  psdcmyktorgb(&cr, &cg, &cb, 255, 0, 0, 0);  // full black over full M and Y
  EXPECT_EQ(px(2), (std::vector<int>{cr, cg, cb, 7}));
  EXPECT_LT(cr + cg + cb, 60);
  f.channels = 4;
  f.merged = psdfix::packmerged({&C, &M, &Y, &K}, 3, 1);
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(px(0), (std::vector<int>{31, 49, 52, 255}));

  const Plane L = {0, 128, 255}, Aa = {128, 128, 128}, Bb = {128, 128, 128};
  f = psdfix::File();
  f.width = 3;
  f.mode = 9;
  f.merged = psdfix::rawmerged({&L, &Aa, &Bb});
  ASSERT_EQ(merged(f.bytes()), 0);
  EXPECT_EQ(out.substr(out.size() - 13), "(Lab)  done.\n");
  EXPECT_EQ(px(0), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(px(1), (std::vector<int>{120, 120, 120, 255}));
}

TEST_F(PsdRead, TellingNodesOfTheConversionTables) {
  struct Node {
    int slice, c, m, y, r, g, b;
  };
  const Node cmyk[] = {
      {0, 16, 16, 16, 255, 255, 255}, {0, 0, 0, 0, 31, 49, 52},      {0, 16, 0, 0, 230, 0, 18},
      {0, 0, 16, 0, 0, 153, 68},      {0, 0, 0, 16, 29, 32, 136},    {0, 8, 8, 8, 146, 129, 120},
      {1, 16, 16, 16, 199, 200, 200}, {2, 16, 16, 16, 116, 116, 116}, {3, 16, 16, 16, 35, 24, 21},
      {3, 0, 0, 0, -27, -28, -36},
  };
  for (const Node& n : cmyk) {
    const int i = n.y * 289 + n.m * 17 + n.c;
    EXPECT_EQ(PsdCmykTable[n.slice * 3][i], n.r) << n.slice << " " << n.c << n.m << n.y;
    EXPECT_EQ(PsdCmykTable[n.slice * 3 + 1][i], n.g);
    EXPECT_EQ(PsdCmykTable[n.slice * 3 + 2][i], n.b);
  }
  const Node lab[] = {{0, 0, 8, 8, 0, 0, 0},
                      {0, 8, 8, 8, 120, 120, 120},
                      {0, 16, 8, 8, 261, 256, 256},
                      {0, 16, 16, 16, 511, 67, 0}};
  for (const Node& n : lab) {
    const int i = n.y * 289 + n.m * 17 + n.c;
    EXPECT_EQ(PsdLabTable[0][i], n.r);
    EXPECT_EQ(PsdLabTable[1][i], n.g);
    EXPECT_EQ(PsdLabTable[2][i], n.b);
  }
  // Black levels: K 0, 79, 175, 255 use one slice alone; 128 mixes all four.
  const PsdCmykWeights w128 = psdcmykprep(128);
  EXPECT_EQ(w128.W[3], -877443);
  EXPECT_EQ(w128.W[2], 6160008);
  EXPECT_EQ(w128.W[1], 6422136);
  EXPECT_EQ(w128.W[0], -891261);
  const int single[4][2] = {{255, 0}, {175, 1}, {79, 2}, {0, 3}};
  for (const auto& s : single) {
    const PsdCmykWeights w = psdcmykprep(s[0]);
    for (int k = 0; k < 4; k++) EXPECT_EQ(w.W[k], k == s[1] ? 10813440 : 0) << s[0];
  }
  // Stored values on the grid take their node; the sums are clamped.
  int r = 0, g = 0, b = 0;
  psdcmyktorgb(&r, &g, &b, 128, 128, 128, 255);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({146, 129, 120}));
  psdcmyktorgb(&r, &g, &b, 0, 0, 0, 0);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 0}));
  psdcmyktorgb(&r, &g, &b, 240, 240, 240, 175);
  EXPECT_EQ(r, PsdCmykTable[3][15 * 289 + 15 * 17 + 15]);
  // 255 lies between nodes 15 and 16 with 1 and 15 sixteenths.
  psdlabtorgb(&r, &g, &b, 255, 128, 128);
  const int expect = (PsdLabTable[0][8 * 289 + 8 * 17 + 15] * 1 +
                      PsdLabTable[0][8 * 289 + 8 * 17 + 16] * 15) * 256;
  EXPECT_EQ(r, std::min(255, (expect + 2048) >> 12));
}

// Three layers: an RGB layer with transparency (raw), a PackBits layer with a mask, a name and
// a blend key, and a two-channel layer.
std::vector<psdfix::Layer> threelayers() {
  psdfix::Layer l1;
  l1.top = 1;
  l1.left = 2;
  l1.bottom = 3;
  l1.right = 5;  // 3 x 2
  Plane t = {10, 20, 30, 40, 50, 60}, r1 = ramp(6, 100, 1), g1 = ramp(6, 0, 2), b1 = ramp(6, 9, 9);
  l1.channels = {{-1, psdfix::rawchannel(t)},
                 {0, psdfix::rawchannel(r1)},
                 {1, psdfix::rawchannel(g1)},
                 {2, psdfix::rawchannel(b1)}};
  l1.name = "abc";
  psdfix::Layer l2;
  l2.top = -1;
  l2.left = -2;
  l2.bottom = 3;
  l2.right = 2;  // 4 x 4
  Plane full(16, 200);
  l2.channels = {{0, psdfix::packchannel(full, 4, 4)},
                 {1, psdfix::packchannel(full, 4, 4)},
                 {2, psdfix::packchannel(full, 4, 4)}};
  // Mask of 2 x 2 at document (0, 0), default colour 0: outside it the layer is clear.
  Plane m = {255, 0, 128, 255};
  l2.channels.push_back({-2, psdfix::packchannel(m, 2, 2)});
  psdfix::put32(l2.mask, 0);
  psdfix::put32(l2.mask, 0);
  psdfix::put32(l2.mask, 2);
  psdfix::put32(l2.mask, 2);
  psdfix::put8(l2.mask, 0);
  psdfix::put8(l2.mask, 0);
  psdfix::put16(l2.mask, 0);
  l2.key = "mul ";
  l2.opacity = 128;
  l2.flags = 2;
  l2.name = "masked";
  psdfix::Layer l3;
  l3.bottom = 1;
  l3.right = 1;
  l3.channels = {{0, psdfix::rawchannel({77})}, {1, psdfix::rawchannel({66})}};
  l3.key = "zzzz";
  return {l1, l2, l3};
}

TEST_F(PsdRead, LayersWithTheirFields) {
  Plane p(4, 1);
  psdfix::File f = rgbfile(2, 2, p, p, p);
  f.layers = psdfix::layersection(threelayers());
  const Bytes file = f.bytes();

  ASSERT_EQ(layer(file, 1), 0) << out;
  EXPECT_EQ(out, " Layer 1 (2,1)-(4,2) size (3,2) 4-ch LayerName=\"abc\"  done.\n");
  EXPECT_EQ(lo.Width, 3);
  EXPECT_EQ(lo.Height, 2);
  EXPECT_EQ(lo.Left, 2);
  EXPECT_EQ(lo.Top, 1);
  EXPECT_EQ(lo.Alpha, 255);
  EXPECT_EQ(lf.Blend, 0);
  EXPECT_EQ(inuse, 255);
  EXPECT_STREQ(lf.Name, "abc");
  EXPECT_EQ(px(4), (std::vector<int>{104, 8, 45, 50}));

  ASSERT_EQ(layer(file, 2), 0);
  EXPECT_NE(out.find("with layer mask (0,0)-(1,1):(00) "), std::string::npos);
  EXPECT_NE(out.find("(mixing mask: mode 1) "), std::string::npos);
  EXPECT_EQ(lf.Blend, 7);
  EXPECT_EQ(lf.Opacity, 128);
  EXPECT_EQ(lf.Flags, 2);
  EXPECT_EQ(lo.Left, -2);
  EXPECT_EQ(lo.Top, -1);
  EXPECT_STREQ(lf.Name, "masked");
  EXPECT_EQ(lo.Alpha, 255);  // a user mask counts as transparency
  // Layer pixel (2, 1) is document (0, 0): mask 255; (3, 1) mask 0; (2, 2) mask 128.
  EXPECT_EQ(a[1 * 4 + 2], 255);
  EXPECT_EQ(a[1 * 4 + 3], 0);
  EXPECT_EQ(a[2 * 4 + 2], 128);
  EXPECT_EQ(a[0], 0);  // outside the mask: its default colour 0

  ASSERT_EQ(layer(file, 3), 0);
  EXPECT_EQ(lf.Blend, int32_t(0x7A7A7A7A));  // a key not in the table is itself
  EXPECT_EQ(px(0), (std::vector<int>{77, 66, 66, 255}));  // B copied from G
  EXPECT_EQ(lo.Alpha, 0);

  EXPECT_EQ(layer(file, 4), -2);
  EXPECT_EQ(out, "Layer 4 not found.\n");
  EXPECT_EQ(layer(file, 0), -2);
  EXPECT_EQ(out, "Layer 0 not found.\n");
  EXPECT_EQ(layer(rgbfile(2, 2, p, p, p).bytes(), 1), -2);
  EXPECT_EQ(out, "No layer-and-mask info section.\n");
}

// A channel compressed in a way this reader does not decode (ZIP, as some tools write
// layers) leaves its plane unfilled: the layer is not loaded, the console line gives the code,
// and stderr says which channel of which layer and why.
TEST_F(PsdRead, ALayerWithAChannelItCannotDecodeFailsAndSaysWhich) {
  struct Case {
    int code;
    const char* why;
  };
  const Case cases[] = {
      {2, "ZIP compression is not supported (type 2)"},
      {3, "ZIP compression with prediction is not supported (type 3)"},
      {9, "the compression type is unknown (type 9)"},
  };
  Plane p(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<psdfix::Layer> ls = threelayers();
    Bytes zipped;
    psdfix::put16(zipped, c.code);
    zipped += Bytes(9, 'z');  // what the decoder does not read is skipped by its length
    ls[0].channels[1].second = zipped;  // channel 2 of 4: red
    psdfix::File f = rgbfile(2, 2, p, p, p);
    f.layers = psdfix::layersection(ls);
    testing::internal::CaptureStderr();
    const int rc = layer(f.bytes(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 6) << out;
    char code[8];
    std::snprintf(code, sizeof code, "%04X", c.code);
    EXPECT_NE(out.find("ch(2/4) layer:1 (ptr:"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(") Unsupported compression type: ") + code + ".\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find(" done."), std::string::npos) << out;
    EXPECT_NE(err.find("Cannot read channel 2 of 4 (red) of layer 1 of " + dir.file("l.psd") +
                       ": " + c.why),
              std::string::npos)
        << err;
    // The channels after it were still read, and the size describes the planes.
    EXPECT_EQ(lo.Width, 3);
    EXPECT_EQ(g[5], 10);
    EXPECT_EQ(b[1], 18);
  }
}

TEST_F(PsdRead, DisabledAndOldScriptMasksAreOff) {
  Plane p(4, 1);
  psdfix::File f = rgbfile(2, 2, p, p, p);
  std::vector<psdfix::Layer> ls = threelayers();
  ls[1].mask[17] = 2;  // flag bit 1: disabled
  f.layers = psdfix::layersection(ls);
  ASSERT_EQ(layer(f.bytes(), 2), 0);
  EXPECT_NE(out.find("(mask off) "), std::string::npos);
  EXPECT_EQ(a[0], 255);
  ls = threelayers();
  f.layers = psdfix::layersection(ls);
  opt.ScriptVersion = 2.5630f;
  ASSERT_EQ(layer(f.bytes(), 2), 0);
  EXPECT_NE(out.find("(mask off) "), std::string::npos);
  opt.ScriptVersion = 2.5649f;  // below 2.5649 once widened
  ASSERT_EQ(layer(f.bytes(), 2), 0);
  EXPECT_NE(out.find("(mask off) "), std::string::npos);
  opt.ScriptVersion = 2.57f;
  ASSERT_EQ(layer(f.bytes(), 2), 0);
  EXPECT_EQ(out.find("(mask off) "), std::string::npos);
}

TEST_F(PsdRead, DamagedFilesEndCleanly) {
  Plane p = ramp(64, 0, 3);
  psdfix::File good = rgbfile(8, 8, p, p, p);
  good.layers = psdfix::layersection(threelayers());
  const Bytes file = good.bytes();
  // Every truncation of a good file gives an error code or a picture, never a crash.
  for (size_t cut = 0; cut < file.size(); cut += 7) {
    SCOPED_TRACE(cut);
    int rc = merged(file.substr(0, cut));
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == 2 || rc == 11 || rc == 6) << rc;
    rc = layer(file.substr(0, cut), 2);
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == 2 || rc == 6 || rc == 11 || rc == 12) << rc;
  }

  // Huge sizes: refused before anything is allocated.
  psdfix::File huge = good;
  huge.width = 0x7FFFFFFF;
  EXPECT_EQ(merged(huge.bytes()), 2);
  EXPECT_EQ(probe(huge.bytes()), 2);
  huge.width = 200000;
  huge.height = 5000;  // allowed sides, but the file cannot hold them
  EXPECT_EQ(merged(huge.bytes()), -2);

  // Twenty channels in a layer.
  std::vector<psdfix::Layer> ls = threelayers();
  for (int i = 0; i < 16; i++) ls[0].channels.push_back({0, psdfix::rawchannel(Plane(6, 1))});
  psdfix::File many = good;
  many.layers = psdfix::layersection(ls);
  EXPECT_EQ(layer(many.bytes(), 2), 12);
  EXPECT_NE(out.find("Layer 1 has 20 channels (at most 8).\n"), std::string::npos);

  // Inverted and empty rectangles.
  ls = threelayers();
  std::swap(ls[0].left, ls[0].right);
  psdfix::File inv = good;
  inv.layers = psdfix::layersection(ls);
  EXPECT_EQ(layer(inv.bytes(), 1), -2);
  EXPECT_EQ(layer(inv.bytes(), 3), 0);  // the other layers still load
  ls = threelayers();
  ls[0].bottom = 0x7FFFFFFF;
  inv.layers = psdfix::layersection(ls);
  EXPECT_EQ(layer(inv.bytes(), 1), -2);

  // Runaway PackBits: runs and literals far past the row end stay inside the plane; a literal
  // is read whole, so the next row starts after it.
  psdfix::File run;
  run.width = 3;
  run.height = 2;
  Bytes bad;
  psdfix::put16(bad, 1);
  for (int i = 0; i < 6; i++) psdfix::put16(bad, 2);
  for (int i = 0; i < 3; i++) bad += Bytes("\x81\x05", 2);
  for (int i = 0; i < 3; i++) bad += Bytes("\x7F", 1) + Bytes(128, '\x09');
  run.merged = bad;
  ASSERT_EQ(merged(run.bytes()), 0);
  // Rows in file order: red 0 and 1, green 0 (runs of 5), green 1, blue 0 and 1 (literals).
  EXPECT_EQ(px(0), (std::vector<int>{5, 5, 9, 255}));
  EXPECT_EQ(px(5), (std::vector<int>{5, 9, 9, 255}));
  // A literal that runs past the end of the file.
  run.merged = bad.substr(0, 40);
  EXPECT_EQ(merged(run.bytes()), -2);
}

}  // namespace
