// Frames appended inside the file: the same bytes as the rewrite through a copy, and a movie
// that still plays every earlier frame whichever step fails or is cut short. The size limits of
// the writers: 4 GiB, and the index shortened past the last offset it can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

class AviAppend : public AviEditTest {
 protected:

  int write(const std::string& path, const TestPic& p, int frame, float fps = 4.0f) {
    return aviwriteframe(path.c_str(), frame, 0, p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                         p.a.data(), fps, 0);
  }
  // The file an append gives through the rewrite (the in-place edit turned off).
  std::string byrewrite(const std::string& start, const TestPic& p, int frame, float fps) {
    const std::string path = dir.file("rewrite.avi");
    writebytes(path, start);
    g_avipatchhooks.off = true;
    EXPECT_EQ(write(path, p, frame, fps), 0);
    g_avipatchhooks.off = false;
    return readbytes(path);
  }
  bool plays(const std::string& path, int n, const TestPic& p) { return aviplays(path, n, p); }
  ScratchDir dir;
};

// Files of other shapes than a new movie's, made from one.
enum class Shape { Plain, NoThem, MacBinary, AbsoluteIndex, JunkBeforeIndex, WithSound };

std::string reshape(const std::string& avi, Shape shape, size_t framebytes, int frames,
                    const std::string& wavdir) {
  std::string s = avi;
  const size_t idx1 = 2048 + (framebytes + 8) * frames;
  switch (shape) {
    case Shape::Plain:
    case Shape::WithSound:
      break;
    case Shape::NoThem:
      s.replace(idx1 + 8 + 16 * frames, 8, 8, '\0');
      break;
    case Shape::MacBinary:
      s.insert(0, std::string(128, '\x5A'));
      break;
    case Shape::AbsoluteIndex:
      for (int i = 0; i < frames; i++) {
        const size_t at = idx1 + 8 + 16 * i + 8;
        const uint32_t abs = get32(s, at) + 2044;
        s.replace(at, 4, std::string{static_cast<char>(abs), static_cast<char>(abs >> 8),
                                     static_cast<char>(abs >> 16), static_cast<char>(abs >> 24)});
      }
      break;
    case Shape::JunkBeforeIndex: {
      std::string junk = "JUNK";
      le32(junk, 10);
      junk.append(10, '\x77');
      s.insert(idx1, junk);
      const uint32_t riff = get32(s, 4) + 18;
      std::string r;
      le32(r, riff);
      s.replace(4, 4, r);
      break;
    }
  }
  if (shape == Shape::WithSound) {
    const std::string path = wavdir + "/snd.avi", wav = wavdir + "/snd.wav";
    writebytes(path, s);
    if (!makewav(wav, 1, 2, 8000, 300) || aviaddwav(path.c_str(), wav.c_str(), 1) != 0) return "";
    s = readbytes(path);
  }
  return s;
}

TEST_F(AviAppend, InPlaceGivesTheBytesOfTheRewrite) {
  struct Case {
    Shape shape;
    int w, h;
    int frame;  // written into a three-frame movie
    float fps;
  };
  // Small pictures: the new chunk is shorter than the index it displaces; large: longer.
  const Case cases[] = {
      {Shape::Plain, 3, 2, 3, 4.0f},          {Shape::Plain, 40, 30, 3, 4.0f},
      {Shape::Plain, 40, 30, 6, 25.0f},       {Shape::Plain, 3, 2, 9, 4.0f},
      {Shape::NoThem, 40, 30, 3, 4.0f},       {Shape::MacBinary, 40, 30, 4, 4.0f},
      {Shape::AbsoluteIndex, 40, 30, 3, 4.0f}, {Shape::AbsoluteIndex, 3, 2, 5, 4.0f},
      {Shape::JunkBeforeIndex, 40, 30, 3, 4.0f}, {Shape::WithSound, 40, 30, 4, 12.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " " << c.w << "x"
                                    << c.h << " frame " << c.frame << " fps " << c.fps);
    if (c.shape == Shape::WithSound && !havepython()) continue;
    const TestPic p(c.w, c.h, 1), q(c.w, c.h, 5);
    const std::string start = reshape(expectedavi(p, 3, 4.0f, false), c.shape,
                                      framebytes(p, false).size(), 3, dir.path());
    ASSERT_FALSE(start.empty());
    const std::string expect = byrewrite(start, q, c.frame, c.fps);
    ASSERT_NE(expect, start);
    const std::string path = dir.file("inplace.avi");
    writebytes(path, start);
    g_avipatchhooks = AviPatchHooks{};
    ASSERT_EQ(write(path, q, c.frame, c.fps), 0);
    EXPECT_GT(g_avipatchhooks.steps, 0) << "the append was made in place";
    EXPECT_EQ(g_avipatchhooks.rewrites, 0) << "the append was made in place";
    EXPECT_EQ(readbytes(path), expect);
    EXPECT_TRUE(plays(path, 0, p));
    EXPECT_TRUE(plays(path, c.frame, q)) << "the new entry takes the index's own form";
    EXPECT_EQ(countprefixed(dir.path(), "."), 0);
  }
}

// Every step of an append is made to fail once (a full disk: the old bytes are put back) and
// to end the process there (a crash: no rollback). Either way each earlier frame still plays,
// through our reader and through ffmpeg, and the next append succeeds.
TEST_F(AviAppend, EveryStepCanFailOrCrash) {
  struct Case {
    int w, h, frame;
    bool bits32;  // no 'them' chunk ends the scan's walk
  };
  const Case cases[] = {{3, 2, 3, false}, {40, 30, 3, false}, {40, 30, 5, false},
                        {40, 30, 3, true}};
  const bool ff = haveffmpeg();
  for (const Case& c : cases) {
    const TestPic p(c.w, c.h, 1), q(c.w, c.h, 5);
    const std::string start = expectedavi(p, 3, 4.0f, c.bits32);
    const std::string path = dir.file("fail.avi");
    writebytes(path, start);
    g_avipatchhooks.steps = 0;
    ASSERT_EQ(write(path, q, c.frame), 0);
    const int64_t steps = g_avipatchhooks.steps;
    ASSERT_GE(steps, 8);
    for (int64_t step = 0; step < steps; step++) {
      for (bool crash : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.bits32 ? " 32-bit" : "")
                                        << " frame " << c.frame << " step " << step
                                        << (crash ? " crash" : " failure"));
        writebytes(path, start);
        g_avipatchhooks = AviPatchHooks{step, crash, false, 0};
        g_avipatchhooks.nosync = true;
        EXPECT_EQ(write(path, q, c.frame), kAviWriteFailed);
        g_avipatchhooks = AviPatchHooks{};
        g_avipatchhooks.nosync = true;
        if (!crash) {
          EXPECT_EQ(readbytes(path), start) << "a failure puts every byte back";
        }
        for (int n = 0; n < 3; n++) EXPECT_TRUE(plays(path, n, p)) << "frame " << n;
        if (ff && crash) {
          RunResult raw = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-frames:v", "3",
                                                     "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
          EXPECT_EQ(raw.out, rgbof({&p, &p, &p})) << raw.err;
        }
        ASSERT_EQ(write(path, q, c.frame), 0) << "the movie takes the next append";
        for (int n = 0; n < 3; n++) EXPECT_TRUE(plays(path, n, p)) << "frame " << n;
        EXPECT_TRUE(plays(path, c.frame, q));
      }
    }
  }
}

// The longest the file gets during an append (looked at before each step).
std::string g_growpath;
int64_t g_longest = 0;
void notelength(int64_t) { g_longest = std::max(g_longest, avifilesize(g_growpath.c_str())); }

// New chunks longer than what they displace take the old index's copy where the new index goes:
// the file never passes its new length, nothing is cut off, and the append syncs twice (the
// copy before the JUNK that leads to it, the new chunks before the header that shows them).
// Shorter ones copy it past the new end, which is cut off once a third sync has the header in.
TEST_F(AviAppend, AnIndexCopyInsideTheNewEndNeedsNoCut) {
  struct Case {
    Shape shape;
    int w, h, frame;
    bool inside;
  };
  const Case cases[] = {{Shape::Plain, 40, 30, 3, true},   {Shape::Plain, 40, 30, 6, true},
                        {Shape::NoThem, 40, 30, 3, true},  {Shape::JunkBeforeIndex, 40, 30, 4, true},
                        {Shape::Plain, 3, 2, 3, false},    {Shape::MacBinary, 3, 2, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(c.shape) << " " << c.w << "x"
                                    << c.h << " frame " << c.frame);
    const TestPic p(c.w, c.h, 1), q(c.w, c.h, 5);
    const std::string start = reshape(expectedavi(p, 3, 4.0f, false), c.shape,
                                      framebytes(p, false).size(), 3, dir.path());
    const std::string expect = byrewrite(start, q, c.frame, 4.0f);
    g_growpath = dir.file("grow.avi");
    writebytes(g_growpath, start);
    g_avipatchhooks = AviPatchHooks{};
    g_avipatchhooks.onstep = notelength;
    g_longest = 0;
    ASSERT_EQ(write(g_growpath, q, c.frame), 0);
    const int64_t syncs = g_avipatchhooks.syncs;
    g_avipatchhooks = AviPatchHooks{};
    EXPECT_EQ(readbytes(g_growpath), expect);
    EXPECT_EQ(syncs, c.inside ? 2 : 3);
    if (c.inside) EXPECT_LE(g_longest, static_cast<int64_t>(expect.size()));
    else EXPECT_GT(g_longest, static_cast<int64_t>(expect.size()));
    for (int n = 0; n < 3; n++) EXPECT_TRUE(plays(g_growpath, n, p)) << "frame " << n;
    EXPECT_TRUE(plays(g_growpath, c.frame, q));
  }
}

// A termination signal that arrives during an append (raised here before one of its steps) waits
// until the append is over: its handler finds the file complete.
int64_t g_signalstep = -1;
int64_t g_handledafter = -1;
void onterm(int) { g_handledafter = g_avipatchhooks.steps; }
void raiseat(int64_t step) {
  if (step == g_signalstep) raise(SIGTERM);
}

TEST_F(AviAppend, ATerminationSignalWaitsForTheAppend) {
  const TestPic p(40, 30, 1), q(40, 30, 5);
  const std::string start = expectedavi(p, 3, 4.0f, false);
  const std::string path = dir.file("signal.avi");
  writebytes(path, start);
  ASSERT_EQ(write(path, q, 3), 0);
  const std::string done = readbytes(path);
  const int64_t steps = g_avipatchhooks.steps;
  struct sigaction act = {}, old = {};
  act.sa_handler = onterm;
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &act, &old), 0);
  for (int64_t step : {int64_t{0}, steps / 2, steps - 1}) {
    SCOPED_TRACE(step);
    writebytes(path, start);
    g_avipatchhooks = AviPatchHooks{};
    g_avipatchhooks.onstep = raiseat;
    g_signalstep = step;
    g_handledafter = -1;
    ASSERT_EQ(write(path, q, 3), 0);
    EXPECT_EQ(g_handledafter, steps) << "the handler ran after the last step";
    EXPECT_EQ(readbytes(path), done);
  }
  sigaction(SIGTERM, &old, nullptr);
}

// The index leaves out frames whose offset from the movi list passes the limit (shrunk here to
// 100: the frames of a 3 x 2 movie lie at 4, 36, 68, 100, 132), and the sizes count what is
// written; the frames stay in the movi list, where the scan finds them. Other programs enter
// every frame.
TEST_F(AviAppend, TheIndexIsShortenedPastTheLastOffset) {
  const TestPic p(3, 2, 1);
  g_avilimits.maxoffset = 100;
  struct Case {
    BuildKind kind;
    uint32_t entries;
    bool message;
  };
  for (const Case& c : {Case{BuildKind::Lumivane, 4, true}, Case{BuildKind::CLumView, 5, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    buildsetkind(c.kind);
    const std::string path = dir.file("short.avi");
    std::remove(path.c_str());
    testing::internal::CaptureStdout();
    const int rc = avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                             p.a.data(), 5, 4.0f, 0);
    conflush();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(out.find("(***shortened index***)") != std::string::npos, c.message) << out;
    const std::string got = readbytes(path);
    const size_t idx1 = 2048 + 32 * 5;
    ASSERT_EQ(got.substr(idx1, 4), "idx1");
    EXPECT_EQ(get32(got, idx1 + 4), 16 * c.entries);
    EXPECT_EQ(get32(got, 4), 32u * 5 + 16 * c.entries + 2048) << "the RIFF length";
    EXPECT_EQ(got.substr(idx1 + 8 + 16 * c.entries, 8), "themewnd");
    EXPECT_EQ(got.size() % 512, 0u);
    buildsetkind(BuildKind::Lumivane);
    for (int n = 0; n < 5; n++) EXPECT_TRUE(plays(path, n, p)) << "frame " << n;
  }
}

// No write takes a file past the size limit (shrunk here to four frames of 3 x 2 with room for
// the index and padding), and a refused one leaves the file as it was. At the real limit, 4 GiB,
// 4661 frames of 640 x 480 are refused before anything is written.
TEST_F(AviAppend, NoFileGrowsPastTheLimit) {
  const TestPic p(3, 2, 1);
  const std::string path = dir.file("limit.avi");
  g_avilimits.maxfile = 2048 + 48 * 4 + 16 + 512;
  EXPECT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 5,
                      4.0f, 0),
            kAviTooLarge);
  EXPECT_FALSE(dir.exists("limit.avi"));
  ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 4,
                      4.0f, 0),
            0);
  const std::string four = readbytes(path);
  EXPECT_EQ(four, expectedavi(p, 4, 4.0f, false));
  EXPECT_EQ(write(path, p, 4), kAviTooLarge);
  EXPECT_EQ(readbytes(path), four);

  g_avilimits = AviLimits{};
  const TestPic big(640, 480, 2);
  EXPECT_EQ(avicreate(dir.file("big.avi").c_str(), big.w, big.h, big.r.data(), big.g.data(),
                      big.b.data(), big.a.data(), 4661, 25.0f, 0),
            kAviTooLarge);
  EXPECT_FALSE(dir.exists("big.avi"));
}

// A movie between 2 and 4 GiB (2.6 GB, 2800 frames of 640 x 480) is a valid file: ffprobe counts
// every frame, our reader loads the last one, and a frame appended in place is counted too.
// It writes 2.6 GB, so it runs only when LUMI_LARGE_AVI is set.
TEST_F(AviAppend, MoviesBetweenTwoAndFourGigabytesPlay) {
  if (!std::getenv("LUMI_LARGE_AVI")) GTEST_SKIP() << "set LUMI_LARGE_AVI to write 2.6 GB";
  if (!haveffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  buildsetkind(BuildKind::LumView);  // no scanner trace for thousands of frames
  const TestPic p(640, 480, 3), q(640, 480, 4);
  const std::string path = dir.file("large.avi");
  ASSERT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
                      2800, 25.0f, 0),
            0);
  auto count = [&]() {
    RunResult probe = e2erun("/usr/bin/ffprobe",
                             {"-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1",
                              path});
    EXPECT_EQ(probe.exitcode, 0) << probe.err;
    return probe.out;
  };
  EXPECT_EQ(count(), "nb_read_frames=2800\n");
  EXPECT_TRUE(plays(path, 2799, p));
  g_avipatchhooks = AviPatchHooks{};
  ASSERT_EQ(write(path, q, 2800, 25.0f), 0);
  EXPECT_EQ(g_avipatchhooks.rewrites, 0) << "appended in place";
  EXPECT_EQ(count(), "nb_read_frames=2801\n");
  EXPECT_TRUE(plays(path, 2800, q));
  EXPECT_TRUE(plays(path, 2799, p));
  std::remove(path.c_str());
}

}  // namespace

namespace {

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
}

// What an append killed midway leaves, made by hand from a movie of five frames whose headers
// still count four: the frames the scan counts (those the index leads to a frame chunk for), and
// the headers and index the next append leaves. Rows: the fifth chunk whole (the index and the
// chunk were in, the totals not); the fifth chunk still hidden in a JUNK (the entry leads
// nowhere, and goes).
TEST_F(AviAppend, TheScanCountsTheFramesTheIndexLeadsToAndTheNextAppendSetsTheHeaderRight) {
  const TestPic p(8, 6, 4), q(8, 6, 5);
  const size_t chunk = framebytes(p, false).size() + 8;
  const size_t fifth = 2048 + 4 * chunk;  // the fifth frame's chunk header
  struct Row {
    const char* name;
    bool hidden;
    int counted;
  } rows[] = {{"chunk shown", false, 5}, {"chunk hidden", true, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string s = expectedavi(p, 5, 4.0f, false);
    put32(s, 48, 4);   // avih dwTotalFrames
    put32(s, 140, 4);  // the video dwLength
    if (row.hidden) s.replace(fifth, 4, "JUNK");
    const std::string path = dir.file("m.avi");
    writebytes(path, s);
    AviScanResult sc;
    testing::internal::CaptureStdout();
    ASSERT_EQ(aviscan(path.c_str(), 0, sc), 0);
    EXPECT_EQ(sc.frames, row.counted);
    EXPECT_EQ(plays(path, 4, p), !row.hidden);
    ASSERT_EQ(write(path, q, row.counted), 0);
    EXPECT_TRUE(plays(path, row.counted, q));
    for (int i = 0; i < row.counted; i++) EXPECT_TRUE(plays(path, i, p)) << i;
    testing::internal::GetCapturedStdout();
    const std::string b = readbytes(path);
    const uint32_t frames = static_cast<uint32_t>(row.counted + 1);
    EXPECT_EQ(get32(b, 48), frames);
    EXPECT_EQ(get32(b, 140), frames);
    const size_t idx1 = 2048 + 6 * chunk;  // a hidden chunk stays, as JUNK
    ASSERT_EQ(b.compare(idx1, 4, "idx1"), 0);
    EXPECT_EQ(get32(b, idx1 + 4), 16 * frames);
    if (haveffmpeg()) {
      std::vector<int> want(frames, 0);
      want.back() = 1;
      EXPECT_EQ(ffmpegframes(path, {&p, &q}), want);
    }
  }
}

}  // namespace
