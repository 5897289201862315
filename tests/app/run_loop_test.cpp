// Run loop: what follows the argument now running, as the save that may give back slot 0's rows
// asks it (runinputreplacednext).
#include "app/run_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/arg_pool.h"
#include "app/options.h"
#include "engine/file_watch.h"
#include "script/driver_state.h"
#include "tests/support/e2e.h"

namespace {

class RunLoopNextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"s.txt", "t.txt", "a.png", "b.jpg", "c.png"}) dir_.write(name, "x");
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


// Command lines of several counter passes, the range given by -F, -T and -S among the
// arguments. The runs come as the counter loop makes them: every counter value from -F to -T
// by -S, in each the pictures in their order. At each run the answer must hold whichever way
// the argument ends: its pass going on, or Ctrl-Q starting the next pass at once (which reads
// the arguments from the first, options included). So a later pass that names the same
// picture first, or an option met before the next picture, keeps slot 0 whole.
TEST_F(RunLoopNextTest, EveryRunOfACounterRangeAnswersForWhatMayFollowIt) {
  struct Run {
    const char* input;
    int64_t counter;  // the pass's counter value
    bool answer;
  };
  struct Case {
    std::vector<std::string> args;  // after the program
    std::vector<Run> runs;          // in the order they run
  };
  const Case cases[] = {
      // Two passes of one picture: the first pass names it again, the last ends the program.
      {{"-F0", "-T1", "s.txt", "a.png"}, {{"a.png", 0, false}, {"a.png", 1, true}}},
      // Options first: every pass but the last begins with them.
      {{"-F2", "-T4", "s.txt", "a.png", "b.jpg"},
       {{"a.png", 2, false},
        {"b.jpg", 2, false},
        {"a.png", 3, false},
        {"b.jpg", 3, false},
        {"a.png", 4, true},
        {"b.jpg", 4, true}}},
      // One pass: the options before the pictures are never read again.
      {{"-F1", "-T1", "s.txt", "b.jpg", "a.png"}, {{"b.jpg", 1, true}, {"a.png", 1, true}}},
      // Options between the pictures: met after the first; after the second the next pass
      // starts with another picture.
      {{"s.txt", "a.png", "-F0", "-T1", "b.jpg"},
       {{"a.png", 0, false}, {"b.jpg", 0, true}, {"a.png", 1, false}, {"b.jpg", 1, true}}},
      // Options last: the picture before them keeps slot 0, and so does the first picture
      // while a pass follows that starts with it again.
      {{"s.txt", "a.png", "b.jpg", "c.png", "-F0", "-T1"},
       {{"a.png", 0, false},
        {"b.jpg", 0, true},
        {"c.png", 0, false},
        {"a.png", 1, true},
        {"b.jpg", 1, true},
        {"c.png", 1, false}}},
      // A step: the passes 0 and 2, the last one where the next value (4) lies past -T.
      {{"-F0T3S2", "s.txt", "a.png", "b.jpg"},
       {{"a.png", 0, false}, {"b.jpg", 0, false}, {"a.png", 2, true}, {"b.jpg", 2, true}}},
      {{"s.txt", "a.png", "-F1T4S2", "b.jpg"},
       {{"a.png", 1, false}, {"b.jpg", 1, true}, {"a.png", 3, false}, {"b.jpg", 3, true}}},
      // The same picture twice in each pass.
      {{"-F0", "s.txt", "a.png", "a.png", "-T1"},
       {{"a.png", 0, false}, {"a.png", 0, false}, {"a.png", 1, false}, {"a.png", 1, false}}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    argreset();
    g_startup = StartupState{};
    argadd(&g_args.ArgCount, g_args.ArgTable, "lumivane");
    int32_t scripts = 0, images = 0;
    for (const std::string& a : c.args) {
      argadd(&g_args.ArgCount, g_args.ArgTable, a.c_str());
      if (optisoption(a.c_str())) {
        optread(a.c_str(), OptPass::Startup);
      } else {
        ++(a.ends_with(".txt") ? scripts : images);
      }
    }
    g_args.ScriptArgCount = scripts;
    g_args.ImageArgCount = images;
    // The runs are those of the range read from the options: each pass's counter value in
    // turn, and in each pass every picture once, in the order of the arguments.
    auto picture = [&c](int32_t j) {
      return !optisoption(c.args[j - 1].c_str()) && !c.args[j - 1].ends_with(".txt");
    };
    int64_t pass = g_startup.CounterFrom;
    int32_t next = 1;  // where the next picture of the pass is looked for
    auto passdone = [&]() {
      for (int32_t j = next; j < g_args.ArgCount; ++j)
        EXPECT_FALSE(picture(j)) << "pass " << pass << " has no run of " << c.args[j - 1];
    };
    for (size_t i = 0; i < c.runs.size(); ++i) {
      const Run& r = c.runs[i];
      SCOPED_TRACE(std::string("run ") + std::to_string(i) + ": " + r.input + " in pass " +
                   std::to_string(r.counter));
      if (r.counter != pass) {
        passdone();
        pass += g_startup.CounterStep;
        next = 1;
      }
      ASSERT_EQ(r.counter, pass);
      while (next < g_args.ArgCount && !picture(next)) ++next;
      ASSERT_LT(next, g_args.ArgCount) << "the pass has no picture left";
      ASSERT_EQ(c.args[next - 1], r.input) << "the pass's next picture";
      g_runplace = RunPlace{r.counter, next};
      g_watch.PrevInputPath = r.input;
      EXPECT_EQ(runinputreplacednext(), r.answer);
      ++next;
    }
    passdone();
    EXPECT_LE(pass, g_startup.CounterTo);
    EXPECT_GT(pass + g_startup.CounterStep, g_startup.CounterTo) << "a pass left out";
  }
}

}  // namespace
