// Assignments: numbered variables and their operators, the counter, parameters and cursors.
#include <gtest/gtest.h>

#include <cmath>

#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/keys.h"
#include "script/random_gen.h"
#include "script/slot_builtins.h"
#include "sound/sound_flags.h"
#include "tests/executor/exec_fixture.h"

using CmdVarsTest = ExecFixture;

TEST_F(CmdVarsTest, CompoundOperators) {
  struct Case {
    const char* script;
    float value;
  };
  // Modulo takes the divisor's sign: -7 % 3 gives 2 and 7 % -3 gives -2. A zero divisor leaves the
  // value at 7. 6 & 3 gives 2, and then ^ 3 gives 1. $(1+4) takes the target index from an
  // expression, and $$3 takes it from variable 3's value.
  const Case cases[] = {
      {"$5=2 $5%=3", 2.0f},     {"$5=-7 $5%=3", 2.0f},  {"$5=7 $5%=-3", -2.0f},
      {"$5=7 $5%=0", 7.0f},     {"$5=2.5 $5_=0", 2.0f}, {"$5=-2.5 $5_=0", -3.0f},
      {"$5=2.5 $5_=0.5", 3.0f}, {"$5=6 $5&=3", 2.0f},   {"$5=6 $5&=3 $5^=3", 1.0f},
      {"$5=1 $5+=2", 3.0f},     {"$5=1 $5-=2", -1.0f},  {"$5=3 $5*=2", 6.0f},
      {"$5=3 $5/=2", 1.5f},     {"$5 = 4", 4.0f},       {"$(1+4)=9", 9.0f},
      {"$3=5 $$3=8", 8.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // State is reset per case so that no variable from the previous script carries into the next
    // one.
    scriptstatereset();
    ASSERT_EQ(run(c.script).rc, 0);
    EXPECT_EQ(var(5), c.value);
  }
}

TEST_F(CmdVarsTest, DivisionByZeroGivesInfinity) {
  ASSERT_EQ(run("$5=1 $5/=0").rc, 0);
  EXPECT_TRUE(std::isinf(var(5)));
}

TEST_F(CmdVarsTest, EchoShowsTheValueRead) {
  Result r = run("$5=2 $5%=3 $c+=2");
  // rfind at position 0 checks that the echo begins with the commands as written, with two spaces
  // between them.
  EXPECT_EQ(r.printed.rfind("$5=2  $5%=3  $c+=2 ", 0), 0u) << r.printed;
}

TEST_F(CmdVarsTest, CounterKeyAndParameters) {
  ASSERT_EQ(run("$c=-3 $k=65 $p3=1.25").rc, 0);
  EXPECT_EQ(g_script.CCounter, -2);  // + 0.1, truncated toward zero
  EXPECT_EQ(g_keys.LastKey.load(), 65);
  EXPECT_EQ(g_script.ParamVars[3], 1.25f);
  ASSERT_EQ(run("$c=2.95 $c-=1").rc, 0);
  EXPECT_EQ(g_script.CCounter, 2);
  // At the ends of its range the counter wraps as a 32-bit value.
  ASSERT_EQ(run("$c=2147483647 $c+=1").rc, 0);
  EXPECT_EQ(g_script.CCounter, INT32_MIN);
  ASSERT_EQ(run("$c-=1").rc, 0);
  EXPECT_EQ(g_script.CCounter, INT32_MAX);
  ASSERT_EQ(run("$rnd4=12.5").rc, 0);
  // 12.5 is stored in random state 4 as 13.
  EXPECT_EQ(g_random.RandomState[4], 13u);
}

TEST_F(CmdVarsTest, OlderScriptsLeaveTheParenthesisToTheEvaluator) {
  // Below 2.5494 "(1+2)*2" is one expression: the index is 6.
  ASSERT_EQ(run("V 2.5 $(1+2)*2=5").rc, 0);
  EXPECT_EQ(var(6), 5.0f);
}

TEST_F(CmdVarsTest, CursorsAndPixels) {
  slottablereset();
  ASSERT_EQ(slotnewblack(3, 4, 4), 0);
  // Red 300 is stored as 255 and green -5 as 0. The echo still shows 300, as checked below. $ix
  // and $iy move slot 3's image cursor to (1,2), where $ib writes the blue.
  Result r = run("$ix=1 $iy=2 $ir3=300 $ig3=-5 $ii=3 $ib=77 $ri=3 $rx=2 $ry=1");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(slotreadr(3, 1, 2), 255);
  EXPECT_EQ(slotreadg(3, 1, 2), 0);
  EXPECT_EQ(slotreadb(3, 1, 2), 77);
  EXPECT_EQ(g_slotcursor.ImgCursorSlot, 3);
  EXPECT_EQ(g_slotcursor.RefCursorSlot, 3);
  EXPECT_EQ(g_slotcursor.RefCursorX, 2);
  EXPECT_EQ(g_slotcursor.RefCursorY, 1);
  EXPECT_NE(r.printed.find("ir=300 "), std::string::npos) << r.printed;
}

// A slot outside the table returns -3 from the run instead of exiting. The values tried are 256,
// 300 and -1.
TEST_F(CmdVarsTest, SlotsOutOfRangeEndTheRunWithMinusThree) {
  EXPECT_EQ(run("$ii=256").rc, -3);
  EXPECT_EQ(run("$ir300=5").rc, -3);
  EXPECT_EQ(run("$rn=-2").rc, -3);  // -2 + 0.5 truncates to -1
}

TEST_F(CmdVarsTest, RefusedAssignments) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A variable number out of range is error code 3.
  EXPECT_EXIT(runtoerr("$10000=1"), testing::ExitedWithCode(3),
              "Illegal VARIABLE ref. No. \\(>10000\\)");
  // $$3 uses variable 3's value as the index. 12345 is out of range, and so is 0/0, which is NaN,
  // so both are refused.
  EXPECT_EXIT(runtoerr("$3=12345 $$3=1"), testing::ExitedWithCode(3), "Illegal VARIABLE ref. No.");
  EXPECT_EXIT(runtoerr("$3=0 $3/=0 $$3=1"), testing::ExitedWithCode(3), "Illegal VARIABLE ref. No.");
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"$(1+2=5", "Parenthesis '\\(' does not match"},
      {"$1=", "Parameter not found"},
      {"$1!=2", "Illegal operator"},
      {"$1+2", "Illegal operator"},
      {"$c*=2", "VARIABLE definition syntax"},
      {"$p10=1", "Illegal VARIABLE definition"},
      {"$k 5", "Illegal VARIABLE definition"},
      {"$q=1", "Illegal VARIABLE definition"},
      {"$iq=1", "Illegal VARIABLE definition"},
      {"$mx=1", "Illegal VARIABLE definition"},
      {"$mls=1", "Illegal VARIABLE definition"},
      {"$me 1", "Illegal VARIABLE definition"},
      {"$Z=1", "VARIABLE control \\$ ref. syntax"},
  };
  // Malformed assignments exit with code 2, unlike the out-of-range index above, which exits with
  // code 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(runtoerr(c.script), testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(CmdVarsTest, PlaybackFlags) {
  // $me also marks the MIDI song as ended; each flag keeps trunc1 of the value as a byte.
  Result r = run("$me=1 $mef=2.95 $mlst=-0.95");
  ASSERT_EQ(r.rc, 0);
  EXPECT_NE(r.printed.find("$me=1 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("$mef=3 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("$mlst=0 "), std::string::npos) << r.printed;
  // $mef=2.95 is stored as 3 and $mlst=-0.95 as 0, matching the echoes above.
  EXPECT_EQ(g_soundflags.MciDone.load(), 1);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 1);
  EXPECT_EQ(g_soundflags.MciFailed.load(), 3);
  EXPECT_EQ(g_soundflags.MciNoEnd.load(), 0);
  // Stored as a byte, 257 leaves MciDone at 1.
  ASSERT_EQ(run("$me=257").rc, 0);
  EXPECT_EQ(g_soundflags.MciDone.load(), 1);
  ASSERT_EQ(run("$me=0").rc, 0);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0);
  // MciFailed is cleared so that later tests do not see the 3 set here.
  g_soundflags.MciFailed = 0;
}
