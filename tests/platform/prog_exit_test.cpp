// Program exit from helper threads: the fatal error a helper meets reaches its owner once the
// helpers have stopped, and a helper never ends the program itself.
#include "platform/prog_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/task_pool.h"

namespace {

struct Exited {
  int code;
};

[[noreturn]] void throwexit(int code) { throw Exited{code}; }

class ProgExitTest : public testing::Test {
 protected:
  void SetUp() override { old_ = progsetexithook(throwexit); }
  void TearDown() override { progsetexithook(old_); }
  // The code the owner's progexit ended with, or -1 when it did not end.
  template <class F>
  int endcode(F f) {
    try {
      f();
    } catch (const Exited& e) {
      return e.code;
    }
    return -1;
  }
  ProgExitHook old_ = nullptr;
};

TEST_F(ProgExitTest, AHelpersErrorEndsTheProgramOnlyOnItsOwnersThread) {
  int code = -1;
  std::thread helper([&] {
    EXPECT_FALSE(progworker([] { progexit(7); }));
    // A second error on a helper keeps the first code.
    EXPECT_FALSE(progworker([] { progexit(9); }));
  });
  helper.join();
  code = endcode([] { progexitpending(); });
  EXPECT_EQ(code, 7);
  // Taken once: nothing waits any more.
  EXPECT_EQ(endcode([] { progexitpending(); }), -1);
  EXPECT_TRUE(progworker([] {}));
}

TEST_F(ProgExitTest, OnlyTheFirstOfSeveralErrorsIsTold) {
  EXPECT_TRUE(progexitfirst());
  EXPECT_FALSE(progexitfirst());
  EXPECT_EQ(endcode([] { progexit(1); }), 1);
  EXPECT_TRUE(progexitfirst());  // the host goes on: the next error is told again
  EXPECT_EQ(endcode([] { progexit(1); }), 1);
}

TEST_F(ProgExitTest, ATaskPoolsErrorEndsTheProgramAtItsWait) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0};
    const int code = endcode([&] {
      TaskPool pool(threads, 2);
      for (int i = 0; i < 50; ++i) {
        pool.submit([&, i] {
          if (i == 3) progexit(5);
          ++ran;
        });
      }
      pool.wait();
    });
    EXPECT_EQ(code, 5);
    EXPECT_LT(ran.load(), 50);  // the tasks after the error are not all run
    EXPECT_EQ(endcode([] { progexitpending(); }), -1);
  }
}

std::atomic<bool> g_helperstop{false};
std::atomic<bool> g_stoppedbeforeteardown{false};

TEST_F(ProgExitTest, TheOwnersErrorStopsItsHelpersFirst) {
  g_helperstop = false;
  std::thread helper([] {
    while (!g_helperstop) std::this_thread::yield();
  });
  {
    ProgStopGuard guard([&] {
      g_helperstop = true;
      helper.join();
    });
    progsetteardown([] { g_stoppedbeforeteardown = g_helperstop.load(); });
    EXPECT_EQ(endcode([] { progexit(3); }), 3);
  }
  EXPECT_FALSE(helper.joinable());
  EXPECT_TRUE(g_stoppedbeforeteardown.load());
}

TEST_F(ProgExitTest, ATeardownThatEndsTheProgramEndsItOnce) {
  progsetteardown([] { progexit(4); });
  EXPECT_EQ(endcode([] { progexit(2); }), 4);
  // The teardown ran once: the next end is plain.
  EXPECT_EQ(endcode([] { progexit(2); }), 2);
}

}  // namespace
