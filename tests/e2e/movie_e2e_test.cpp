// The real program with movies: frames saved one per counter value, a movie as the input image,
// and the sound and rate step after a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "formats/png/png_io.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

RunOptions in(const ScratchDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  return o;
}

struct Frame {
  int rc = 0, w = 0, h = 0, frames = 0;
  AviPlane r, g, b, a;
};

Frame loadframe(const std::string& path, int n) {
  Frame f;
  channelsreset();
  DecodedPicture pic;
  AviStreamFacts stream;
  uint8_t ready = 0;
  testing::internal::CaptureStdout();
  f.rc = aviframememload(path.c_str(), n, 2.7f, {&f.r, &f.g, &f.b, &f.a, &ready}, pic, &stream);
  testing::internal::GetCapturedStdout();
  f.w = pic.Width;
  f.h = pic.Height;
  f.frames = stream.Frames;
  return f;
}

TEST(MovieE2e, EveryCounterValueSavesItsFrame) {
  ScratchDir dir;
  dir.write("s.txt", "S 4,3\nBC $c*50,10,20\nOFN \"v.avi\"\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T4", "s.txt"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  for (int n = 0; n < 5; n++) {
    SCOPED_TRACE(n);
    Frame f = loadframe(dir.file("v.avi"), n);
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.frames, 5);
    ASSERT_EQ(f.w, 4);
    ASSERT_EQ(f.h, 3);
    // The output is dithered: each frame's colour lies near the counter's.
    EXPECT_NEAR(f.r[5], n * 50, 16);
    EXPECT_NEAR(f.g[5], 10, 16);
    EXPECT_NEAR(f.b[5], 20, 16);
  }
}

class MovieInput : public ::testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    testing::internal::CaptureStdout();
    const std::string path = dir.file("clip.avi");
    EXPECT_EQ(avicreate(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 1,
                        4.0f, 0),
              0);
    EXPECT_EQ(aviwriteframe(path.c_str(), 1, 0, q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                            q.a.data(), 4.0f, 0),
              0);
    testing::internal::GetCapturedStdout();
  }
  ScratchDir dir;
  TestPic p{6, 4, 1}, q{6, 4, 5};
};

TEST_F(MovieInput, TheCounterChoosesTheFrameAndAFrameBeyondLoadsTheLast) {
  dir.write("s.txt", "MIS 0 \"out%$c.avi\"\nVQ\n");
  const struct {
    const char* counter;
    const char* out;
    const TestPic* frame;
  } cases[] = {{"-C0", "out0000.avi", &p}, {"-C1", "out0001.avi", &q}, {"-C7", "out0007.avi", &q}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    RunResult r = e2erun(e2eprogram("lumivane"), {c.counter, "s.txt", "clip.avi"}, in(dir));
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    // The slot was saved as frame $c of a new movie: its last frame is the loaded picture.
    Frame f = loadframe(dir.file(c.out), -1);
    ASSERT_EQ(f.rc, 0) << r.out;
    ASSERT_EQ(f.w, 6);
    for (int i = 0; i < 24; i++) {
      ASSERT_EQ(f.r[i], c.frame->r[i]) << i;
      ASSERT_EQ(f.b[i], c.frame->b[i]) << i;
    }
  }
}

TEST_F(MovieInput, AMovieInputRendersItsFrame) {
  // The picture of a run on a movie is the frame of the counter, rendered into the output.
  dir.write("s.txt", "FI\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"-C1", "s.txt", "clip.avi"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  // The frame, dithered on the way out, in whichever BMP layout its colours allow.
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = slotload(1, dir.file("clip-hs0001.bmp").c_str(), 0, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << r.out;
  ASSERT_EQ(slotgetwidth(1), 6);
  ASSERT_EQ(slotgetheight(1), 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) {
      uint8_t px[4];
      slotreadpixel(px, 1, x, y);
      const size_t i = static_cast<size_t>(x + y * 6);
      EXPECT_NEAR(px[0], q.r[i], 12) << x << "," << y;
      EXPECT_NEAR(px[1], q.g[i], 12) << x << "," << y;
      EXPECT_NEAR(px[2], q.b[i], 12) << x << "," << y;
    }
  slotfreeall();
}

// A counter past the movie's end reads its last frame, whether the picture is filtered from the
// input file (a plain FI) or read from slot 0 (FI 0): both take the frame the load into slot 0
// takes.
TEST_F(MovieInput, ACounterPastTheEndFiltersTheLastFrame) {
  for (const char* script : {"FI\nBS\n", "FI 0\nBS\n"}) {
    SCOPED_TRACE(script);
    dir.write("s.txt", script);
    RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T3", "s.txt", "clip.avi"}, in(dir));
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    const TestPic* expect[] = {&p, &q, &q, &q};
    for (int c = 0; c < 4; c++) {
      SCOPED_TRACE(c);
      channelsreset();
      testing::internal::CaptureStdout();
      const std::string out = dir.file("clip-hs000" + std::to_string(c) + ".bmp");
      const int rc = slotload(1, out.c_str(), 0, "", LoadRules{});
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(rc, 0) << r.out;
      ASSERT_EQ(slotgetwidth(1), 6);
      int far = 0;
      for (int i = 0; i < 24; i++) {
        uint8_t px[4];
        slotreadpixel(px, 1, i % 6, i / 6);
        if (std::abs(px[0] - expect[c]->r[i]) > 12 || std::abs(px[2] - expect[c]->b[i]) > 12) far++;
      }
      EXPECT_EQ(far, 0);
      std::filesystem::remove(out);
    }
    slotfreeall();
  }
}

TEST_F(MovieInput, SlotsLoadFramesByTheirFields) {
  dir.write("s.txt", "FA 3 \"clip.avi;FR1\"\nMIS 3 a.avi\nFA 4 \"clip.avi;L1\"\nMIS 4 b.avi\nVQ\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  Frame a = loadframe(dir.file("a.avi"), 0), b = loadframe(dir.file("b.avi"), 0);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.g[3], q.g[3]);
  EXPECT_EQ(b.g[3], p.g[3]);
}

// Scans a movie the program wrote, quietly: the scanner's result code.
int scanmovie(const std::string& path, AviScanResult& sc) {
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = aviscan(path.c_str(), 0, sc);
  testing::internal::GetCapturedStdout();
  return rc;
}

// The manual's recipe for a new rate of an existing movie: one frame read into a slot and
// written back to its place with the rate, or the movie as the image argument of a script that
// keeps every pixel with the rate in its OFN name. Either way the frames stay as they were.
TEST_F(MovieInput, ARateIsChangedByWritingAFrameBackInItsPlace) {
  struct Case {
    const char* script;
    std::vector<std::string> args;
    float fps;
  };
  const Case cases[] = {
      {"FA 1 \"clip.avi;FR1\"\nMIS 1 \"clip.avi;FR1;FP10\"\nVQ\n", {"s.txt"}, 10.0f},
      {"QL 0\nG 1\nFI\nOFN \"clip.avi;FP2\"\nBS\n", {"s.txt", "clip.avi"}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SetUp();
    dir.write("s.txt", c.script);
    RunResult r = e2erun(e2eprogram("lumivane"), c.args, in(dir));
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    AviScanResult sc;
    ASSERT_EQ(scanmovie(dir.file("clip.avi"), sc), 0);
    EXPECT_FLOAT_EQ(sc.fps, c.fps);
    EXPECT_EQ(sc.frames, 2);
    const TestPic* pics[] = {&p, &q};
    for (int n = 0; n < 2; n++) {
      Frame f = loadframe(dir.file("clip.avi"), n);
      ASSERT_EQ(f.rc, 0);
      for (int i = 0; i < 24; i++) {
        EXPECT_EQ(f.r[i], pics[n]->r[i]) << n << " " << i;
        EXPECT_EQ(f.g[i], pics[n]->g[i]) << n << " " << i;
        EXPECT_EQ(f.b[i], pics[n]->b[i]) << n << " " << i;
      }
    }
  }
}

TEST(MovieE2e, SoundAndRateFollowTheRun) {
  if (!havepython()) GTEST_SKIP() << "python3 not installed";
  ScratchDir dir;
  ASSERT_TRUE(makewav(dir.file("s.wav"), 1, 2, 8000, 800));
  dir.write("s.txt", "S 4,3\nBC 9,9,9\nFPS 10\nOFN \"m.avi\"\nAMS \"s.wav\"\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T1", "s.txt"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Mixing sound to AVI ...\n"), std::string::npos) << r.out;
  AviScanResult sc;
  ASSERT_EQ(scanmovie(dir.file("m.avi"), sc), 0);
  EXPECT_EQ(sc.frames, 2);
  EXPECT_FLOAT_EQ(sc.fps, 10.0f);
  EXPECT_EQ(sc.hasaudio, 255);
  EXPECT_EQ(g_aviscan.pos.aviwav0leng, 1600);
  // An empty AMS name takes the sound out again.
  dir.write("d.txt", "S 4,3\nBC 9,9,9\nFPS 10\nOFN \"m.avi\"\nAMS \"\"\nBS\n");
  r = e2erun(e2eprogram("lumivane"), {"d.txt"}, in(dir));
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Deleting sound stream from AVI ...\n"), std::string::npos) << r.out;
  ASSERT_EQ(scanmovie(dir.file("m.avi"), sc), 0);
  EXPECT_EQ(sc.hasaudio, 0);
}

// A movie step that fails is said, the runs go on, and the program ends with the exit code of
// a picture that could not be written: the movie is not what the script asked for.
TEST(MovieE2e, AFailedSoundStepIsSaidAndTheRunsGoOn) {
  ScratchDir dir;
  // A sound of float samples: a whole WAV file, but not one a movie's sound stream can hold.
  dir.write("float.wav", testwavcoded(WavCoding::Float, 100, 8000));
  dir.write("s.txt", "S 4,3\nBC 9,9,9\nOFN \"m.avi\"\nAMS \"float.wav\"\nBS\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T1", "s.txt"}, in(dir));
  EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
  const std::string mixing = "Mixing sound to AVI ...\n";
  const std::string line = "Failed in appending sound stream to AVI.\n";
  // Each counter value's run writes its frame and tries the sound again.
  const size_t first = r.out.find(line);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(line, first + line.size()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(mixing), std::string::npos) << r.out;
  AviScanResult sc;
  ASSERT_EQ(scanmovie(dir.file("m.avi"), sc), 0);
  EXPECT_EQ(sc.frames, 2);
  EXPECT_EQ(sc.hasaudio, 0);
  // The rate step of a movie input goes to the output name, here no movie's: it is refused,
  // while the sound step after it does its part. That refusal changes no movie, so it does not
  // make the program's end a failure.
  dir.write("d.txt", "AMS \"\"\n");
  r = e2erun(e2eprogram("lumivane"), {"d.txt", "m.avi"}, in(dir));
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed in renewing FPS in AVI.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WAV not exist in AVI.\n"), std::string::npos) << r.out;
  // So too when the sound goes into the input movie.
  dir.write("tone.wav", testwavbytes(100));
  dir.write("a.txt", "AMS \"tone.wav\"\n");
  r = e2erun(e2eprogram("lumivane"), {"a.txt", "m.avi"}, in(dir));
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed in renewing FPS in AVI.\n"), std::string::npos) << r.out;
  ASSERT_EQ(scanmovie(dir.file("m.avi"), sc), 0);
  EXPECT_EQ(sc.hasaudio, 255);
  // A sound file that does not exist is the script's error.
  dir.write("t.txt", "S 4,3\nOFN \"n.avi\"\nAMS \"none.wav\"\nBS\n");
  r = e2erun(e2eprogram("lumivane"), {"t.txt"}, in(dir));
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("Cannot find sound file (2) : none.wav"), std::string::npos) << r.out;
}

// Feeds bytes into a named pipe once a reader opens it, as `cat s.wav > p.wav` would. It never
// outlives the test: the destructor opens the pipe for reading itself, which lets a writer still
// waiting for a reader go on, and reads what is left until the writer is done.
class PipeWriter {
 public:
  PipeWriter(const std::string& path, const std::string& bytes)
      : path_(path), thread_([this, path, bytes] {
          // A reader that goes away makes the write fail (EPIPE), not end the test.
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
          for (size_t at = 0; fd >= 0 && at < bytes.size();) {
            const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            at += static_cast<size_t>(put);
          }
          if (fd >= 0) close(fd);
          done_ = true;
        }) {}
  ~PipeWriter() {
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char buf[4096];
    while (!done_) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 50);
      while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
      }
    }
    thread_.join();
    if (fd >= 0) close(fd);
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: it starts once the members it uses are made
};

// A sound file that is a named pipe goes into the movie as the same bytes from a plain file do:
// it is read once, whole (more than a pipe holds at once), before its chunks are looked for.
// What it holds is judged as a file's is, under the name the script gave.
TEST(MovieE2e, ASoundFileThatIsANamedPipeGoesInAsAPlainFileDoes) {
  const std::string wav = testwavbytes(2000, 22050);  // 88 KB, past the 64 KB a pipe holds
  ASSERT_GT(wav.size(), 65536u);
  ScratchDir dir;
  dir.write("plain.wav", wav);
  ASSERT_EQ(mkfifo(dir.file("p.wav").c_str(), 0600), 0);
  RunOptions o = in(dir);
  o.timeoutseconds = 30;
  const std::string script = "S 4,3\nBC 9,9,9\nFPS 10\nOFN \"%s.avi\"\nAMS \"%s.wav\"\nBS\n";
  auto make = [&](const std::string& name) {
    std::string s = script;
    for (size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, name);
    dir.write(name + ".txt", s);
    return e2erun(e2eprogram("lumivane"), {"-F0", "-T0", name + ".txt"}, o);
  };
  RunResult r = make("plain");
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  {
    const PipeWriter writer(dir.file("p.wav"), wav);
    r = make("p");
  }
  EXPECT_FALSE(r.timedout);
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Unexpected WAV file end"), std::string::npos) << r.out;
  const std::string movie = dir.read("p.avi");
  ASSERT_FALSE(movie.empty());
  EXPECT_TRUE(movie == dir.read("plain.avi")) << "the same movie, sound and all";
  AviScanResult sc;
  ASSERT_EQ(scanmovie(dir.file("p.avi"), sc), 0);
  EXPECT_EQ(sc.hasaudio, 255);
  EXPECT_EQ(g_aviscan.pos.aviwav0leng, static_cast<int64_t>(wav.size() - 44));

  // A WAV the movie cannot carry is refused as from a file, naming the pipe as the script did.
  {
    const PipeWriter writer(dir.file("p.wav"), testwavcoded(WavCoding::Float, 100, 8000));
    r = make("p");
  }
  EXPECT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
  EXPECT_NE(r.out.find("Unsupported WAV format (p.wav)."), std::string::npos) << r.out;
  EXPECT_TRUE(dir.read("p.avi") == movie) << "the movie kept";
}

// A picture written into a movie with alpha (made 32-bit by a slot's save) carries the alpha a
// PNG of it would have: none without WT, so it is opaque; with WT the picture's alpha, unless
// that is the same everywhere. Checked with our reader and, where installed, with ffmpeg.
TEST(MovieE2e, AFrameOfAMovieWithAlphaHasTheAlphaOfAPng) {
  const TestPic pic(8, 6, 3);  // alpha varies from pixel to pixel
  struct Case {
    const char* what;
    bool input, wt;
  } cases[] = {{"white picture", false, false},
               {"white picture, WT", false, true},
               {"input with alpha", true, false},
               {"input with alpha, WT", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(pngsave(dir.file("in.png").c_str(), pic.w, pic.h, pic.r.data(), pic.g.data(), pic.b.data(),
                      pic.a.data(), 1, SaveOptions{}),
              0);
    const std::string body = std::string(c.input ? "QL 0\nG 1\nFI\n" : "S 8,6\nBC 255,255,255\n") +
                             (c.wt ? "WT\n" : "");
    dir.write("m.txt", "MCP 1 8,6 40,60,200 255\nMIS 1 \"m.avi;FR0\"\n" + body +
                           "OFN \"m.avi;FR1\"\nBS\n");
    dir.write("p.txt", body + "OFN \"p.png\"\nBS\n");
    for (const char* script : {"m.txt", "p.txt"}) {
      std::vector<std::string> args = {script};
      if (c.input) args.push_back("in.png");
      RunResult r = e2erun(e2eprogram("lumivane"), args, in(dir));
      ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    }
    int32_t w = 0, h = 0;
    PlaneBuf pr, pg, pb, pa;
    uint8_t inuse = 0, alpha = 0;
    ASSERT_EQ(loadinto(loadpng, dir.file("p.png").c_str(), &w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha), 0);
    ASSERT_EQ(w * h, 48);
    std::string want;  // R, G, B, A of the PNG's pixels
    for (int i = 0; i < 48; i++) {
      const uint8_t av = alpha != 0 ? pa[i] : 255;
      if (!c.wt) {
        EXPECT_EQ(av, 255) << "a picture without WT is opaque";
      }
      for (uint8_t v : {pr[i], pg[i], pb[i], av}) want.push_back(static_cast<char>(v));
    }
    EXPECT_EQ(alpha != 0, c.input && c.wt) << "only the varied alpha under WT is kept";
    Frame f = loadframe(dir.file("m.avi"), 1);
    ASSERT_EQ(f.rc, 0);
    ASSERT_EQ(f.w * f.h, 48);
    std::string got;
    for (int i = 0; i < 48; i++)
      for (uint8_t v : {f.r[i], f.g[i], f.b[i], f.a[i]}) got.push_back(static_cast<char>(v));
    EXPECT_EQ(got, want);
    if (haveffmpeg()) {
      RunResult raw = e2erun("/usr/bin/ffmpeg", {"-v", "error", "-i", dir.file("m.avi"), "-f", "rawvideo",
                                                 "-pix_fmt", "rgba", "-"});
      ASSERT_EQ(raw.exitcode, 0) << raw.err;
      ASSERT_EQ(raw.out.size(), 2 * want.size());
      EXPECT_EQ(raw.out.substr(want.size()), want);
    }
  }
}

}  // namespace
