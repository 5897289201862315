// The real program killed from outside as it enters a write or a rename of a movie edit (strace's
// fault injection, where strace is installed and may trace): the movie it leaves is read whole by
// our reader and by ffmpeg, and the next run finishes the edit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <cstring>
#include <utility>
#include <vector>
#include <string>

#include "movie/avi_scan.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"

namespace {

constexpr const char* kStrace = "/usr/bin/strace";

std::set<std::string> filesin(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The calls of a run of the program that write to a file, as strace numbers them for its fault
// injection: the call's name and its number among the calls of that name (from 1). Writes to the
// console are left out: a kill there falls between two edits.
std::vector<std::pair<std::string, int>> filewrites(const std::string& prog, const RunOptions& in) {
  ScratchDir logdir;
  const std::string log = logdir.file("trace.log");
  RunResult r = e2erun(kStrace, {"-f", "-qq", "-o", log, "-e", "trace=write,pwrite64,rename",
                                 prog, "e.txt"},
                       in);
  std::vector<std::pair<std::string, int>> calls;
  if (r.exitcode != 0) return calls;
  std::map<std::string, int> counts;
  std::istringstream lines(readbytes(log));
  for (std::string line; std::getline(lines, line);) {
    for (const char* call : {"pwrite64(", "write(", "rename("}) {
      const size_t at = line.find(call);
      if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
      const std::string name(call, std::strlen(call) - 1);
      const int n = ++counts[name];
      const int fd = std::atoi(line.c_str() + at + std::strlen(call));
      if (name == "rename" || fd > 2) calls.emplace_back(name, n);
      break;
    }
  }
  return calls;
}

// The four frames of a 32-bit movie replaced by a run, the first at a new rate: each run kills
// the program as it enters one of its writes to a file or one of its renames, for every such
// call the run makes. Each movie left is the one before an edit or after it (checked once per content:
// every frame whole through both readers, both headers at one of the two rates); the next
// complete run gives the movie of a run never killed and leaves nothing beside it.
TEST(MovieKillE2e, AKillAtAnyWriteOfAnEditLeavesAWholeMovie) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace not installed";
  ScratchDir dir;
  RunOptions in;
  in.cwd = dir.path();
  // The leak check of a sanitized build cannot run under a tracer; the traced runs go without it.
  RunOptions traced = in;
  const char* asan = std::getenv("ASAN_OPTIONS");
  traced.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                       "detect_leaks=0");
  const std::string prog = e2eprogram("lumivane");
  if (e2erun(kStrace, {"-f", "-qq", "-o", "/dev/null", "/bin/true"}, traced).exitcode != 0)
    GTEST_SKIP() << "strace cannot trace here";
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

  const std::vector<std::pair<std::string, int>> calls = filewrites(prog, traced);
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

}  // namespace
