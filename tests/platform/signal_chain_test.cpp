// The signal chain's hold: a terminating signal that reaches another thread while a hold is at
// work is put off, and the last release ends the program by it, after the actions ran.
#include "platform/signal_chain.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

void sayaction() {
  const char text[] = "action";
  if (write(2, text, sizeof text - 1) < 0) {
  }
}

void say(const char* text) {
  if (write(2, text, strlen(text)) < 0) {
  }
}

// Holds (nested), a thread that blocks nothing takes SIGTERM and then SIGINT, and the process
// lives on until the outer hold ends: then the action runs and the first signal ends it.
void holdandsignal() {
  sigchainadd(SIGTERM, sayaction);
  sigchainadd(SIGINT, sayaction);
  // Made before the hold, so that it does not inherit the hold's mask.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    // A signal to the thread itself is handled before pthread_kill returns.
    pthread_kill(pthread_self(), SIGTERM);
    pthread_kill(pthread_self(), SIGINT);
  });
  sigset_t outer, inner;
  sigchainhold(outer);
  sigchainhold(inner);
  go = true;
  other.join();
  say("held-");
  sigchainrelease(inner);
  say("inner-");
  sigchainrelease(outer);
  say("lived on");
}

TEST(SignalChainDeathTest, ASignalToAnotherThreadWaitsForTheLastRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(holdandsignal(), testing::KilledBySignal(SIGTERM), "^held-inner-action$");
}

// Without a hold the signal goes through at once, on the thread that took it.
TEST(SignalChainDeathTest, WithoutAHoldTheSignalEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sigchainadd(SIGTERM, sayaction);
        std::thread other([] { pthread_kill(pthread_self(), SIGTERM); });
        other.join();
        say("lived on");
      },
      testing::KilledBySignal(SIGTERM), "^action$");
}

}  // namespace
