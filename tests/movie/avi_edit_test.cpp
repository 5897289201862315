// Edits of an existing movie that no kill damages: a frame replaced (through a copy put in place
// by a rename) and the rate changed (one write), killed before every step and read back by our
// reader and by ffmpeg; one editor at a time; what a killed edit left goes with the next edit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"

namespace {

int64_t g_killat = -1;
void killat(int64_t step) {
  if (step == g_killat) raise(SIGKILL);
}

// A child process's console output goes nowhere.
void quietchild() {
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
}

// Runs the edit in a child process (its console output dropped) and returns the child's wait
// status; with step >= 0 the child is killed as it comes to that step of the edit.
int inchild(int64_t step, const std::function<int()>& edit) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    quietchild();
    g_avipatchhooks = AviPatchHooks{};
    g_killat = step;
    if (step >= 0) g_avipatchhooks.onstep = killat;
    _exit(edit() == 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

std::set<std::string> filesin(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

class AviEdit : public AviEditTest {
 protected:

  int replace(const std::string& path, const TestPic& p, int frame, float fps) {
    return aviwriteframe(path.c_str(), frame, 0, p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                         p.a.data(), fps, 0);
  }
  // A movie of one picture per frame, every frame another, at 4 fps.
  std::string movie(const std::vector<TestPic>& pics, bool bits32, bool sound) {
    const std::string path = dir.file("m.avi");
    writebytes(path, expectedavi(pics[0], static_cast<int>(pics.size()), 4.0f, bits32));
    for (size_t i = 1; i < pics.size(); i++)
      if (replace(path, pics[i], static_cast<int>(i), 4.0f) != 0) return "";
    if (sound && (!makewav(dir.file("s.wav"), 1, 2, 8000, 300) ||
                  aviaddwav(path.c_str(), dir.file("s.wav").c_str(), 1) != 0))
      return "";
    return readbytes(path);
  }
  // The rate both headers of the movie give: the main header's, when the video stream header
  // gives the same; -1 when they disagree.
  double rateof(const std::string& path) {
    AviScanResult sc;
    if (aviscan(path.c_str(), 0, sc) != 0) return -1;
    const AviStreamHeader& v = g_aviscan.info.vids;
    const double stream = static_cast<double>(v.dwRate) / v.dwScale;
    return std::abs(stream - sc.fps) < 0.001 * sc.fps ? sc.fps : -1;
  }
  ScratchDir dir;
};

// Killed as it comes to any step of a frame replacement or a rate change (24- and 32-bit, frame 0
// or another, with and without sound), the edit leaves a movie whose every frame our reader
// loads and ffmpeg decodes, each the old picture or the new one whole, at the old rate or the
// new one in both headers. The next complete edit ends as an edit never killed does, and what
// the killed one left beside the movie is gone.
TEST_F(AviEdit, AKillAtAnyStepLeavesAMovieBothReadersTake) {
  struct Case {
    bool bits32, sound;
    int frames;
    int frame;  // -1: the rate alone changes
    float fps;
  };
  const Case cases[] = {{false, false, 4, 0, 8.0f}, {true, false, 4, 0, 8.0f},
                        {true, false, 4, 3, 4.0f},  {false, true, 3, 1, 4.0f},
                        {false, true, 3, -1, 8.0f}, {true, false, 4, -1, 12.5f}};
  const bool ff = haveffmpeg();
  const bool py = havepython();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.bits32 ? "32" : "24") << "-bit, sound " << c.sound
                                    << ", frame " << c.frame << ", fps " << c.fps);
    if (c.sound && !py) continue;
    std::vector<TestPic> pics;
    for (int i = 0; i < c.frames; i++) pics.emplace_back(24, 18, i + 1);
    const TestPic q(24, 18, 9);
    std::vector<const TestPic*> known;
    for (const TestPic& p : pics) known.push_back(&p);
    known.push_back(&q);
    const std::string start = movie(pics, c.bits32, c.sound);
    ASSERT_FALSE(start.empty());
    const std::string path = dir.file("m.avi");
    const std::set<std::string> files = filesin(dir.path());
    auto edit = [&]() {
      return c.frame < 0 ? avisetfps(path.c_str(), c.fps) : replace(path, q, c.frame, c.fps);
    };
    g_avipatchhooks = AviPatchHooks{};
    ASSERT_EQ(edit(), 0);
    const std::string done = readbytes(path);
    const int64_t steps = g_avipatchhooks.steps;
    ASSERT_TRUE(done != start);
    ASSERT_GE(steps, 1);
    if (c.frame < 0) {
      EXPECT_EQ(steps, 1) << "a rate change is one write";
      EXPECT_EQ(g_avipatchhooks.rewrites, 0) << "a rate change is one write";
    }
    for (int64_t step = 0; step < steps; step++) {
      SCOPED_TRACE(testing::Message() << "killed at step " << step << " of " << steps);
      writebytes(path, start);
      ASSERT_TRUE(killed(inchild(step, edit)));
      const std::string now = readbytes(path);
      EXPECT_TRUE(now == start || now == done) << "the old movie or the new one";
      const double rate = rateof(path);
      EXPECT_TRUE(rate == 4.0 || std::abs(rate - c.fps) < 0.001) << rate;
      for (int n = 0; n < c.frames; n++)
        EXPECT_TRUE(aviplays(path, n, pics[n]) || (n == c.frame && aviplays(path, n, q)))
            << "frame " << n;
      if (ff) {
        const std::vector<int> got = ffmpegframes(path, known);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.frames));
        for (int n = 0; n < c.frames; n++)
          EXPECT_TRUE(got[n] == n || (n == c.frame && got[n] == c.frames)) << "frame " << n;
      }
      g_avipatchhooks = AviPatchHooks{};
      ASSERT_EQ(edit(), 0);
      EXPECT_TRUE(readbytes(path) == done) << "the edit finished";
      EXPECT_EQ(filesin(dir.path()), files) << "nothing left beside the movie";
    }
  }
}

// Two programs replacing frames of one movie at the same time: each waits for the other's edit,
// none fails, and the movie ends with each one's last picture in its frame.
TEST_F(AviEdit, TwoEditorsAtOnceLoseNothing) {
  const std::vector<TestPic> pics = {TestPic(64, 48, 1), TestPic(64, 48, 2), TestPic(64, 48, 3)};
  ASSERT_FALSE(movie(pics, true, false).empty());
  const std::string path = dir.file("m.avi");
  constexpr int kEdits = 40;
  std::vector<TestPic> mine[2];
  for (int who = 0; who < 2; who++)
    for (int i = 0; i < kEdits; i++) mine[who].emplace_back(64, 48, 20 + who * kEdits + i);
  std::fflush(stdout);
  pid_t pids[2];
  for (int who = 0; who < 2; who++) {
    pids[who] = fork();
    if (pids[who] == 0) {
      quietchild();
      int failed = 0;
      for (const TestPic& p : mine[who]) failed += replace(path, p, who, 8.0f) != 0;
      _exit(failed);
    }
  }
  for (pid_t pid : pids) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed edits: " << status;
  }
  EXPECT_TRUE(aviplays(path, 0, mine[0].back()));
  EXPECT_TRUE(aviplays(path, 1, mine[1].back()));
  EXPECT_TRUE(aviplays(path, 2, pics[2]));
  if (haveffmpeg()) {
    EXPECT_EQ(ffmpegframes(path, {&mine[0].back(), &mine[1].back(), &pics[2]}),
              (std::vector<int>{0, 1, 2}));
  }
  EXPECT_EQ(filesin(dir.path()), (std::set<std::string>{"m.avi"}));
}

// An edit waits while another program holds the movie's lock, and goes on when it is let go.
TEST_F(AviEdit, AnEditWaitsForTheLock) {
  const std::vector<TestPic> pics = {TestPic(24, 18, 1), TestPic(24, 18, 2)};
  const std::string start = movie(pics, false, false);
  ASSERT_FALSE(start.empty());
  const std::string path = dir.file("m.avi");
  const TestPic q(24, 18, 9);
  for (bool rateonly : {false, true}) {
    SCOPED_TRACE(rateonly ? "rate change" : "replacement");
    writebytes(path, start);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fd);  // the parent's lock, shared through the fork, is not this editor's
      quietchild();
      _exit((rateonly ? avisetfps(path.c_str(), 8.0f) : replace(path, q, 1, 4.0f)) != 0);
    }
    usleep(200 * 1000);
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the edit waits";
    EXPECT_TRUE(readbytes(path) == start);
    close(fd);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(readbytes(path) != start);
  }
}

// An edit within an edit of the same movie (adding a sound removes the old one first) shares the
// lock instead of waiting for itself, and when it puts a rewritten file in place the lock goes
// with it: no program that opens the movie by then gets in before the outer edit ends.
TEST_F(AviEdit, TheLockGoesWithTheRewrittenFile) {
  const std::vector<TestPic> pics = {TestPic(24, 18, 1), TestPic(24, 18, 2)};
  ASSERT_FALSE(movie(pics, false, false).empty());
  const std::string path = dir.file("m.avi");
  auto lockable = [&]() {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  };
  g_avipatchhooks = AviPatchHooks{};
  {
    AviLock lock;
    ASSERT_TRUE(lock.take(path.c_str()));
    EXPECT_FALSE(lockable());
    ASSERT_EQ(replace(path, TestPic(24, 18, 9), 0, 4.0f), 0);
    EXPECT_EQ(g_avipatchhooks.rewrites, 1);
    EXPECT_FALSE(lockable()) << "the new file is locked";
  }
  EXPECT_TRUE(lockable()) << "and let go with the outer edit";
}

// The next edit removes the temporary files a killed edit of the movie left, and nothing else:
// not a save still being written (it holds its file), not another movie's, not the user's.
TEST_F(AviEdit, WhatAKilledEditLeftGoesWithTheNextEdit) {
  const std::vector<TestPic> pics = {TestPic(24, 18, 1)};
  ASSERT_FALSE(movie(pics, false, false).empty());
  const std::string path = dir.file("m.avi");
  dir.write(".m.avi.lumsave-00", "half a movie");
  dir.write(".m.avi.lumsave-01", "a save in progress");
  const int held = open(dir.file(".m.avi.lumsave-01").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::set<std::string> kept = {"m.avi",         ".m.avi.lumsave-01", ".n.avi.lumsave-00",
                                      ".m.avi.Ab3xY", ".m.avi.Ab3xYz1",    "m.avi.lumsave-00",
                                      ".m.avi.Ab-xYz", ".m.avi.Ab3xYz"};
  for (const std::string& name : kept)
    if (name != "m.avi" && name != ".m.avi.lumsave-01") dir.write(name, "user's");
  struct Edit {
    const char* what;
    std::function<int()> run;
  };
  const TestPic q(24, 18, 9);
  const Edit edits[] = {{"rate", [&] { return avisetfps(path.c_str(), 8.0f); }},
                        {"replace", [&] { return replace(path, q, 0, 8.0f); }},
                        {"append", [&] { return replace(path, q, 1, 8.0f); }}};
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    dir.write(".m.avi.lumsave-00", "half a movie");
    ASSERT_EQ(e.run(), 0);
    EXPECT_EQ(filesin(dir.path()), kept);
  }
  close(held);
}

// A movie whose main header says 8 fps and whose stream header says 4 is at neither rate: an
// edit at either rate writes both headers. A movie at its rate, even one finer than the stream
// header's fields can hold, is left as it is.
TEST_F(AviEdit, BothRateHeadersAreCompared) {
  const TestPic p(8, 6, 1), q(8, 6, 9);
  std::string split = expectedavi(p, 2, 4.0f, false);
  split.replace(32, 4, std::string("\x48\xE8\x01\x00", 4));  // avih: 125000 us, 8 fps
  const std::string path = dir.file("r.avi");
  struct Case {
    const char* what;
    std::string start;
    float fps;
    bool replaces;
    bool changes;
  };
  const Case cases[] = {
      {"split, rate 8", split, 8.0f, false, true},
      {"split, rate 4", split, 4.0f, false, true},
      {"split, frame at 8", split, 8.0f, true, true},
      {"at its rate", expectedavi(p, 2, 8.0f, false), 8.0f, false, false},
      {"finer than the fields", expectedavi(p, 2, 0.0015f, false), 0.0015f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writebytes(path, c.start);
    ASSERT_EQ(c.replaces ? replace(path, q, 1, c.fps) : avisetfps(path.c_str(), c.fps), 0);
    EXPECT_EQ(readbytes(path) != c.start, c.changes);
    AviScanResult sc;
    ASSERT_EQ(aviscan(path.c_str(), 0, sc), 0);
    int32_t scale = 0, rate = 0;
    aviscalerate(c.fps, scale, rate);
    EXPECT_EQ(g_aviscan.info.vids.dwScale, scale);
    EXPECT_EQ(g_aviscan.info.vids.dwRate, rate);
    EXPECT_NEAR(sc.fps, c.fps, c.fps * 1e-4);
  }
}

// An edit made inside the movie whose write fails (a full disk, made up by the hook) puts the
// old bytes back and says, besides the console's line, which file and why on stderr, as every
// other failed save does.
TEST_F(AviEdit, AFailedEditInPlaceSaysWhichFileAndWhy) {
  const TestPic p(8, 6, 1), q(8, 6, 9);
  const std::string path = dir.file("m.avi");
  struct Case {
    const char* what;
    std::function<int()> edit;
  };
  const Case cases[] = {
      {"append", [&] { return replace(path, q, 2, 4.0f); }},
      {"rate", [&] { return avisetfps(path.c_str(), 8.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string start = expectedavi(p, 2, 4.0f, false);
    writebytes(path, start);
    g_avipatchhooks = AviPatchHooks{};
    g_avipatchhooks.failat = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = c.edit();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, kAviWriteFailed);
    EXPECT_EQ(g_avipatchhooks.rewrites, 0) << "made in place";
    EXPECT_NE(out.find("File writing error.(or Disk full)\n"), std::string::npos) << out;
    EXPECT_NE(err.find("Cannot save " + path + ": No space left on device\n"), std::string::npos)
        << err;
    EXPECT_TRUE(readbytes(path) == start) << "the movie as it was";
  }
}

// A movie whose first chunk is hidden (renamed JUNK, as an edit of an earlier version left it
// when killed) has no first frame chunk for the scan to compare the index with: its index of
// 00dc entries is still one of offsets from the movi list, so every other frame loads, and the
// next replacement of the hidden frame makes a movie every frame of which loads.
TEST_F(AviEdit, AMovieWithItsFirstChunkHiddenStillPlays) {
  std::vector<TestPic> pics;
  for (int i = 0; i < 3; i++) pics.emplace_back(8, 6, i + 1);
  std::string bytes = movie(pics, true, false);
  ASSERT_FALSE(bytes.empty());
  const size_t first = 8824;  // the first chunk of a new 32-bit movie
  ASSERT_EQ(bytes.compare(first, 4, "00dc"), 0);
  bytes.replace(first, 4, "JUNK");
  const std::string path = dir.file("m.avi");
  writebytes(path, bytes);
  EXPECT_TRUE(aviplays(path, 1, pics[1]));
  EXPECT_TRUE(aviplays(path, 2, pics[2]));
  EXPECT_NE(replace(path, pics[0], 0, 4.0f), 0) << "the index leads to no frame chunk";
  EXPECT_EQ(replace(path, pics[2], 1, 4.0f), 0);
  EXPECT_TRUE(aviplays(path, 1, pics[2]));
}

// A movie of some megabytes, whose rewrite copies most of it in long stretches: the replaced
// frame is the only change, byte for byte, and a rate change after it touches only its fields.
TEST_F(AviEdit, ALargeMovieRewrittenChangesOnlyTheFrame) {
  const TestPic p(320, 240, 1), q(320, 240, 9);
  const std::string start = expectedavi(p, 12, 4.0f, false);
  const std::string path = dir.file("big.avi");
  writebytes(path, start);
  ASSERT_EQ(replace(path, q, 5, 4.0f), 0);
  std::string expect = start;
  const std::string frame = framebytes(p, false);
  expect.replace(2048 + 5 * (frame.size() + 8) + 8, frame.size(), framebytes(q, false));
  EXPECT_TRUE(readbytes(path) == expect);
  ASSERT_EQ(replace(path, q, 11, 4.0f), 0) << "the last frame: the copy runs to the end";
  expect.replace(2048 + 11 * (frame.size() + 8) + 8, frame.size(), framebytes(q, false));
  EXPECT_TRUE(readbytes(path) == expect);
  EXPECT_TRUE(aviplays(path, 5, q) && aviplays(path, 11, q) && aviplays(path, 4, p));
}

}  // namespace
