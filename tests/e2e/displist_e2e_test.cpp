// Display lists and drawing commands in batch runs (no display): nothing is drawn and the run
// goes on; a debugging run plays the list through, its waits taking their time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/e2e.h"

namespace {

struct Timed {
  RunResult r;
  double seconds;
};

Timed runbatch(const ScratchDir& dir, const std::string& script) {
  dir.write("b.txt", script);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = e2erun(e2eprogram("lumivane"), {"b.txt"},
                       {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 30});
  return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

TEST(DispListE2E, BatchRunsDrawNothingAndPlayTheListOnlyWhenDebugging) {
  const auto body = [](int wait) {
    return "S 8,4\nGC 255,0,0\nGB 1,1,6,2\nGI 0,0,3,3\nTBF 0,0,3,3\nTW " + std::to_string(wait) +
           "\nTT \"x\"\nBS\n";
  };
  {
    // A wait far longer than any start-up, so that a slow machine cannot pass for a skipped list.
    ScratchDir dir;
    Timed t = runbatch(dir, body(20000));
    ASSERT_FALSE(t.r.timedout);
    EXPECT_EQ(t.r.exitcode, 0) << t.r.out << t.r.err;
    EXPECT_NE(t.r.out.find("GB 1,1,6,2 "), std::string::npos) << t.r.out;
    EXPECT_TRUE(dir.exists("b-hs0000.bmp"));
    EXPECT_LT(t.seconds, 10.0) << "the list is not played without a display";
  }
  {
    ScratchDir dir;
    Timed t = runbatch(dir, "DBG\n" + body(1500));
    ASSERT_FALSE(t.r.timedout);
    EXPECT_EQ(t.r.exitcode, 0) << t.r.out << t.r.err;
    EXPECT_TRUE(dir.exists("b-hs0000.bmp"));
    EXPECT_GE(t.seconds, 1.5) << "a debugging run plays the list through, waits included";
  }
}

}  // namespace
