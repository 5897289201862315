// Parameter readers: '%' scalings, optional values, colours, hexadecimal forms and old syntax.
#include "script/param_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/script/expr_fixture.h"

namespace {

// Restores the newest rules after the old-syntax steps in a test.
constexpr float kNew = kScriptVersionBuiltin;

class ParamReadTest : public ExprFixture {
 protected:
  // Opens `text` as the script, runs `read` with the console captured, and returns what the
  // reader printed.
  std::string run(const std::string& text, const std::function<void()>& read) {
    // Closes any script a previous call left open so each call reads only text; rest() can still
    // read what the reader left afterwards.
    scrcloseall();
    source(text);
    testing::internal::CaptureStdout();
    read();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ParamReadTest, SingleValueScalings) {
  using Reader = std::function<int(float*)>;
  struct Case {
    const char* name;
    Reader read;
    const char* text;
    float expected;
    const char* left;
  };
  // With '%', scrreadnumpct takes that share of the base (50% of 640 is 320, a blank before '%'
  // allowed), scrreadnum divides by 100, scrreadnumrel scales only a negative percent by the base
  // (-10% is -64, 10% is 0.1) and scrreadnumplain leaves '%' unread.
  const Case cases[] = {
      {"pct 50%", [](float* v) { return scrreadnumpct(v, 640.0f); }, " 50%", 320.0f, ""},
      {"pct plain", [](float* v) { return scrreadnumpct(v, 640.0f); }, "50", 50.0f, ""},
      {"pct blank before %", [](float* v) { return scrreadnumpct(v, 640.0f); }, "50 %;", 320.0f, ";"},
      {"num %", [](float* v) { return scrreadnum(v); }, ",\n 50%", 0.5f, ""},
      {"num expression", [](float* v) { return scrreadnum(v); }, "2*3+1 x", 7.0f, "x"},
      {"plain leaves %", [](float* v) { return scrreadnumplain(v); }, "50%", 50.0f, "%"},
      {"rel negative %", [](float* v) { return scrreadnumrel(v, 640.0f); }, "-10%", -64.0f, ""},
      {"rel positive %", [](float* v) { return scrreadnumrel(v, 640.0f); }, "10%", 0.1f, ""},
      {"opt present", [](float* v) { return scrreadnumopt(v); }, " 4", 4.0f, ""},
      {"optpct new base", [](float* v) { return scrreadnumoptpct(v, 99.7f); }, "50%", 49.85f, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The presets show whether the reader stored a value and returned 0.
    float v = -1.0f;
    int result = 1;
    std::string out = run(c.text, [&] { result = c.read(&v); });
    EXPECT_EQ(result, 0);
    EXPECT_FLOAT_EQ(v, c.expected);
    EXPECT_EQ(out, "");
    EXPECT_EQ(rest(), c.left);
  }
}

TEST_F(ParamReadTest, PercentScaleIsTheSinglePrecisionConstant) {
  float v = 0.0f;
  run("1%", [&] { scrreadnum(&v); });
  EXPECT_EQ(v, 0.01f);  // exactly the float 0.0099999998
  run("1%", [&] { scrreadnumpct(&v, 3.0f); });
  // The base times 0.01 is formed in double and then rounded, which the cast reproduces.
  EXPECT_EQ(v, static_cast<float>(3.0 * 0.01));
}

TEST_F(ParamReadTest, OptionalPercentTookTheWholeBaseInOldScripts) {
  g_script.ScriptVersion = 2.57f;  // below 2.57072
  float v = 0.0f;
  // The same 50% of 99.7 that gives 49.85 at the new version gives 49.5 here.
  run("50%", [&] { scrreadnumoptpct(&v, 99.7f); });
  EXPECT_FLOAT_EQ(v, 49.5f);
}

TEST_F(ParamReadTest, MissingValues) {
  float v = 7.0f;
  int r = 0;
  // A required value that is missing prints a message, returns -1 and leaves the target unchanged.
  EXPECT_EQ(run("  x", [&] { r = scrreadnum(&v); }), "\nNo parameter found.");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(v, 7.0f);
  // An optional value: silent, only separators consumed.
  EXPECT_EQ(run(" \tBC", [&] { r = scrreadnumopt(&v); }), "");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(v, 7.0f);
  EXPECT_EQ(rest(), "BC");
  // Optional values are never taken from the next line.
  EXPECT_EQ(run(" \n5", [&] { r = scrreadnumoptpct(&v, 10.0f); }), "");
  EXPECT_EQ(r, -1);
  float xy[2] = {9.0f, 9.0f};
  EXPECT_EQ(run("1 ;", [&] { r = scrreadxy(xy, 1.0f); }), "\n2nd parameter not found.");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(xy[0], 1.0f);  // what was stored before the failure stays
  float v3[3] = {};
  EXPECT_EQ(run("1,2", [&] { r = scrreadvec3(v3); }), "\n3rd parameter not found.");
  EXPECT_EQ(r, -1);
}

TEST_F(ParamReadTest, Pairs) {
  struct Case {
    const char* text;
    float first, second;
    const char* left;
  };
  // A missing or zero second value copies the first ("3, 0" gives 3, 3), a line end stops the
  // search for the second, and a percent second value is divided by 100.
  const Case cases[] = {
      {"3", 3, 3, ""}, {"3, 0", 3, 3, ""}, {"3, 5", 3, 5, ""}, {"3\n5", 3, 3, "\n5"},
      {"3, 50%", 3, 0.5f, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float v[2] = {};
    int r = 1;
    run(c.text, [&] { r = scrreadnum2opt(v); });
    EXPECT_EQ(r, 0);
    EXPECT_FLOAT_EQ(v[0], c.first);
    EXPECT_FLOAT_EQ(v[1], c.second);
    EXPECT_EQ(rest(), c.left);
  }
  float v[2] = {};
  // scrreadxy divides plain values by the base (320 of 640 is 0.5) and a percent by 100;
  // scrreadxyz with base 64 turns 64 and 128 into 1 and 2.
  run("320, 50%", [&] { scrreadxy(v, 640.0f); });
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(v[1], 0.5f);
  run("10%,\n 25", [&] { scrreadnum2pct(v, 200.0f); });  // required values cross line ends
  EXPECT_FLOAT_EQ(v[0], 20.0f);
  EXPECT_FLOAT_EQ(v[1], 25.0f);
  float xyz[3] = {};
  run("64 128 50%", [&] { scrreadxyz(xyz, 64.0f); });
  EXPECT_FLOAT_EQ(xyz[0], 1.0f);
  EXPECT_FLOAT_EQ(xyz[1], 2.0f);
  EXPECT_FLOAT_EQ(xyz[2], 0.5f);
}

TEST_F(ParamReadTest, ListsOfUpToFour) {
  // scrreadnums4 returns how many values it read, divides plain values by the base (10 of 100 is
  // 0.1) and zeroes the slots it did not fill.
  float v[4] = {9, 9, 9, 9};
  int r = -5;
  EXPECT_EQ(run("10, 20", [&] { r = scrreadnums4(v, 100.0f); }), "");
  EXPECT_EQ(r, 2);
  EXPECT_FLOAT_EQ(v[0], 0.1f);
  EXPECT_FLOAT_EQ(v[1], 0.2f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(run("1 2 3 4 5", [&] { r = scrreadnums4(v, 1.0f); }), "");
  EXPECT_EQ(r, 4);
  EXPECT_EQ(rest(), "5");  // the blanks that may stand before a '%' are gone
  // The line end after "50%" ends the list, so 3 is not read and the count is 2.
  EXPECT_EQ(run("1 50%\n3", [&] { r = scrreadnums4(v, 4.0f); }), "");
  EXPECT_EQ(r, 2);
  EXPECT_FLOAT_EQ(v[1], 0.5f);
  // The required form prints the message yet returns a count of 0; the optional form returns 0
  // silently.
  EXPECT_EQ(run(" ;", [&] { r = scrreadnums4(v, 1.0f); }), "\nNo parameter found.");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(run(" ;", [&] { r = scrreadnums4opt(v, 1.0f); }), "");
  EXPECT_EQ(r, 0);
}

TEST_F(ParamReadTest, Colours) {
  struct Case {
    const char* text;
    float gamma;
    float r, g, b;
  };
  // Hex takes two digits per channel with blanks or commas allowed between pairs, percent is of
  // 255, and gamma 2.2 maps 128 to 255*(128/255)^2.2, about 55.98; nothing is clamped.
  const Case cases[] = {
      {"#FF8000", 1.0f, 255, 128, 0},
      {"# FF 80 00", 1.0f, 255, 128, 0},
      {"#ff,80,00", 1.0f, 255, 128, 0},
      {"100%, 50%, 0", 1.0f, 255, 127.5f, 0},
      {"128, 128, 128", 2.2f, 55.98f, 55.98f, 55.98f},
      {"300 0 0", 1.0f, 300, 0, 0},  // not clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float v[3] = {};
    int r = 1;
    run(c.text, [&] { r = scrreadcolor(v, c.gamma); });
    EXPECT_EQ(r, 0);
    EXPECT_NEAR(v[0], c.r, 0.01);
    EXPECT_NEAR(v[1], c.g, 0.01);
    EXPECT_NEAR(v[2], c.b, 0.01);
  }
  EXPECT_EQ(scrgammacurve(128.0f, 2.2f),
            static_cast<float>(255.0 * std::pow(128.0 * 0.00392156862745098, 2.2)));
}

TEST_F(ParamReadTest, HexFailures) {
  float v[3] = {};
  int r = 0;
  // "#F" and "#FF80" have too few digits for their channels, while "#G0" and a lone "#" have no
  // digit at all.
  EXPECT_EQ(run("#F", [&] { r = scrreadcolor(v, 1.0f); }), "\nHex parameter too short.");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(run("#G0", [&] { r = scrreadcolor(v, 1.0f); }), "\nNo hex parameter found.");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(run("#FF80", [&] { r = scrreadcolor(v, 1.0f); }), "\nHex parameter too short.");
  EXPECT_EQ(r, -1);
  float level = 0.0f;
  EXPECT_EQ(run("#", [&] { r = scrreadoptlevel(&level, 1.0f); }), "\nNo hex parameter found.");
  EXPECT_EQ(r, -1);
}

TEST_F(ParamReadTest, Levels) {
  float level = -1.0f;
  int r = 1;
  // "#80" gives 128, 50% is half of 255, and the optional form does not read a value from the next
  // line.
  run("#80", [&] { r = scrreadlevel(&level, 1.0f); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(level, 128.0f);
  run("50%", [&] { r = scrreadlevel(&level, 1.0f); });
  EXPECT_FLOAT_EQ(level, 127.5f);
  run("128", [&] { r = scrreadlevel(&level, 2.2f); });
  EXPECT_NEAR(level, 55.98f, 0.01);
  level = -1.0f;
  EXPECT_EQ(run("\n128", [&] { r = scrreadoptlevel(&level, 1.0f); }), "");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(level, -1.0f);
  run(" 64", [&] { r = scrreadoptlevel(&level, 1.0f); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(level, 64.0f);
}

TEST_F(ParamReadTest, FillColourForms) {
  struct Case {
    const char* name;
    const char* text;
    int result;
    int n;
    float r, g, b;
    const char* printed;
  };
  // Four values make the first the integer but print a warning; with three, n is 0 unless the next
  // line adds a fourth, which then shifts every value along; a hex colour after the integer is
  // unambiguous; a percent first marks a colour and conflicts with hex; the integer rounds 2.95 to
  // 3 and -0.4 to -1.
  const Case cases[] = {
      {"integer first", "3, 255, 0, 0", 0, 3, 255, 0, 0,
       "\nCannot assure parameter number (3 or 4)."},
      {"three at the end", "255, 0, 0", 0, 0, 255, 0, 0, ""},
      {"next line looks like a fourth", "255, 0, 0\n7 BC", 0, 255, 0, 0, 7,
       "\nCannot assure parameter number (3 or 4)."},
      {"integer then hex", "3 #00FF00", 0, 3, 0, 255, 0, ""},
      {"hex alone", "#0000FF", 0, 0, 0, 0, 255, ""},
      {"percent marks a colour", "100%, 0, 0, 7", 0, 0, 255, 0, 0, ""},
      {"percent then hex", "100% #00FF00", -1, 0, 0, 0, 0, "\nParameter confliction."},
      {"missing third", "1, 2", -1, 0, 0, 0, 0, "\n3rd parameter not found."},
      {"integer rounds", "2.95 1 2 3", 0, 3, 1, 2, 3,
       "\nCannot assure parameter number (3 or 4)."},
      {"integer below 0 stays below 0", "-0.4 1 2 3", 0, -1, 1, 2, 3,
       "\nCannot assure parameter number (3 or 4)."},
      {"integer below 0 before hex", "-1 #00FF00", 0, -1, 0, 255, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t n = -9;
    float v[4] = {-1, -1, -1, -1};
    int r = 1;
    EXPECT_EQ(run(c.text, [&] { r = scrreadnumcolor(&n, v, 1.0f); }), c.printed);
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
      EXPECT_EQ(n, c.n);
      EXPECT_FLOAT_EQ(v[0], c.r);
      EXPECT_FLOAT_EQ(v[1], c.g);
      EXPECT_FLOAT_EQ(v[2], c.b);
      // The fourth colour slot is zeroed in every successful row.
      EXPECT_EQ(v[3], 0.0f);
    }
  }
}

TEST_F(ParamReadTest, OldScriptsWrapListsInParentheses) {
  g_script.ScriptVersion = 2.46f;
  float v[2] = {};
  int r = 1;
  // At 2.46 a list in parentheses is read whole and the ')' is consumed, leaving " x".
  run("(10, 20) x", [&] { r = scrreadxy(v, 1.0f); });
  EXPECT_EQ(r, 0);
  EXPECT_FLOAT_EQ(v[0], 10.0f);
  EXPECT_FLOAT_EQ(v[1], 20.0f);
  EXPECT_EQ(rest(), " x");
  // Old fill colours: "n (r, g, b)" marks the integer.
  int32_t n = 0;
  float c[4] = {};
  // The parentheses show 2 is the integer; with only two values inside, the colour still needs a
  // third, reported as the fourth parameter.
  run("2 (1, 2, 3)", [&] { r = scrreadnumcolor(&n, c, 1.0f); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(n, 2);
  EXPECT_FLOAT_EQ(c[2], 3.0f);
  EXPECT_EQ(run("2 (1, 2)", [&] { r = scrreadnumcolor(&n, c, 1.0f); }),
            "\n4th parameter not found.");
  EXPECT_EQ(r, -1);

  // At the new version '(' opens no list, so the same text finds no parameter.
  g_script.ScriptVersion = kNew;
  std::string out = run("(10, 20)", [&] { r = scrreadxy(v, 1.0f); });
  EXPECT_EQ(r, -1);
  EXPECT_NE(out.find("\nNo parameter found."), std::string::npos);
}

TEST_F(ParamReadTest, OldScriptsLetValuesContinueOnTheNextLine) {
  g_script.ScriptVersion = 2.5f;
  float v[2] = {};
  // At 2.5 the second value is read from the next line instead of copying the first, and '='
  // counts as a separator.
  run("3\n5", [&] { scrreadnum2opt(v); });
  EXPECT_FLOAT_EQ(v[1], 5.0f);
  float x = 0.0f;
  run("= 4", [&] { scrreadnum(&x); });  // '=' separates values too
  EXPECT_FLOAT_EQ(x, 4.0f);
}

}  // namespace
