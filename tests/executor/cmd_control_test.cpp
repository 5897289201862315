// Control statements: conditions, repeat blocks, levels, includes, versions, restarts, run flags.
#include <gtest/gtest.h>

#include "engine/colour_ops.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "tests/executor/exec_fixture.h"

using CmdControlTest = ExecFixture;

TEST_F(CmdControlTest, Conditions) {
  // Each case gives a script and the value expected in $1. The four IFZ/IZ cases fit a test of
  // whether x+0.5 floors to 0, so -0.5 counts as zero but 0.5 does not. 'If' is accepted like
  // 'IF'.
  const VarCase cases[] = {
      {"IF 0: $1=5; $2=1", 0.0f},      {"IF 1: $1=5; $2=1", 5.0f},
      {"IFN 0: $1=5;", 5.0f},          {"IN 1: $1=5;", 0.0f},
      {"IFZ -0.5: $1=5;", 5.0f},       {"IFZ 0.49: $1=5;", 5.0f},
      {"IFZ 0.5: $1=5;", 0.0f},        {"IZ -0.51: $1=5;", 0.0f},
      {"IF 0 { $1=5 } $2=1", 0.0f},    {"IF 1 { $1=5 } $2=1", 5.0f},
      {"$9=0 $9/=0 IF $9: $1=5;", 5.0f},  // NaN: every numeric test is true
      {"$9=0 $9/=0 IFN $9: $1=5;", 5.0f}, {"If 1: $1=5;", 5.0f},
  };
  expectvar1(cases);
}

TEST_F(CmdControlTest, FalseBlockClearsThePendingTermOnce) {
  Result r = run("{ IF 0 { $1=1 } IF 0 { $1=2 } }");
  ASSERT_EQ(r.rc, 0);
  // The false block's skip shows in the printed trace.
  EXPECT_NE(r.printed.find("(clear and skipped) "), std::string::npos) << r.printed;
  // push, commit, pop: the second false block appends nothing.
  EXPECT_EQ(oplistcount(), 4);
  EXPECT_EQ(g_oplist.entry[1].function, opcommit);
}

TEST_F(CmdControlTest, RepeatBlocks) {
  // Counts of 2.5 and 1% of 640 = 6.4 give 3 and 6 runs, which fits rounding to nearest. Nested
  // repeats multiply: 2*3 = 6.
  const VarCase cases[] = {
      {"RE 3 $1+=1 @", 3.0f},         {"RE 2.5 $1+=1 Z", 3.0f},
      {"V 2.54 RE 0 $1+=1 @ $2=1", 0.0f},    {"LI -3 $1+=1 LO", 0.0f},
      {"LI 4 $1+=1 LO", 4.0f},        {"LI 5 $1+=1 IF $1-2: LE; LO", 3.0f},
      {"RE 2 RE 3 $1+=1 @ @", 6.0f},  {"RE 1% $1+=1 @", 6.0f},  // 1% of the scale 640
  };
  expectvar1(cases);
}

TEST_F(CmdControlTest, LevelsCarryTheirVersion) {
  // A V inside braces does not outlast the block, so the version is back at 2.6 after it.
  ASSERT_EQ(run("V 2.6 { V 2.3 } $1=1").rc, 0);
  EXPECT_FLOAT_EQ(g_script.ScriptVersion, 2.6f);
  // The float nearest 2.57 lies below it: the older push.
  ASSERT_EQ(run("V 2.57 { }").rc, 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(g_script.ScriptVersion), static_cast<double>(2.57f));
  EXPECT_EQ(g_oplist.entry[0].function, oplevelpushold);
  // Once the version is above 2.57, braces emit the new push, and the closing brace emits the pop.
  ASSERT_EQ(run("V 2.5701 { }").rc, 0);
  EXPECT_EQ(g_oplist.entry[0].function, oplevelpush);
  EXPECT_EQ(g_oplist.entry[1].function, oplevelpop);
}

TEST_F(CmdControlTest, IncludesAndEnd) {
  dir.write("inc/part.txt", "$1=4 END $1=5");
  dir.write("inc/deeper.txt", "$3=1");
  // END stops only the include it is in: $1 stays 4 and the script goes on to $2=$1. The backslash
  // path and the quoted path both open their files. 'End' in the main script stops it before $4=1.
  Result r = run("IS inc\\part.txt $2=$1 IS \"inc/deeper.txt\" End $4=1");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(var(1), 4.0f);
  EXPECT_EQ(var(2), 4.0f);
  EXPECT_EQ(var(3), 1.0f);
  EXPECT_EQ(var(4), 0.0f);
  EXPECT_NE(r.printed.find("(max 0 lev, 0 incl)"), std::string::npos) << r.printed;
}

TEST_F(CmdControlTest, FileTests) {
  dir.write("here.txt", "x");
  dir.write("out/there.txt", "x");
  g_runloop.OutDir = dir.path() + "/out/";
  // A bare name ends at a blank: the ':' is written apart.
  ASSERT_EQ(run("IFE here.txt : $1=1; IE there.txt : $2=1; IFE nothere.txt : $3=1; "
                "IFE (\"h*.txt\"): $4=1;").rc,
            0);
  EXPECT_EQ(var(4), 0.0f);  // a pattern is no file to open: false with an output directory
  g_runloop.OutDir.clear();
  ASSERT_EQ(run("IFE (\"h*.txt\"): $4=1;").rc, 0);
  EXPECT_EQ(var(1), 1.0f);
  EXPECT_EQ(var(2), 1.0f);
  EXPECT_EQ(var(3), 0.0f);
  EXPECT_EQ(var(4), 1.0f);
  g_runloop.InputImagePath = dir.write("photo.JPG", "x");
  // IFF matches the input image's name, and '*.jpg' matches photo.JPG.
  ASSERT_EQ(run("IFF *.jpg : $5=1; IFF \"*.png\": $6=1;").rc, 0);
  EXPECT_EQ(var(5), 1.0f);
  EXPECT_EQ(var(6), 0.0f);
}

TEST_F(CmdControlTest, RunFlagsAndKeys) {
  Result r = run("VQ KF IW 2.95 VM 3 ESFR KRE \"a\" KRE 27 KRE 50%");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(g_runframe.QuitAfterRun, 255);
  EXPECT_EQ(g_runframe.KeyWaitOn, 255);
  // IW 2.95 is stored rounded to 3; the flags show as on with the value 255.
  EXPECT_EQ(g_runframe.InitialWaitSeconds, 3);
  EXPECT_EQ(g_runfacts.TitleFormat, 3);
  EXPECT_EQ(g_runframe.RedrawOnSubprocEnd, 255);
  ASSERT_EQ(g_runframe.KeyListCount, 3);
  EXPECT_EQ(g_runframe.KeyList[0], 'a');
  EXPECT_EQ(g_runframe.KeyList[1], 27);
  EXPECT_EQ(g_runframe.KeyList[2], 0);  // 50% of 1, + 0.4
  // The trace shows a quoted key together with its character code.
  EXPECT_NE(r.printed.find("RE \"a\"(97) "), std::string::npos) << r.printed;
}

TEST_F(CmdControlTest, GammaSetsTheOutputGammaOnce) {
  // Only the first G takes effect: the nested G 3 changes neither the pixel gamma nor level 0's
  // colour gamma, and the first op is G 2.2.
  ASSERT_EQ(run("G 2.2 { G 3 }").rc, 0);
  EXPECT_FLOAT_EQ(g_pixeval.PixelGamma, 2.2f);
  EXPECT_FLOAT_EQ(g_run.LevelSettings[0].ColorGamma, 2.2f);
  EXPECT_EQ(g_oplist.entry[0].function, opsetgamma);
  EXPECT_EQ(g_oplist.entry[0].values[0], 2.2f);
}

TEST_F(CmdControlTest, RefusedControlStatements) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string nest;
  // 32 nested RE exceed the 31 allowed, and 129 KRE exceed the 128 keys.
  for (int i = 0; i < 32; ++i) nest += "RE 1 ";
  std::string keys;
  for (int i = 0; i < 129; ++i) keys += "KRE 1 ";
  struct Case {
    std::string script;
    const char* message;
  };
  const Case cases[] = {
      {"IF 1 $1=1", "Syntax in IF sentence"},
      {"RE 2 { @ }", "Illegal repeat end"},
      {"@", "Illegal repeat end"},
      {"LE", "Illegal repeat exit"},
      {nest, "Cannot nest repeat over 31 times"},
      {keys, "Cannot assign more than 128 keys"},
      {"KRE \"abcdefghij\"", "Cannot get key character"},
      {"G 0", "G under zero"},
      {"IS missing.txt", "Cannot find include file \\(1\\) : missing.txt"},
      {"IS *.none", "Cannot find include file"},
      {"ES missing.txt", "Cannot find script file \\(1\\) : missing.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each refused script must exit with code 2 and print a message matching the pattern, which is
    // why the parentheses are escaped.
    EXPECT_EXIT(runtoerr(c.script), testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(CmdControlTest, IncludeLeftOpenAtTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dir.write("open.txt", "{");
  EXPECT_EXIT(runtoerr("IS open.txt"), testing::ExitedWithCode(2), "Level nest remaining at EOF");
}

TEST_F(CmdControlTest, SkippedBlockThatNeverEndsEndsTheRun) {
  // A false IF block or an RE 0 body that never closes makes the run return non-zero.
  EXPECT_NE(run("IF 0 { $1=1").rc, 0);
  EXPECT_NE(run("RE 0 $1=1").rc, 0);
}

TEST_F(CmdControlTest, GammaRestartReadsTheScriptAgainOnce) {
  struct Case {
    const char* script;
    bool restarts;
  };
  const Case cases[] = {
      {"$1+=1 BC 100,50,20 G 2.2", true},
      {"$1+=1 G 2.2 BC 100,50,20", false},
      {"$1+=1 BC 0,0,0 G 2.2", false},  // 0 and 255 do not depend on the gamma
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    scriptstatereset();
    Result r = run(c.script);
    ASSERT_EQ(r.rc, 0) << r.printed;
    const size_t first = r.printed.find("Restart reading");
    EXPECT_EQ(first != std::string::npos, c.restarts) << r.printed;
    if (first != std::string::npos) {
      EXPECT_EQ(r.printed.find("Restart reading", first + 1), std::string::npos) << r.printed;
    }
    // The second pass starts from the variables the first pass started from.
    EXPECT_EQ(var(1), 1.0f);
  }
  // The second pass converted the colour with the new gamma: one background op, then G.
  ASSERT_EQ(run("BC 100,50,20 G 2.2").rc, 0);
  EXPECT_EQ(oplistcount(), 3);
  EXPECT_EQ(g_oplist.entry[1].function, opsetgamma);
}

TEST_F(CmdControlTest, AccumulationGammaRestartsAfterTheGammaRestart) {
  // AG after a G restart causes a second restart, and $2 still ends at 1 because each pass starts
  // from the same variables.
  Result r = run("BC 100,50,20 G 2.2 AG 1.5 $2+=1");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const size_t first = r.printed.find("Restart reading");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(r.printed.find("Restart reading", first + 1), std::string::npos) << r.printed;
  EXPECT_EQ(var(2), 1.0f);
}

TEST_F(CmdControlTest, RestartKeepsTheTextOutputItChose) {
  Result r = run("OTN log.txt OT \"x\" BC 100,50,20 G 2.2 OT \"y\"");
  ASSERT_EQ(r.rc, 0) << r.printed;
  // The restart reopened log.txt in place and did not make a numbered file beside it.
  EXPECT_EQ(dir.read("log.txt"), "xy");
  EXPECT_FALSE(dir.exists("log-0001.txt"));
  // Each text once, whether the earlier pass still held it at the restart, wrote part of it
  // (more than the 8 KB buffer), closed its output before the restart, or met two restarts.
  std::string lines;
  for (int i = 0; i < 400; ++i) lines += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string script;
    const char* file;
    std::string want;
  };
  const std::string numbered = "$1=0 RE 400 OT \"line #d#n\",$1 $1+=1 @ ";
  const Case cases[] = {
      {"OTAN app.txt OT \"x\" BC 100,50,20 G 2.2 OT \"y\"", "app.txt", "old-xy"},
      {"OTAN app.txt OT \"x\" BC 100,50,20 G 2.2 OT \"y\" AG 1.5 OT \"z\"", "app.txt",
       "old-xyz"},
      {"OTAN app.txt OT \"x\" OTAN b.txt OT \"b\" BC 100,50,20 G 2.2 OT \"y\"", "app.txt",
       "old-x"},
      {"OTAN app.txt OT \"x\" OTAN b.txt OT \"b\" BC 100,50,20 G 2.2 OT \"y\"", "b.txt", "by"},
      {"OTAN app.txt " + numbered + "BC 100,50,20 G 2.2 OT \"end\"", "app.txt",
       "old-" + lines + "end"},
      {"OTAN app.txt " + numbered + "BC 100,50,20 G 2.2 " + numbered + "AG 1.5 OT \"end\"",
       "app.txt", "old-" + lines + lines + "end"},
      {"OTN ./new.txt " + numbered + "BC 100,50,20 G 2.2 OT \"end\"", "new.txt", lines + "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Each case restores the files first, so the appends start from "old-" and the other files
    // start empty.
    dir.write("app.txt", "old-");
    dir.write("b.txt", "");
    dir.write("new.txt", "");
    r = run(c.script);
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_NE(r.printed.find("Restart reading"), std::string::npos);
    EXPECT_EQ(dir.read(c.file), c.want);
  }
}

TEST_F(CmdControlTest, RestartInsideTheSettingsFileReadsTheSettingsFileAgain) {
  // The second argument is the settings file; its AWL set before G triggers the restart.
  Result r = run("$2+=1\n", "$1+=1\nAWL 100,50,20\nG 2.2\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const size_t restart = r.printed.find("Restart reading");
  ASSERT_NE(restart, std::string::npos) << r.printed;
  // The settings file is read again up to its end; then the script, once.
  EXPECT_NE(r.printed.find("$1+=1", restart), std::string::npos) << r.printed;
  EXPECT_EQ(r.printed.find("Restart reading", restart + 1), std::string::npos);
  // The settings file's second reading starts from the variables its first one started from.
  EXPECT_EQ(var(1), 1.0f);
  EXPECT_EQ(var(2), 1.0f);
}
