// The file-text reader every file command shares: sizes, separators, the raw text, the failure.
#include "executor/cmd_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/file_channels.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

namespace {

// Each test writes one line of text to s.txt, opens it as the script and reads it back through
// cmdreadfiletext. SetUp clears script state and sets NoErrorBox to -1. TearDown closes the script
// and puts NoErrorBox back to 0, so later tests find it as they expect.
class CmdReadFileTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptstatereset();
    g_errreport.NoErrorBox = -1;
  }
  void TearDown() override {
    scrcloseall();
    g_errreport.NoErrorBox = 0;
  }
  // Any script still open is closed first. A line end is added after the text, and a failed
  // scropen stops the test here.
  void open(const std::string& text) {
    scrcloseall();
    ASSERT_EQ(scropen(dir.write("s.txt", text + "\n").c_str()), 0);
  }
  ScratchDir dir;
};

TEST_F(CmdReadFileTextTest, TurnsSlashesAndKeepsTheRawText) {
  struct Case {
    const char* text;
    int readlen, capacity;
    const char* want;
  };
  // readlen is the length passed to the reader and capacity is the size of the buffer kept.
  // "abcdefgh" with capacity 5 keeps four characters plus the terminator.
  const Case cases[] = {
      {"dir\\sub/x.bmp", 256, 255, "dir/sub/x.bmp"},
      {"\"a b\\c.txt\"", 256, 255, "a b/c.txt"},
      // The expansion keeps what fits its capacity (terminator included) and no more.
      {"abcdefgh", 256, 5, "abcd"},
      {"abcdefgh", 9, 9, "abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    open(c.text);
    std::string raw;
    // The reader echoes what it reads. conflush pushes the console's buffered output into the
    // capture before the capture is taken.
    testing::internal::CaptureStdout();
    const std::string got = cmdreadfiletext(c.readlen, c.capacity, "too long", &raw);
    conflush();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want);
    const std::string text = c.text;
    // The raw text keeps its backslashes and loses only the enclosing quotes. For "a b\c.txt" in
    // quotes, raw is a b\c.txt while the result is a b/c.txt.
    EXPECT_EQ(raw, text.front() == '"' ? text.substr(1, text.size() - 2) : text);
  }
}

TEST_F(CmdReadFileTextTest, ATextLongerThanTheBufferEndsTheProgramWithTheGivenMessage) {
  open("abcdefghij");
  const std::string log = dir.file("log.txt");
  // The child sends stdout to log.txt so the parent can read the printed message after the child
  // exits with code 2. exit(0) is reached only if the reader returned, and that exit code fails
  // the check.
  EXPECT_EXIT(
      {
        std::freopen(log.c_str(), "w", stdout);
        cmdreadfiletext(8, 8, "\nName too long here.");
        std::exit(0);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_NE(dir.read("log.txt").find("\nName too long here."), std::string::npos)
      << dir.read("log.txt");
}

TEST(CmdCanOpen, OpensOnTheReadChannelAndLeavesItClosed) {
  ScratchDir dir;
  channelsreset();
  const std::string there = dir.write("there.txt", "x");
  // A file is opened on the read channel first, so both probes start with that channel open. After
  // each probe rfclosed returns -1, whether the file was found or not.
  ASSERT_EQ(rfopen(there.c_str()), 0);
  EXPECT_TRUE(cmdcanopen(there));
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_FALSE(cmdcanopen(dir.file("missing.txt")));
  EXPECT_EQ(rfclosed(), -1);
  channelsreset();
}

}  // namespace
