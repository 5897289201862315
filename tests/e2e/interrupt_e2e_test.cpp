// Edits of a user's file interrupted by SIGINT, SIGTERM or SIGPIPE at each of their steps: the
// file is the earlier one or the complete new one, and nothing else is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/save_kinds.h"
#include "tests/support/e2e.h"

namespace {

using namespace savekinds;

struct Edit {
  const char* name;
  void (*setup)(const ScratchDir&);     // the files before the edit
  std::vector<std::string> args;         // the edit's run
  const char* target;                    // the file it changes
  // The steps at which the run can be stopped: a temporary file made, and put in place. An
  // append to a movie is written in place with termination held off (its own tests stop it at
  // every step), so it makes no temporary file and has no such step.
  int steps = 2;
};

TEST(InterruptE2E, EveryEditLeavesTheOldFileOrTheNewOne) {
  const Edit edits[] = {
      {"JPGFIR", jpegs, {"s.txt"}, "out.jpg"},
      {"RLI", psds, {"s.txt"}, "dst.psd"},
      {"AVI append", movie, {"-F1", "-T1", "s.txt"}, "v.avi", 0},
      {"AVI sound", sound, {"-F0", "-T0", "s.txt"}, "m.avi"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    // The edit run through: the new file and what lies beside it.
    ScratchDir whole;
    e.setup(whole);
    const std::string before = whole.read(e.target);
    const std::set<std::string> files = names(whole);
    const RunResult done = lumivane(whole, e.args);
    ASSERT_EQ(done.exitcode, 0) << done.out << done.err;
    const std::string after = whole.read(e.target);
    ASSERT_NE(after, before);
    ASSERT_EQ(names(whole), files);
    // SIGPIPE: a reader of the console that went away.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
      int paused = 0;
      for (int step = 1; step < 20; ++step) {
        SCOPED_TRACE("signal " + std::to_string(sig) + " at step " + std::to_string(step));
        ScratchDir dir;
        e.setup(dir);
        ASSERT_EQ(dir.read(e.target), before);
        const Paused p = runpaused(dir, e.args, step, sig);
        if (!p.paused) break;
        ++paused;
        EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == sig) << p.status;
        EXPECT_EQ(names(dir), files);
        const std::string now = dir.read(e.target);
        EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      }
      EXPECT_GE(paused, e.steps);
      if (e.steps == 0) {
        EXPECT_EQ(paused, 0);
      }
    }
  }
}

}  // namespace
