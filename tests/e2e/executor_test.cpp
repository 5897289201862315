// The executor end to end: text output, the gamma restart's single outside effects, refused
// statements with their exit codes.
#include <gtest/gtest.h>

#include <cstdio>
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

TEST_F(ExecutorE2eTest, ZeroCountRepeatsSkipToTheirEnd) {
  struct Case {
    const char* body;  // between the log file's opening and the final OT "b"
    const char* log;
  };
  const Case cases[] = {
      {"RE 0 OT \"a\" @", "b"},
      {"RE -1 OT \"a\" @", "b"},
      {"$1=0 RE $1 OT \"a\" @", "b"},
      {"RE 0 OT \"a\" RE 2 OT \"c\" @ OT \"d\" @", "b"},
      {"RE 0 REM OT \"a\" @", "b"},
      {"RE 0 OT \"a\" Z", "b"},
      // Letters of other commands are no repeat syntax: the Z of IFZ, the RE of KRE.
      {"RE 0 IFZ 1: OT \"x\"; KRE 65 SUVZ @", "b"},
      {"RE 0 OT \"@ Z RE\" /* @ */ ' @\r\n @", "b"},
      {"RE 3 OT \"a\" LE OT \"c\" @", "ab"},
      {"RE 3 OT \"a\" LE RE 2 OT \"c\" @ OT \"d\" @", "ab"},
      {"$2=0 RE 4 $2+=1 IF $2-1.5: LE; OT \"a\" @", "ab"},
      {"LI 0 OT \"a\" RE 2 @ LO", "b"},
      {"LI 3 OT \"a\" LE OT \"c\" LO", "ab"},
      // The loop of the README with nothing to repeat.
      {"$1=0 $2=0 RE $1 LP -160+$2*80,0 LC 60+$2*45,120,255 D G2 60 OT \"#d\",$2 $2+=1 @",
       "b"},
      // Below the version of the newer loop syntax the older one counts alone.
      {"V 2.54 RE 0 OT \"a\" RE 2 OT \"c\" @ @", "b"},
      {"V 2.54 RE 3 OT \"a\" LE OT \"c\" @", "ab"},
      {"V 2.54 RE 0 OT \"a\" REM @", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::remove(dir.file("log.txt").c_str());
    dir.write("s.txt", std::string("OTN \"log.txt\"\r\n") + c.body + "\r\nOT \"b\"\r\nVQ\r\n");
    RunResult r = run({"s.txt"});
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(dir.read("log.txt"), c.log) << r.out;
  }
  // A block whose end never comes is reported, not passed over in silence.
  dir.write("s.txt", "VQ\r\nRE 0 OT \"a\"\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 2) << r.out;
  EXPECT_NE(r.out.find("End of file reached while skipping to \"@\" or \"Z\"."),
            std::string::npos)
      << r.out;
}

}  // namespace
