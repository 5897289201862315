// Built-in functions: name matching with its prefix outcomes, maths, clock, general values.
#include "script/builtins.h"

#include "app/arg_pool.h"
#include "app/startup.h"
#include "script/error_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "display/mci_play.h"
#include "executor/run_frame.h"
#include "formats/img_probe.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/ticks.h"
#include "script/expr_eval.h"
#include "script/expr_math.h"
#include "script/lexer.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/script/expr_fixture.h"

namespace {

// Adds the values the built-ins read when given no argument: $p1 is pi/2 as a float, $p2 is 0 and
// $p5 is 5.5. The counter is set to 12, which $c reads.
class BuiltinTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    g_script.ParamVars[1] = 1.5707964f;
    g_script.ParamVars[2] = 0.0f;
    g_script.ParamVars[5] = 5.5f;
    g_script.CCounter = 12;
  }
};

TEST_F(BuiltinTest, Maths) {
  const double pi = 3.14159265358979;
  struct Case {
    const char* text;
    float value;
  };
  // Large or negative angles are expected to give the value of the argument with whole turns of
  // 2*pi removed, for example 100 - 15*6.2832 ≈ 5.75. Out-of-domain inputs have fixed answers.
  // $acos(2) and $asin(-5) give the value at the nearest end of the domain, and $exp(58) gives
  // 1e25. $ln(0) gives -100, $log(-1) gives -50 and $sqrt(-9) takes the magnitude. $eq counts |x|
  // up to 0.01 as zero.
  const Case cases[] = {
      {"$cos(0);", 1.0f},
      {"$sin;", 1.0f},  // of $p1 = 1.5707964
      {"$cos(100);", static_cast<float>(std::cos(100.0f - 15 * 6.28318530717958))},
      {"$sin(-1);", static_cast<float>(std::sin(-1.0f + 6.28318530717958))},
      {"$acos(2);", 0.0f},
      {"$asin(-5);", static_cast<float>(-pi / 2)},
      {"$atan(1);", static_cast<float>(pi / 4)},
      {"$ang(1,0);", 90.0f},
      {"$ang(0,1);", 180.0f},
      {"$ang(0,0);", 0.0f},
      {"$ang(0,-1);", 0.0f},
      {"$ang(-1,0);", -90.0f},
      {"$ang(-1,1);", -135.0f},
      {"$ang(1,-1);", 45.0f},
      {"$ang(1, 0);", 90.0f},
      {"$ang;", 90.0f},  // $p1 > 0, $p2 = 0
      {"$exp(58);", 1e25f},
      {"$exp(0);", 1.0f},
      {"$ln(0);", -100.0f},
      {"$ln(1);", 0.0f},
      {"$log(-1);", -50.0f},
      {"$log(1000);", 3.0f},
      {"$sqrt(-9);", 3.0f},
      {"$eq(0.01);", 1.0f},
      {"$eq(0.011);", 0.0f},
      {"$eq(-0.01);", 1.0f},
      {"$neq(-0.02);", 1.0f},
      {"$neq(0);", 0.0f},
      {"$cos(0)*2+1;", 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = eval(c.text);
    // Every case must leave ";" unread, so a call consumes its parentheses and nothing past them.
    EXPECT_EQ(r.rc, 0);
    EXPECT_FLOAT_EQ(r.value, c.value);
    EXPECT_EQ(r.left, ";");
  }
  // The limit of $exp is compared in double precision: the float just below 57.57 passes.
  Result r = eval("$exp(57.57);");
  // The range lies above the 1e25 returned for 58. So the cut is on the argument: an argument that
  // passes returns the real exponential even when it is beyond 1e25.
  EXPECT_GT(r.value, 1.005e25f);
  EXPECT_LT(r.value, 1.006e25f);
}

TEST_F(BuiltinTest, MissingParenthesis) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Several functions have always printed another one's text.
  const Case cases[] = {
      {"$acos(1;", "Parenthesis does not match in acos()."},
      {"$asin(1;", "Parenthesis does not match in asin()."},
      {"$atan(1;", "Parenthesis does not match in atan()."},
      {"$ang(1,2;", "Parenthesis does not match in ang()."},
      {"$cos(1;", "Parenthesis does not match in cos()."},
      {"$sin(1;", "Parenthesis does not match in atan()."},
      {"$exp(1;", "Parenthesis does not match in exp()."},
      {"$ln(1;", "Parenthesis does not match in atan()."},
      {"$log(1;", "Parenthesis does not match in atan()."},
      {"$sqrt(1;", "Parenthesis does not match in atan()."},
      {"$eq(1;", "Parenthesis does not match in exp()."},
      {"$neq(1;", "Parenthesis does not match in exp()."},
  };
  // A missing ')' gives rc -1 and a NaN value. The printed line is compared exactly, function by
  // function.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = eval(c.text);
    EXPECT_EQ(r.rc, -1);
    EXPECT_TRUE(std::isnan(r.value));
    EXPECT_EQ(r.printed, c.printed);
  }
  // A failure inside the argument keeps its own code.
  Result r = eval("$cos((1;");
  // The inner "(1;" fails first with -3 and its own message, and the outer call does not overwrite
  // it.
  EXPECT_EQ(r.rc, -3);
  EXPECT_EQ(r.printed, "Parenthesis '(' does not match.");
}

TEST_F(BuiltinTest, PrefixOutcomes) {
  // Prefixes of longer names that complete none of them yield 0 and leave the rest unread.
  const char* zeros[] = {"$ac", "$aco", "$an", "$as", "$asi", "$at", "$ata", "$av", "$avr",
                         "$cdt", "$es", "$ex", "$fp", "$hs", "$hst", "$ibl", "$icb", "$idl",
                         "$img", "$io", "$ips", "$iv", "$ivi", "$le", "$len", "$lenx", "$lo",
                         "$ly", "$lyr", "$ma", "$min", "$ml", "$mls", "$ne", "$nes", "$rdl",
                         "$rps", "$sa", "$sc", "$scr", "$sd", "$si", "$sq", "$sqr", "$su",
                         "$sum", "$u", "$w", "$wc", "$wi", "$win"};
  for (const char* name : zeros) {
    SCOPED_TRACE(name);
    // Appending "Z" gives a character that continues no name, so each prefix is read as complete.
    Result r = eval(std::string(name) + "Z;");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.value, 0.0f);
    EXPECT_EQ(r.left, "Z;");
    EXPECT_EQ(r.printed, "");
  }
  // These prefixes, and '$' itself, fail when the next character continues no name.
  const char* fails[] = {"$",    "$a",   "$b",   "$cd", "$cdp", "$co", "$e",  "$f",   "$fda",
                         "$h",   "$i",   "$ic",  "$id", "$im",  "$ip", "$is", "$l",   "$m",
                         "$mi",  "$mid", "$n",   "$p",  "$r",   "$rd", "$rp", "$rs",  "$s",
                         "$g",   "$j",   "$o",   "$q",  "$z"};
  for (const char* name : fails) {
    SCOPED_TRACE(name);
    // These print the generic '$' reference message. The list also holds letters that start no
    // name at all ($g, $j, $o, $q, $z).
    Result r = eval(std::string(name) + "Z;");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.printed, "VARIABLE $ ref. syntax.");
  }
}

// Matching stops at the longest name that fits. "$sinh" reads $sin and leaves "h", "$c9" reads $c
// and leaves "9", and "$p5x" reads $p5.
TEST_F(BuiltinTest, NothingAfterANameIsConsumed) {
  Result r = eval("$sinh");
  EXPECT_EQ(r.rc, 0);
  EXPECT_FLOAT_EQ(r.value, 1.0f);  // $sin of $p1
  EXPECT_EQ(r.left, "h");
  r = eval("$c9");
  EXPECT_EQ(r.value, 12.0f);
  EXPECT_EQ(r.left, "9");
  r = eval("$p5x");
  EXPECT_EQ(r.value, 5.5f);
  EXPECT_EQ(r.left, "x");
}

TEST_F(BuiltinTest, GeneralValues) {
  g_script.ScriptVersion = 2.5f;
  Result r = eval("$v;");
  EXPECT_EQ(r.value, 2.5f);
  g_srcreader.NestLevel = 3;
  r = eval("$lev;");
  EXPECT_EQ(r.value, 3.0f);
  g_srcreader.NestLevel = 0;
  r = eval("$nest;");
  EXPECT_EQ(r.value, 0.0f);  // the main script
  g_imginfo.ImgLayerCount = 5;
  g_imginfo.ImgLayerAlpha = 1;
  EXPECT_EQ(eval("$lyrs;").value, 5.0f);
  EXPECT_EQ(eval("$lyrf;").value, 1.0f);
  // Reset here because these globals stay in place for later tests in the process.
  g_imginfo.ImgLayerCount = 0;
  g_imginfo.ImgLayerAlpha = 0;
}

TEST_F(BuiltinTest, ClockFromTheRunSnapshot) {
  // The clock built-ins read the lexer's ClockSample, not the live clock, so the fields come back
  // exactly as stored. $t and $d are compared with what exprclocktime and exprclockdate give from
  // that same state.
  uint16_t* cs = g_lexer.ClockSample;
  cs[kClockYear] = 2026;
  cs[kClockMonth] = 12;
  cs[kClockWeekday] = 2;
  cs[kClockDay] = 14;
  cs[kClockHour] = 9;
  cs[kClockMinute] = 30;
  cs[kClockSecond] = 15;
  cs[kClockMillisecond] = 250;
  const ValueCase cases[] = {
      {"$th;", 9.0f, ";"},     {"$tm;", 30.0f, ";"}, {"$tms;", 250.0f, ";"},
      {"$ts;", 15.0f, ";"},    {"$dy;", 2026.0f, ";"}, {"$dm;", 12.0f, ";"},
      {"$dd;", 14.0f, ";"},    {"$dw;", 2.0f, ";"},
      {"$t;", exprclocktime(), ";"}, {"$d;", exprclockdate(), ";"},
  };
  expectvalues(cases);
}

TEST_F(BuiltinTest, KeyVersionAndMenuColour) {
  g_keys.LastKey = 65;
  EXPECT_EQ(eval("$k;").value, 65.0f);
  g_keys.LastKey = 0;
  EXPECT_EQ(eval("$winv;").value, 10.0f);
  // The menu colour is split by bytes: red is the low byte, green the second byte and blue the
  // third.
  uint32_t menu = hostsyscolor(kColorMenu);
  EXPECT_EQ(eval("$wcr;").value, static_cast<float>(menu & 0xFF));
  EXPECT_EQ(eval("$wcg;").value, static_cast<float>((menu >> 8) & 0xFF));
  EXPECT_EQ(eval("$wcb;").value, static_cast<float>((menu >> 16) & 0xFF));
}

TEST_F(BuiltinTest, TitleFormatAndFrameRate) {
  g_runfacts.TitleFormat = 24;
  g_runfacts.AviFps = 12.5f;
  const ValueCase cases[] = {
      {"$vm;", static_cast<float>(24 + 0.001), ";"},
      {"$vm-24>0;", static_cast<float>(static_cast<float>(24 + 0.001) - 24.0f), ">0;"},
      {"$fps*2;", 25.0f, ";"},
  };
  expectvalues(cases);
  g_runfacts.TitleFormat = 0;
  g_runfacts.AviFps = 4.0f;
}

TEST_F(BuiltinTest, TickCountIsReadAtEachUse) {
  uint32_t before = tickcount();
  Result r = eval("$tc;");
  uint32_t after = tickcount();
  EXPECT_EQ(r.rc, 0);
  // Near 2^32 a float steps by 256, so the bounds allow that much on each side.
  EXPECT_GE(r.value, static_cast<float>(before) - 256.0f);  // float resolution
  EXPECT_LE(r.value, static_cast<float>(after) + 256.0f);
}

TEST_F(BuiltinTest, RandomGenerators) {
  randomreset();
  g_random.RandomState[9] = 3;
  // With state 9 seeded to 3, each call advances its own state and gives a multiple of 1/65536.
  // Two reads of $rnd9 give 1/65536 and then 0.
  const ValueCase cases[] = {
      {"$rnd8;", 13585.0f / 65536.0f, ";"},
      {"$rnd8+0;", 15974.0f / 65536.0f, ";"},
      {"$rnd9;", 1.0f / 65536.0f, ";"},
      {"$rnd9;", 0.0f, ";"},
  };
  expectvalues(cases);
  // The plain generator steps the eleventh state; '$rnd' before a non-digit is that one.
  Result r = eval("$rnd;");
  EXPECT_EQ(r.rc, 0);
  EXPECT_GE(r.value, 0.0f);
  EXPECT_LT(r.value, 1.0f);
  // The plain generator's state moved while slot 0 stayed at 0.
  EXPECT_NE(g_random.RandomState[kRandomPlain], 0u);
  EXPECT_EQ(g_random.RandomState[0], 0u);
}

TEST_F(BuiltinTest, ArgumentCounts) {
  startuphooks();
  g_args.ImageArgCount = 3;
  g_args.ScriptArgCount = 2;
  EXPECT_EQ(eval("$imgs;").value, 3.0f);
  EXPECT_EQ(eval("$scrs;").value, 2.0f);
  g_script.ScriptVersion = 2.54f;  // older scripts always saw 256 images
  EXPECT_EQ(eval("$imgs;").value, 256.0f);
  g_args.ImageArgCount = 0;
  g_args.ScriptArgCount = 0;
}

TEST_F(BuiltinTest, TextLengths) {
  const ValueCase cases[] = {
      {"$len(\"ab&&c\");", 4.0f, ";"},
      {"$len(\"&x\");", 0.0f, ";"},
      {"$len(abc) ;", 4.0f, ";"},  // a bare string runs on to the blank: the ')' is counted
      {"$len(\"\x82\xa0\x82\xa2\")+1;", 3.0f, ";"},  // double-byte characters count one
      {"$lenx\"a#$c\";", 5.0f, ";"},   // expanded first: a0012
      {"$lenx\"ab\");", 2.0f, ";"},
      {"$lenx\"#f50\";", 0.0f, ";"},  // a failed expansion counts what it left
  };
  expectvalues(cases);
  Result r = eval("$len(\"ab&&c\")");
  // The diagnostic shows both the raw byte count (5) and the counted length (4).
  EXPECT_NE(r.printed.find("ab&&c (5) => unilen(4) \n"), std::string::npos) << r.printed;
  r = eval("$lenx\"#f50\";");
  EXPECT_NE(r.printed.find("(too long string or replacing error)"), std::string::npos);
}

TEST_F(BuiltinTest, TextTooLongEndsTheScript) {
  // With NoErrorBox at -1 the error takes no box and the process exits with code 2. 1022
  // characters inside $len's quotes, and 254 inside $lenx's, are each enough to end the script.
  g_errreport.NoErrorBox = -1;
  std::string text = "$len(\"" + std::string(1022, 'a') + "\");";
  EXPECT_EXIT(eval(text), testing::ExitedWithCode(2), "");
  text = "$lenx\"" + std::string(254, 'a') + "\";";
  EXPECT_EXIT(eval(text), testing::ExitedWithCode(2), "");
  g_errreport.NoErrorBox = 0;
}

// The CD values without an open device: the "not open" answers, and $cdtr's argument forms.
TEST_F(BuiltinTest, CdValuesWithoutADevice) {
  // mcistopall closes any open device first, so every CD value gets the not-open answer: -1 for
  // $cde and -101 for the rest. $cdtr takes a number right after it, a parenthesised expression,
  // or nothing before ';'.
  mcistopall();
  struct Case {
    const char* text;
    float value;
    const char* left;
  };
  const Case cases[] = {
      {"$cde;", -1.0f, ";"},          {"$cdpt;", -101.0f, ";"},   {"$cdtn;", -101.0f, ";"},
      {"$cdtt;", -101.0f, ";"},       {"$cdtr12;", -101.0f, ";"}, {"$cdtr(2+1);", -101.0f, ";"},
      {"$cdtr;", -101.0f, ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = eval(c.text);
    EXPECT_EQ(r.rc, 0) << r.printed;
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.left, c.left);
  }
  Result r = eval("$cdtr");
  // With nothing after $cdtr, the number reader meets the end of the text and fails with its own
  // message.
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.printed, "EOF in number read.");
  r = eval("$cdtr(2;");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.printed, "Parenthesis does not match in $cdtr().");
}

}  // namespace
