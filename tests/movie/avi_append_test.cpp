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

class AviAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    g_avipatchhooks = AviPatchHooks{};
  }
  void TearDown() override {
    g_avipatchhooks = AviPatchHooks{};
    g_avilimits = AviLimits{};
  }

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
  // Frame n of the movie through our own reader equals the picture.
  bool plays(const std::string& path, int n, const TestPic& p) {
    AviPlane r, g, b, a;
    uint8_t ready = 0;
    DecodedPicture info;
    if (aviframememload(path.c_str(), n, 2.7f, {&r, &g, &b, &a, &ready}, info) != 0) return false;
    if (info.Width != p.w || info.Height != p.h) return false;
    for (int i = 0; i < p.w * p.h; i++)
      if (r[i] != p.r[i] || g[i] != p.g[i] || b[i] != p.b[i]) return false;
    return true;
  }
  ScratchDir dir;
};

// RGB bytes of pictures as ffmpeg gives them, top row first.
std::string rgbof(const std::vector<const TestPic*>& pics) {
  std::string s;
  for (const TestPic* f : pics)
    for (int i = 0; i < f->w * f->h; i++) {
      s.push_back(static_cast<char>(f->r[i]));
      s.push_back(static_cast<char>(f->g[i]));
      s.push_back(static_cast<char>(f->b[i]));
    }
  return s;
}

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
    g_avipatchhooks.steps = 0;
    ASSERT_EQ(write(path, q, c.frame, c.fps), 0);
    EXPECT_GT(g_avipatchhooks.steps, 0) << "the append was made in place";
    EXPECT_EQ(readbytes(path), expect);
    EXPECT_TRUE(plays(path, 0, p));
    EXPECT_TRUE(plays(path, c.frame, q)) << "the new entry takes the index's own form";
    EXPECT_EQ(countprefixed(dir.path(), "~lumtmp"), 0);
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

// A replaced frame and a new rate are written where they are: the bytes of the rewrite, and a
// failure at any step puts the old bytes back.
TEST_F(AviAppend, ReplaceAndRateChangeInPlace) {
  const TestPic p(40, 30, 1), q(40, 30, 5);
  const std::string start = expectedavi(p, 3, 4.0f, false);
  const std::string path = dir.file("edit.avi");
  struct Case {
    const char* what;
    int frame;     // -1: a rate change only
    float fps;
  };
  const Case cases[] = {{"replace", 1, 4.0f}, {"replace at a new rate", 2, 25.0f},
                        {"rate", -1, 25.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&]() {
      return c.frame < 0 ? avisetfps(path.c_str(), c.fps) : write(path, q, c.frame, c.fps);
    };
    writebytes(path, start);
    g_avipatchhooks.off = true;
    ASSERT_EQ(run(), 0);
    const std::string expect = readbytes(path);
    ASSERT_NE(expect, start);
    writebytes(path, start);
    g_avipatchhooks = AviPatchHooks{};
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(readbytes(path), expect);
    const int64_t steps = g_avipatchhooks.steps;
    ASSERT_GT(steps, 0) << "edited in place";
    for (int64_t step = 0; step < steps; step++) {
      SCOPED_TRACE(step);
      writebytes(path, start);
      g_avipatchhooks = AviPatchHooks{step, false, false, 0};
      EXPECT_EQ(run(), kAviWriteFailed);
      EXPECT_EQ(readbytes(path), start);
    }
  }
}

// The frames ffmpeg decodes, each compared whole with the pictures: the index of the picture it
// is, or -1 for a frame that is none of them (part one, part another).
std::vector<int> ffmpegframes(const std::string& path, const std::vector<const TestPic*>& pics) {
  RunResult raw = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo",
                                             "-pix_fmt", "rgb24", "-"});
  std::vector<int> got;
  const size_t n = static_cast<size_t>(pics[0]->w * pics[0]->h * 3);
  for (size_t at = 0; at + n <= raw.out.size(); at += n) {
    int which = -1;
    for (size_t i = 0; i < pics.size() && which < 0; i++)
      if (raw.out.compare(at, n, rgbof({pics[i]})) == 0) which = static_cast<int>(i);
    got.push_back(which);
  }
  return got;
}

// A frame replaced in place is never torn, whichever step the process dies at (each write cut
// at a page, as a kill cuts it): our reader meets the old frame whole or the new one, the other
// frames stay, ffmpeg decodes only whole pictures, and the next replacement succeeds. Done, the
// file is the rewrite's, and ffmpeg decodes the new frame.
TEST_F(AviAppend, AReplacedFrameIsNeverTorn) {
  const TestPic p(64, 48, 1), old(64, 48, 3), q(64, 48, 5);
  struct Case {
    int frame;
    float fps;
  };
  const bool ff = haveffmpeg();
  for (const Case& c : {Case{1, 4.0f}, Case{0, 25.0f}, Case{2, 4.0f}}) {
    const std::string path = dir.file("torn.avi");
    writebytes(path, expectedavi(p, 3, 4.0f, false));
    g_avipatchhooks.off = true;
    ASSERT_EQ(write(path, old, c.frame), 0);
    const std::string start = readbytes(path);
    const std::string expect = byrewrite(start, q, c.frame, c.fps);
    writebytes(path, start);
    g_avipatchhooks = AviPatchHooks{};
    ASSERT_EQ(write(path, q, c.frame, c.fps), 0);
    const int64_t steps = g_avipatchhooks.steps;
    ASSERT_GE(steps, 10) << "replaced in place";
    EXPECT_EQ(g_avipatchhooks.syncs, 6) << "each step on the disk before the next";
    EXPECT_EQ(readbytes(path), expect);
    std::vector<int> want = {0, 0, 0};
    want[c.frame] = 2;
    if (ff) {
      EXPECT_EQ(ffmpegframes(path, {&p, &old, &q}), want);
    }
    for (int64_t step = 0; step < steps; step++) {
      SCOPED_TRACE(testing::Message() << "frame " << c.frame << " crash at step " << step);
      writebytes(path, start);
      g_avipatchhooks = AviPatchHooks{step, true, false, 0};
      g_avipatchhooks.nosync = true;
      EXPECT_EQ(write(path, q, c.frame, c.fps), kAviWriteFailed);
      g_avipatchhooks = AviPatchHooks{};
      g_avipatchhooks.nosync = true;
      EXPECT_TRUE(plays(path, c.frame, old) || plays(path, c.frame, q)) << "old or new, whole";
      for (int n = 0; n < 3; n++)
        if (n != c.frame) {
          EXPECT_TRUE(plays(path, n, p)) << "frame " << n;
        }
      // ffmpeg walks the chunks: it meets the old chunk, the new one, or none while it is written.
      if (ff && c.frame == 1) {
        for (int which : ffmpegframes(path, {&p, &old, &q})) EXPECT_GE(which, 0);
      }
      ASSERT_EQ(write(path, q, c.frame, c.fps), 0) << "the movie takes the next replacement";
      EXPECT_TRUE(plays(path, c.frame, q));
    }
  }
  // An index of absolute positions is not edited in place: the rewrite replaces the frame.
  const std::string abs = reshape(expectedavi(p, 3, 4.0f, false), Shape::AbsoluteIndex,
                                  framebytes(p, false).size(), 3, dir.path());
  const std::string path = dir.file("abs.avi");
  writebytes(path, abs);
  g_avipatchhooks = AviPatchHooks{};
  ASSERT_EQ(write(path, q, 1), 0);
  EXPECT_EQ(g_avipatchhooks.steps, 0);
  EXPECT_TRUE(plays(path, 1, q));
  EXPECT_TRUE(plays(path, 2, p));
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
  ASSERT_EQ(write(path, q, 2800, 25.0f), 0);
  EXPECT_GT(g_avipatchhooks.steps, 0) << "appended in place";
  EXPECT_EQ(count(), "nb_read_frames=2801\n");
  EXPECT_TRUE(plays(path, 2800, q));
  EXPECT_TRUE(plays(path, 2799, p));
  std::remove(path.c_str());
}

}  // namespace
