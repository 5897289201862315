// Lexer: integer reader, separator sets by script version, block skippers, string reader.
#include "script/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/script/expr_fixture.h"

namespace {

// Rows set g_script.ScriptVersion to one of these before running a skipper, and kNewVersion is set
// again after the loop-block table so the closing steps use the newer rules.
constexpr float kOldVersion = 2.56f;  // below the line-end and '=' ':' separator change
constexpr float kNewVersion = 2.6f;
constexpr float kOldRepeatVersion = 2.54f;  // below the LI ... LO repeat syntax

// Lexer tests read the script text through the shared script fixture.
class LexerTest : public ExprFixture {};

// 12345 is accepted but 123456 returns -2 after its sixth digit, a lone '-' reads as 0 and leaves
// the next character, and "42" returns -1 because the input ends before any character ends the
// number.
TEST_F(LexerTest, ReadInt) {
  struct Case {
    const char* text;
    int result;
    int32_t value;  // expected when result is 0
    const char* left;
  };
  const Case cases[] = {
      {"12345 ", 0, 12345, " "},
      {"-42,", 0, -42, ","},
      {"-x", 0, 0, "x"},
      {"7a", 0, 7, "a"},
      {"123456 ", -2, 0, " "},  // the sixth digit is consumed
      {"42", -1, 0, ""},        // the end of the input before anything ends the number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    source(c.text);
    // The 999 preset shows whether the reader stored anything: a failing read must leave it.
    int32_t v = 999;
    testing::internal::CaptureStdout();
    EXPECT_EQ(scrreadint(&v), c.result);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, c.result == 0 ? c.value : 999);  // nothing stored on failure
    // Only the too-large case prints anything; the -1 end-of-input failure is silent.
    EXPECT_EQ(out, c.result == -2 ? "Integer too Large.\n" : "");
    EXPECT_EQ(rest(), c.left);
  }
}

// scrtake consumes the next character only when it equals the one asked for; a mismatch or the end
// of the input returns false and leaves the input as it was.
TEST_F(LexerTest, TakeConsumesOnlyTheCharacterAsked) {
  source("(x");
  EXPECT_FALSE(scrtake('x'));
  EXPECT_TRUE(scrtake('('));
  EXPECT_TRUE(scrtake('x'));
  EXPECT_FALSE(scrtake('x'));  // the end of the input
  EXPECT_EQ(rest(), "");
  source("ab");
  EXPECT_FALSE(scrtake('b'));
  EXPECT_EQ(rest(), "ab");
}

// skip points at one of the separator skippers; each row runs it with version set, expects 0 and
// compares the unread rest with left.
struct SepCase {
  const char* name;
  int (*skip)();
  const char* text;
  float version;
  const char* left;  // what the skipper leaves
};

// At the new version a comma lets the list skipper cross the following line end (", \r\n 7" leaves
// "7") while without one it stops before "\r\n"; the old version crosses line ends anyway and also
// skips '=' and ':', and the argument skipper crosses line ends, Ctrl-Z and quotes.
TEST_F(LexerTest, SeparatorSetsByVersion) {
  const SepCase cases[] = {
      {"list comma lets line end pass", scrskiplistsep, ", \r\n 7", kNewVersion, "7"},
      {"list stops at line end", scrskiplistsep, " \r\n 7", kNewVersion, "\r\n 7"},
      {"list old crosses line end", scrskiplistsep, " \r\n 7", kOldVersion, "7"},
      {"list skips quote", scrskiplistsep, " \"x", kNewVersion, "x"},
      {"list keeps = new", scrskiplistsep, "=5", kNewVersion, "=5"},
      {"list skips =: old", scrskiplistsep, "=:5", kOldVersion, "5"},
      {"list keeps ctrl-z new", scrskiplistsep, "\x1a" "5", kNewVersion, "\x1a" "5"},
      {"arg crosses lines", scrskipargsep, " ,\t\r\n\x1a\"5", kNewVersion, "5"},
      {"arg keeps = new", scrskipargsep, "=5", kNewVersion, "=5"},
      {"arg skips = old", scrskipargsep, "= :5", kOldVersion, "5"},
      {"str keeps quote", scrskipstrsep, " ,\r\n\"a", kNewVersion, "\"a"},
      {"str skips : old", scrskipstrsep, ":a", kOldVersion, "a"},
      {"space", scrskipspace, " \t\r\n\x1a,", kNewVersion, ","},
      {"space keeps = old", scrskipspace, "=", kOldVersion, "="},
      {"blank stops at line end", scrskipblank, " \t\n%", kNewVersion, "\n%"},
      {"blank old crosses line end", scrskipblank, " \t\n%", kOldVersion, "%"},
      {"blank keeps comma", scrskipblank, " ,", kNewVersion, ","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_script.ScriptVersion = c.version;
    source(c.text);
    EXPECT_EQ(c.skip(), 0);
    EXPECT_EQ(rest(), c.left);
  }
}

// Running out of input while skipping is not an error: the skipper returns 0 and the peek then
// reports -1.
TEST_F(LexerTest, SkippersStopAtEndOfInput) {
  source("   ");
  EXPECT_EQ(scrskipargsep(), 0);
  EXPECT_EQ(scrpeekc(), -1);
}

// The comma only widens the skip it was seen in: after '5' the second call meets " \n" with no
// comma and stops at the line end.
TEST_F(LexerTest, CommaSeenLastsOneSkip) {
  g_script.ScriptVersion = kNewVersion;
  source(",\n5 \n6");
  scrskiplistsep();
  EXPECT_EQ(scrgetc(), '5');
  scrskiplistsep();  // no comma in this skip: the line end stops it
  EXPECT_EQ(scrpeekc(), '\n');
}

// In "ove_xoveX" the first call consumes "ove_" and leaves 'x', and the second consumes "ove" and
// stops at the capital 'X'.
TEST_F(LexerTest, SkipLowerAndSkipLine) {
  source("ove_xoveX");
  scrskiplower();
  EXPECT_EQ(scrgetc(), 'x');
  scrskiplower();
  EXPECT_EQ(scrgetc(), 'X');

  // scrskipline consumes through the CR, a Ctrl-Z (0x1a) also ends the line and is consumed, and
  // text with no line end returns -1.
  source("abc\r\ndef");
  EXPECT_EQ(scrskipline(), 0);
  EXPECT_EQ(rest(), "\ndef");  // only the CR of a CR LF pair
  source("ab\x1a" "cd");
  EXPECT_EQ(scrskipline(), 0);
  EXPECT_EQ(rest(), "cd");
  source("no end");
  EXPECT_EQ(scrskipline(), -1);
}

// The first two ';' sit inside a double-quoted string and nested block comments and the third
// follows "//", so only the ';' after "b" ends the skip; the rest starts just after it.
TEST_F(LexerTest, SkipToStepsOverStringsAndComments) {
  source("a \"x;y\" /* ; /* ; */ */ // ;\r\nb; c");
  EXPECT_EQ(scrskipto(';'), 0);
  EXPECT_EQ(rest(), " c");
  source("'; x; y");  // a single quote is no comment for the one-statement skip
  EXPECT_EQ(scrskipto(';'), 0);
  EXPECT_EQ(rest(), " x; y");
  // 0x81 takes the following ';' as its second byte, so the next ';' is the one that ends the
  // skip.
  source("\x81;; z");  // ';' as the trail byte of a double-byte character does not count
  EXPECT_EQ(scrskipto(';'), 0);
  EXPECT_EQ(rest(), " z");
  source("no stop");
  EXPECT_EQ(scrskipto(';'), -1);
}

// The skipper starts at '{' and counts nesting; the '}' inside double quotes and the one after a
// single quote, up to the line end, do not count, so the brace before " d" closes the block.
TEST_F(LexerTest, SkipIfBlockMatchesBraces) {
  source("{ a { b } \"}\" ' } comment\r\n c } d");
  EXPECT_EQ(scrskipifblock(), 0);
  EXPECT_EQ(rest(), " d");
  source("{ never closed { }");
  EXPECT_EQ(scrskipifblock(), -1);
}

// The loop skipper (LI blocks, and RE blocks below the newer syntax) and the repeat skipper
// (RE blocks, whose own syntax counts at every version).
TEST_F(LexerTest, SkipLoopAndRepeatBlocks) {
  struct Case {
    const char* name;
    int (*skip)();
    float version;
    const char* text;
    const char* left;
  };
  const auto loop = scrskiploopblock;
  const auto repeat = scrskiprepeatblock;
  // The loop skipper ends at the LO matching its starting level and counts words such as "LIst"
  // and "LOop"; at the old version RE opens a level closed by '@' or Z (so "Re 2 Z @" closes two
  // levels) and REM opens none. The repeat skipper stops at a standalone '@' or Z, ignoring them
  // inside words like IFZ or KRE, inside quotes and comments, and inside nested LI ... LO.
  const Case cases[] = {
      {"nested LI", loop, kNewVersion, " 2 LIst 2 x LOop y LO z", " z"},
      {"LE changes nothing", loop, kNewVersion, " LE LO z", " z"},
      {"slash before LO", loop, kNewVersion, " a/LO z", " z"},
      {"comment hides LO", loop, kNewVersion, " /* LO */ 'LO\n LO z", " z"},
      {"old RE @", loop, kOldRepeatVersion, " 3 RE 2 x @ y @ z", " z"},
      {"old REM no block", loop, kOldRepeatVersion, " REM x @ z", " z"},
      {"old Re opens", loop, kOldRepeatVersion, " Re 2 Z @ z", " z"},
      {"new ignores @", loop, kNewVersion, " RE 2 @ LO z", " z"},
      {"repeat @", repeat, kNewVersion, " x @ z", " z"},
      {"repeat Z", repeat, kNewVersion, " x Z z", " z"},
      {"repeat nested RE", repeat, kNewVersion, " RE 2 x @ y REpeat 3 Z @ z", " z"},
      {"repeat REM no block", repeat, kNewVersion, " REM x @ z", " z"},
      {"repeat LI inside", repeat, kNewVersion, " LI 2 RE 2 @ LO @ z", " z"},
      {"Z inside a word", repeat, kNewVersion, " IFZ 1: SUVZ x @ z", " z"},
      {"RE inside a word", repeat, kNewVersion, " KRE 65 @ z", " z"},
      {"repeat quoted and commented", repeat, kNewVersion, " \"@Z\" /* @ */ 'Z\n//@\n@ z", " z"},
      {"repeat old as loop", repeat, kOldRepeatVersion, " 3 RE 2 x @ y @ z", " z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_script.ScriptVersion = c.version;
    source(c.text);
    EXPECT_EQ(c.skip(), 0);
    EXPECT_EQ(rest(), c.left);
  }
  // A block that never closes before the end of the input returns -1 from both skippers.
  g_script.ScriptVersion = kNewVersion;
  source(" LI LO");
  EXPECT_EQ(scrskiploopblock(), -1);
  source(" RE 2 @");
  EXPECT_EQ(scrskiprepeatblock(), -1);
}

TEST_F(LexerTest, AbsurdlyDeepBlocksAreSkippedWithoutExhaustingTheStack) {
  // A million levels: a skipper that recursed per level would overflow the stack long before.
  constexpr int kDepth = 1000000;
  auto repeat = [](const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  g_script.ScriptVersion = kNewVersion;
  source(repeat("{", kDepth) + repeat("}", kDepth) + " z");
  EXPECT_EQ(scrskipifblock(), 0);
  EXPECT_EQ(rest(), " z");
  // The skipper starts inside one already open LI, so after a million nested LI ... LO pairs one
  // more LO is needed to close it and leave " z".
  source(" " + repeat("LI ", kDepth) + repeat("LO ", kDepth) + "LO z");
  EXPECT_EQ(scrskiploopblock(), 0);
  EXPECT_EQ(rest(), " z");
  source(repeat("/*", kDepth) + ";" + repeat("*/", kDepth) + "; z");
  EXPECT_EQ(scrskipto(';'), 0);
  EXPECT_EQ(rest(), " z");
  // One level short: the end of the file ends the skip.
  source(repeat("{", kDepth) + repeat("}", kDepth - 1));
  EXPECT_EQ(scrskipifblock(), -1);
}

// scrishex reports a hex digit with -1, not 1, and 0 otherwise; scrhexval returns 0 for any
// non-digit, including -1 for end of input and the byte 0x82.
TEST_F(LexerTest, HexDigits) {
  const char* digits = "0123456789ABCDEFabcdef";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (int i = 0; digits[i]; ++i) {
    EXPECT_EQ(scrishex(digits[i]), -1) << digits[i];
    EXPECT_EQ(scrhexval(digits[i]), values[i]) << digits[i];
  }
  for (int c : {int{'G'}, int{'g'}, int{'/'}, int{':'}, int{'@'}, -1, 0x82}) {
    EXPECT_EQ(scrishex(c), 0) << c;
    EXPECT_EQ(scrhexval(c), 0) << c;
  }
}

TEST_F(LexerTest, ReadStr) {
  struct Case {
    const char* name;
    const char* text;
    int len;
    int result;
    std::string stored;
    const char* left;
  };
  // The result is the stored length plus one ("ab" gives 3, "" gives 1); len is the whole buffer,
  // terminator included, so "abc" in 3 keeps "ab" and fails, and a two-byte character that would
  // not fit is left out whole; a quote that never closes fails but keeps what it read.
  const Case cases[] = {
      {"quoted keeps ;", " \"ab;c\" d", 32, 5, "ab;c", " d"},
      {"bare ends at ;", "ab;c", 32, 3, "ab", "c"},
      {"bare ends at quote", "ab\"c", 32, 3, "ab", "c"},
      {"bare at end of input", ", name", 32, 5, "name", ""},
      {"too long", "abc", 3, -1, "ab", ""},
      {"trail byte does not fit", "a\x82\xA0", 3, -1, "a", ""},
      {"double-byte kept whole", "\x82\x3B" "b;", 32, 4, "\x82\x3B" "b", ""},
      {"empty quoted", "\"\"x", 32, 1, "", "x"},
      {"quote never closed", "\"out.png\r\nBS\r\n", 32, -1, "out.png\r\nBS\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source(c.text);
    char buf[32];
    // Filling with 'Q' makes the string comparison prove a terminator was written, on failure too.
    std::memset(buf, 'Q', sizeof buf);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scrreadstr(buf, c.len), c.result);
    // The echo is discarded here; its form is checked in the next test.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(buf), c.stored);
    EXPECT_EQ(rest(), c.left);
  }
}

TEST_F(LexerTest, ReadStrEchoesAndWarnsOnceAboutLineBreaks) {
  source("\"a\r\nb\"");
  char buf[32];
  testing::internal::CaptureStdout();
  EXPECT_EQ(scrreadstr(buf, sizeof buf), 5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(buf), "a\r\nb");
  // The reader echoes the text as it reads it and inserts the warning right after the CR, once per
  // string.
  EXPECT_EQ(out, "\"a\r(CR,LF detected before closing quotation) \nb\"");
}

// The clock readers use only ClockSample, so the values are fixed: time is 13 + 45*0.01 +
// 30*0.0001 = 13.453, each step rounded to float, and the date carries year, month and day as
// 2024.0315.
TEST_F(LexerTest, ClockValuesComeFromOneSample) {
  uint16_t* s = g_lexer.ClockSample;
  s[kClockYear] = 2024;
  s[kClockMonth] = 3;
  s[kClockWeekday] = 1;
  s[kClockDay] = 15;
  s[kClockHour] = 13;
  s[kClockMinute] = 45;
  s[kClockSecond] = 30;
  s[kClockMillisecond] = 250;
  EXPECT_EQ(exprclocktime(), (13.0f + static_cast<float>(45 * 0.01)) + static_cast<float>(30 * 0.0001));
  EXPECT_NEAR(exprclocktime(), 13.453, 1e-5);
  EXPECT_NEAR(exprclockdate(), 2024.0315, 1e-3);
  EXPECT_EQ(exprclockwday(), 1.0f);
  EXPECT_EQ(exprclockms(), 250.0f);
  EXPECT_EQ(exprclockmonth(), 3.0f);

  // After a real sample only ranges can be checked: month 1 to 12, weekday 1 to 7, milliseconds
  // below 1000.
  scrsampleclock();
  EXPECT_GE(exprclockyear(), 2024.0f);
  EXPECT_GE(exprclockmonth(), 1.0f);
  EXPECT_LE(exprclockmonth(), 12.0f);
  EXPECT_GE(exprclockwday(), 1.0f);
  EXPECT_LE(exprclockwday(), 7.0f);
  EXPECT_LT(exprclockms(), 1000.0f);
}

}  // namespace
