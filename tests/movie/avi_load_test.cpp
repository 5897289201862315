// Movie frames loaded back into planes, the scanner's findings, and other writers' frame kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

// Fixture that loads one movie frame into the r, g, b and a planes, reading the result back
// through info and stream. Each test writes its movies into dir.
class AviLoad : public ::testing::Test {
 protected:
  // The build kind and the file channels are reset, so each test starts from the same state
  // whatever an earlier test left behind.
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
  }
  // pastend chooses what happens to a frame number past the last frame. Fail makes the load return
  // an error. The other cases below show LastFrame loading the last frame instead.
  int load(const std::string& path, int frame, float version = 2.7f,
           AviPastEnd pastend = AviPastEnd::Fail) {
    // ready is cleared first, so the check for 255 in expectpicture can only pass if this load set
    // it.
    ready = 0;
    return aviframememload(path.c_str(), frame, version, {&r, &g, &b, &a, &ready}, info, &stream,
                           pastend);
  }
  // Compares every pixel of the loaded planes with p. When alpha is false, every alpha value must
  // be 255 (opaque), whatever p.a holds.
  void expectpicture(const TestPic& p, bool alpha) {
    ASSERT_EQ(info.Width, p.w);
    ASSERT_EQ(info.Height, p.h);
    EXPECT_EQ(ready, 255);
    for (int i = 0; i < p.w * p.h; i++) {
      ASSERT_EQ(r[i], p.r[i]) << i;
      ASSERT_EQ(g[i], p.g[i]) << i;
      ASSERT_EQ(b[i], p.b[i]) << i;
      ASSERT_EQ(a[i], alpha ? p.a[i] : 255) << i;
    }
  }
  ScratchDir dir;
  DecodedPicture info;
  AviStreamFacts stream;
  AviPlane r, g, b, a;
  uint8_t ready = 0;
};

TEST_F(AviLoad, FramesComeBackAsWritten) {
  for (bool bits32 : {false, true}) {
    SCOPED_TRACE(bits32);
    const TestPic p(5, 3, 1), q(5, 3, 6);
    const std::string path = dir.file(bits32 ? "l32.avi" : "l.avi");
    ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 2,
                        10.0f, bits32),
              0);
    // Writing at index 2 of a 2-frame movie appends a third frame, which is why stream.Frames is 3
    // below.
    ASSERT_EQ(aviwriteframe(path.c_str(), 2, 0, q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                            q.a.data(), 10.0f, bits32),
              0);
    // Frame 2 is the appended frame q. Frame 0 is still the p that avicreate wrote.
    ASSERT_EQ(load(path, 2), 0);
    expectpicture(q, bits32);
    EXPECT_EQ(stream.Frames, 3);
    EXPECT_FLOAT_EQ(stream.Fps, 10.0f);
    EXPECT_EQ(info.Alpha, 0) << "a plain 32-bit frame carries no alpha flag for newer scripts";
    // The same 32-bit file loaded with version 2.5 reports Alpha as 1. With the default 2.7 it
    // reports 0, so the flag depends on the version argument.
    ASSERT_EQ(load(path, 0, 2.5f), 0);
    expectpicture(p, bits32);
    EXPECT_EQ(info.Alpha, bits32 ? 1 : 0);
  }
}

// A frame replaced in or appended to a 32-bit file carries the alpha plane as the transparency
// flag resolves it (as a PNG's saver does), else it is opaque; the builds without alpha output
// write opaque frames whatever the flag.
TEST_F(AviLoad, AFrameInAFileWithAlphaTakesTheAlphaItsFlagGives) {
  const TestPic p(5, 3, 1), varied(5, 3, 6);
  TestPic clear(5, 3, 7);
  std::fill(clear.a.begin(), clear.a.end(), 0);
  // Each case gives the build that writes the frame, the picture, the flag passed to
  // aviwriteframe, and whether the loaded alpha must match the picture's.
  struct Case {
    const char* what;
    BuildKind kind;
    const TestPic& pic;
    // A flag of -1 passes through the uint8_t cast as 255, which is the automatic choice. 0 means
    // no request and 1 means a request.
    int8_t flag;
    bool alpha;
  } cases[] = {
      {"no request", BuildKind::Lumivane, varied, 0, false},
      {"a request", BuildKind::Lumivane, varied, 1, true},
      {"automatic, varied alpha", BuildKind::Lumivane, varied, -1, true},
      {"automatic, all clear", BuildKind::Lumivane, clear, -1, false},
      {"automatic, another build", BuildKind::CLumView, varied, -1, false},
  };
  for (const Case& c : cases) {
    for (int frame : {0, 2}) {  // replaced, appended
      SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame);
      // The movie is always created under Lumivane, so only the aviwriteframe call runs under the
      // build kind being tested.
      buildsetkind(BuildKind::Lumivane);
      const std::string path = dir.file("a32.avi");
      // Removing the file first makes each case start from a freshly created 2-frame movie.
      std::remove(path.c_str());
      ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 2,
                          4.0f, 1),
                0);
      buildsetkind(c.kind);
      ASSERT_EQ(aviwriteframe(path.c_str(), frame, 0, c.pic.w, c.pic.h, c.pic.r.data(), c.pic.g.data(),
                              c.pic.b.data(), c.pic.a.data(), 4.0f, static_cast<uint8_t>(c.flag)),
                0);
      // The load runs under Lumivane again, so only the write step differs between cases.
      buildsetkind(BuildKind::Lumivane);
      ASSERT_EQ(load(path, frame), 0);
      expectpicture(c.pic, c.alpha);
    }
  }
}

TEST_F(AviLoad, AFrameBeyondTheLastIsRefusedOrCut) {
  const TestPic p(3, 2, 1), q(3, 2, 4);
  const std::string path = dir.file("cut.avi");
  ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 1,
                      4.0f, 0),
            0);
  // A 1-frame movie plus a write at index 1 gives two frames, numbered 0 and 1.
  ASSERT_EQ(aviwriteframe(path.c_str(), 1, 0, q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                          q.a.data(), 4.0f, 0),
            0);
  // Frame 2 is one past the last frame. With the default Fail it returns -2.
  EXPECT_EQ(load(path, 2), -2);
  // With LastFrame, frame 7 falls back to the last frame, q.
  ASSERT_EQ(load(path, 7, 2.7f, AviPastEnd::LastFrame), 0);
  expectpicture(q, false);
  ASSERT_EQ(load(path, -1, 2.7f, AviPastEnd::LastFrame), 0) << "a negative frame is the last";
  expectpicture(q, false);
}

TEST_F(AviLoad, ScannerFindsTheDocumentedPositions) {
  const TestPic p(3, 2, 1);
  const std::string path = dir.file("s.avi");
  ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 3,
                      4.0f, 0),
            0);
  AviScanResult sc;
  ASSERT_EQ(aviscan(path.c_str(), 1, sc), 0);
  EXPECT_EQ(sc.frames, 3);
  EXPECT_EQ(sc.dibkind, 15);
  EXPECT_EQ(sc.framepos, 2048 + 32);
  EXPECT_EQ(sc.framesize, 24);
  EXPECT_EQ(sc.junkpos, 226);
  EXPECT_EQ(sc.junkleng, 1802);
  // aviptrthem is nonzero for this 24-bit movie and 0 for the 32-bit movie below.
  EXPECT_NE(g_aviscan.pos.aviptrthem, 0);
  // Frame 9 is past the 3 frames, so framepos comes back 0. framesize still comes from the index.
  ASSERT_EQ(aviscan(path.c_str(), 9, sc), 0);
  EXPECT_EQ(sc.framepos, 0);
  EXPECT_EQ(sc.framesize, 24) << "the index's first entry gives the size";
  // Behind a 128-byte MacBinary header every position is 128 larger.
  writebytes(dir.file("m.avi"), std::string(128, 'x') + readbytes(path));
  ASSERT_EQ(aviscan(dir.file("m.avi").c_str(), 1, sc), 0);
  EXPECT_EQ(sc.framepos, 128 + 2048 + 32);
  // Loading also skips the prefix: the frame read back matches p.
  ASSERT_EQ(load(dir.file("m.avi"), 1), 0);
  expectpicture(p, false);
  // 32-bit: larger frames, JUNQ at 212, no trailer.
  const TestPic wide(5, 2, 1);
  ASSERT_EQ(avicreate(dir.file("t.avi").c_str(), wide.w, wide.h, wide.r.data(), wide.g.data(),
                      wide.b.data(), wide.a.data(), 1, 4.0f, 1),
            0);
  ASSERT_EQ(aviscan(dir.file("t.avi").c_str(), 0, sc), 0);
  EXPECT_EQ(sc.dibkind, 1);
  EXPECT_EQ(sc.junkpos, 212);
  EXPECT_EQ(sc.junkleng, 8592);
  EXPECT_EQ(g_aviscan.pos.aviptrthem, 0);
}

// Frames of other writers: an absolute index, 8-bit palette frames plain and RLE, 16-bit
// 5-5-5 and a top-down 32-bit frame with masks.
std::string otheravi(int bits, int compression, int hdr, const std::string& palette,
                     const std::string& pixels, int w, int h, bool absolute,
                     const std::string& masks = "") {
  // Builds the stream format: a BITMAPINFOHEADER of hdr bytes, with the masks placed right after
  // its 40 standard bytes.
  std::string strf;
  le32(strf, hdr);
  le32(strf, w);
  le32(strf, h);
  le16(strf, 1);
  le16(strf, bits);
  le32(strf, compression);
  for (int i = 0; i < 5; i++) le32(strf, 0);
  strf += masks;
  // Pads or cuts the header to hdr bytes (40 or 108) before the palette follows it.
  strf.resize(hdr, '\0');
  strf += palette;
  std::string strl = "strlstrh";
  le32(strl, 56);
  strl += "vids";
  for (int i = 0; i < 4; i++) le32(strl, 0);
  // Stream scale 1000 and rate 4000 make 4 frames per second, matching avih's 250000 microseconds
  // per frame.
  le32(strl, 1000);
  le32(strl, 4000);
  le32(strl, 0);
  le32(strl, 1);
  for (int i = 0; i < 5; i++) le32(strl, 0);
  strl += "strf";
  le32(strl, static_cast<int64_t>(strf.size()));
  strl += strf;
  std::string hdrl = "hdrlavih";
  le32(hdrl, 56);
  le32(hdrl, 250000);
  for (int i = 0; i < 3; i++) le32(hdrl, 0);
  le32(hdrl, 1);
  le32(hdrl, 0);
  le32(hdrl, 1);
  le32(hdrl, 0);
  le32(hdrl, w);
  // A negative h marks a top-down bitmap in strf, but the main header's height stays positive.
  le32(hdrl, h < 0 ? -h : h);
  for (int i = 0; i < 4; i++) le32(hdrl, 0);
  hdrl += "LIST";
  le32(hdrl, static_cast<int64_t>(strl.size()));
  hdrl += strl;
  std::string body = "LIST";
  le32(body, static_cast<int64_t>(hdrl.size()));
  body += hdrl;
  // 12 bytes of "RIFF", size and "AVI ", then the body, then the 8 bytes of "LIST" and its size,
  // land on the "movi" fourcc.
  const int64_t movipos = 12 + static_cast<int64_t>(body.size()) + 8;  // the "movi" fourcc
  body += "LIST";
  le32(body, static_cast<int64_t>(pixels.size()) + 12);
  body += "movi00db";
  le32(body, static_cast<int64_t>(pixels.size()));
  body += pixels;
  body += "idx1";
  le32(body, 16);
  body += "00db";
  le32(body, 0x10);
  // idx1 offsets count either from the file start or from the movi fourcc. Both kinds point at the
  // "00db" chunk header, so the loader must accept either.
  le32(body, absolute ? movipos + 4 : 4);
  le32(body, static_cast<int64_t>(pixels.size()));
  std::string file = "RIFF";
  // The RIFF size counts the "AVI " fourcc plus the body.
  le32(file, static_cast<int64_t>(body.size()) + 4);
  return file + "AVI " + body;
}

TEST_F(AviLoad, OtherFrameKindsDecode) {
  std::string pal;
  for (int i = 0; i < 256; i++) {
    pal.push_back(static_cast<char>(i));          // B
    pal.push_back(static_cast<char>(255 - i));    // G
    pal.push_back(static_cast<char>(i / 2));      // R
    pal.push_back(0);
  }
  // Checks that pixel (x, y) holds palette entry index. By the palette built above, that entry is
  // R = index/2, G = 255 - index, B = index.
  auto expectpal = [&](int x, int y, int w, int index) {
    const size_t i = static_cast<size_t>(x + y * w);
    EXPECT_EQ(r[i], index / 2);
    EXPECT_EQ(g[i], 255 - index);
    EXPECT_EQ(b[i], index);
  };
  // 8-bit plain, 3x2 (rows of 4 bytes), bottom-up, absolute index.
  writebytes(dir.file("p8.avi"),
             otheravi(8, 0, 40, pal, std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8), 3, 2, true));
  ASSERT_EQ(load(dir.file("p8.avi"), 0), 0);
  // Bottom-up storage: the first stored row is y = 1. So its first byte, index 1, lands at (0, 1),
  // and the second row's first byte, index 4, lands at (0, 0).
  expectpal(0, 1, 3, 1);
  expectpal(2, 1, 3, 3);
  expectpal(0, 0, 3, 4);
  // RLE8: row 0 (bottom): run of 3 x 7; row 1: absolute 9 8 7; end of bitmap.
  writebytes(dir.file("r8.avi"),
             otheravi(8, 1, 40, pal,
                      std::string("\x03\x07\x00\x00\x00\x03\x09\x08\x07\x00\x00\x01", 12), 3, 2,
                      false));
  ASSERT_EQ(load(dir.file("r8.avi"), 0), 0);
  // The run of 7s fills the bottom row, y = 1. The absolute bytes 9 8 7 fill y = 0 from left to
  // right.
  expectpal(1, 1, 3, 7);
  expectpal(0, 0, 3, 9);
  expectpal(2, 0, 3, 7);
  // 16-bit 5-5-5: one pixel of pure red (0x7C00) and one of blue (0x001F).
  writebytes(dir.file("p16.avi"),
             otheravi(16, 0, 40, "", std::string("\x00\x7C\x1F\x00", 4), 2, 1, false));
  ASSERT_EQ(load(dir.file("p16.avi"), 0), 0);
  // 0x7C00 has all five red bits set, which must scale to the full 255.
  EXPECT_EQ(r[0], 255);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 255);
  // 32-bit top-down with a version 4 header whose masks put alpha first (A R G B bytes).
  std::string masks;
  // With compression 3 (bitfields), the masks pick byte 1 for red, byte 2 for green, byte 3 for
  // blue and byte 0 for alpha.
  le32(masks, 0x0000FF00);
  le32(masks, 0x00FF0000);
  le32(masks, 0xFF000000);
  le32(masks, 0x000000FF);
  writebytes(dir.file("p32.avi"),
             otheravi(32, 3, 108, "", std::string("\x80\x10\x20\x30\x40\x50\x60\x70", 8), 1, -2,
                      false, masks));
  ASSERT_EQ(load(dir.file("p32.avi"), 0), 0);
  // Height comes back positive for h = -2, and top-down means the first stored pixel is pixel 0.
  EXPECT_EQ(info.Height, 2);
  EXPECT_EQ(r[0], 0x10);
  EXPECT_EQ(g[0], 0x20);
  EXPECT_EQ(b[0], 0x30);
  EXPECT_EQ(a[0], 0x80);
  EXPECT_EQ(a[1], 0x40);
  EXPECT_EQ(info.Alpha, 1);
}

// A frame whose runs set no pixel: the planes must not show whatever memory held before.
TEST_F(AviLoad, PixelsNoRunSetsAreBlack) {
  // "\x00\x01" is an end-of-bitmap code at once, so no run writes any of the 64 pixels.
  writebytes(dir.file("empty.avi"),
             otheravi(8, 1, 40, "", std::string("\x00\x01", 2), 8, 8, false));
  {
    // Blocks of the planes' size, filled and freed, so that the planes are likely to reuse them.
    std::vector<std::unique_ptr<uint8_t[]>> used;
    // The buffers are freed when this block ends, just before the load allocates its planes.
    for (int k = 0; k < 8; k++) {
      used.emplace_back(new uint8_t[8 * 8 + 16]);
      std::memset(used.back().get(), 0xA5, 8 * 8 + 16);
    }
  }
  ASSERT_EQ(load(dir.file("empty.avi"), 0), 0);
  for (int i = 0; i < 64; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i], 0);
    EXPECT_EQ(g[i], 0);
    EXPECT_EQ(b[i], 0);
    // Pixels no run set must come back as opaque black, not the 0xA5 fill.
    EXPECT_EQ(a[i], 255);
  }
}

}  // namespace
