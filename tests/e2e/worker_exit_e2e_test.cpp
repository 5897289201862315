// A fatal error met while several threads render ends the program once: the exit code and the
// message of a single-threaded run, every time, and nothing left beside the output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An unknown distribution letter is met by every band of the picture at once.
TEST(WorkerExitE2E, UnknownDistributionEndsOnceFromEveryRender) {
  constexpr int kRuns = 30;
  for (const char* out : {"o.png", "o.jpg", "o.bmp"}) {
    SCOPED_TRACE(out);
    ScratchDir dir;
    dir.write("s.txt", std::string("S 400,240\nLP 0,0\nLC 255,255,255\nD Z9 1\nOFN \"") + out +
                           "\"\nBS\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env = {"LUMIVANE_THREADS=8"};
    for (int run = 0; run < kRuns; ++run) {
      const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
      ASSERT_FALSE(r.timedout) << "run " << run;
      ASSERT_EQ(r.exitcode, 1) << "run " << run << "\n" << r.out << r.err;
      const std::string tail = std::string("=> ") + out + " \nNo corresponding function <Z9C>\n";
      ASSERT_GE(r.out.size(), tail.size());
      EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << "run " << run;
      EXPECT_EQ(count(r.out, "No corresponding function"), 1u) << "run " << run;
      ASSERT_EQ(count(r.err, "AddressSanitizer"), 0u) << r.err;
      size_t left = 0;
      for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "s.txt") ++left;
      EXPECT_EQ(left, 0u) << "run " << run;
    }
  }
}

}  // namespace
