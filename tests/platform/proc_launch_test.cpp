// Sub-process launcher: the argument vector a child gets, and the table of running and ended children.
#include "platform/proc_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "script/driver_state.h"
#include "platform/console.h"
#include "tests/support/e2e.h"

namespace {

// The "program" is a small shell script: it writes its arguments one a line into args.txt in
// its working directory, then waits until a file "stop" appears there (or 20 s pass).
constexpr const char* kFakeProgram =
    "#!/bin/sh\n"
    "if [ -e /proc/$$/fd/50 ]; then echo open; else echo closed; fi > fd.txt\n"
    "printf '%s\\n' \"$@\" > args.tmp && mv args.tmp args.txt\n"
    "n=0\n"
    "while [ ! -e stop ] && [ $n -lt 1000 ]; do sleep 0.02; n=$((n+1)); done\n"
    "exit 3\n";

class ProcLaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    procinit();
    consetreleased(false);
    exe = dir.write("lumivane", kFakeProgram);
    chmod(exe.c_str(), 0755);
    g_startup.ExePath = exe;
    g_startup.ExeDir = dir.path() + "/";
    script = dir.write("sub.txt", "VQ\n");
  }
  void TearDown() override {
    // Let every child still waiting end, then collect it.
    dir.write("stop", "");
    for (int i = 0; i < 500 && procpoll() == 1; ++i) sleepfor(10);
    procreap();
    procinit();
  }
  static void sleepfor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Waits until the child has written its arguments.
  std::string args() {
    for (int i = 0; i < 1000 && !dir.exists("args.txt"); ++i) sleepfor(10);
    return dir.read("args.txt");
  }
  // Polls until the poll no longer reports a running child.
  int pollend() {
    int r = procpoll();
    for (int i = 0; i < 1000 && r == 1; ++i) {
      sleepfor(10);
      r = procpoll();
    }
    return r;
  }
  std::string start(const char* scriptpath, const char* options, int* rc) {
    testing::internal::CaptureStdout();
    *rc = procstartscript(scriptpath, 1, dir.path().c_str(), options, g_startup.ExePath,
                          g_startup.ExeDir);
    conflush();
    return testing::internal::GetCapturedStdout();
  }

  ScratchDir dir;
  std::string exe;
  std::string script;
};

TEST_F(ProcLaunchTest, ChildRunsThenEndsAndIsReportedUntilReaped) {
  EXPECT_EQ(procpoll(), 0);
  int rc = 0;
  EXPECT_EQ(start(script.c_str(), "", &rc), "(proc0) ");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(args(), script + "\n");
  EXPECT_EQ(procpoll(), 1);
  dir.write("stop", "");
  EXPECT_EQ(pollend(), -1);
  // An ended child stays reported, whatever its exit code, until it is reaped.
  EXPECT_EQ(procpoll(), -1);
  EXPECT_EQ(g_proc.ProcExitCode[0], 3u);
  procreap();
  EXPECT_EQ(procpoll(), 0);
  EXPECT_EQ(g_proc.ProcCount, 0);
}

TEST_F(ProcLaunchTest, OptionWordsComeFirstAndTheScriptIsAlwaysOneArgument) {
  // A name that would have closed a quoted command line stays one argument.
  std::string tricky = dir.write("a\" -F1 \"b.txt", "VQ\n");
  int rc = 0;
  start(tricky.c_str(), "-$5=2  \"-$6=a b\"\t-F1T3", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(args(), "-$5=2\n-$6=a b\n-F1T3\n" + tricky + "\n");
}

TEST_F(ProcLaunchTest, ChildInheritsNoOpenFileOfTheParent) {
  FILE* f = std::fopen(script.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(dup2(fileno(f), 50), 50);
  int rc = 0;
  start(script.c_str(), "", &rc);
  ASSERT_EQ(rc, 0);
  args();
  EXPECT_EQ(dir.read("fd.txt"), "closed\n");
  close(50);
  std::fclose(f);
}

TEST_F(ProcLaunchTest, EveryWordOfTheOptionTextIsPassed) {
  // File names go with the options, split as a command line is: quotes group and are dropped.
  // ESP hands the text over with its slashes turned into backslashes; the child gets slashes.
  struct Case {
    const char* options;
    const char* args;
  };
  const Case cases[] = {
      {"dir\\p.bmp", "dir/p.bmp\n"},
      {"-$1=2 other.txt", "-$1=2\nother.txt\n"},
      {"\"my pics\\a b.png\" -F1", "my pics/a b.png\n-F1\n"},
      {"x\"y z\"w  \t ", "xy zw\n"},
      {"\x82\xA0.png", "\xE3\x81\x82.png\n"},  // Shift-JIS in, UTF-8 out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::remove(dir.file("args.txt").c_str());
    std::remove(dir.file("stop").c_str());
    int rc = 0;
    start(script.c_str(), c.options, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(args(), c.args + script + "\n");
    // Each child ends before the next starts: one left waiting holds the test's output open.
    dir.write("stop", "");
    pollend();
    procreap();
  }
}

TEST_F(ProcLaunchTest, MissingScriptOrProgram) {
  int rc = 0;
  std::string missing = dir.file("nope.txt");
  EXPECT_EQ(start(missing.c_str(), "", &rc), "\nCannot find script: " + missing + " \n");
  EXPECT_EQ(rc, -1);
  g_startup.ExePath = dir.file("gone");
  EXPECT_EQ(start(script.c_str(), "", &rc), "\nCannot find the program file. (" +
                                                 g_startup.ExePath + ") \n");
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(g_proc.ProcCount, 0);
}

TEST_F(ProcLaunchTest, FullTableRefusesUntilReaped) {
  g_proc.ProcCount = PROC_MAX;
  for (int i = 0; i < PROC_MAX; ++i) g_proc.ProcState[i] = kProcEnded;
  int rc = 0;
  EXPECT_EQ(start(script.c_str(), "", &rc), "\nToo many subprocess created (max. 64). \n");
  EXPECT_EQ(rc, -4);
  EXPECT_EQ(procpoll(), -1);
  procreap();
  EXPECT_EQ(g_proc.ProcCount, 0);
  EXPECT_EQ(start(script.c_str(), "", &rc), "(proc0) ");
  EXPECT_EQ(rc, 0);
}

struct ReapCase {
  uint8_t states[3];
  int32_t count;  // ProcCount after the reap
};

TEST_F(ProcLaunchTest, ReapFreesEndedSlotsAndShortensAboveTheHighestRunning) {
  const ReapCase cases[] = {
      {{kProcRunning, kProcEnded, kProcEnded}, 1},
      {{kProcEnded, kProcEnded, kProcRunning}, 3},
      {{kProcEnded, kProcRunning, kProcFree}, 2},
  };
  int rc = 0;
  start(script.c_str(), "", &rc);  // one real running child to stand for every running slot
  ASSERT_EQ(rc, 0);
  pid_t child = g_proc.ProcInfo[0];
  for (const ReapCase& c : cases) {
    g_proc.ProcCount = 3;
    for (int i = 0; i < 3; ++i) {
      g_proc.ProcState[i] = c.states[i];
      g_proc.ProcInfo[i] = c.states[i] == kProcRunning ? child : 0;
    }
    procreap();
    EXPECT_EQ(g_proc.ProcCount, c.count);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(g_proc.ProcState[i], c.states[i] == kProcRunning ? kProcRunning : kProcFree);
    }
  }
  // The lowest free slot is reused.
  g_proc.ProcCount = 3;
  g_proc.ProcState[0] = kProcFree;
  g_proc.ProcState[1] = kProcRunning;
  g_proc.ProcInfo[1] = child;
  g_proc.ProcState[2] = kProcFree;
  EXPECT_EQ(procalloc(), 0);
  EXPECT_EQ(g_proc.ProcCount, 3);
  g_proc.ProcState[0] = kProcFree;
  g_proc.ProcCount = 2;
}

}  // namespace
