// Task pool: the cores a process may run on, and the threads it takes, follow its affinity.
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <string>

namespace {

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
  if (set) setenv("LUMIVANE_THREADS", kept.c_str(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(cpuallowed(), before);
}

}  // namespace
