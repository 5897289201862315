// EXIF editor and reader on payloads made by the test, in both byte orders.
#include "formats/exif.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/jpeg/jpeg_options.h"
#include "platform/script_version.h"
#include "tests/formats/jpeg_fixtures.h"

namespace {

using fixture::Bytes;
using fixture::ExifBuilder;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A camera-like block: orientation 6, a 20-byte Software field, a MakerNote, a thumbnail.
ExifBuilder camera(bool little, bool xshort) {
  ExifBuilder b(little);
  b.ifd0 = {b.shortv(0x0112, 6), b.rat(0x011A, 300, 1), b.rat(0x011B, 150, 1),
            b.ascii(0x0131, "Camera Firmware 1", 20), b.shortv(0x0213, 1)};
  b.exififd = {b.undef(0x9000, {'0', '2', '3', '0'}),
               b.undef(0x9101, {4, 5, 6, 0}),
               b.undef(0xA000, {'0', '1', '0', '0'}),
               b.shortv(0xA001, 0xFFFF),
               xshort ? b.shortv(0xA002, 640) : b.longv(0xA002, 640),
               b.longv(0xA003, 480),
               b.undef(0x927C, Bytes(10, 'M')),
               b.rat(0xA20E, 1000, 1),
               b.rat(0xA20F, 2000, 1)};
  b.ifd1 = {b.shortv(0x0103, 6), b.rat(0x011A, 72, 1), b.rat(0x011B, 72, 1)};
  b.thumbnail = Bytes(24, 0xAB);
  return b;
}

struct Found {
  bool present = false;
  uint32_t type = 0, count = 0;
  uint32_t fieldpos = 0;  // TIFF offset of the value field
};

// Looks a tag up in the IFD at off (test-side parse, independent of the module).
Found findtag(const Bytes& p, uint32_t off, uint16_t tag, bool little) {
  Found f;
  const uint32_t n = fixture::tiff16(p, off, little);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t e = off + 2 + 12 * i;
    if (fixture::tiff16(p, e, little) == tag) {
      f.present = true;
      f.type = fixture::tiff16(p, e + 2, little);
      f.count = fixture::tiff32(p, e + 4, little);
      f.fieldpos = e + 8;
    }
  }
  return f;
}

class Exif : public testing::Test {
 protected:
  void SetUp() override { jpgoptionsreset(); }
  int32_t edit(Bytes& p, int w, int h) {
    CaptureStdout();
    const int32_t r = exifedit(w, h, version, int32_t(p.size()), p.data());
    out = GetCapturedStdout();
    return r;
  }
  std::string out;
  float version = kScriptVersionBuiltin;  // the saving script's
};

TEST_F(Exif, EditSetsFieldsInBothByteOrders) {
  for (bool little : {true, false}) {
    for (bool xshort : {true, false}) {
      SCOPED_TRACE(std::string(little ? "II" : "MM") + (xshort ? " short" : " long"));
      jpgsetmarkerflags(1);
      ExifBuilder b = camera(little, xshort);
      Bytes p = b.build();
      ASSERT_EQ(edit(p, 1234, 567), 1) << out;
      const uint8_t* t = p.data() + 6;
      // Orientation 6 becomes the SHORT 1 in the first two bytes of the value field.
      Found o = findtag(p, 8, 0x0112, little);
      ASSERT_TRUE(o.present);
      const Bytes want1 = little ? Bytes{1, 0, 0, 0} : Bytes{0, 1, 0, 0};
      EXPECT_EQ(Bytes(t + o.fieldpos, t + o.fieldpos + 4), want1);
      EXPECT_EQ(fixture::tiff16(p, findtag(p, 8, 0x0213, little).fieldpos, little), 2u);
      // The Software string is replaced inside its 20 bytes.
      Found s = findtag(p, 8, 0x0131, little);
      const uint32_t soff = fixture::tiff32(p, s.fieldpos, little);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + soff), 20),
                std::string("Lumivane V2.6420\0\0\0\0", 20));
      // MakerNote and FlashpixVersion are gone: two entries fewer.
      EXPECT_EQ(fixture::tiff16(p, b.exifOffset, little), 7u);
      EXPECT_FALSE(findtag(p, b.exifOffset, 0x927C, little).present);
      EXPECT_FALSE(findtag(p, b.exifOffset, 0xA000, little).present);
      EXPECT_EQ(fixture::tiff16(p, findtag(p, b.exifOffset, 0xA001, little).fieldpos, little), 1u);
      Found cc = findtag(p, b.exifOffset, 0x9101, little);
      EXPECT_EQ(Bytes(t + cc.fieldpos, t + cc.fieldpos + 4), (Bytes{1, 2, 3, 0}));
      // Pixel sizes: a SHORT in its first two bytes, a LONG in all four.
      Found px = findtag(p, b.exifOffset, 0xA002, little);
      if (xshort) {
        EXPECT_EQ(fixture::tiff16(p, px.fieldpos, little), 1234u);
        EXPECT_EQ(fixture::tiff16(p, px.fieldpos + 2, little), 0u);
      } else {
        EXPECT_EQ(fixture::tiff32(p, px.fieldpos, little), 1234u);
      }
      EXPECT_EQ(fixture::tiff32(p, findtag(p, b.exifOffset, 0xA003, little).fieldpos, little), 567u);
      // The thumbnail link is cut, the thumbnail bytes stay.
      EXPECT_EQ(fixture::tiff32(p, b.firstLinkPos, little), 0u);
      EXPECT_EQ(t[b.thumbOffset], 0xAB);
      // A second edit is idempotent apart from the sizes.
      Bytes again = p;
      ASSERT_EQ(edit(again, 1234, 567), 1);
      EXPECT_EQ(again, p);
    }
  }
}

TEST_F(Exif, FlagsKeepMakerNoteAndFirstIfd) {
  ExifBuilder b = camera(true, false);
  Bytes p = b.build();
  jpgsetmarkerflags(1 | JPGCC_MAKERNOTE | JPGCC_FIRSTIFD);
  ASSERT_EQ(edit(p, 10, 20), 1);
  EXPECT_TRUE(findtag(p, b.exifOffset, 0x927C, true).present);
  EXPECT_EQ(fixture::tiff32(p, b.firstLinkPos, true), b.firstOffset);
  EXPECT_TRUE(findtag(p, b.firstOffset, 0x0201, true).present);

  Bytes q = b.build();
  jpgsetmarkerflags(1 | JPGCC_FIRSTIFD | JPGCC_DROPTHUMBTAGS);
  ASSERT_EQ(edit(q, 10, 20), 1);
  EXPECT_EQ(fixture::tiff32(q, b.firstLinkPos, true), b.firstOffset);
  EXPECT_EQ(fixture::tiff16(q, b.firstOffset, true), 2u);  // only the two resolutions remain
  for (uint16_t tag : {0x0103, 0x0201, 0x0202}) {
    EXPECT_FALSE(findtag(q, b.firstOffset, tag, true).present) << tag;
  }
  EXPECT_TRUE(findtag(q, b.firstOffset, 0x011B, true).present);
}

TEST_F(Exif, SoftwareFieldIsCutToItsSize) {
  version = 2.64197f;
  ExifBuilder b(true);
  b.ifd0 = {b.ascii(0x0131, "ABCDEFGHI", 10)};
  b.exififd = {b.longv(0xA002, 1)};
  b.hasFirst = false;
  Bytes p = b.build();
  jpgsetmarkerflags(1);
  ASSERT_EQ(edit(p, 1, 1), 1);
  const uint32_t off = fixture::tiff32(p, findtag(p, 8, 0x0131, true).fieldpos, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 6 + off), 10),
            std::string("Lumivane \0", 10));
  EXPECT_NE(out.find("** SoftwareUsed=[ABCDEFGHI].\n"), std::string::npos);
}

TEST_F(Exif, BrokenHeadersGiveTheirCodesAndNoEdit) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&, const ExifBuilder&);
    int32_t result;
    const char* message;
  };
  const Case cases[] = {
      {"no Exif", [](Bytes& p, const ExifBuilder&) { p[0] = 'X'; }, 0, ""},
      {"order", [](Bytes& p, const ExifBuilder&) { p[6] = 'X'; }, -1, "Integer type XI: incorrect. \n"},
      {"42", [](Bytes& p, const ExifBuilder&) { p[8] = 43; }, -2, "Hedder 002A incorrect. \n"},
      {"ifd0", [](Bytes& p, const ExifBuilder&) { p[10] = 10; }, -3,
       "Not a standard 0thIFD offset (=0008h). \n"},
      {"first link", [](Bytes& p, const ExifBuilder& b) { p[6 + b.firstLinkPos] = 9; }, -6,
       "Incorrect 1stIFD offset. \n"},
      {"exif count", [](Bytes& p, const ExifBuilder& b) {
         // The Exif pointer leads past the end of the block.
         const Found f = findtag(p, 8, 0x8769, true);
         p[6 + f.fieldpos] = 0xF0; p[6 + f.fieldpos + 1] = 0xFF;
         (void)b; }, -9, "Cannot read ExifIFD data number. \n"},
      {"exif offset", [](Bytes& p, const ExifBuilder&) {
         const Found f = findtag(p, 8, 0x8769, true);
         p[6 + f.fieldpos] = 4; p[6 + f.fieldpos + 1] = 0; }, -8, "Incorrect ExifIFD offset. \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jpgsetmarkerflags(1);
    ExifBuilder b = camera(true, true);
    Bytes p = b.build();
    c.spoil(p, b);
    Bytes before = p;
    EXPECT_EQ(edit(p, 5, 5), c.result);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.result >= -3) {
      EXPECT_EQ(p, before);
    }
  }
}

TEST_F(Exif, ReaderFindsThumbnailSizesAndResolutions) {
  for (bool little : {true, false}) {
    ExifBuilder b = camera(little, true);
    const Bytes p = b.build();
    ExifFieldPos f;
    CaptureStdout();
    EXPECT_EQ(exifread(int32_t(p.size()), p.data(), f), 1);
    GetCapturedStdout();
    EXPECT_EQ(f.Order, little ? 255 : 0);
    EXPECT_EQ(uint32_t(f.ThumbOffset), b.thumbOffset);
    EXPECT_EQ(f.ThumbLength, 24);
    EXPECT_EQ(uint32_t(f.ThumbLengthPos), findtag(p, b.firstOffset, 0x0202, little).fieldpos);
    EXPECT_EQ(uint32_t(f.PixelXPos), findtag(p, b.exifOffset, 0xA002, little).fieldpos);
    EXPECT_TRUE(f.PixelXShort);
    EXPECT_FALSE(f.PixelYShort);
    EXPECT_EQ(fixture::tiff32(p, uint32_t(f.ImageResX), little), 300u);
    EXPECT_EQ(fixture::tiff32(p, uint32_t(f.ImageResY), little), 150u);
    EXPECT_EQ(fixture::tiff32(p, uint32_t(f.FocalResY), little), 2000u);
    EXPECT_EQ(fixture::tiff32(p, uint32_t(f.ThumbResX), little), 72u);
  }
}

TEST_F(Exif, DeleteRefusesDirectoriesOutsideTheBlock) {
  ExifBuilder b = camera(true, true);
  Bytes p = b.build();
  g_exif.Data = p.data() + 6;
  g_exif.Length = int32_t(p.size() - 6);
  g_exif.Order = 255;
  g_exif.Pos = 3;
  CaptureStdout();
  EXPECT_EQ(exifdeltag(4, 0x0112), -1);
  EXPECT_EQ(exifdeltag(int32_t(p.size()), 0x0112), -2);
  EXPECT_EQ(exifdeltag(8, 0x7777), -3);
  // An entry count that claims more entries than the block holds moves nothing.
  Bytes q = p;
  g_exif.Data = q.data() + 6;
  q[6 + 8] = 0xFF;
  q[6 + 9] = 0x7F;
  EXPECT_EQ(exifdeltag(8, 0x0112), -1);
  GetCapturedStdout();
  EXPECT_EQ(g_exif.Pos, 3);
}

// Every truncation and every single corrupted byte of a real block stays inside the block
// (checked by the sanitizer build) and ends with a defined result.
TEST_F(Exif, HostileBlocksStayInside) {
  for (bool little : {true, false}) {
    ExifBuilder b = camera(little, false);
    const Bytes good = b.build();
    jpgsetmarkerflags(0xFF);
    testing::internal::CaptureStdout();
    for (size_t n = 0; n <= good.size(); n++) {
      // The block copied into a buffer of exactly n bytes, so that the sanitizer sees reads
      // past its end.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
      std::memcpy(buf.get(), good.data(), n);
      const int32_t r = exifedit(7, 7, version, int32_t(n), buf.get());
      EXPECT_GE(r, -11);
      EXPECT_LE(r, 1);
      ExifFieldPos f;
      exifread(int32_t(n), buf.get(), f);
    }
    for (size_t i = 6; i < good.size(); i++) {
      for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x80)}) {
        Bytes p = good;
        p[i] = v;
        exifedit(7, 7, version, int32_t(p.size()), p.data());
        ExifFieldPos f;
        exifread(int32_t(p.size()), p.data(), f);
      }
    }
    testing::internal::GetCapturedStdout();
  }
}

// A directory whose entry count runs past the block lists the entries that are there, no more.
TEST_F(Exif, EntryCountPastTheBlockEndsTheDirectory) {
  for (bool little : {true, false}) {
    ExifBuilder b = camera(little, false);
    Bytes p = b.build();
    const Bytes count = b.u16(0xFFFF);
    std::memcpy(p.data() + 6 + 8, count.data(), 2);  // the 0th IFD's entry count
    ExifFieldPos f;
    CaptureStdout();
    exifread(int32_t(p.size()), p.data(), f);
    const std::string out = GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("0IFD Tag"); at != std::string::npos; at = out.find("0IFD Tag", at + 1))
      lines++;
    // Whole 12-byte entries from the count on, to the end of the TIFF data.
    EXPECT_EQ(lines, (p.size() - 6 - 8 - 2) / 12);
  }
}

TEST_F(Exif, EditAllTouchesOnlyApp1Blocks) {
  jpgsetmarkerflags(1);
  ExifBuilder b = camera(false, false);
  const Bytes p = b.build();
  CaptureStdout();
  const int32_t com = jpgmarkeralloc(4, 0xFE);
  std::memcpy(jpgmarkerdata(com), "Exif", 4);
  const int32_t app = jpgmarkeralloc(int32_t(p.size()), 0xE1);
  std::memcpy(jpgmarkerdata(app), p.data(), p.size());
  const int32_t xmp = jpgmarkeralloc(5, 0xE1);
  std::memcpy(jpgmarkerdata(xmp), "http:", 5);
  EXPECT_EQ(exifeditall(99, 77, version), 1);
  const std::string o = GetCapturedStdout();
  EXPECT_NE(o.find("Idx 1: E1 = 1.\n"), std::string::npos);
  EXPECT_NE(o.find("Idx 2: E1 = 0.\n"), std::string::npos);
  EXPECT_EQ(std::memcmp(jpgmarkerdata(xmp), "http:", 5), 0);
  Bytes edited(jpgmarkerdata(app), jpgmarkerdata(app) + p.size());
  EXPECT_EQ(fixture::tiff32(edited, findtag(edited, b.exifOffset, 0xA003, false).fieldpos, false),
            77u);
  jpgmarkersfree();
  EXPECT_EQ(exifeditall(1, 1, version), 0);
}

}  // namespace
