// The real program killed from outside as it enters a write or a rename of a movie edit (strace's
// fault injection, where strace is installed and may trace): the movie it leaves is read whole by
// our reader and by ffmpeg, and the next run finishes the edit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <set>
#include <sstream>
#include <cstring>
#include <utility>
#include <vector>
#include <string>

#include "movie/avi_load.h"
#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/e2e/save_kinds.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"

namespace {

std::set<std::string> filesin(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The calls of a run of the program that write to a file or put one in place (writes to the
// console are left out: a kill there falls between two edits).
std::vector<std::pair<std::string, int>> filewrites(const RunOptions& in,
                                                    const std::string& script = "e.txt") {
  return savekinds::writecalls(in, {script}, {"write", "pwrite64", "rename", "linkat"});
}

// The four frames of a 32-bit movie replaced by a run, the first at a new rate: each run kills
// the program as it enters one of its writes to a file or one of its renames, for every such
// call the run makes. Each movie left is the one before an edit or after it (checked once per content:
// every frame whole through both readers, both headers at one of the two rates); the next
// complete run gives the movie of a run never killed and leaves nothing beside it.
TEST(MovieKillE2e, AKillAtAnyWriteOfAnEditLeavesAWholeMovie) {
  ScratchDir dir;
  RunOptions in;
  in.cwd = dir.path();
  RunOptions traced = in;
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  const std::string prog = e2eprogram("lumivane");
  const TestPic p(8, 6, 1), q(8, 6, 7);
  const std::string movie = dir.file("m.avi");
  buildsetkind(BuildKind::Lumivane);
  channelsreset();
  testing::internal::CaptureStdout();
  ASSERT_EQ(avicreate(movie.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 4,
                      4.0f, 1),
            0);
  ASSERT_EQ(avicreate(dir.file("q.avi").c_str(), q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                      q.a.data(), 1, 4.0f, 0),
            0);
  testing::internal::GetCapturedStdout();
  dir.write("e.txt",
            "FA 1 \"q.avi;FR0\"\nMIS 1 \"m.avi;FR0;FP8\"\nMIS 1 \"m.avi;FR1\"\n"
            "MIS 1 \"m.avi;FR2\"\nMIS 1 \"m.avi;FR3\"\nVQ\n");
  const std::string start = readbytes(movie);
  RunResult r = e2erun(prog, {"e.txt"}, in);
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  const std::string done = readbytes(movie);
  const std::set<std::string> files = filesin(dir.path());
  for (int n = 0; n < 4; n++) ASSERT_TRUE(aviplays(movie, n, q)) << n;

  const bool ff = haveffmpeg();
  std::map<std::string, bool> whole;  // movie bytes -> read whole by both readers
  auto readwhole = [&]() {
    const std::string bytes = readbytes(movie);
    if (auto it = whole.find(bytes); it != whole.end()) return it->second;
    bool ok = true;
    for (int n = 0; n < 4; n++) ok = ok && (aviplays(movie, n, p) || aviplays(movie, n, q));
    AviScanResult sc;
    testing::internal::CaptureStdout();
    ok = ok && aviscan(movie.c_str(), 0, sc) == 0;
    testing::internal::GetCapturedStdout();
    const AviStreamHeader& v = g_aviscan.info.vids;
    const double stream = static_cast<double>(v.dwRate) / v.dwScale;
    ok = ok && (sc.fps == 4.0f || sc.fps == 8.0f) && std::abs(stream - sc.fps) < 0.01;
    if (ff) {
      const std::vector<int> got = ffmpegframes(movie, {&p, &q});
      ok = ok && got.size() == 4;
      for (int which : got) ok = ok && which >= 0;
    }
    return whole[bytes] = ok;
  };

  const std::vector<std::pair<std::string, int>> calls = filewrites(traced);
  ASSERT_GE(calls.size(), 8u) << "a write and a rename for each edit";
  for (const auto& [call, n] : calls) {
    SCOPED_TRACE(testing::Message() << "killed entering " << call << " #" << n);
    writebytes(movie, start);
    r = e2erun(kStrace,
               {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                "inject=" + call + ":signal=KILL:when=" + std::to_string(n), prog, "e.txt"},
               traced);
    ASSERT_EQ(r.exitcode, 128 + SIGKILL) << r.out << r.err;
    EXPECT_TRUE(readwhole()) << "a movie both readers take whole";
    r = e2erun(prog, {"e.txt"}, in);
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(readbytes(movie) == done) << "the next run finishes the edit";
    EXPECT_EQ(filesin(dir.path()), files) << "nothing left beside the movie";
  }
  EXPECT_GE(whole.size(), 2u) << "kills before and after an edit's rename";
}

// What a movie file holds, read from its bytes: the frame totals of both headers, the frame
// chunks of the movi list and the frame entries of its index, each entry checked to lead to a
// frame chunk.
struct MovieCounts {
  uint32_t total = 0, length = 0;
  int chunks = 0, entries = 0;
  bool entrieslead = true;
};
MovieCounts countsof(const std::string& movie) {
  MovieCounts c;
  AviScanResult sc;
  testing::internal::CaptureStdout();
  const int rc = aviscan(movie.c_str(), 0, sc);
  testing::internal::GetCapturedStdout();
  if (rc != 0) return c;
  const std::string b = readbytes(movie);
  const AviFieldPos& f = g_aviscan.pos;
  c.total = get32(b, static_cast<size_t>(f.aviptrmaxframe));
  c.length = get32(b, static_cast<size_t>(f.aviptrvidsframes));
  auto framechunk = [&](size_t at) {
    return at + 8 <= b.size() && std::isdigit(static_cast<unsigned char>(b[at])) &&
           std::isdigit(static_cast<unsigned char>(b[at + 1])) && b[at + 2] == 'd' &&
           (b[at + 3] == 'b' || b[at + 3] == 'c');
  };
  const size_t movi = static_cast<size_t>(f.aviptrmovistart) + 8;  // the "movi" fourcc
  const size_t moviend = movi + get32(b, movi - 4);
  for (size_t at = movi + 4; at + 8 <= moviend && framechunk(at); at += 8 + get32(b, at + 4))
    c.chunks++;
  const size_t idx = static_cast<size_t>(f.aviptridx1);
  if (idx == 0 || b.compare(idx, 4, "idx1") != 0) return c;
  const size_t end = idx + 8 + get32(b, idx + 4);
  for (size_t at = idx + 8; at + 16 <= end && at + 16 <= b.size(); at += 16) {
    if (!framechunk(at)) continue;
    c.entries++;
    c.entrieslead = c.entrieslead && framechunk(movi + get32(b, at + 8));
  }
  return c;
}

// An append killed from outside as it enters any of its writes: the movie left plays the same
// frames, every one whole, in our reader and in ffmpeg (the header counts may lag behind the
// index for a moment, never the frames a reader shows), and the next append leaves headers,
// index and chunks agreeing. Rows: one 32-bit frame; four 24-bit frames at a new rate; two
// 24-bit frames shorter than the index they displace; one tiny 32-bit frame, which goes through
// a rewritten copy.
TEST(MovieKillE2e, AKillAtAnyWriteOfAnAppendLeavesAMovieBothReadersCountAlike) {
  if (!haveffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    bool bits32;
    int w, h;
    const char* spec;
    int frames;    // after the append
    bool inplace;  // made inside the file: some kills leave the new frames showing
  };
  const Row rows[] = {{true, 8, 6, "m.avi;FR4", 5, true},
                      {false, 8, 6, "m.avi;FR7;FP8", 8, true},
                      {false, 8, 6, "m.avi;FR5", 6, true},
                      {true, 2, 2, "m.avi;FR4", 5, false}};
  ScratchDir dir;
  RunOptions in;
  in.cwd = dir.path();
  RunOptions traced = in;
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  const std::string prog = e2eprogram("lumivane");
  const std::string movie = dir.file("m.avi");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.spec << (row.bits32 ? " 32" : " 24") << "-bit "
                                    << row.w << "x" << row.h);
    const TestPic p(row.w, row.h, 2), q(row.w, row.h, 9);
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    testing::internal::CaptureStdout();
    ASSERT_EQ(avicreate(movie.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
                        4, 4.0f, row.bits32 ? 1 : 0),
              0);
    ASSERT_EQ(avicreate(dir.file("q.avi").c_str(), q.w, q.h, q.r.data(), q.g.data(), q.b.data(),
                        q.a.data(), 1, 4.0f, 0),
              0);
    testing::internal::GetCapturedStdout();
    const std::string start = readbytes(movie);
    dir.write("a.txt", std::string("FA 1 \"q.avi;FR0\"\nMIS 1 \"") + row.spec + "\"\nVQ\n");
    dir.write("n.txt", "FA 1 \"q.avi;FR0\"\nMIS 1 \"m.avi;FR9\"\nVQ\n");
    const std::vector<std::pair<std::string, int>> calls = filewrites(traced, "a.txt");
    ASSERT_GE(calls.size(), 2u);
    std::set<int> seen;
    for (const auto& [call, n] : calls) {
      SCOPED_TRACE(testing::Message() << "killed entering " << call << " #" << n);
      writebytes(movie, start);
      RunResult r = e2erun(kStrace,
                           {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                            "inject=" + call + ":signal=KILL:when=" + std::to_string(n), prog,
                            "a.txt"},
                           traced);
      ASSERT_EQ(r.exitcode, 128 + SIGKILL) << r.out << r.err;
      AviScanResult sc;
      testing::internal::CaptureStdout();
      ASSERT_EQ(aviscan(movie.c_str(), 0, sc), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(sc.frames == 4 || sc.frames == row.frames) << sc.frames;
      seen.insert(sc.frames);
      testing::internal::CaptureStdout();
      for (int i = 0; i < sc.frames; i++)
        EXPECT_TRUE(aviplays(movie, i, i < 4 ? p : q)) << "our frame " << i;
      testing::internal::GetCapturedStdout();
      const std::vector<int> ff = ffmpegframes(movie, {&p, &q});
      EXPECT_EQ(static_cast<int>(ff.size()), sc.frames) << "ffmpeg plays what we count";
      for (size_t i = 0; i < ff.size(); i++) EXPECT_EQ(ff[i], i < 4 ? 0 : 1) << "ffmpeg frame " << i;

      r = e2erun(prog, {"n.txt"}, in);
      ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
      const MovieCounts c = countsof(movie);
      EXPECT_EQ(c.total, 10u);
      EXPECT_EQ(c.length, 10u);
      EXPECT_EQ(c.chunks, 10);
      EXPECT_EQ(c.entries, 10);
      EXPECT_TRUE(c.entrieslead);
      EXPECT_EQ(ffmpegframes(movie, {&p, &q}), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
      testing::internal::CaptureStdout();
      EXPECT_TRUE(aviplays(movie, 9, q));
      testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(seen, (row.inplace ? std::set<int>{4, row.frames} : std::set<int>{4}))
        << "kills before and after the frames show";
  }
}

// Two programs making one new movie at once: a writes frame 0, b frame 3. One after the other,
// in either order, they give frame 0 of a and frames 1 to 3 of b; at once they must give that
// too, both reporting success, whichever makes the movie (the other waits for it and edits it).
class MovieCreateE2e : public ::testing::Test {
 protected:
  void SetUp() override { in.cwd = dir.path(); }
  // The pictures of a and b at a size, their one-frame movies and the two scripts.
  void prepare(int32_t w, int32_t h) {
    pa = TestPic(w, h, 3);
    pb = TestPic(w, h, 11);
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    testing::internal::CaptureStdout();
    ASSERT_EQ(avicreate(dir.file("pa.avi").c_str(), pa.w, pa.h, pa.r.data(), pa.g.data(),
                        pa.b.data(), pa.a.data(), 1, 4.0f, 0),
              0);
    ASSERT_EQ(avicreate(dir.file("pb.avi").c_str(), pb.w, pb.h, pb.r.data(), pb.g.data(),
                        pb.b.data(), pb.a.data(), 1, 4.0f, 0),
              0);
    testing::internal::GetCapturedStdout();
    dir.write("a.txt", "FA 1 \"pa.avi;FR0\"\nMIS 1 \"n.avi;FR0\"\nVQ\n");
    dir.write("b.txt", "FA 1 \"pb.avi;FR0\"\nMIS 1 \"n.avi;FR3\"\nVQ\n");
  }
  // The movie is frame 0 of a, frames 1 to 3 of b, in both readers, and nothing lies beside it.
  void expectbothorders() {
    const std::string movie = dir.file("n.avi");
    testing::internal::CaptureStdout();
    const bool ours = aviplays(movie, 0, pa) && aviplays(movie, 1, pb) && aviplays(movie, 2, pb) &&
                      aviplays(movie, 3, pb) && !aviplays(movie, 4, pb);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ours) << "our reader";
    if (haveffmpeg()) {
      EXPECT_EQ(ffmpegframes(movie, {&pa, &pb}), (std::vector<int>{0, 1, 1, 1})) << "ffmpeg";
    }
    EXPECT_EQ(filesin(dir.path()),
              (std::set<std::string>{"a.txt", "b.txt", "pa.avi", "pb.avi", "n.avi"}));
  }
  ScratchDir dir;
  RunOptions in;
  TestPic pa{1, 1, 3}, pb{1, 1, 11};
};

TEST_F(MovieCreateE2e, TwoProgramsMakingOneMovieAtOnceGiveTheMovieOfOneOrder) {
  // Frames large enough that making the movie takes a while: the window two makers meet in.
  ASSERT_NO_FATAL_FAILURE(prepare(640, 480));
  const std::string prog = e2eprogram("lumivane");
  // Started together by one shell, as a user would start them.
  const std::string both = prog + " a.txt >a.out 2>&1 & a=$!; " + prog +
                           " b.txt >b.out 2>&1; b=$?; wait $a; echo $? $b; rm a.out b.out";
  for (int trial = 0; trial < 10; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    std::remove(dir.file("n.avi").c_str());
    const RunResult r = e2erun("/bin/sh", {"-c", both}, in);
    EXPECT_EQ(r.out, "0 0\n") << "the exit codes of a and b";
    expectbothorders();
  }
}

// The program that makes the movie is held at its rename (strace delays it) while the other
// starts: the other finds the movie being made, says it waits, and edits the movie made.
TEST_F(MovieCreateE2e, AProgramThatFindsTheMovieBeingMadeWaitsAndEditsIt) {
  RunOptions traced = in;
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(prepare(8, 6));
  const std::string prog = e2eprogram("lumivane");
  for (const char* first : {"a.txt", "b.txt"}) {
    SCOPED_TRACE(first);
    const std::string second = std::string(first) == "a.txt" ? "b.txt" : "a.txt";
    std::remove(dir.file("n.avi").c_str());
    RunResult rfirst, rsecond;
    std::thread maker([&] {
      rfirst = e2erun(kStrace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                "inject=rename:delay_enter=1500000", prog, first},
                      traced);
    });
    // The name is taken (the placeholder) before the maker writes its movie.
    for (int i = 0; i < 500 && access(dir.file("n.avi").c_str(), F_OK) != 0; i++) usleep(10000);
    rsecond = e2erun(prog, {second}, in);
    maker.join();
    EXPECT_EQ(rfirst.exitcode, 0) << rfirst.out << rfirst.err;
    EXPECT_EQ(rsecond.exitcode, 0) << rsecond.out << rsecond.err;
    EXPECT_NE(rsecond.out.find("AVI file in use, waiting: n.avi"), std::string::npos)
        << rsecond.out;
    expectbothorders();
  }
}

// A kill at any write, link or rename of the program making a new movie leaves no movie, the
// placeholder, or the whole movie; the next run makes the movie a run never killed makes, over
// the placeholder, and leaves nothing beside it.
TEST_F(MovieCreateE2e, AKillAtAnyWriteOfANewMovieLeavesNoneOrAllOfIt) {
  RunOptions traced = in;
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(prepare(8, 6));
  const std::string prog = e2eprogram("lumivane");
  const std::string movie = dir.file("n.avi");
  ASSERT_EQ(e2erun(prog, {"b.txt"}, in).exitcode, 0);
  const std::string done = readbytes(movie);
  ASSERT_FALSE(done.empty());
  std::remove(movie.c_str());
  const std::vector<std::pair<std::string, int>> calls = filewrites(traced, "b.txt");
  ASSERT_GE(calls.size(), 3u) << "the placeholder's link, a write and a rename";
  std::remove(movie.c_str());
  std::set<std::string> left;
  for (const auto& [call, n] : calls) {
    SCOPED_TRACE(testing::Message() << "killed entering " << call << " #" << n);
    RunResult r = e2erun(kStrace,
                         {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                          "inject=" + call + ":signal=KILL:when=" + std::to_string(n), prog,
                          "b.txt"},
                         traced);
    ASSERT_EQ(r.exitcode, 128 + SIGKILL) << r.out << r.err;
    struct stat st;
    if (stat(movie.c_str(), &st) != 0) {
      left.insert("none");
    } else if (st.st_size == 0) {
      left.insert("placeholder");
    } else {
      EXPECT_TRUE(readbytes(movie) == done) << "a movie left is the whole movie";
      left.insert("movie");
    }
    r = e2erun(prog, {"b.txt"}, in);
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(readbytes(movie) == done) << "the next run makes the movie";
    EXPECT_EQ(filesin(dir.path()),
              (std::set<std::string>{"a.txt", "b.txt", "pa.avi", "pb.avi", "n.avi"}));
    std::remove(movie.c_str());
  }
  EXPECT_EQ(left, (std::set<std::string>{"none", "placeholder"}))
      << "kills before the name is taken and while the movie is being made";
}

}  // namespace
