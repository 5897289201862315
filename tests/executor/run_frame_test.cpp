// Run frame and command reader: resets, settings pass messages, comments, echo, letter tree, end.
#include <gtest/gtest.h>

#include "engine/colour_ops.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "engine/pixel_eval.h"
#include "formats/bmp/bmp_format.h"
#include "image/dither.h"
#include "tests/executor/exec_fixture.h"

using RunFrameTest = ExecFixture;

TEST_F(RunFrameTest, MissingScriptReturnsSilently) {
  testing::internal::CaptureStdout();
  const int rc = screxecute((dir.path() + "/none.txt").c_str());
  conflush();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(RunFrameTest, EmptyScriptPrintsTheSummaryAndClosesTheOpList) {
  Result r = run("");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.printed, " \n(0 func, 0 layer(s) (max 0 lev, 0 incl))\n");
  EXPECT_EQ(oplistcount(), 1);
  EXPECT_EQ(g_oplist.entry[0].function, nullptr);
  // No G and no OG: the output gamma is the level's colour gamma.
  EXPECT_FLOAT_EQ(g_pixeval.PixelGamma, 1.8f);
}

TEST_F(RunFrameTest, SettingsFileIsAnnouncedOnlyWhenItExists) {
  Result without = run("VQ");
  EXPECT_EQ(without.printed.find("Reading"), std::string::npos);
  Result with = run("VQ", "QL 8\n\n");
  EXPECT_EQ(with.printed.rfind("Reading VUDODO.INI ... \nQL 8 \nReading ", 0), 0u)
      << with.printed;
  EXPECT_NE(with.printed.find("s.txt ...\n"), std::string::npos);
}

TEST_F(RunFrameTest, RunStartSetsBackWhatThePreviousRunChanged) {
  g_startup.Var0Preset = 7.0f;
  Result first = run("$0=3 VQ KF IW 2 DBG");
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(var(0), 3.0f);
  Result second = run("");
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(var(0), 7.0f);
  EXPECT_EQ(g_runframe.QuitAfterRun, 0);
  EXPECT_EQ(g_runframe.KeyWaitOn, 0);
  EXPECT_EQ(g_runframe.InitialWaitSeconds, 0);
  EXPECT_EQ(g_runframe.DebugMode, 0);
}

TEST_F(RunFrameTest, RunStartPutsBackTheScrollSteps) {
  winsetscrollstep(9);
  winsetwheelstep(40);
  ASSERT_EQ(run("").rc, 0);
  EXPECT_EQ(g_win.WinScrollStep, 2);
  EXPECT_EQ(g_win.WinWheelStep, 0);
}

// The first part of the run start comes before the script test, the second after it: a missing
// script leaves the second part's items as the previous run left them.
TEST_F(RunFrameTest, MissingScriptEndsTheRunStartAfterItsFirstPart) {
  g_pixeval.AlphaOutput = 1;
  g_bmpout.BmpAlphaMode = 2;
  g_runframe.KeyListCount = 3;
  g_pixeval.PixelGamma = 2.2f;
  g_bmpout.OutputDpi = 300;
  g_runframe.QuitAfterRun = 1;
  g_runfacts.TitleFormat = 5;
  g_runfacts.ScriptReadsImage = 255;
  g_runfacts.FullScreenReq = 255;
  ASSERT_EQ(screxecute((dir.path() + "/none.txt").c_str()), -1);
  EXPECT_EQ(g_runfacts.TitleFormat, 0);
  EXPECT_EQ(g_runfacts.ScriptReadsImage, 0);
  EXPECT_EQ(g_runfacts.FullScreenReq, 255);
  EXPECT_EQ(g_pixeval.AlphaOutput, 0);
  EXPECT_EQ(g_bmpout.BmpAlphaMode, 0);
  EXPECT_EQ(g_runframe.KeyListCount, 0);
  EXPECT_FLOAT_EQ(g_pixeval.PixelGamma, 2.2f);
  EXPECT_EQ(g_bmpout.OutputDpi, 300);
  EXPECT_EQ(g_runframe.QuitAfterRun, 1);
}

// What the settings file sets survives into the script: the run start's second part comes
// before the settings pass.
TEST_F(RunFrameTest, SettingsPassFollowsTheRunStart) {
  g_bmpout.OutputDpi = 300;
  Result r = run("VQ", "QL 8\n\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(g_bmpout.OutputDpi, 72);
  EXPECT_FLOAT_EQ(g_dither.QuantLevels[1], 8.01f);
}

// The key list holds 128 keys; one more is refused with its message instead of being written
// past the list.
TEST_F(RunFrameTest, KeyListTakesItsLimitAndNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string script;
  for (int k = 1; k <= kKeyListMax; ++k) script += "KRE " + std::to_string(k) + "\n";
  Result full = run(script);
  ASSERT_EQ(full.rc, 0) << full.printed;
  EXPECT_EQ(g_runframe.KeyListCount, kKeyListMax);
  EXPECT_TRUE(inkeylist(kKeyListMax, KeyZero::AsListed));
  EXPECT_FALSE(runaddkey(999));
  EXPECT_EQ(g_runframe.KeyListCount, kKeyListMax);
  EXPECT_FALSE(inkeylist(999, KeyZero::AsListed));
  EXPECT_EXIT(runtoerr(script + "KRE 999\n"), testing::ExitedWithCode(2),
              "Cannot assign more than 128 keys\\.");
}

TEST_F(RunFrameTest, CommentsOfEveryForm) {
  // "/*/" is a whole comment; a '*' that is the second byte of a double-byte character does
  // not close one; the full-width space is ignored.
  Result r = run("' VQ\n# VQ\n// VQ\n/*/ $1=1 /* \x95*/ $2=2 */\x81\x40$3=3\n");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(var(1), 1.0f);  // "/*/" closed at once
  EXPECT_EQ(var(2), 0.0f);
  EXPECT_EQ(var(3), 3.0f);
  EXPECT_EQ(g_runframe.QuitAfterRun, 0);
}

TEST_F(RunFrameTest, StatementsAreEchoedWithTheirSeparators) {
  Result r = run("VQ:KF\n");
  EXPECT_EQ(r.printed.rfind("VQ :KF \n \n(", 0), 0u) << r.printed;
}

TEST_F(RunFrameTest, LowerCaseRunsAfterCapitalsAreSkipped) {
  Result r = run("Quant_Levels 8 KeyF V_Quit End $1=1");
  ASSERT_EQ(r.rc, 0);
  EXPECT_FLOAT_EQ(g_dither.QuantLevels[1], 8.01f);
  EXPECT_EQ(var(1), 0.0f);  // nothing after End runs
  EXPECT_EQ(g_runframe.KeyWaitOn, 255);
  EXPECT_EQ(g_runframe.QuitAfterRun, 255);
}

// Every refused statement ends the program with code 2 and its message.
TEST_F(RunFrameTest, RefusedStatements) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"12", "Unexpected number description"},
      {"-5", "Unexpected number description"},
      {"!", "Animator file should be converted"},
      {"bc 1,2,3", "Unexpected command or string"},
      {"TBS x.wav", "Unexpected command or string"},  // TBS needs its F R or R
      {"Else", "Unexpected command or string"},
      {"H", "Unexpected command or string"},
      {"ESF", "Unexpected command or string"},
      {"CA", "Unexpected command or string"},
      {"NBX", "Unexpected command or string"},
      {"REM some words", "Unexpected command or string"},
      {"/ x", "Unexpected command or string"},
      {"{", "Level nest remaining at EOF"},
      {"}", "Level under zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(runtoerr(c.script), testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(RunFrameTest, FullScriptOfDeepLevels) {
  std::string deep;
  for (int i = 0; i < 63; ++i) deep += "{";
  for (int i = 0; i < 63; ++i) deep += "}";
  Result r = run(deep);
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.printed.find("(126 func, 63 layer(s) (max 63 lev, 0 incl))"), std::string::npos)
      << r.printed;
  EXPECT_EXIT(runtoerr("{" + deep), testing::ExitedWithCode(2), "Level nesting over");
}

TEST_F(RunFrameTest, SpellingsWithSkippedLowerCase) {
  Result r = run("Back_Col 10,20,30 Ex 1,2,3 Th 9,9,9");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(oplistcount(), 4);
  EXPECT_EQ(g_oplist.entry[0].function, opsetbackground);
  EXPECT_EQ(g_oplist.entry[1].function, opcolorex);
  EXPECT_EQ(g_oplist.entry[2].function, opthreshold);
}

// EX followed directly by a capital is not EX: the E group goes on with that capital. A
// channel's level command is not its shorter family name. The I of DPI follows the P at once.
TEST_F(RunFrameTest, LetterTreeRulesForLongerWords) {
  Result r = run("EXD 10,20,30,5 QLR 16");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(oplistcount(), 2);
  EXPECT_EQ(g_oplist.entry[0].function, opextractcolor);
  EXPECT_FLOAT_EQ(g_dither.QuantLevels[1], 16.01f);
  EXPECT_FLOAT_EQ(g_dither.QuantLevels[2], 64.0f);  // G untouched: not QL
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No lower-case run is skipped after the P, so "DPiI" is no DPI.
  EXPECT_EXIT(runtoerr("DPiI 300"), testing::ExitedWithCode(2), "Unexpected command or string");
}

