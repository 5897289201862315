// The script's text output and the variable dump as files of the real program: two programs
// appending at once, a pipe or the console as the file, a file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tests/support/e2e.h"

namespace {

RunResult runin(const ScratchDir& dir, const std::string& script, double seconds = 30) {
  return e2erun(e2eprogram("lumivane"), {script},
                {.cwd = dir.path(),
                 .input = "",
                 .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                 .timeoutseconds = seconds});
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t countof(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Two programs append 500 lines each to a file that neither finds: every line of both is there,
// whichever creates the file. One program alone gives its 500 lines too.
TEST(TextOutputE2E, TwoProgramsAppendingToAMissingFileLoseNoLine) {
  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    dir.write("a.txt", "OTAN \"log.txt\"\nRE 500 OT \"line a#n\" @\nVQ\n");
    dir.write("b.txt", "OTAN \"log.txt\"\nRE 500 OT \"line b#n\" @\nVQ\n");
    RunResult ra, rb;
    std::thread other([&] { rb = runin(dir, "b.txt"); });
    ra = runin(dir, "a.txt");
    other.join();
    ASSERT_EQ(ra.exitcode, 0) << ra.out << ra.err;
    ASSERT_EQ(rb.exitcode, 0) << rb.out << rb.err;
    const std::string log = dir.read("log.txt");
    ASSERT_EQ(countof(log, "line a\n"), 500u);
    ASSERT_EQ(countof(log, "line b\n"), 500u);
    EXPECT_EQ(log.size(), 1000u * 7);
  }
  ScratchDir dir;
  dir.write("a.txt", "OTAN \"log.txt\"\nRE 500 OT \"line a#n\" @\nVQ\n");
  RunResult r = runin(dir, "a.txt");
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "(new file) ")) << r.out;
  EXPECT_EQ(dir.read("log.txt").size(), 500u * 7);
}

// A pipe named as the text output or the dump is opened once, so its reader gets the whole
// text before its end; the console's own /dev/stdout takes the text like any file. Nothing
// waits for ever: the program and the reader each have a time limit.
TEST(TextOutputE2E, APipeOrTheConsoleTakesTheWholeText) {
  struct Case {
    const char* what;
    std::string script;
    std::string expected;
  };
  const Case cases[] = {
      {"OTAN to a pipe", "OTAN \"pipe.txt\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n"},
      {"OTN to a pipe named with its folder",
       "OTN \"./pipe.txt\"\nOT \"one#n\"\nOTN \"\"\nOT \"lost\"\nVQ\n", "one\n"},
      {"SUV to a pipe", "S 4,4\nSUV 0,1, \"pipe.txt\"\n$1=5\n", "\r\n:\r\n $001= 5 \r\n"},
      {"OTAN to the console", "OTAN \"/dev/stdout\"\nOT \"on the console#n\"\nVQ\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    dir.write("s.txt", c.script);
    const bool piped = !c.expected.empty();
    RunResult reader;
    std::thread read;
    if (piped) read = std::thread([&] { reader = e2erun("/usr/bin/timeout", {"10", "cat", dir.file("pipe.txt")}); });
    RunResult r = runin(dir, "s.txt", 10);
    if (piped) {
      read.join();
      EXPECT_EQ(reader.out, c.expected);
      EXPECT_EQ(reader.exitcode, 0) << "the reader was left waiting";
    } else {
      EXPECT_TRUE(has(r.out, "on the console\n")) << r.out;
    }
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  }
}

// A text that cannot be written ends the script with the system's reason on stderr, after the
// channel's own message on stdout; the command or the line that met it is named.
TEST(TextOutputE2E, ATextThatCannotBeWrittenEndsTheScriptWithTheReason) {
  struct Case {
    const char* what;
    std::string script;
    const char* where;
  };
  // More than the channel's buffer: the write fails at OT itself.
  const std::string big = "RE 40 OT \"" + std::string(250, 'x') + "\" @\n";
  const Case cases[] = {
      {"closed at the end", "OTN \"./full.txt\"\nOT \"abc#n\"\n", "<line 3 : s.txt>"},
      {"closed by an empty name", "OTAN \"full.txt\"\nOT \"abc#n\"\nOTN \"\"\nVQ\n",
       "(OTN) <line 3 : s.txt>"},
      {"closed by the next output", "OTAN \"full.txt\"\nOT \"abc\"\nOTAN \"other.txt\"\nVQ\n",
       "(OTAN) <line 3 : s.txt>"},
      {"more than a buffer", "OTAN \"full.txt\"\n" + big + "VQ\n", "(OT) <line 2 : s.txt>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(symlink("/dev/full", dir.file("full.txt").c_str()), 0);
    dir.write("s.txt", c.script);
    RunResult r = runin(dir, "s.txt");
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Src file writing error.(or Disk full)\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Cannot write ")) << r.err;
    EXPECT_TRUE(has(r.err, "full.txt: No space left on device " + std::string(c.where))) << r.err;
    EXPECT_FALSE(dir.exists("other.txt"));
  }
}

}  // namespace
