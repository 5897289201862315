// Tick count and sleeping: the millisecond clock that waits, timers and random seeds use.
#include "platform/ticks.h"

#include <cerrno>
#include <ctime>

namespace {

// Tells the CPU that this is a wait loop: the other thread of its core runs freely meanwhile.
inline void cpupause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

int64_t ticknanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t tickcount() { return static_cast<uint32_t>(ticknanos() / 1000000); }

void sleepms(int32_t ms) {
  if (ms <= 0) return;
  timespec req{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void waituntilnanos(int64_t ns, int64_t spinns) {
  // An absolute wake-up time: a signal or a late start does not lengthen the sleep.
  const int64_t wake = ns - (spinns > 0 ? spinns : 0);
  if (wake > ticknanos()) {
    const timespec at{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  while (ticknanos() < ns) cpupause();
}
