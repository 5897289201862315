// Run loop: what follows the argument now running, as the save that may give back slot 0's rows
// asks it (runinputreplacednext).
#include "app/run_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/arg_pool.h"
#include "engine/file_watch.h"
#include "script/driver_state.h"
#include "tests/support/e2e.h"

namespace {

class RunLoopNextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"s.txt", "t.txt", "a.png", "b.jpg"}) dir_.write(name, "x");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    here_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(here_.c_str()), 0);
    argreset();
    g_startup = StartupState{};
    g_runplace = RunPlace{};
    g_watch = WatchState{};
  }

 private:
  ScratchDir dir_;
  std::string here_;
};

TEST_F(RunLoopNextTest, OnlyALoadOfAnotherPictureOrTheEndFollowsTheArgument) {
  struct Case {
    std::vector<std::string> args;  // after the program
    int32_t at;                     // the argument running (the table's index)
    int32_t passes;                 // counter values 0 .. passes - 1
    bool answer;
    int32_t scripts = 1, images = 1;
    bool streambmp = false;
  };
  const Case cases[] = {
      // The one-picture conversion and a batch of named pictures.
      {{"s.txt", "a.png"}, 2, 1, true},
      {{"a.png"}, 1, 1, true, 0},
      {{"s.txt", "a.png", "b.jpg"}, 2, 1, true, 1, 2},
      {{"s.txt", "b.jpg", "a.png"}, 3, 1, true, 1, 2},
      // The same picture named again, next or in the next pass (also as Ctrl-Q would start it).
      {{"s.txt", "a.png", "a.png"}, 2, 1, false, 1, 2},
      {{"s.txt", "a.png", "A.PNG"}, 2, 1, false, 1, 2},
      {{"s.txt", "a.png"}, 2, 2, false},
      {{"s.txt", "a.png", "b.jpg"}, 2, 2, false, 1, 2},
      {{"s.txt", "b.jpg", "a.png"}, 3, 2, true, 1, 2},
      // Whatever may change what comes next is taken as a reader.
      {{"s.txt", "a.png", "-F0", "b.jpg"}, 2, 1, false, 1, 2},
      {{"s.txt", "a.png", "gone.png"}, 2, 1, false, 1, 2},
      {{"s.txt", "t.txt", "a.png"}, 3, 1, false, 2, 1},
      {{"s.txt", "a.png"}, 2, 1, false, 1, 1, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + "at " + std::to_string(c.at) + ", passes " + std::to_string(c.passes));
    argreset();
    argadd(&g_args.ArgCount, g_args.ArgTable, "lumivane");
    for (const std::string& a : c.args) argadd(&g_args.ArgCount, g_args.ArgTable, a.c_str());
    g_args.ScriptArgCount = c.scripts;
    g_args.ImageArgCount = c.images;
    g_startup = StartupState{};
    g_startup.CounterFrom = 0;
    g_startup.CounterTo = c.passes - 1;
    g_startup.CounterStep = 1;
    g_startup.StreamBmpMode = c.streambmp ? 255 : 0;
    g_runplace = RunPlace{0, c.at};
    g_watch.PrevInputPath = "a.png";  // the picture this run loaded
    EXPECT_EQ(runinputreplacednext(), c.answer);
  }
}

}  // namespace
