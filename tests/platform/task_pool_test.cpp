// Thread counts: as many threads as the cores the program may run on, or as LUMIVANE_THREADS says.
#include "platform/task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Runs the check on a thread of its own whose cores are limited to the first `cores` the test
// may use (the affinity is the calling thread's, so the test's own stays as it was).
int32_t threadsoncores(int cores) {
  int32_t got = -1;
  std::thread t([&] {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c) {
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &some);
        ++taken;
      }
    }
    if (taken < cores || sched_setaffinity(0, sizeof some, &some) != 0) return;
    got = cputhreads();
  });
  t.join();
  return got;
}

int allowedcores() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  return sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
}

TEST(TaskPoolThreads, OnePerCoreTheProgramMayRunOn) {
  unsetenv("LUMIVANE_THREADS");
  EXPECT_EQ(cputhreads(), std::min(allowedcores(), 256));
  EXPECT_EQ(threadsoncores(1), 1);
  if (allowedcores() >= 2) {
    EXPECT_EQ(threadsoncores(2), 2);
  }
  // The pieces of work bound it too.
  EXPECT_EQ(cputhreadsfor(1), 1);
  EXPECT_EQ(cputhreadsfor(0), 1);
}

TEST(TaskPoolThreads, TheVariableDecidesWhenItHoldsACount) {
  struct Case {
    const char* value;
    int32_t want;  // 0: the cores' count
  };
  const Case cases[] = {{"1", 1}, {"3", 3}, {"256", 256}, {"0", 0}, {"257", 0}, {"2x", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("LUMIVANE_THREADS", c.value, 1);
    EXPECT_EQ(cputhreads(), c.want != 0 ? c.want : std::min(allowedcores(), 256));
    // Even on one core the variable holds.
    if (c.want != 0) {
      EXPECT_EQ(threadsoncores(1), c.want);
    }
  }
  unsetenv("LUMIVANE_THREADS");
}

TEST(TaskPoolCores, AllowedCoresFollowTheAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  const int before = CPU_COUNT(&all);
  EXPECT_EQ(cpuallowed(), before);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int pinned = cpuallowed();
  // Without LUMIVANE_THREADS the pools take one thread a core they may use.
  const char* set = std::getenv("LUMIVANE_THREADS");
  const std::string kept = set ? set : "";
  unsetenv("LUMIVANE_THREADS");
  const int threads = cputhreads();
  const bool single = cpusingle();
  // One core stays one thread at a time for the helpers beside the main thread, whatever count
  // the variable asks the pools for.
  setenv("LUMIVANE_THREADS", "4", 1);
  const bool singleasked4 = cpusingle();
  unsetenv("LUMIVANE_THREADS");
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  const bool singleall = cpusingle();
  setenv("LUMIVANE_THREADS", "1", 1);
  const bool singleasked1 = cpusingle();
  unsetenv("LUMIVANE_THREADS");
  if (set) setenv("LUMIVANE_THREADS", kept.c_str(), 1);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_TRUE(single);
  EXPECT_TRUE(singleasked4);
  EXPECT_EQ(singleall, before < 2);
  EXPECT_TRUE(singleasked1);
  EXPECT_EQ(cpuallowed(), before);
}

}  // namespace
