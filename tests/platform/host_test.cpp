// Host facts, tick count, sleeping and the float floor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/host.h"
#include "platform/math_floor.h"
#include "platform/ticks.h"

namespace {

// Sets the three locale variables for one case and puts the old values back afterwards.
class LocaleEnv {
 public:
  // Records, for each of the three variables, whether it was set and its text, so that the
  // destructor can tell "unset" apart from "set to empty".
  LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      had_[i] = v != nullptr;
      if (v) old_[i] = v;
    }
  }
  // Puts each variable back exactly: ones that were unset before the test are unset again rather
  // than left empty, so later tests see the environment as it was.
  ~LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i]) {
        setenv(kNames[i], old_[i].c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // A null argument unsets its variable while an empty string sets it to "", which is what the
  // case for passing over empty variables relies on.
  void set(const char* all, const char* messages, const char* lang) {
    const char* values[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  // Index i of set's arguments goes to kNames[i]; this order is also the lookup priority the cases
  // check.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  bool had_[3];
  std::string old_[3];
};

TEST(Host, LanguageFromTheFirstNonEmptyLocaleVariable) {
  struct Case {
    const char *all, *messages, *lang;
    int32_t want;
  };
  // Trace of one case: with {nullptr, "ja_JP.eucJP", "en_GB"}, LC_ALL is unset, so LC_MESSAGES is
  // the first non-empty variable and gives 1041 although LANG is English; "jp_JP" is no match and
  // falls back to 1033.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1033},
      {nullptr, nullptr, "ja_JP.UTF-8", 1041},
      {nullptr, nullptr, "en_US.UTF-8", 1033},
      {"", "", "ja", 1041},                       // empty ones are passed over
      {"C", nullptr, "ja_JP.UTF-8", 1033},        // LC_ALL wins
      {nullptr, "ja_JP.eucJP", "en_GB", 1041},    // LC_MESSAGES before LANG
      {nullptr, "de_DE", "ja_JP", 1033},
      {nullptr, nullptr, "jp_JP", 1033},
  };
  // One guard serves the whole loop: every set call writes all three variables, so nothing from
  // one case leaks into the next.
  LocaleEnv env;
  for (const auto& c : cases) {
    env.set(c.all, c.messages, c.lang);
    EXPECT_EQ(hostlanguage(), c.want) << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-")
                                      << " " << (c.lang ? c.lang : "-");
  }
}

TEST(Host, FixedWindowsFacts) {
  HostVersion v = hostwinversion();
  EXPECT_EQ(v.major, 10);
  EXPECT_EQ(v.minor, 0);
  // A build of 1 adds 0.000001, which rounds to the next float above 10, so for a whole-number
  // build only 0 passes.
  EXPECT_EQ(static_cast<float>(v.major + (v.minor + v.build / 100000.0) / 10), 10.0f);
  EXPECT_EQ(hostcodepage(), 932);
  EXPECT_EQ(hostsyscolor(kColorMenu), 0xF0F0F0u);
  EXPECT_EQ(hostsyscolor(9999), 0u);
  EXPECT_EQ(hostsysmetric(kSmCxCursor), 32);
  EXPECT_EQ(hostsysmetric(kSmCyCursor), 32);
  EXPECT_GT(hostsysmetric(kSmCxScreen), 0);
  EXPECT_EQ(hostsysmetric(-1), 0);
}

TEST(Ticks, SleepAdvancesTheTickCount) {
  uint32_t before = tickcount();
  sleepms(30);
  // Unsigned subtraction keeps the elapsed time right even if the 32-bit tick count wraps between
  // the two reads.
  uint32_t elapsed = tickcount() - before;
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
  before = tickcount();
  sleepms(0);
  // Zero and negative waits must return almost at once: both together stay under a second.
  sleepms(-5);
  EXPECT_LT(tickcount() - before, 1000u);
}

TEST(Ticks, NanosecondsAreTheTickCountsClock) {
  const uint32_t before = tickcount();
  const int64_t ns = ticknanos();
  const uint32_t after = tickcount();
  // Truncating to 32 bits puts the nanosecond clock on the tick count's millisecond scale modulo
  // 2^32, so the unsigned differences check that it falls between the two readings, across a wrap
  // as well.
  const uint32_t ms = static_cast<uint32_t>(ns / 1000000);
  EXPECT_LE(ms - before, after - before);
}

TEST(Ticks, WaitUntilNeverEndsBeforeItsTime) {
  // Times from now (negative: passed) and how much of the wait is spun; the last two spin
  // more than the whole wait, or all of it.
  struct Case {
    int64_t in, spin;
  } cases[] = {{-5000000, 1000000}, {0, 0}, {3000000, 0}, {4300000, 1000000},
               {700000, 2000000}, {2500000, 2500000}};
  for (const Case& c : cases) {
    const int64_t at = ticknanos() + c.in;
    waituntilnanos(at, c.spin);
    const int64_t end = ticknanos();
    EXPECT_GE(end, at) << c.in << " " << c.spin;
    // The upper bound turns a wait that overshoots badly, or hangs, into a failure.
    EXPECT_LT(end - at, int64_t{2000000000}) << c.in << " " << c.spin;
  }
}

TEST(MathFloor, Values) {
  struct Case {
    float x;
    int32_t want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {-1.5f, -2}, {2.0f, 2},         {-0.25f, -1},       {0.0f, 0},         {-0.0f, 0},
      {0.99f, 0},  {-3.0f, -3},       {1e9f, 1000000000}, {nan, 0},          {inf, INT32_MAX},
      {-inf, INT32_MIN}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {-2147483648.0f, INT32_MIN},
  };
  // Rounds toward minus infinity (-0.25 gives -1), saturates at the int32 limits including
  // infinities, and gives 0 for NaN.
  for (const auto& c : cases) EXPECT_EQ(mathfloor(c.x), c.want) << c.x;
}

}  // namespace
