// Lossless turning and EXIF thumbnails: pixels turned, markers kept, thumbnails put back.
#include "formats/jpeg/jpeg_rotate.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <set>

#include "formats/exif.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/jpeg/jpeg_options.h"
#include "platform/file_channels.h"
#include "platform/msgbox.h"
#include "platform/result_codes.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/support/e2e.h"
#include "formats/jpeg/jpeg_io.h"
#include "tests/support/decoded_picture.h"

namespace {

using fixture::Bytes;
using fixture::Decoded;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Pixel (x, y) of a decoded image turned clockwise by angle, looked up in the original.
int turnedsample(const Decoded& o, int angle, int x, int y, int k) {
  // Any angle other than 90, 180 or 270 maps a pixel to itself.
  int sx = x, sy = y;
  if (angle == 90) {
    // A clockwise quarter turn takes turned pixel (x, y) from original column y, row height-1-x.
    // For example, in a 48x32 original, turned (0, 0) reads original (0, 31), the bottom-left
    // corner.
    sx = y;
    sy = o.height - 1 - x;
  } else if (angle == 180) {
    sx = o.width - 1 - x;
    sy = o.height - 1 - y;
  } else if (angle == 270) {
    // The anticlockwise case mirrors this: turned (0, 0) reads original (47, 0), the top-right
    // corner of a 48-wide image.
    sx = o.width - 1 - y;
    sy = x;
  }
  // Samples are interleaved row by row, with components values per pixel. The size_t cast keeps
  // the index product out of int range.
  return o.pixels[(size_t(sy) * o.width + sx) * o.components + k];
}

// Largest difference between a turned decode and the original decode turned.
int turndiff(const Decoded& orig, const Decoded& turned, int angle) {
  // worst stays 0 only if every sample of the turned decode matches its source sample exactly.
  int worst = 0;
  for (int y = 0; y < turned.height; y++) {
    for (int x = 0; x < turned.width; x++) {
      for (int k = 0; k < turned.components; k++) {
        const int v = turned.pixels[(size_t(y) * turned.width + x) * turned.components + k];
        worst = std::max(worst, std::abs(v - turnedsample(orig, angle, x, y, k)));
      }
    }
  }
  return worst;
}

// Red ramps along a diagonal, green steps at column 20 and blue ramps down the rows. Because of
// this, a wrong angle or a mirrored image gives large differences rather than small ones.
void pattern(int x, int y, uint8_t* rgb) {
  rgb[0] = uint8_t((x * 5 + y * 3) & 255);
  rgb[1] = uint8_t(x < 20 ? 40 : 200);
  rgb[2] = uint8_t(y * 6);
}

// APP1 EXIF block with a thumbnail, resolutions and pixel sizes.
fixture::ExifBuilder withthumb(bool little, const Bytes& thumb, bool xshort = false) {
  // Every X/Y pair differs (300/150, 4000/3 against 2000/3, 72/96, 64x32), so a swap shows up in
  // any field. IFD1 compression 6 marks the thumbnail as JPEG, and xshort stores PixelXDimension
  // as a SHORT instead of a LONG.
  fixture::ExifBuilder b(little);
  b.ifd0 = {b.rat(0x011A, 300, 1), b.rat(0x011B, 150, 1), b.shortv(0x0112, 1)};
  b.exififd = {xshort ? b.shortv(0xA002, 64) : b.longv(0xA002, 64), b.longv(0xA003, 32),
               b.rat(0xA20E, 4000, 3), b.rat(0xA20F, 2000, 3)};
  b.ifd1 = {b.shortv(0x0103, 6), b.rat(0x011A, 72, 1), b.rat(0x011B, 96, 1)};
  b.thumbnail = thumb;
  return b;
}

// By default the thumbnail is 16x8 at quality 75, with columns 0-7 and 8-15 clearly different in
// blue.
Bytes thumbjpeg(int w = 16, int h = 8) {
  return fixture::makejpeg({.width = w, .height = h, .quality = 75}, [](int x, int y, uint8_t* rgb) {
    rgb[0] = uint8_t(x * 15);
    rgb[1] = uint8_t(y * 30);
    rgb[2] = uint8_t(x < 8 ? 0 : 255);
  });
}

// The EXIF APP1 payload of a JPEG file (empty when there is none).
Bytes app1of(const Bytes& j) {
  // The walk starts after the two SOI bytes and stops at SOS (0xDA), at the end of the data, or at
  // a byte that is not 0xFF. The segment length counts its own two bytes, so the payload runs from
  // pos+4 to pos+2+len. Only the first APP1 segment is returned.
  size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] != 0xDA) {
    const size_t len = size_t(j[pos + 2]) << 8 | j[pos + 3];
    if (j[pos + 1] == 0xE1) return Bytes(j.begin() + long(pos) + 4, j.begin() + long(pos + 2 + len));
    pos += 2 + len;
  }
  return {};
}

// The set leaves out "." and "..", and it is empty when the directory cannot be opened.
std::set<std::string> listdir(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

class JpegRotate : public testing::Test {
 protected:
  // Both resets are needed because the option store and the channels are globals: marker flags set
  // by one test would otherwise change how the next one reads and writes.
  void SetUp() override {
    channelsreset();
    jpgoptionsreset();
  }
  template <typename F>
  auto quiet(F f) {
    CaptureStdout();
    auto r = f();
    out = GetCapturedStdout();
    return r;
  }
  ScratchDir dir;
  std::string out;
};

TEST_F(JpegRotate, TurnsPixelsAndKeepsMarkers) {
  // The expected width and height are the source's 48x32, swapped for quarter turns.
  struct Case {
    int components, hs, vs, angle;
    int w, h;    // expected size
    int maxdiff;  // decoding differences of a turned file (rounding, chroma upsampling)
  };
  // Grey images use a tolerance of 2. The 2x2-sampled colour case allows 40 for chroma upsampling.
  // Angle 0 must decode identically, and -90 must give the same size and pixels as 270.
  const Case cases[] = {
      {1, 1, 1, 90, 32, 48, 2},   {1, 1, 1, 180, 48, 32, 2}, {1, 1, 1, 270, 32, 48, 2},
      {3, 2, 2, 90, 32, 48, 40},  {3, 2, 2, 0, 48, 32, 0},   {1, 1, 1, -90, 32, 48, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " components, angle " + std::to_string(c.angle));
    Bytes src = fixture::makejpeg(
        {.width = 48, .height = 32, .components = c.components, .hsamp = c.hs, .vsamp = c.vs},
        pattern);
    // A COM and an APP2 segment are inserted so the test can find their contents in the turned
    // file.
    src = fixture::insertsegment(src, 0xFE, Bytes{'n', 'o', 't', 'e'});
    src = fixture::insertsegment(src, 0xE2, Bytes{'I', 'C', 'C', 0});
    fixture::writefile(dir.file("src.jpg"), src);
    ASSERT_EQ(quiet([&] {
                return jpgrotate(dir.file("dst.jpg").c_str(), dir.file("src.jpg").c_str(), c.angle);
              }),
              0);
    const Bytes dst = fixture::readfile(dir.file("dst.jpg"));
    const Decoded o = fixture::decodejpeg(src), t = fixture::decodejpeg(dst);
    ASSERT_EQ(t.width, c.w);
    ASSERT_EQ(t.height, c.h);
    // A negative angle is brought into 0..359 before it is compared, for example -90 + 360 = 270.
    EXPECT_LE(turndiff(o, t, c.angle < 0 ? c.angle + 360 : c.angle), c.maxdiff) << "diff";
    const std::string body(dst.begin(), dst.end());
    EXPECT_NE(body.find("note"), std::string::npos);
    // The length 4 keeps the trailing NUL byte in the search text.
    EXPECT_NE(body.find(std::string("ICC\0", 4)), std::string::npos);
  }
}

TEST_F(JpegRotate, PartialEdgeBlocksAreTrimmed) {
  // With 2x2 sampling the blocks are 16 pixels. 24 rows is one whole block plus 8 rows, and those
  // 8 rows are dropped. The 40 columns are expected to survive as the 40-pixel height of the
  // turned image.
  const Bytes src = fixture::makejpeg({.width = 40, .height = 24, .hsamp = 2, .vsamp = 2}, pattern);
  fixture::writefile(dir.file("s.jpg"), src);
  ASSERT_EQ(quiet([&] { return jpgrotate(dir.file("d.jpg").c_str(), dir.file("s.jpg").c_str(), 90); }), 0);
  const Decoded t = fixture::decodejpeg(fixture::readfile(dir.file("d.jpg")));
  EXPECT_EQ(t.width, 16);  // 24 rows trimmed to whole 16-pixel blocks before they turn
  EXPECT_EQ(t.height, 40);
}

TEST_F(JpegRotate, RotateErrors) {
  fixture::writefile(dir.file("s.jpg"), thumbjpeg());
  // Four errors are checked here. A missing source returns 2 with "can't open" and the path. A
  // destination in a missing directory returns -1. An angle of 45 returns 3. A source whose SOF0
  // length field is 3, too short for a frame header, ends the process with exit code 1.
  EXPECT_EQ(quiet([&] { return jpgrotate(dir.file("d.jpg").c_str(), dir.file("none.jpg").c_str(), 90); }), 2);
  EXPECT_EQ(out, "can't open " + dir.file("none.jpg") + "\n");
  EXPECT_EQ(quiet([&] { return jpgrotate(dir.file("x/d.jpg").c_str(), dir.file("s.jpg").c_str(), 90); }), -1);
  EXPECT_EQ(quiet([&] { return jpgrotate(dir.file("d.jpg").c_str(), dir.file("s.jpg").c_str(), 45); }), 3);
  fixture::writefile(dir.file("bad.jpg"), Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 3, 1, 0xFF, 0xD9});
  EXPECT_EXIT(jpgrotate(dir.file("d.jpg").c_str(), dir.file("bad.jpg").c_str(), 90),
              testing::ExitedWithCode(1), "");
}

// A write that fails (a full disk) is a failed save, not a fatal error: the turn ends with
// RESULT_WRITE_FAILED and says which file was not saved, under the user's name for it, and the
// system's reason; so does taking the thumbnail out.
TEST_F(JpegRotate, AFailedWriteEndsTheTurnNamingTheFile) {
  fixture::writefile(dir.file("s.jpg"), thumbjpeg());
  // /dev/full opens but every write fails with ENOSPC. The message must name the file by the
  // display name given as the last argument.
  EXPECT_EQ(quiet([&] { return jpgrotate("/dev/full", dir.file("s.jpg").c_str(), 90, "out.jpg"); }),
            RESULT_WRITE_FAILED);
  EXPECT_NE(out.find("Cannot save out.jpg: No space left on device\n"), std::string::npos) << out;
  Bytes cam = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  cam = fixture::insertsegment(cam, 0xE1, withthumb(true, thumbjpeg()).build());
  fixture::writefile(dir.file("cam.jpg"), cam);
  EXPECT_EQ(quiet([&] { return jpggetthumbnail("/dev/full", dir.file("cam.jpg").c_str(), "out.jpg"); }),
            RESULT_WRITE_FAILED);
  EXPECT_NE(out.find("Cannot save out.jpg: No space left on device\n"), std::string::npos) << out;
  // The real path of the destination must not appear anywhere in the output.
  EXPECT_EQ(out.find("/dev/full"), std::string::npos) << out;
}

// A file cut short only makes the library warn: it is turned, and the warning is one line.
TEST_F(JpegRotate, WarningsDoNotEndTheTurn) {
  Bytes cut = fixture::makejpeg({.width = 64, .height = 48}, pattern);
  // Dropping the last 40 bytes cuts the end of the scan data and the EOI marker. The library only
  // warns, so the turn still returns 0.
  cut.resize(cut.size() - 40);
  fixture::writefile(dir.file("cut.jpg"), cut);
  ASSERT_EQ(quiet([&] { return jpgrotate(dir.file("d.jpg").c_str(), dir.file("cut.jpg").c_str(), 90); }), 0);
  EXPECT_NE(out.find("Warning remained in executing JPEG library. \n"), std::string::npos) << out;
  const Decoded d = fixture::decodejpeg(fixture::readfile(dir.file("d.jpg")));
  EXPECT_EQ(d.width, 48);
  EXPECT_EQ(d.height, 64);
}

TEST_F(JpegRotate, SnapAngles) {
  // Angles a few degrees from a multiple of 90 snap to it modulo 360, so 359 and 364.6 give 0 and
  // 266 gives 270. 45 comes back unchanged, which leaves jpgrotate to refuse it.
  const std::pair<float, int> cases[] = {{-90, 270}, {93, 90}, {3, 0},  {359, 0},  {180.4f, 180},
                                         {266, 270}, {45, 45}, {0, 0},  {-0.4f, 0}, {364.6f, 0}};
  for (auto [in, want] : cases) EXPECT_EQ(jpgfirsnapangle(in), want) << in;
}

TEST_F(JpegRotate, ThumbnailComesOutWhole) {
  const Bytes thumb = thumbjpeg();
  Bytes j = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  fixture::ExifBuilder b = withthumb(true, thumb);
  j = fixture::insertsegment(j, 0xE1, b.build());
  fixture::writefile(dir.file("cam.jpg"), j);
  // The extracted file must equal the embedded thumbnail byte for byte. The log reports where it
  // was found and dumps its first bytes in hex, starting with the SOI marker.
  EXPECT_EQ(quiet([&] { return jpggetthumbnail(dir.file("t.jpg").c_str(), dir.file("cam.jpg").c_str()); }), 0);
  EXPECT_EQ(fixture::readfile(dir.file("t.jpg")), thumb);
  EXPECT_NE(out.find("Thumbnail found at "), std::string::npos);
  EXPECT_NE(out.find("Memory:\nFF D8 FF "), std::string::npos) << out;

  // No EXIF: 1, and no file.
  fixture::writefile(dir.file("plain.jpg"), thumb);
  // A JPEG without EXIF returns 1 and creates no file, and a file that is not a JPEG returns 2.
  EXPECT_EQ(quiet([&] { return jpggetthumbnail(dir.file("t2.jpg").c_str(), dir.file("plain.jpg").c_str()); }), 1);
  EXPECT_FALSE(dir.exists("t2.jpg"));
  fixture::writefile(dir.file("notjpeg.jpg"), Bytes{'x', 'y'});
  EXPECT_EQ(quiet([&] { return jpggetthumbnail(dir.file("t2.jpg").c_str(), dir.file("notjpeg.jpg").c_str()); }), 2);
}

TEST_F(JpegRotate, SetThumbnailRewritesFieldsInPlace) {
  const Bytes thumb = thumbjpeg();
  // The test covers both byte orders. The big-endian blocks store PixelXDimension as a SHORT, so
  // both field widths are exercised with and without the resolution swap.
  for (bool little : {true, false}) {
    for (int swap : {0, 1}) {
      SCOPED_TRACE(std::string(little ? "II" : "MM") + " swap " + std::to_string(swap));
      Bytes j = fixture::makejpeg({.width = 64, .height = 32}, pattern);
      fixture::ExifBuilder b = withthumb(little, thumb, !little);
      j = fixture::insertsegment(j, 0xE1, b.build());
      fixture::writefile(dir.file("src.jpg"), j);
      // A smaller new thumbnail: the rest of the old room is zero-filled.
      const Bytes small = thumbjpeg(8, 8);
      ASSERT_LT(small.size(), thumb.size());
      fixture::writefile(dir.file("new.jpg"), small);
      ASSERT_EQ(quiet([&] {
                  return jpgsetthumbnail(dir.file("dst.jpg").c_str(), dir.file("src.jpg").c_str(),
                                         swap, dir.file("new.jpg").c_str());
                }),
                0)
          << out;
      const Bytes d = fixture::readfile(dir.file("dst.jpg"));
      // The size is unchanged because the new thumbnail is written into the old thumbnail's space.
      ASSERT_EQ(d.size(), j.size());
      const Bytes app = app1of(d);
      ExifFieldPos f;
      CaptureStdout();
      ASSERT_EQ(exifread(int32_t(app.size()), app.data(), f), 1);
      GetCapturedStdout();
      EXPECT_EQ(f.ThumbLength, int32_t(small.size()));
      // EXIF offsets count from the TIFF header, which starts 6 bytes into the APP1 payload, after
      // "Exif" and two zero bytes.
      EXPECT_EQ(Bytes(app.begin() + 6 + f.ThumbOffset, app.begin() + 6 + f.ThumbOffset + long(small.size())), small);
      for (size_t i = small.size(); i < thumb.size(); i++) {
        ASSERT_EQ(app[6 + f.ThumbOffset + i], 0) << i;
      }
      // PixelXDimension is read with the width of its stored type.
      if (f.PixelXShort) {
        EXPECT_EQ(fixture::tiff16(app, uint32_t(f.PixelXPos), little), 64u);
      } else {
        EXPECT_EQ(fixture::tiff32(app, uint32_t(f.PixelXPos), little), 64u);
      }
      // The pixel sizes are expected to stay 64x32 whether or not the resolutions are swapped.
      EXPECT_EQ(fixture::tiff32(app, uint32_t(f.PixelYPos), little), 32u);
      const uint32_t x = fixture::tiff32(app, uint32_t(f.ImageResX), little);
      const uint32_t y = fixture::tiff32(app, uint32_t(f.ImageResY), little);
      // With swap set, each X/Y resolution pair is exchanged: 300/150 becomes 150/300, focal X
      // 4000 takes 2000, and thumbnail X 72 takes 96.
      EXPECT_EQ(x, swap ? 150u : 300u);
      EXPECT_EQ(y, swap ? 300u : 150u);
      EXPECT_EQ(fixture::tiff32(app, uint32_t(f.FocalResX), little), swap ? 2000u : 4000u);
      EXPECT_EQ(fixture::tiff32(app, uint32_t(f.ThumbResX), little), swap ? 96u : 72u);
      // Everything outside the changed fields is the source byte for byte.
      size_t differ = 0;
      for (size_t i = 0; i < d.size(); i++) differ += d[i] != j[i];
      // The allowed number of changed bytes is the thumbnail space, 4 bytes for the length field,
      // and three rational pairs of 16 bytes each.
      EXPECT_LE(differ, thumb.size() + 4 + 3 * 16);
    }
  }
}

TEST_F(JpegRotate, SetThumbnailSizesAndNames) {
  const Bytes thumb = thumbjpeg();
  Bytes j = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  j = fixture::insertsegment(j, 0xE1, withthumb(true, thumb).build());
  fixture::writefile(dir.file("src.jpg"), j);
  // set writes the candidate thumbnail to new.jpg and replaces the source's thumbnail with it,
  // without the swap.
  const auto set = [&](const Bytes& t) {
    fixture::writefile(dir.file("new.jpg"), t);
    return quiet([&] {
      return jpgsetthumbnail(dir.file("dst.jpg").c_str(), dir.file("src.jpg").c_str(), 0,
                             dir.file("new.jpg").c_str());
    });
  };
  // Exactly the old length: no padding.
  EXPECT_EQ(set(thumb), 0);
  EXPECT_NE(out.find("Padded to           ptr "), std::string::npos);
  EXPECT_NE(out.find("(copied 0 bytes).\n"), std::string::npos);
  EXPECT_EQ(fixture::readfile(dir.file("dst.jpg")), j);
  // One byte longer: refused, nothing written.
  std::remove(dir.file("dst.jpg").c_str());
  Bytes longer = thumb;
  longer.push_back(0);
  // A thumbnail one byte longer than the old space returns 4, and the refusal happens before the
  // destination is created.
  EXPECT_EQ(set(longer), 4);
  EXPECT_FALSE(dir.exists("dst.jpg"));
  // Same names.
  EXPECT_EQ(quiet([&] {
              return jpgsetthumbnail(dir.file("new.jpg").c_str(), dir.file("src.jpg").c_str(), 0,
                                     dir.file("new.jpg").c_str());
            }),
            -1);
  EXPECT_EQ(out, "Cannot assign same file name for RD & WR. \n");
  // A source without a thumbnail.
  fixture::writefile(dir.file("plain.jpg"), thumb);
  fixture::writefile(dir.file("new.jpg"), thumb);
  // A source with no EXIF thumbnail returns 1.
  EXPECT_EQ(quiet([&] {
              return jpgsetthumbnail(dir.file("dst.jpg").c_str(), dir.file("plain.jpg").c_str(), 0,
                                     dir.file("new.jpg").c_str());
            }),
            1);
  // A thumbnail file that is no JPEG.
  fixture::writefile(dir.file("new.jpg"), Bytes{'n', 'o'});
  // A replacement that is not a JPEG returns -1.
  EXPECT_EQ(set(Bytes{'n', 'o'}), -1);
}

// A thumbnail that claims to lie beyond its segment, and damaged EXIF blocks: nothing is read
// or written outside the segment (checked under the sanitizers), and no thumbnail is used.
TEST_F(JpegRotate, HostileThumbnailFields) {
  const Bytes thumb = thumbjpeg();
  fixture::ExifBuilder b = withthumb(true, thumb);
  Bytes app = b.build();
  const Bytes base = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  Bytes far = app;
  // b.thumbOffset is unused, as its own comment says.
  const uint32_t lenpos = 6 + b.thumbOffset;  // unused: keeps the builder's offsets visible
  (void)lenpos;
  // The 0x0202 length made huge.
  {
    ExifFieldPos f;
    CaptureStdout();
    exifread(int32_t(far.size()), far.data(), f);
    GetCapturedStdout();
    // exifread gives the position of the thumbnail length value. Overwriting its low three bytes
    // makes the length far larger than the segment.
    const size_t at = 6 + size_t(f.ThumbLengthPos);
    far[at] = 0xFF;
    far[at + 1] = 0xFF;
    far[at + 2] = 0x00;
  }
  fixture::writefile(dir.file("far.jpg"), fixture::insertsegment(base, 0xE1, far));
  // Both operations return 1 and no thumbnail file is written.
  EXPECT_EQ(quiet([&] { return jpggetthumbnail(dir.file("t.jpg").c_str(), dir.file("far.jpg").c_str()); }), 1);
  EXPECT_FALSE(dir.exists("t.jpg"));
  fixture::writefile(dir.file("new.jpg"), thumb);
  EXPECT_EQ(quiet([&] {
              return jpgsetthumbnail(dir.file("dst.jpg").c_str(), dir.file("far.jpg").c_str(), 1,
                                     dir.file("new.jpg").c_str());
            }),
            1);
  // Every byte of the EXIF block damaged in turn.
  CaptureStdout();
  // Each byte from the TIFF header up to the start of the trailing thumbnail data is flipped in
  // turn, one copy at a time. Every result must be one of the ordinary return codes.
  for (size_t i = 6; i < app.size() - thumb.size(); i += 1) {
    Bytes bad = app;
    bad[i] ^= 0xA5;
    fixture::writefile(dir.file("bad.jpg"), fixture::insertsegment(base, 0xE1, bad));
    const int32_t r = jpggetthumbnail(dir.file("t.jpg").c_str(), dir.file("bad.jpg").c_str());
    EXPECT_TRUE(r == 0 || r == 1) << i;
    const int32_t s = jpgsetthumbnail(dir.file("dst.jpg").c_str(), dir.file("bad.jpg").c_str(), 1,
                                      dir.file("new.jpg").c_str());
    EXPECT_TRUE(s == 0 || s == 1 || s == 4) << i << " " << s;
  }
  GetCapturedStdout();
}

TEST_F(JpegRotate, CommandTurnsImageAndThumbnail) {
  const Bytes thumb = thumbjpeg(16, 8);
  Bytes src = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  src = fixture::insertsegment(src, 0xE1, withthumb(false, thumb).build());
  fixture::writefile(dir.file("cam.jpg"), src);
  // The file with a temporary-looking name checks that the command does not overwrite or remove a
  // user's file.
  fixture::writefile(dir.file("tmpbakup.jpg"), Bytes{'u', 's', 'e', 'r'});
  ASSERT_EQ(quiet([&] { return jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("out.jpg").c_str(), nullptr); }), 0)
      << out;
  const Bytes o = fixture::readfile(dir.file("out.jpg"));
  const Decoded d = fixture::decodejpeg(o);
  // The 64x32 image must come out as 32x64.
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 64);
  EXPECT_LE(turndiff(fixture::decodejpeg(src), d, 90), 40);
  const Bytes app = app1of(o);
  ExifFieldPos f;
  CaptureStdout();
  ASSERT_EQ(exifread(int32_t(app.size()), app.data(), f), 1);
  GetCapturedStdout();
  // The command must update the EXIF pixel sizes to the turned 32x64 and swap the X resolution to
  // 150.
  EXPECT_EQ(fixture::tiff32(app, uint32_t(f.PixelXPos), false), 32u);
  EXPECT_EQ(fixture::tiff32(app, uint32_t(f.PixelYPos), false), 64u);
  EXPECT_EQ(fixture::tiff32(app, uint32_t(f.ImageResX), false), 150u);
  const Bytes newthumb(app.begin() + 6 + f.ThumbOffset, app.begin() + 6 + f.ThumbOffset + f.ThumbLength);
  const Decoded td = fixture::decodejpeg(newthumb);
  // The 16x8 thumbnail must also be turned, to 8x16.
  EXPECT_EQ(td.width, 8);
  EXPECT_EQ(td.height, 16);
  EXPECT_LE(turndiff(fixture::decodejpeg(thumb), td, 90), 40);
  // No temporary file is left, and a user's file with a temporary-looking name is untouched.
  EXPECT_EQ(listdir(dir.path()), (std::set<std::string>{"cam.jpg", "out.jpg", "tmpbakup.jpg"}));
  EXPECT_EQ(dir.read("tmpbakup.jpg"), "user");
}

TEST_F(JpegRotate, CommandInPlaceAndWithoutThumbnail) {
  const Bytes plain = fixture::makejpeg({.width = 48, .height = 32}, pattern);
  fixture::writefile(dir.file("p.jpg"), plain);
  // The same file named two ways is still turned in place.
  const std::string other = dir.path() + "/./p.jpg";
  // "/./" names the same file, so the turn happens in place. The log shows that the thumbnail step
  // returned 1 because there is no thumbnail, and the turn goes on anyway.
  ASSERT_EQ(quiet([&] { return jpgfir(dir.file("p.jpg").c_str(), 270, other.c_str(), nullptr); }), 0);
  EXPECT_NE(out.find("Result jpggetthumbnail() = 1."), std::string::npos);
  const Decoded d = fixture::decodejpeg(fixture::readfile(dir.file("p.jpg")));
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 48);
  EXPECT_LE(turndiff(fixture::decodejpeg(plain), d, 270), 40);
  EXPECT_EQ(listdir(dir.path()), (std::set<std::string>{"p.jpg"}));
  // A missing source fails and leaves nothing behind.
  EXPECT_EQ(quiet([&] { return jpgfir(dir.file("none.jpg").c_str(), 90, dir.file("o.jpg").c_str(), nullptr); }), 1);
  EXPECT_EQ(listdir(dir.path()), (std::set<std::string>{"p.jpg"}));
}

// The turn copies the markers as they are: the Exif block keeps every byte outside the fields
// the thumbnail step brings up to date, whichever block comes first, in either byte order.
TEST_F(JpegRotate, ExifBlockSurvivesTheTurnByteForByte) {
  // The test runs eight combinations: block order, byte order, and with or without a thumbnail.
  for (bool jfiffirst : {false, true}) {
    for (bool little : {false, true}) {
      for (bool withthumbnail : {false, true}) {
        SCOPED_TRACE(std::string(jfiffirst ? "JFIF first" : "Exif first") +
                     (little ? ", II" : ", MM") + (withthumbnail ? ", thumbnail" : ""));
        const Bytes thumb = withthumbnail ? thumbjpeg(16, 8) : Bytes{};
        const Bytes exif = withthumb(little, thumb, /*xshort=*/true).build();
        const Bytes plain = fixture::makejpeg({.width = 64, .height = 32}, pattern);
        Bytes src = fixture::insertsegment(plain, 0xE1, exif);
        if (jfiffirst) {
          // Bytes 2-3 are the first marker after SOI, and behind is the end of that APP0 segment,
          // where the EXIF block is spliced in.
          ASSERT_EQ(plain[3], 0xE0);  // the library's JFIF block leads
          const size_t behind = 4 + (size_t(plain[4]) << 8 | plain[5]);
          src = Bytes(plain.begin(), plain.begin() + long(behind));
          // The big-endian length field counts its own two bytes, hence the +2.
          src.insert(src.end(), {0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8),
                                 uint8_t(exif.size() + 2)});
          src.insert(src.end(), exif.begin(), exif.end());
          src.insert(src.end(), plain.begin() + long(behind), plain.end());
        }
        fixture::writefile(dir.file("cam.jpg"), src);
        ASSERT_EQ(quiet([&] {
                    return jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("out.jpg").c_str(),
                                  nullptr);
                  }),
                  0)
            << out;
        const Bytes before = app1of(src);
        const Bytes after = app1of(fixture::readfile(dir.file("out.jpg")));
        ASSERT_EQ(after.size(), before.size());
        ExifFieldPos f;
        CaptureStdout();
        ASSERT_EQ(exifread(int32_t(before.size()), before.data(), f), 1);
        GetCapturedStdout();
        ASSERT_TRUE(f.PixelXShort);
        std::vector<bool> edited(before.size(), false);
        // mark flags the bytes the thumbnail step may rewrite. Offsets are TIFF-relative, so 6 is
        // added, and an offset of 0 means the field was not found and marks nothing.
        const auto mark = [&](int32_t off, int32_t n) {
          for (int32_t i = 0; off > 0 && i < n; i++) edited[size_t(6 + off + i)] = true;
        };
        // Without a thumbnail nothing is marked, so the whole block must come through unchanged.
        if (withthumbnail) {
          // PixelX is a 2-byte SHORT, PixelY is a 4-byte LONG, and each rational is 8 bytes.
          mark(f.PixelXPos, 2);
          mark(f.PixelYPos, 4);
          for (int32_t r : {f.ImageResX, f.ImageResY, f.FocalResX, f.FocalResY, f.ThumbResX,
                            f.ThumbResY})
            mark(r, 8);
          mark(f.ThumbLengthPos, 4);
          mark(f.ThumbOffset, f.ThumbLength);
        }
        int changed = 0;
        for (size_t i = 0; i < before.size(); i++) changed += !edited[i] && before[i] != after[i];
        EXPECT_EQ(changed, 0);
        // PixelXDimension stays a SHORT; the sizes are the turned ones only where the thumbnail
        // step wrote them.
        EXPECT_EQ(fixture::tiff16(after, uint32_t(f.PixelXPos - 6), little), 3u);
        EXPECT_EQ(fixture::tiff16(after, uint32_t(f.PixelXPos), little), withthumbnail ? 32u : 64u);
        EXPECT_EQ(fixture::tiff32(after, uint32_t(f.PixelYPos), little), withthumbnail ? 64u : 32u);
      }
    }
  }
}

// A library error ends the program in the middle of the command: the temporary files it had
// made are removed all the same, and the destination is untouched.
TEST_F(JpegRotate, FatalErrorLeavesNoTemporaryFiles) {
  const Bytes thumb = thumbjpeg();
  Bytes src = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  src = fixture::insertsegment(src, 0xE1, withthumb(true, thumb).build());
  // Spoil the main image's frame header behind the EXIF block: the thumbnail turns, the image
  // does not.
  const size_t sof = std::string(src.begin(), src.end()).rfind(std::string("\xFF\xC0", 2));
  ASSERT_NE(sof, std::string::npos);
  // In SOF0, byte 12 after the marker is the first component's quantisation table selector.
  src[sof + 12] = 3;  // the first component asks for a quantisation table that is not there
  fixture::writefile(dir.file("cam.jpg"), src);
  fixture::writefile(dir.file("out.jpg"), Bytes{'o', 'l', 'd'});
  // The process exits with code 1 and prints the library's "Quantization table" message.
  EXPECT_EXIT(jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("out.jpg").c_str(), nullptr),
              testing::ExitedWithCode(1), "Quantization table");
  // Only the source and the untouched old destination may remain.
  EXPECT_EQ(listdir(dir.path()), (std::set<std::string>{"cam.jpg", "out.jpg"}));
  EXPECT_EQ(dir.read("out.jpg"), "old");
}

// The edited and the turned files open in an independent reader: Python walks their segments
// and EXIF directories itself, and djpeg (when installed) decodes them.
TEST_F(JpegRotate, IndependentReaderOpensTheOutput) {
  // The test is skipped without python3, and the decode check runs only when djpeg is present.
  if (std::system("python3 -c 'import struct' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const bool djpeg = std::system("djpeg -version >/dev/null 2>&1") == 0;
  const std::string script = std::string(LUMI_SOURCE_DIR) + "/tests/formats/exif_check.py";
  fixture::ExifBuilder b = withthumb(false, thumbjpeg());
  // The test adds a 24-byte Software string, sets Orientation (entry 2) to 6, and adds a 30-byte
  // MakerNote.
  b.ifd0.push_back(b.ascii(0x0131, "Some Camera 1.0", 24));
  b.ifd0[2] = b.shortv(0x0112, 6);
  b.exififd.push_back(b.undef(0x927C, Bytes(30, 'N')));
  Bytes src = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  src = fixture::insertsegment(src, 0xE1, b.build());
  fixture::writefile(dir.file("cam.jpg"), src);
  const auto check = [&](const std::string& file) {
    RunResult r = e2erun("/usr/bin/env", {"python3", script, file});
    EXPECT_EQ(r.exitcode, 0) << r.err;
    if (djpeg) {
      RunResult d = e2erun("/usr/bin/env", {"djpeg", "-outfile", "/dev/null", file});
      EXPECT_EQ(d.exitcode, 0) << d.err;
    }
    return r.out;
  };
  EXPECT_EQ(check(dir.file("cam.jpg")),
            "segments E1 E0 DB DB C0 C4 C4 C4 C4\norientation 6\nsoftware Some Camera 1.0\n"
            "resolution 300/1 150/1\npixels 64 32\nmakernote yes\nfirst linked\n"
            "thumbnail " + std::to_string(thumbjpeg().size()) + " ffd8 ffd9\n");

  // Read with markers kept, written again at another size: the EXIF block is edited.
  jpgsetmarkerflags(1);
  int32_t w = 0, h = 0;
  PlaneBuf pr, pg, pb, pa;
  uint8_t inuse = 0, alpha = 0;
  ASSERT_EQ(quiet([&] {
              return loadinto(loadjpg, dir.file("cam.jpg").c_str(), &w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha);
            }),
            0);
  ASSERT_EQ(quiet([&] {
              return jpgsave(dir.file("saved.jpg").c_str(), 40, 20, pr.get(), pg.get(), pb.get(),
                             pa.get(), 0, SaveOptions{});
            }),
            0);
  // After the save, JFIF comes first, orientation is 1, the Software string is replaced, the pixel
  // sizes are 40x20, and both the MakerNote and the thumbnail are gone.
  EXPECT_EQ(check(dir.file("saved.jpg")),
            "segments E0 E1 DB DB C0 C4 C4 C4 C4\norientation 1\nsoftware Lumivane V2.6420\n"
            "resolution 300/1 150/1\npixels 40 20\nmakernote no\nfirst cut\n");

  // Turned with its thumbnail.
  jpgsetmarkerflags(0);
  ASSERT_EQ(quiet([&] { return jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("turned.jpg").c_str(), nullptr); }), 0);
  const std::string turned = check(dir.file("turned.jpg"));
  // Orientation stays 6, while the resolutions and pixel sizes come out swapped.
  EXPECT_NE(turned.find("orientation 6\n"), std::string::npos);
  EXPECT_NE(turned.find("resolution 150/1 300/1\npixels 32 64\n"), std::string::npos) << turned;
  EXPECT_NE(turned.find("first linked\nthumbnail "), std::string::npos);
  EXPECT_NE(turned.find(" ffd8 ffd9\n"), std::string::npos) << turned;
}

// One file under two names is never written while it is read: each operation refuses it.
TEST_F(JpegRotate, SameFileUnderAnotherNameIsRefused) {
  Bytes src = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  src = fixture::insertsegment(src, 0xE1, withthumb(true, thumbjpeg()).build());
  fixture::writefile(dir.file("cam.jpg"), src);
  fixture::writefile(dir.file("t.jpg"), thumbjpeg());
  const std::string alias = dir.path() + "/./cam.jpg";
  // Each operation refuses the alias with -1. out holds only the last call's text, and the source
  // file must be unchanged.
  EXPECT_EQ(quiet([&] { return jpgrotate(alias.c_str(), dir.file("cam.jpg").c_str(), 90); }), -1);
  EXPECT_EQ(quiet([&] { return jpggetthumbnail(alias.c_str(), dir.file("cam.jpg").c_str()); }), -1);
  EXPECT_EQ(quiet([&] {
              return jpgsetthumbnail(alias.c_str(), dir.file("cam.jpg").c_str(), 0,
                                     dir.file("t.jpg").c_str());
            }),
            -1);
  EXPECT_EQ(out, "Cannot assign same file name for RD & WR. \n");
  EXPECT_EQ(fixture::readfile(dir.file("cam.jpg")), src);
}

// These answer the question the command asks when the turned thumbnail grows.
bool answerno() { return false; }
bool answeryes() { return true; }

TEST_F(JpegRotate, GrownThumbnailAsksFirst) {
  // An arithmetic-coded thumbnail grows when it is turned: the turned file is written with
  // Huffman tables.
  const Bytes thumb = fixture::makejpeg({.width = 24, .height = 16, .quality = 95, .arithmetic = true},
                                        [](int x, int y, uint8_t* rgb) {
                                          // Widely varying sample values make an arithmetic-coded
                                          // thumbnail that grows when it is written again with
                                          // Huffman tables.
                                          rgb[0] = uint8_t((x * 73 + y * 151) * 2654435761u >> 24);
                                          rgb[1] = uint8_t(rgb[0] * 3);
                                          rgb[2] = uint8_t(rgb[0] ^ 0x5A);
                                        });
  Bytes src = fixture::makejpeg({.width = 64, .height = 32}, pattern);
  src = fixture::insertsegment(src, 0xE1, withthumb(true, thumb).build());
  fixture::writefile(dir.file("cam.jpg"), src);
  // Answering no aborts with a message but still returns 0, and no output file is written.
  const int32_t r = quiet([&] { return jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("o.jpg").c_str(), answerno); });
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("thumbnail size increased"), std::string::npos);
  EXPECT_NE(out.find("\n JPEG Rotation Aborted. \n"), std::string::npos);
  EXPECT_FALSE(dir.exists("o.jpg"));
  // Answering yes writes the file but keeps the original thumbnail bytes unturned.
  ASSERT_EQ(quiet([&] { return jpgfir(dir.file("cam.jpg").c_str(), 90, dir.file("o.jpg").c_str(), answeryes); }), 0);
  const Bytes app = app1of(fixture::readfile(dir.file("o.jpg")));
  ExifFieldPos f;
  CaptureStdout();
  exifread(int32_t(app.size()), app.data(), f);
  GetCapturedStdout();
  EXPECT_EQ(Bytes(app.begin() + 6 + f.ThumbOffset, app.begin() + 6 + f.ThumbOffset + f.ThumbLength), thumb);
}

// Without a display or a terminal to ask on, the question takes Cancel: the destination
// stays as it was.
TEST_F(JpegRotate, QuestionWithoutAnyoneToAskIsCancel) {
  // LC_ALL is saved so that it can be restored after the locale cases.
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  struct Case {
    const char* locale;
    const char* text;  // as the terminal form shows it
  };
  for (const Case& c : {Case{"C", "thumbnail will not be rotated"},
                        Case{"ja_JP.UTF-8", "JPGFIR: "}}) {
    setenv("LC_ALL", c.locale, 1);
    // Mode 0 is set for the question and -1 afterwards. The prompt goes to stderr, and the answer
    // must be false.
    msgboxsetmode(0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jpgfirconfirm());
    const std::string err = testing::internal::GetCapturedStderr();
    msgboxsetmode(-1);
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    // In a non-C locale the prompt must not show the English "Continue".
    if (std::string(c.locale) != "C") {
      EXPECT_EQ(err.find("Continue"), std::string::npos);
    }
  }
  // The variable is restored if it was set and removed if it was not.
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
