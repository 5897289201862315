// Movie files written, appended, replaced and re-timed: exact bytes against files built from the
// layout rules, and readback by ffprobe / ffmpeg where they are installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

// Passes the picture's four channel planes and the frame count to avicreate, turning bits32 into
// the 1 or 0 flag; the tests treat a return of 0 as success and the kAvi codes as refusals.
int create(const std::string& path, const TestPic& p, int n, float fps, bool bits32) {
  return avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), n,
                   fps, bits32 ? 1 : 0);
}

// The frame argument is zero-based; the tests show that an index below the file's count replaces
// that frame, and an index at or past it appends frames up to and including it.
int writeframe(const std::string& path, const TestPic& p, int frame, float fps, bool bits32) {
  return aviwriteframe(path.c_str(), frame, 0, p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                       p.a.data(), fps, bits32 ? 1 : 0);
}

class AviWrite : public ::testing::Test {
 protected:
  // Every test starts as the Lumivane build, because the CLumView kind writes 24 bits even when 32
  // are asked for, and with channelsreset called before it.
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
  }
  ScratchDir dir;
};

// One row of the layout table: the picture size, the frame count, the rate, whether 32-bit, and
// the exact file length.
struct LayoutCase {
  int w, h, n;
  float fps;
  bool bits32;
  size_t size;  // expected file length
};

TEST_F(AviWrite, NewFilesHaveTheExactLayout) {
  // Every 24-bit row expects 2560 bytes and every 32-bit row 9216, for one frame or five and for
  // every size listed, so the length here does not follow the frame count.
  const LayoutCase cases[] = {
      {3, 2, 1, 4.0f, false, 2560},  {3, 2, 5, 4.0f, false, 2560},
      {3, 2, 1, 0.5f, false, 2560},  {3, 2, 1, 4.0f, true, 9216},
      {1, 3, 2, 30.0f, false, 2560}, {5, 4, 3, 12.5f, true, 9216},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.n << " fps=" << c.fps
                                    << " 32=" << c.bits32);
    const TestPic p(c.w, c.h, 1);
    const std::string path = dir.file("clip.avi");
    // The same path is used for every row, so it is removed first and each row is a fresh
    // creation.
    std::remove(path.c_str());
    ASSERT_EQ(create(path, p, c.n, c.fps, c.bits32), 0);
    const std::string got = readbytes(path);
    EXPECT_EQ(got.size(), c.size);
    // The fixture's expectedavi builds the file from the layout rules, so this compares every
    // byte, not only the length.
    EXPECT_EQ(got, expectedavi(p, c.n, c.fps, c.bits32));
  }
  // The documented field values of two of them.
  const TestPic p(3, 2, 1);
  ASSERT_EQ(create(dir.file("a.avi"), p, 1, 4.0f, false), 0);
  const std::string a = readbytes(dir.file("a.avi"));
  // The 32-bit field at offset 32 holds microseconds per frame: 1,000,000 / 4 fps = 250000.
  EXPECT_EQ(get32(a, 32), 250000u);
  // Offsets 128 and 132 hold a scale and a rate whose quotient is the frame rate: 4004 / 1001 = 4.
  EXPECT_EQ(get32(a, 128), 1001u);
  EXPECT_EQ(get32(a, 132), 4004u);
  ASSERT_EQ(create(dir.file("b.avi"), p, 1, 0.5f, false), 0);
  const std::string b = readbytes(dir.file("b.avi"));
  // At 0.5 fps the pair is 1000 and 500 instead, and 500 / 1000 = 0.5.
  EXPECT_EQ(get32(b, 128), 1000u);
  EXPECT_EQ(get32(b, 132), 500u);
}

TEST_F(AviWrite, OtherProgramsWriteTwentyFourBitsForATransparencyRequest) {
  // For CLumView, a 32-bit request gives exactly the bytes of a 24-bit creation.
  buildsetkind(BuildKind::CLumView);
  const TestPic p(3, 2, 1);
  ASSERT_EQ(create(dir.file("c.avi"), p, 1, 4.0f, true), 0);
  EXPECT_EQ(readbytes(dir.file("c.avi")), expectedavi(p, 1, 4.0f, false));
}

TEST_F(AviWrite, AppendingGivesTheBytesOfADirectCreation) {
  for (bool bits32 : {false, true}) {
    SCOPED_TRACE(bits32);
    const TestPic p(3, 2, 2);
    const std::string path = dir.file(bits32 ? "grow32.avi" : "grow.avi");
    // Frames 0 to 4 are written one by one, each one past the end, and the result must match a
    // direct five-frame creation byte for byte.
    for (int f = 0; f < 5; f++) ASSERT_EQ(writeframe(path, p, f, 4.0f, bits32), 0);
    EXPECT_EQ(readbytes(path), expectedavi(p, 5, 4.0f, bits32));
    // Several frames appended at once: frame 9 of the five-frame file.
    ASSERT_EQ(writeframe(path, p, 9, 4.0f, bits32), 0);
    EXPECT_EQ(readbytes(path), expectedavi(p, 10, 4.0f, bits32));
    // After the ten-frame write, aviidxtblcount reports 10, one for each frame.
    EXPECT_EQ(aviidxtblcount(), 10);
  }
}

TEST_F(AviWrite, AReplacedFrameChangesOnlyItsPixels) {
  for (bool bits32 : {false, true}) {
    SCOPED_TRACE(bits32);
    const TestPic p(5, 3, 1), q(5, 3, 9);
    const std::string path = dir.file("rep.avi");
    std::remove(path.c_str());
    ASSERT_EQ(create(path, p, 3, 4.0f, bits32), 0);
    const std::string before = readbytes(path);
    // The mode is set before the rewrite so that the stat below can show the replacement kept it.
    chmod(path.c_str(), 0640);
    ASSERT_EQ(writeframe(path, q, 1, 4.0f, bits32), 0);
    const std::string after = readbytes(path);
    ASSERT_EQ(after.size(), before.size());
    const std::string fb = framebytes(q, bits32);
    // Frame 0's pixels begin 8 bytes past offset 2048 for 24 bits or 8824 for 32 bits.
    const size_t first = (bits32 ? 8824 : 2048) + 8;
    // Each frame takes its pixel bytes plus 8, so frame 1's pixels lie one such step after frame
    // 0's.
    const size_t at = first + (fb.size() + 8);  // frame 1's pixels
    EXPECT_EQ(after.substr(at, fb.size()), fb);
    std::string expect = before;
    // The expected file is the earlier file with only frame 1's pixels swapped in, so any change
    // to a header or the index fails the check.
    expect.replace(at, fb.size(), fb);
    EXPECT_EQ(after, expect);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rewrite keeps the file's mode";
    // No dot-prefixed entries may remain in the folder after the rewrite.
    EXPECT_EQ(countprefixed(dir.path(), "."), 0);
  }
}

TEST_F(AviWrite, ARateChangeTouchesOnlyItsFields) {
  const TestPic p(3, 2, 1);
  const std::string path = dir.file("rate.avi");
  ASSERT_EQ(create(path, p, 2, 4.0f, false), 0);
  const std::string before = readbytes(path);
  // 4.0003 fps is close enough to the stored 4 fps that the file is left byte for byte as it was.
  EXPECT_EQ(avisetfps(path.c_str(), 4.0003f), 0);
  EXPECT_EQ(readbytes(path), before) << "within the tolerance nothing is written";
  ASSERT_EQ(avisetfps(path.c_str(), 25.0f), 0);
  const std::string after = readbytes(path);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); i++) {
    // Only bytes 32–39, 128–135 and 144–147 may differ after the rate change; every other byte is
    // checked for equality.
    const bool field = (i >= 32 && i < 40) || (i >= 128 && i < 136) || (i >= 144 && i < 148);
    if (!field) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  // 1,000,000 / 25 = 40000 microseconds per frame, and 25025 / 1001 = 25.
  EXPECT_EQ(get32(after, 32), 40000u);
  // Offsets 36 and 144 also follow the rate; the test expects 24 × 25 + 2 = 602 at 25 fps.
  EXPECT_EQ(get32(after, 36), 24u * 25 + 2);
  EXPECT_EQ(get32(after, 128), 1001u);
  EXPECT_EQ(get32(after, 132), 25025u);
  EXPECT_EQ(get32(after, 144), 24u * 25 + 2);
}

TEST_F(AviWrite, RefusalsChangeNoFile) {
  const TestPic p(3, 2, 1), other(4, 2, 1);
  const std::string path = dir.file("keep.avi");
  ASSERT_EQ(create(path, p, 2, 4.0f, false), 0);
  const std::string before = readbytes(path);
  // Zero, negative, infinite, NaN, very small and very large rates are each refused with
  // kAviBadRate by append, replace, avisetfps and create, and a refused create leaves no file.
  const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN(), 1e-9f, 1e9f};
  for (float f : bad) {
    SCOPED_TRACE(f);
    EXPECT_EQ(writeframe(path, p, 0, f, false), kAviBadRate);
    EXPECT_EQ(writeframe(path, p, 5, f, false), kAviBadRate);
    EXPECT_EQ(avisetfps(path.c_str(), f), kAviBadRate);
    EXPECT_EQ(create(dir.file("new.avi"), p, 1, f, false), kAviBadRate);
    EXPECT_FALSE(dir.exists("new.avi"));
  }
  // A picture of another width is refused with kAviSizeDiffers, and the file stays as it was.
  EXPECT_EQ(writeframe(path, other, 0, 4.0f, false), kAviSizeDiffers);
  EXPECT_EQ(readbytes(path), before);
  // A file whose header claims 0 microseconds per frame has no usable rate.
  std::string zero = before;
  // Zeroing the four bytes at offset 32 leaves a header with 0 microseconds per frame; appending
  // and setting a rate are then refused even though the requested rate is valid.
  zero[32] = zero[33] = zero[34] = zero[35] = 0;
  writebytes(path, zero);
  EXPECT_EQ(writeframe(path, p, 3, 4.0f, false), kAviBadRate);
  EXPECT_EQ(avisetfps(path.c_str(), 10.0f), kAviBadRate);
  EXPECT_EQ(readbytes(path), zero);
  EXPECT_EQ(countprefixed(dir.path(), "."), 0);
}

TEST_F(AviWrite, NoFramesOrNoRoomCreatesNothing) {
  const TestPic p(3, 2, 1);
  EXPECT_EQ(create(dir.file("z.avi"), p, 0, 4.0f, false), kAviNoFrames);
  EXPECT_FALSE(dir.exists("z.avi"));
  // L0 on a missing file asks for frame -1.
  EXPECT_EQ(avioutputframe((dir.file("l0.avi") + ";L0").c_str(), p.w, p.h, p.r.data(), p.g.data(),
                           p.b.data(), p.a.data(), 0, SaveOptions{}),
            kAviNoFrames);
  EXPECT_FALSE(dir.exists("l0.avi"));
  // 4 GiB is never passed.
  EXPECT_EQ(create(dir.file("big.avi"), p, 100000000, 4.0f, false), kAviTooLarge);
  EXPECT_FALSE(dir.exists("big.avi"));
  ASSERT_EQ(create(dir.file("g.avi"), p, 1, 4.0f, false), 0);
  EXPECT_EQ(writeframe(dir.file("g.avi"), p, 100000000, 4.0f, false), kAviTooLarge);
  EXPECT_EQ(readbytes(dir.file("g.avi")), expectedavi(p, 1, 4.0f, false));
}

TEST_F(AviWrite, SpecificationFieldsChooseFrameAndRate) {
  const TestPic p(3, 2, 1), q(3, 2, 7);
  // With no field in the name, Counter picks the frame and MovieFps the rate.
  SaveOptions run;  // the saving script's counter and rate
  run.Counter = 4;
  run.MovieFps = 4.0f;
  const std::string base = dir.file("spec.avi");
  // No field: frame = the counter (4), so five frames are made.
  ASSERT_EQ(avioutputframe(base.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                           p.a.data(), 0, run),
            0);
  // Counter 4 names frame 4, so frames 0 to 4 are all written with p.
  EXPECT_EQ(readbytes(base), expectedavi(p, 5, 4.0f, false));
  // L1 and FR0 both name the first frame.
  ASSERT_EQ(avioutputframe((base + ";L1").c_str(), q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                           q.a.data(), 0, run),
            0);
  std::string got = readbytes(base);
  // L counts from 1, so L1 replaced frame 0, whose 24 pixel bytes start at 2048 + 8 = 2056.
  EXPECT_EQ(got.substr(2056, 24), framebytes(q, false));
  // A blank after the semicolon is accepted; FR counts from 0, so FR0 writes p back over frame 0
  // and restores the earlier bytes.
  ASSERT_EQ(avioutputframe((base + "; FR0;FP0").c_str(), p.w, p.h, p.r.data(), p.g.data(),
                           p.b.data(), p.a.data(), 0, run),
            0);
  EXPECT_EQ(readbytes(base), expectedavi(p, 5, 4.0f, false)) << "FP0 means 4 frames per second";
  // Spec fields on a name that does not end in .avi give kAviNotAviName.
  EXPECT_EQ(avioutputframe((dir.file("x.bmp") + ";L2").c_str(), p.w, p.h, p.r.data(), p.g.data(),
                           p.b.data(), p.a.data(), 0, run),
            kAviNotAviName);
  // FP sets the rate of a new file; the transparency flag makes it 32-bit.
  ASSERT_EQ(avioutputframe((dir.file("t.avi") + ";FR0;FP12.5").c_str(), p.w, p.h, p.r.data(),
                           p.g.data(), p.b.data(), p.a.data(), 1, run),
            0);
  EXPECT_EQ(readbytes(dir.file("t.avi")), expectedavi(p, 1, 12.5f, true));
}

// ffprobe and ffmpeg read what is written here: frame count, size, rate and every pixel.
TEST_F(AviWrite, FfmpegReadsTheFiles) {
  // The test is skipped, not failed, where haveffmpeg reports no ffmpeg.
  if (!haveffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  for (bool bits32 : {false, true}) {
    SCOPED_TRACE(bits32);
    const TestPic p(5, 3, 3), q(5, 3, 8);
    const std::string path = dir.file(bits32 ? "ff32.avi" : "ff.avi");
    ASSERT_EQ(create(path, p, 2, 12.5f, bits32), 0);
    ASSERT_EQ(writeframe(path, q, 3, 12.5f, bits32), 0);  // appended: frames p p q q
    ASSERT_EQ(writeframe(path, q, 0, 12.5f, bits32), 0);  // replaced: q p q q
    RunResult probe = e2erun("/usr/bin/ffprobe",
                             {"-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames",
                              "-of", "default=nw=1", path});
    ASSERT_EQ(probe.exitcode, 0) << probe.err;
    EXPECT_NE(probe.out.find("width=5"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("height=3"), std::string::npos) << probe.out;
    // 12.5 fps is stored as a rate of 12512 over a scale of 1001, since 12.5 × 1001 = 12512.5
    // without its half.
    EXPECT_NE(probe.out.find("r_frame_rate=12512/1001"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("nb_read_frames=4"), std::string::npos) << probe.out;
    // The frames are decoded to rgb24 or rgba and compared with the planes interleaved pixel by
    // pixel.
    RunResult raw = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo",
                                               "-pix_fmt", bits32 ? "rgba" : "rgb24", "-"});
    ASSERT_EQ(raw.exitcode, 0) << raw.err;
    std::string expect;
    // The expected order is q p q q: the append added q as frames 2 and 3, then frame 0 was
    // replaced by q.
    for (const TestPic* f : {&q, &p, &q, &q}) {
      for (int i = 0; i < f->w * f->h; i++) {
        expect.push_back(static_cast<char>(f->r[i]));
        expect.push_back(static_cast<char>(f->g[i]));
        expect.push_back(static_cast<char>(f->b[i]));
        if (bits32) expect.push_back(static_cast<char>(f->a[i]));
      }
    }
    EXPECT_EQ(raw.out, expect);
  }
}

}  // namespace
