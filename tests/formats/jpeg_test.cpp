// JPEG writer, reader and marker scanner: headers, markers kept and edited, bad input.
#include "app/reset_all.h"
#include "formats/jpeg/jpeg_io.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/bmp/bmp_format.h"
#include "formats/exif.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/jpeg/jpeg_options.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/formats/planes_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

using fixture::Bytes;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using Planes = TestPlanes;

// Red rises 8 per column. In colour, green rises 8 per row and blue stays at 128. In grey, green
// and blue copy red, so every pixel has R = G = B. Values wrap at column 32 (32 * 8 = 256 becomes
// 0), and the widths used here stay below that.
Planes gradient(int w, int h, bool grey) {
  Planes p(w, h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const size_t i = size_t(y) * w + x;
      p.r[i] = uint8_t(x * 8);
      p.g[i] = grey ? p.r[i] : uint8_t(y * 8);
      p.b[i] = grey ? p.r[i] : uint8_t(128);
    }
  }
  return p;
}

// alpha starts at 9 and inuse at 0, so a test can tell whether the loader wrote them: a good read
// sets inuse 255 and alpha 0, and a refused frame leaves inuse 0.
struct Loaded {
  int32_t rc = 0, w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 9;
};

// The segments of a JPEG up to SOS: marker code and payload.
std::vector<std::pair<int, Bytes>> segments(const Bytes& j) {
  // The walk starts at 2 to pass SOI. Each segment is FF, code and a big-endian length that counts
  // its own two bytes, so the payload runs from pos + 4 to pos + 2 + len. For example, a DQT
  // length of 67 gives a 65-byte payload.
  std::vector<std::pair<int, Bytes>> out;
  size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF) {
    const int code = j[pos + 1];
    const size_t len = size_t(j[pos + 2]) << 8 | j[pos + 3];
    out.push_back({code, Bytes(j.begin() + long(pos) + 4, j.begin() + long(pos + 2 + len))});
    // SOS is the last segment kept, because entropy-coded data follows it and is not laid out as
    // segments.
    if (code == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

class Jpeg : public testing::Test {
 protected:
  // Runs before each test because the tests change global settings (sampling, quality, marker
  // flags, g_bmpout DPI, queued keys), so each test starts from resetprogramstate() and keytake()
  // rather than from what the test before it left behind.
  void SetUp() override {
    resetprogramstate();
    keytake();
  }
  // The writer's stdout goes into out so tests can look for its messages. It is passed a 0
  // argument and default SaveOptions.
  int32_t save(const std::string& path, const Planes& p) {
    CaptureStdout();
    const int32_t rc = jpgsave(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                               p.a.data(), 0, SaveOptions{});
    out = GetCapturedStdout();
    return rc;
  }
  // loadinto is run with loadjpg, and the reader's printed output is captured in out just as save
  // does.
  Loaded load(const std::string& path) {
    Loaded l;
    CaptureStdout();
    l.rc = loadinto(loadjpg, path.c_str(), &l.w, &l.h, &l.r, &l.g, &l.b, &l.a, &l.inuse, &l.alpha);
    out = GetCapturedStdout();
    return l;
  }
  ScratchDir dir;
  std::string out;
};

// The JFIF APP0 payload starts with the 5 bytes "JFIF\0". Bytes 5 to 11 are the major version,
// minor version, unit and two 16-bit densities.
TEST_F(Jpeg, GreyOrColourAndJfifDensity) {
  const std::string path = dir.file("a.jpg");
  Planes p = gradient(16, 8, true);
  ASSERT_EQ(save(path, p), 0);
  EXPECT_NE(out.find("(16,8) Monochrome JPEG.\n"), std::string::npos) << out;
  Bytes f = fixture::readfile(path);
  EXPECT_EQ(fixture::decodejpeg(f).components, 1);
  auto seg = segments(f);
  ASSERT_EQ(seg[0].first, 0xE0);
  EXPECT_EQ(Bytes(seg[0].second.begin() + 5, seg[0].second.begin() + 12),
            (Bytes{1, 1, 0, 0, 1, 0, 1}));  // version 1.01, unit 0, density 1:1
  // One bit changed in one blue sample is enough to make the picture non-grey, so the next save
  // must write three components.
  p.b[37] ^= 1;
  g_bmpout.OutputDpi = 300;
  g_bmpout.OutputDpiSet = 255;
  ASSERT_EQ(save(path, p), 0);
  EXPECT_NE(out.find("Color RGB JPEG.\n"), std::string::npos);
  f = fixture::readfile(path);
  EXPECT_EQ(fixture::decodejpeg(f).components, 3);
  seg = segments(f);
  // 300 is 0x012C, which is stored as the bytes 1, 44.
  EXPECT_EQ(Bytes(seg[0].second.begin() + 5, seg[0].second.begin() + 12),
            (Bytes{1, 2, 1, 1, 44, 1, 44}));  // 1.02, dots per inch, 300 x 300
}

// In the SOF payload, byte 5 is the component count and each component then takes 3 bytes (id,
// sampling, table). So the sampling bytes of Y, Cb and Cr sit at 7, 10 and 13, with H in the high
// nibble and V in the low one: 2x2 gives 0x22.
TEST_F(Jpeg, SamplingFactorsFromTheOptions) {
  const std::string path = dir.file("s.jpg");
  struct Case {
    const char* mode;
    int h, v;
  };
  for (const Case& c : {Case{"1x1", 1, 1}, Case{"2x2", 2, 2}, Case{"4x1", 4, 1}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(jpgsetsampling(c.mode), 0);
    ASSERT_EQ(save(path, gradient(32, 16, false)), 0);
    for (auto& s : segments(fixture::readfile(path))) {
      // Both SOF0 and SOF1 are checked, because either may carry the frame header.
      if (s.first != 0xC0 && s.first != 0xC1) continue;
      ASSERT_EQ(s.second[5], 3);
      EXPECT_EQ(s.second[7], c.h << 4 | c.v);  // luminance
      EXPECT_EQ(s.second[10], 0x11);           // both chrominance components 1 x 1
      EXPECT_EQ(s.second[13], 0x11);
    }
  }
}

TEST_F(Jpeg, MarkersAreKeptEditedAndWrittenBack) {
  fixture::ExifBuilder b(false);
  // The EXIF block carries orientation 8 in IFD0 and pixel dimensions 640 x 480 in the EXIF IFD.
  // After the save, those dimensions should have been rewritten to the new picture's size.
  b.ifd0 = {b.shortv(0x0112, 8)};
  b.exififd = {b.longv(0xA002, 640), b.longv(0xA003, 480)};
  b.hasFirst = false;
  const Bytes exif = b.build();
  Bytes src = fixture::makejpeg({}, [](int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 16);
    rgb[1] = uint8_t(y * 16);
    rgb[2] = 0;
  });
  src = fixture::insertsegment(src, 0xE1, exif);
  src = fixture::insertsegment(src, 0xFE, Bytes{'h', 'e', 'l', 'l', 'o'});
  const std::string in = dir.file("in.jpg");
  fixture::writefile(in, src);

  // With marker flags set to 1, the load keeps the COM and APP1 segments. The store lists COM
  // first, as the assertions below expect.
  jpgsetmarkerflags(1);
  Loaded l = load(in);
  ASSERT_EQ(l.rc, 0) << out;
  EXPECT_NE(out.find("(COM/APP1/APP12 check supported) "), std::string::npos);
  ASSERT_EQ(jpgmarkercount(), 2);
  EXPECT_EQ(jpgmarkertype(0), 0xFE);
  EXPECT_EQ(jpgmarkertype(1), 0xE1);
  EXPECT_EQ(Bytes(jpgmarkerdata(1), jpgmarkerdata(1) + jpgmarkersize(1)), exif);

  const std::string outp = dir.file("out.jpg");
  jpgsetquality(5);
  // Saving a different 24 x 8 picture writes the stored markers back after APP0, in their stored
  // order.
  ASSERT_EQ(save(outp, gradient(24, 8, false)), 0);
  EXPECT_NE(out.find("(EXIF) "), std::string::npos);
  const auto seg = segments(fixture::readfile(outp));
  ASSERT_GE(seg.size(), 3u);
  EXPECT_EQ(seg[0].first, 0xE0);
  EXPECT_EQ(seg[1].first, 0xFE);
  EXPECT_EQ(seg[1].second, (Bytes{'h', 'e', 'l', 'l', 'o'}));
  ASSERT_EQ(seg[2].first, 0xE1);
  const Bytes& edited = seg[2].second;
  ExifFieldPos f;
  CaptureStdout();
  // exifread returns 1 and records where the pixel X and Y fields sit. tiff32 then reads them with
  // the same byte-order flag the builder was given.
  ASSERT_EQ(exifread(int32_t(edited.size()), edited.data(), f), 1);
  GetCapturedStdout();
  EXPECT_EQ(fixture::tiff32(edited, uint32_t(f.PixelXPos), false), 24u);
  EXPECT_EQ(fixture::tiff32(edited, uint32_t(f.PixelYPos), false), 8u);
  // With an EXIF block the tables are forced to baseline (8-bit) even at quality 5.
  for (auto& s : seg) {
    if (s.first == 0xDB) {
      // The high nibble of a DQT table byte is its precision: 0 means 8-bit entries and 1 means
      // 16-bit entries.
      EXPECT_EQ(s.second[0] >> 4, 0);
    }
  }
  // A COM block alone does not force baseline: quality 5 needs 16-bit tables.
  jpgmarkersfree();
  // Freeing the store and allocating one COM entry leaves no EXIF block, so quality 5 is free to
  // use 16-bit tables.
  jpgmarkeralloc(2, 0xFE);
  ASSERT_EQ(save(outp, gradient(24, 8, false)), 0);
  bool wide = false;
  for (auto& s : segments(fixture::readfile(outp))) {
    if (s.first == 0xDB && (s.second[0] >> 4) == 1) wide = true;
  }
  EXPECT_TRUE(wide);

  // Reading with the flags off empties the store.
  jpgsetmarkerflags(0);
  ASSERT_EQ(load(in).rc, 0);
  EXPECT_EQ(jpgmarkercount(), 0);
}

TEST_F(Jpeg, ShortMarkerLengthIsSkippedNotStored) {
  Bytes src = fixture::makejpeg({}, [](int, int, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 90; });
  // FF FE 00 01 is inserted right after SOI. It is a COM segment whose length of 1 is less than
  // the 2 bytes the length field itself takes.
  Bytes bad(src.begin(), src.begin() + 2);
  for (uint8_t c : {0xFF, 0xFE, 0x00, 0x01}) bad.push_back(c);  // COM with length 1
  bad.insert(bad.end(), src.begin() + 2, src.end());
  const std::string path = dir.file("short.jpg");
  fixture::writefile(path, bad);
  jpgsetmarkerflags(1);
  Loaded l = load(path);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(jpgmarkercount(), 0);
  // The fixture decode has 3 samples per pixel, so pixel 5's red is at index 15.
  EXPECT_EQ(l.r[5], fixture::decodejpeg(src).pixels[15]);
}

TEST_F(Jpeg, ReaderDecodesColourGreyAndMacBinary) {
  const Bytes colour = fixture::makejpeg({.width = 20, .height = 10}, [](int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 12);
    rgb[1] = uint8_t(y * 25);
    rgb[2] = uint8_t(200 - x);
  });
  const Bytes grey = fixture::makejpeg({.width = 20, .height = 10, .components = 1},
                                       [](int x, int, uint8_t* rgb) { rgb[0] = uint8_t(x * 12); });
  // A 128-byte zero header is placed in front of the colour JPEG. The reader must find the JPEG
  // after it, so the reference for this case is the bare colour file.
  Bytes mac(128, 0);
  mac.insert(mac.end(), colour.begin(), colour.end());
  struct Case {
    const char* name;
    Bytes file;
    const Bytes& ref;
  };
  const Case cases[] = {{"colour", colour, colour}, {"grey", grey, grey}, {"macbinary", mac, colour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("r.jpg");
    fixture::writefile(path, c.file);
    Loaded l = load(path);
    ASSERT_EQ(l.rc, 0) << out;
    EXPECT_EQ(l.w, 20);
    EXPECT_EQ(l.h, 10);
    EXPECT_EQ(l.inuse, 255);
    EXPECT_EQ(l.alpha, 0);
    const fixture::Decoded d = fixture::decodejpeg(c.ref);
    // 200 is the 20 x 10 pixel count. A grey file must load with the same value in all three
    // planes, and alpha must come back filled with 255.
    for (int i = 0; i < 200; i++) {
      const uint8_t* px = &d.pixels[size_t(i) * d.components];
      ASSERT_EQ(l.r[i], px[0]) << i;
      ASSERT_EQ(l.g[i], d.components == 3 ? px[1] : px[0]) << i;
      ASSERT_EQ(l.b[i], d.components == 3 ? px[2] : px[0]) << i;
      ASSERT_EQ(l.a[i], 255);
    }
  }
}

// An Adobe CMYK (or YCCK) file keeps its inks inverted; both decode to the right colours.
TEST_F(Jpeg, CmykAndYcckDecodeToRgb) {
  for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
    // Left half pure red (no cyan, full magenta and yellow), right half 50% grey (K only),
    // stored inverted as Adobe files do.
    const Bytes j = fixture::makejpeg(
        {.width = 16, .height = 8, .components = 4, .stored = space, .quality = 100},
        [](int x, int, uint8_t* px) {
          // For example, x = 3 gives cmyk {0, 255, 255, 0} and stores {255, 0, 0, 255}.
          const uint8_t cmyk[4] = {0, uint8_t(x < 8 ? 255 : 0), uint8_t(x < 8 ? 255 : 0),
                                   uint8_t(x < 8 ? 0 : 128)};
          for (int k = 0; k < 4; k++) px[k] = uint8_t(255 - cmyk[k]);
        });
    const std::string path = dir.file("cmyk.jpg");
    fixture::writefile(path, j);
    Loaded l = load(path);
    ASSERT_EQ(l.rc, 0);
    // 3 * 16 + 2 is row 3, column 2, in the red left half. at + 11 is column 13, in the grey right
    // half, where 128 K gives 255 - 128 = 127 in each channel.
    const int at = 3 * 16 + 2;
    EXPECT_NEAR(l.r[at], 255, 6);
    EXPECT_NEAR(l.g[at], 0, 6);
    EXPECT_NEAR(l.b[at], 0, 6);
    EXPECT_NEAR(l.r[at + 11], 127, 6);
    EXPECT_NEAR(l.g[at + 11], 127, 6);
    EXPECT_NEAR(l.b[at + 11], 127, 6);
  }
}

TEST_F(Jpeg, ReaderErrors) {
  const std::string path = dir.file("e.jpg");
  // A file starting with "BM" is not a JPEG and yields 2. A missing file yields -1.
  fixture::writefile(path, Bytes{'B', 'M', 0, 0});
  EXPECT_EQ(load(path).rc, 2);
  EXPECT_EQ(load(dir.file("none.jpg")).rc, -1);
  // A file cut in its data: the library completes it and warns.
  Bytes src = fixture::makejpeg({.width = 64, .height = 64}, [](int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x ^ y);
    rgb[1] = uint8_t(x * 4);
    rgb[2] = uint8_t(y * 4);
  });
  // Only the first two thirds of the file are kept, so the scan data ends early while the headers
  // stay whole.
  fixture::writefile(path, Bytes(src.begin(), src.begin() + long(src.size() * 2 / 3)));
  Loaded l = load(path);
  EXPECT_EQ(l.rc, 0);
  EXPECT_NE(out.find("warning(s) in decompressing JPEG"), std::string::npos);
}

// A frame larger than any slot holds is refused before the library allocates for it.
TEST_F(Jpeg, OversizedFrameIsRefused) {
  // In SOF2, bytes +5 and +6 are the height and bytes +7 and +8 the width, after the marker (2
  // bytes), length (2) and precision (1). Odd offsets get 0xFF and even ones 0xDC, giving 0xFFDC =
  // 65500 for each.
  Bytes j = fixture::makejpeg({.width = 8, .height = 8, .progressive = true},
                              [](int, int, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 3; });
  const size_t sof = std::string(j.begin(), j.end()).find(std::string("\xFF\xC2", 2));
  ASSERT_NE(sof, std::string::npos);
  for (size_t i = sof + 5; i < sof + 9; i++) j[i] = (i - sof) % 2 ? 0xFF : 0xDC;  // 65500 x 65500
  const std::string path = dir.file("big.jpg");
  fixture::writefile(path, j);
  Loaded l = load(path);
  // The load returns -3, no plane is made and inuse stays 0.
  EXPECT_EQ(l.rc, -3);
  EXPECT_EQ(l.inuse, 0);
  EXPECT_FALSE(l.r);
}

TEST_F(Jpeg, CorruptHeaderEndsTheProgram) {
  const std::string path = dir.file("c.jpg");
  // This SOF0 declares a length of 5 and the file ends straight after its height bytes, so the
  // header cannot be parsed. The process must exit with code 1.
  Bytes bad = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 0x08, 0x00, 0x01, 0xFF, 0xD9};
  fixture::writefile(path, bad);
  EXPECT_EXIT(
      {
        Loaded l;
        loadinto(loadjpg, path.c_str(), &l.w, &l.h, &l.r, &l.g, &l.b, &l.a, &l.inuse, &l.alpha);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(Jpeg, EscStopsWritingAndReading) {
  const std::string path = dir.file("esc.jpg");
  // A queued Esc (27) stops the writer, which returns 27. The partial file must then lack the FF
  // D9 end marker.
  keyput(27);
  EXPECT_EQ(save(path, gradient(16, 16, false)), 27);
  const Bytes cut = fixture::readfile(path);
  EXPECT_FALSE(cut.size() >= 2 && cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9);
  ASSERT_EQ(save(path, gradient(16, 16, false)), 0);
  keyput(27);
  // With a full file in place, an Esc queued before the load makes the reader return 27 too.
  EXPECT_EQ(load(path).rc, 27);
}

TEST_F(Jpeg, WriteErrors) {
  // A path inside a directory that does not exist cannot be opened, so the save returns -1.
  EXPECT_EQ(save(dir.file("no/dir/x.jpg"), gradient(4, 4, false)), -1);
  EXPECT_NE(out.find("Cannot open (WR): "), std::string::npos);
  // Sizes JPEG cannot hold are refused, and no file is made.
  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{70000, 1}}) {
    Planes p(w, h);
    EXPECT_EQ(save(dir.file("z.jpg"), p), 1) << w << "x" << h;
    EXPECT_FALSE(dir.exists("z.jpg"));
  }
}

// ---- Marker scanner and probe ----

TEST_F(Jpeg, ProbeSetsBmpGlobals) {
  for (int w : {4, 3}) {
    const Bytes j = fixture::makejpeg({.width = w, .height = 5}, [](int, int, uint8_t* rgb) {
      rgb[0] = rgb[1] = rgb[2] = 1;
    });
    const std::string path = dir.file("p.jpg");
    fixture::writefile(path, j);
    CaptureStdout();
    ASSERT_EQ(imginfo(path.c_str()), 0);
    const std::string o = GetCapturedStdout();
    EXPECT_NE(o.find(" Baseline "), std::string::npos);
    EXPECT_NE(o.find(" 24-bit (" + std::to_string(w) + ",5) done.\n"), std::string::npos) << o;
    EXPECT_EQ(g_imginfo.ImgWidth, w);
    EXPECT_EQ(g_imginfo.ImgHeight, 5);
    EXPECT_EQ(g_imginfo.BmpBitCount, 24);
    EXPECT_EQ(g_imginfo.BmpPaletteMode, -1);
    EXPECT_EQ(g_imginfo.BmpHeaderKind, 40);
    // Rows hold 3 bytes per pixel rounded up to a multiple of 4. Width 4 gives 12 bytes with no
    // pad, and width 3 gives 9 bytes padded by 3 to 12.
    EXPECT_EQ(g_imginfo.BmpRowStride, 12);
    EXPECT_EQ(g_imginfo.BmpRowPad, w == 4 ? 0 : 3);
    EXPECT_EQ(g_imginfo.BmpRedMask, 0xFF0000);
  }
}

TEST_F(Jpeg, ScannerPrintsWhatItPasses) {
  Bytes j = fixture::makejpeg({.width = 8, .height = 8, .progressive = true},
                              [](int, int, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 7; });
  j = fixture::insertsegment(j, 0xFE, Bytes{'w', 'o', 'r', 'd', 0x01});
  // Five garbage bytes between the COM segment and the next one.
  const size_t after = 2 + 4 + 5;
  j.insert(j.begin() + long(after), {1, 2, 3, 4, 5});
  const std::string path = dir.file("s.jpg");
  fixture::writefile(path, j);
  CaptureStdout();
  ASSERT_EQ(jpginfo(path.c_str(), g_imginfo), 0);
  std::string o = GetCapturedStdout();
  // The non-printing byte 0x01 is shown as %01. DBh(65) is a DQT length of 67 less its own 2
  // bytes.
  EXPECT_NE(o.find("FEh(5) word%01"), std::string::npos) << o;
  EXPECT_NE(o.find("Warning: garbage data 5 bytes found in JPEG file.\n"), std::string::npos);
  EXPECT_NE(o.find("DBh(65) "), std::string::npos);
  EXPECT_NE(o.find(" Progressive "), std::string::npos);
  int32_t w = 0, h = 0;
  CaptureStdout();
  EXPECT_EQ(jpgreadsize(w, h, path.c_str()), 0);
  o = GetCapturedStdout();
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  // A progressive frame still gives its size and return code 0, with a note that it is not
  // baseline.
  EXPECT_NE(o.find(" compression type is not baseline. \n"), std::string::npos);
  EXPECT_NE(o.find("Garbage data 5 bytes.\n"), std::string::npos);

  // A file holding only SOI makes jpgreadsize fail with -1. jpginfo still returns 0 and prints
  // what it found.
  fixture::writefile(path, Bytes{0xFF, 0xD8});
  CaptureStdout();
  EXPECT_EQ(jpgreadsize(w, h, path.c_str()), -1);
  EXPECT_EQ(GetCapturedStdout(), "EOF scanning marker.\n");
  // The probe stops at the end of a file without SOS and reports what it found.
  CaptureStdout();
  EXPECT_EQ(jpginfo(path.c_str(), g_imginfo), 0);
  EXPECT_NE(GetCapturedStdout().find("EOF when scanning marker.\n"), std::string::npos);
  fixture::writefile(path, Bytes{0xFF, 0xD9});
  CaptureStdout();
  // A file that starts with EOI instead of SOI makes the probe return 2.
  EXPECT_EQ(jpginfo(path.c_str(), g_imginfo), 2);
  EXPECT_EQ(jpgreadsize(w, h, dir.file("gone.jpg").c_str()), -1);
  GetCapturedStdout();
}

TEST_F(Jpeg, ScannerMacBinaryAndShortLengths) {
  const Bytes j = fixture::makejpeg({.width = 9, .height = 6}, [](int, int, uint8_t* rgb) {
    rgb[0] = rgb[1] = rgb[2] = 1;
  });
  // The 128-byte header is filled with 0x41 rather than zeros, so the size reader must skip it
  // without relying on zero content.
  Bytes mac(128, 0x41);
  mac.insert(mac.end(), j.begin(), j.end());
  const std::string path = dir.file("m.jpg");
  fixture::writefile(path, mac);
  int32_t w = 0, h = 0;
  CaptureStdout();
  EXPECT_EQ(jpgreadsize(w, h, path.c_str()), 0);
  GetCapturedStdout();
  EXPECT_EQ(w, 9);
  EXPECT_EQ(h, 6);
  // A segment length below 2: the size reader reports it, the probe ends the program.
  const Bytes bad = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9};
  fixture::writefile(path, bad);
  CaptureStdout();
  EXPECT_EQ(jpgreadsize(w, h, path.c_str()), -1);
  EXPECT_EQ(GetCapturedStdout(), "marker length less than 2.\n");
  EXPECT_EXIT(jpginfo(path.c_str(), g_imginfo), testing::ExitedWithCode(1), "Erroneous JPEG marker length");
  // A length of 9 leaves 7 payload bytes, but one component needs 6 header bytes plus 3, a length
  // of 11, so the probe exits.
  const Bytes sof = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x09, 8, 0, 1, 0, 1, 1, 0xFF, 0xD9};
  fixture::writefile(path, sof);
  EXPECT_EXIT(jpginfo(path.c_str(), g_imginfo), testing::ExitedWithCode(1), "Bogus SOF marker length");
}

// Rows of R, G, B, x quads give the file their R, G, B triples give, at every width the quads
// are packed two at a time for (odd, even, and too narrow for a pair).
TEST_F(Jpeg, RowsOfQuadsWriteTheFileOfTheirTriples) {
  // The widths cover 1 to 6 (odd, even, and narrower than a pair), one over a 16-pixel step (17)
  // and a wide row (40).
  for (const int w : {1, 2, 3, 4, 5, 6, 17, 40}) {
    SCOPED_TRACE(w);
    constexpr int kH = 9;
    std::vector<uint8_t> quads(size_t(w) * 4 * kH), triples(size_t(w) * 3 * kH);
    for (size_t i = 0; i < size_t(w) * kH; ++i) {
      // The byte values wrap in uint8_t on purpose. Only the first 3 bytes of each pixel are
      // copied into triples.
      const uint8_t px[4] = {uint8_t(i * 37), uint8_t(i * 11 + 90), uint8_t(255 - i * 5),
                             uint8_t(i * 101 + 7)};  // the fourth byte never reaches the file
      std::memcpy(&quads[i * 4], px, 4);
      std::memcpy(&triples[i * 3], px, 3);
    }
    std::string files[2];
    for (int step : {3, 4}) {
      JpegRowWriter out(true);
      const std::string path = dir.file("rows" + std::to_string(step) + ".jpg");
      ASSERT_EQ(out.begin(path.c_str(), w, kH, false, SaveOptions{}), 0);
      const std::vector<uint8_t>& rows = step == 3 ? triples : quads;
      // Each row starts y * w * step bytes into its buffer, so step must match the layout the row
      // is read with.
      for (int y = 0; y < kH; ++y) out.row(&rows[size_t(y) * size_t(w) * size_t(step)], step);
      ASSERT_EQ(out.finish(), 0) << out.notes;
      files[step - 3] = dir.read("rows" + std::to_string(step) + ".jpg");
    }
    // The size check keeps two empty or failed files from passing as equal.
    ASSERT_GT(files[0].size(), 100u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " " << files[1].size();
  }
}

}  // namespace
