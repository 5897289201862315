// The executor end to end: text output, the gamma restart's single outside effects, refused
// statements with their exit codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

class ExecutorE2eTest : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    RunResult r = e2erun(e2eprogram("lumivane"), args,
                         {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"},
                          .timeoutseconds = 60.0});
    EXPECT_FALSE(r.timedout);
    return r;
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  ScratchDir dir;
};

TEST_F(ExecutorE2eTest, TextOutputAndSummary) {
  dir.write("s.txt", "OTN \"log.txt\"\r\nRE 3 OT \"x\" @\r\nOTN \"log.txt\" OT \"y\"\r\nVQ\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "xxx");
  EXPECT_EQ(dir.read("log-0001.txt"), "y");
  EXPECT_NE(r.out.find("(0 func, 0 layer(s) (max 0 lev, 0 incl))"), std::string::npos) << r.out;
}

TEST_F(ExecutorE2eTest, GammaRestartDoesNotRepeatOutsideEffects) {
  dir.write("sub.txt", "OTAN \"child.txt\"\r\nOT \"c\"\r\nVQ\r\n");
  dir.write("s.txt",
            "ES \"sub.txt\"\r\nOTN \"log.txt\"\r\nOT \"a\"\r\nBC 100,50,20\r\nG 2.2\r\n"
            "OT \"b\"\r\nVQ\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(count(r.out, "Restart reading"), 1u) << r.out;
  EXPECT_EQ(count(r.out, "(proc"), 1u) << r.out;  // one sub-script, not two
  EXPECT_EQ(dir.read("log.txt"), "ab");
  EXPECT_FALSE(dir.exists("log-0001.txt"));
}

TEST_F(ExecutorE2eTest, ScriptErrorsEndWithTheirCodes) {
  struct Case {
    const char* script;
    int exitcode;
    const char* message;
  };
  const Case cases[] = {
      {"VQ\r\n{\r\n", 2, "Level nest remaining at EOF."},
      {"VQ\r\n$12345=1\r\n", 3, "Illegal VARIABLE ref. No. (>10000)"},
      {"VQ\r\nQL 8\r\nQQ\r\n", 2, "Syntax: Unexpected command or string"},
      {"VQ\r\n$ii=300\r\n", 2, "Illegal img. No. 300."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    dir.write("bad.txt", c.script);
    RunResult r = run({"bad.txt"});
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
