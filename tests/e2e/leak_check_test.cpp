// Sanitized builds look for leaks: a leak of ours is reported, while the caches that system
// libraries keep for the life of the process are not, in the suite and in a program run by hand.
// A plain build has nothing to look at and skips these.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/e2e.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LUMI_TEST_SANITIZED 1
#else
#define LUMI_TEST_SANITIZED 0
#endif

namespace {

TEST(LeakCheck, ALeakOfOursIsReported) {
#if LUMI_TEST_SANITIZED
  // The block's only pointer is kept scrambled, where the scan cannot see it, and it is made on
  // a thread whose stack is gone by the time of the check.
  constexpr uintptr_t kScramble = 0x5A5A5A5A5A5A5A5Aull;
  uintptr_t hidden = 0;
  std::thread([&hidden] { hidden = reinterpret_cast<uintptr_t>(std::malloc(40)) ^ kScramble; }).join();
  const int found = __lsan_do_recoverable_leak_check();  // prints its report on stderr
  std::free(reinterpret_cast<void*>(hidden ^ kScramble));
  EXPECT_EQ(found, 1) << "leak detection is off";
#else
  GTEST_SKIP() << "not a sanitized build";
#endif
}

TEST(LeakCheck, ProgramsRunByHandReportNoLibraryCaches) {
#if LUMI_TEST_SANITIZED
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"a system font through fontconfig", "S 8,8\nGFF \"DejaVu Sans\" 20\nGFI 1 \"A\"\n"},
      {"a sound file of a few bytes", "DBG\nS 8,4\nTPS \"b.wav\"\nTW 100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("b.wav", "abcdefgh");
    dir.write("s.txt", c.script);
    // No sanitizer options from outside: the program's own defaults decide, as by hand.
    RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                         {.cwd = dir.path(),
                          .env = {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "SDL_VIDEODRIVER=offscreen",
                                  "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.file("out.raw")},
                          .timeoutseconds = 60});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Suppressions used"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  }
#else
  GTEST_SKIP() << "not a sanitized build";
#endif
}

}  // namespace
