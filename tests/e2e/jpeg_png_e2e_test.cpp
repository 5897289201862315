// The real program with PNG and JPEG files: an input image converted by a script, and a JPEG
// turned by JPGFIR.
#include <gtest/gtest.h>

#include <string>

#include "formats/png/png_io.h"
#include "platform/file_channels.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

void grey(int x, int y, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = uint8_t(x * 5 + y); }

RunOptions in(const ScratchDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  return o;
}

TEST(JpegPngE2e, InputJpegSavedAsPng) {
  ScratchDir dir;
  const fixture::Bytes jpg = fixture::makejpeg({.width = 48, .height = 32}, grey);
  fixture::writefile(dir.file("cam.jpg"), jpg);
  dir.write("s.txt", "MIS 0 out.png\nVQ\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt", "cam.jpg"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" 24-bit (48,32) done.\n"), std::string::npos) << r.out;
  // The PNG holds exactly the decoded JPEG.
  channelsreset();
  int32_t w = 0, h = 0;
  PlaneBuf pr, pg, pb, pa;
  uint8_t inuse = 0, alpha = 0;
  testing::internal::CaptureStdout();
  const int32_t rc = loadinto(loadpng, dir.file("out.png").c_str(), &w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(w, 48);
  ASSERT_EQ(h, 32);
  const fixture::Decoded d = fixture::decodejpeg(jpg);
  for (int i = 0; i < 48 * 32; i++) {
    const uint8_t* px = &d.pixels[size_t(i) * d.components];
    ASSERT_EQ(pr[i], px[0]) << i;
    ASSERT_EQ(pg[i], px[d.components == 3 ? 1 : 0]) << i;
  }
}

TEST(JpegPngE2e, JpgfirTurnsTheFile) {
  ScratchDir dir;
  fixture::writefile(dir.file("cam.jpg"), fixture::makejpeg({.width = 48, .height = 32}, grey));
  dir.write("s.txt", "JPGFIR cam.jpg -90 out.jpg\nVQ\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  const fixture::Decoded d = fixture::decodejpeg(fixture::readfile(dir.file("out.jpg")));
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 48);
  // A missing source is a script error.
  dir.write("t.txt", "JPGFIR none.jpg 90 out2.jpg\nVQ\n");
  r = e2erun(e2eprogram("lumivane"), {"t.txt"}, in(dir));
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Cannot find src JPEG file (1) : none.jpg"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("out2.jpg"));
}

// A turn whose thumbnail would grow asks first; where nobody can answer (no display, no
// terminal) the answer is Cancel. Cancel ends that command only: nothing is written, a file
// already under the name stays as it was, and the script goes on.
TEST(JpegPngE2e, JpgfirNotConfirmedWritesNothingAndGoesOn) {
  ScratchDir dir;
  // An arithmetic-coded thumbnail grows when it is turned: the turned one gets Huffman tables.
  const fixture::Bytes thumb =
      fixture::makejpeg({.width = 24, .height = 16, .quality = 95, .arithmetic = true},
                        [](int x, int y, uint8_t* rgb) {
                          rgb[0] = uint8_t((x * 73 + y * 151) * 2654435761u >> 24);
                          rgb[1] = uint8_t(rgb[0] * 3);
                          rgb[2] = uint8_t(rgb[0] ^ 0x5A);
                        });
  fixture::ExifBuilder exif(true);
  exif.ifd0 = {exif.shortv(0x0112, 1)};
  exif.ifd1 = {exif.shortv(0x0103, 6)};
  exif.thumbnail = thumb;
  const fixture::Bytes cam = fixture::insertsegment(
      fixture::makejpeg({.width = 64, .height = 32}, grey), 0xE1, exif.build());
  fixture::writefile(dir.file("cam.jpg"), cam);
  dir.write("old.jpg", "kept");
  dir.write("s.txt", "JPGFIR cam.jpg 90 out.jpg\nJPGFIR cam.jpg 90 old.jpg\nOTN \"after.txt\"\nVQ\n");
  dir.write("t.txt", "JPGFIR cam.jpg 90 old.jpg\nVQ\n");
  for (const char* script : {"s.txt", "t.txt"}) {
    SCOPED_TRACE(script);
    RunOptions o = in(dir);
    o.env = {"SDL_VIDEODRIVER=offscreen", "LC_ALL=C"};
    RunResult r = e2erun(e2eprogram("lumivane"), {script}, o);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n JPEG Rotation Aborted. \n"), std::string::npos) << r.out;
    EXPECT_FALSE(dir.exists("out.jpg"));
    EXPECT_EQ(dir.read("old.jpg"), "kept");
    if (std::string(script) == "s.txt") {
      EXPECT_TRUE(dir.exists("after.txt"));  // the script went on
    }
  }
}

}  // namespace
