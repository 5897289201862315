// Expression evaluator: precedence, signs, numbers, variables, errors with codes and messages.
#include "script/expr_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/console.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/script/expr_fixture.h"

namespace {

class ExprTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    g_script.VarStore[1] = 2.95f;
    g_script.VarStore[2] = 12345.0f;
    g_script.VarStore[3] = 30.0f;
    g_script.VarStore[4] = 40.0f;
    g_script.VarStore[5] = 3.0f;
    g_script.VarStore[9999] = 99.0f;
    g_script.ParamVars[1] = 11.0f;
    g_script.ParamVars[5] = 15.0f;
    g_script.CCounter = 7;
  }
};

TEST_F(ExprTest, Values) {
  const ValueCase cases[] = {
      // precedence and order
      {"1+2*3;", 7.0f, ";"},
      {"8/2/2;", 2.0f, ";"},
      {"2*3+4*5;", 26.0f, ";"},
      {"10-2-3;", 5.0f, ";"},
      {"2+3*4-6/2;", 11.0f, ";"},
      // signs
      {"-(2+3);", -5.0f, ";"},
      {"+-3;", -3.0f, ";"},
      {"--3;", 3.0f, ";"},
      {"2--3;", 5.0f, ";"},
      {"2*-3;", -6.0f, ";"},
      {"-2*3;", -6.0f, ";"},
      {"-2+3;", 1.0f, ";"},
      {"+5;", 5.0f, ";"},
      // what ends an expression stays unread
      {"1 + 2", 1.0f, " + 2"},
      {"3)", 3.0f, ")"},
      {"4,5", 4.0f, ",5"},
      {"6%", 6.0f, "%"},
      {"7x", 7.0f, "x"},
      {"(1+2)*(3+4);", 21.0f, ";"},
      {"((((2))));", 2.0f, ";"},
      // numbers
      {"1e3;", 1000.0f, ";"},
      {"1E-2;", 0.01f, ";"},
      {"2.5e+1;", 25.0f, ";"},
      {".5;", 0.5f, ";"},
      {"5.;", 5.0f, ";"},
      {"1e;", 1.0f, ";"},
      {"1.25;", 1.25f, ";"},
      // variables
      {"$3;", 30.0f, ";"},
      {"$9999;", 99.0f, ";"},
      {"$3+$4;", 70.0f, ";"},
      {"$($1);", 30.0f, ";"},   // 2.95 + 0.1 truncates to 3
      {"$(2+2);", 40.0f, ";"},
      {"$$5+1;", 40.0f, ";"},   // the variable numbered $5+1
      {"$(-0.05);", 0.0f, ";"}, // -0.05 + 0.1 truncates to 0
      // parameters and simple built-ins
      {"$p1;", 11.0f, ";"},
      {"$p12;", 11.0f, "2;"},
      {"$p5*2;", 30.0f, ";"},
      {"$c+1;", 8.0f, ";"},
      {"$pc+$pv;", 2.0f, ";"},
      {"$uv;", 9999.0f, ";"},
  };
  expectvalues(cases);
}

TEST_F(ExprTest, SinglePrecisionSteps) {
  // The sum is rounded to a float after every step: 16777216 + 1 stays 16777216.
  Result r = eval("16777216+1+1;");
  EXPECT_EQ(r.value, 16777216.0f);
  // 0.1 is read as a double and rounded to a float.
  r = eval("0.1;");
  EXPECT_EQ(r.value, 0.1f);
  // Long number texts stop at 120 characters; the rest ends the expression.
  std::string digits(130, '1');
  r = eval(digits + ";");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.left, std::string(10, '1') + ";");
}

TEST_F(ExprTest, DivisionByZero) {
  Result r = eval("1/0;");
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(std::isinf(r.value) && r.value > 0);
  r = eval("0/0;");
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(std::isnan(r.value));
}

TEST_F(ExprTest, Failures) {
  struct Fail {
    const char* text;
    int rc;
    const char* printed;
  };
  const Fail cases[] = {
      {"x", -1, ""},
      {"-;", -1, ""},
      {".;", -1, ""},
      {"e5;", -1, ""},
      {"2*-$1;", -1, ""},
      {"1+;", -1, ""},
      {"$", -1, "EOF in number read."},
      {"$10000;", -3, "Illegal VARIABLE No. (>10000)"},
      {"$123456;", -2, "Integer too Large.\n"},
      {"$(10000);", -3, "Illegal VARIABLE No. (>10000)"},
      {"$(-1.5);", -3, "Illegal VARIABLE No. (>10000)"},
      {"$(0/0);", -3, "Illegal VARIABLE No. (>10000)"},
      {"$(1e30);", -3, "Illegal VARIABLE No. (>10000)"},
      {"$$2;", -3, "Illegal VARIABLE No. (>10000)"},  // $2 holds 12345
      {"$(2;", -1, "Parenthesis '(' does not match in VARIABLE ref."},
      {"(1+2;", -3, "Parenthesis '(' does not match."},
      {"$A;", -1, "VARIABLE $ ref. syntax."},
      {"$_;", -1, "VARIABLE $ ref. syntax."},
      {"$q;", -1, "VARIABLE $ ref. syntax."},
      {"(1+$q);", -1, "VARIABLE $ ref. syntax."},  // a nested failure keeps its code
      {"$(10000)+(1;", -3, "Illegal VARIABLE No. (>10000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = eval(c.text);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(std::isnan(r.value)) << "nothing is stored on failure";
    EXPECT_EQ(r.printed, c.printed);
  }
}

TEST_F(ExprTest, DeepNestingIsRefused) {
  // Far deeper than any script: refused with an error, not a crashed stack.
  for (const char* open : {"(", "$(", "$", "$cos("}) {
    SCOPED_TRACE(open);
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    text += "1";
    Result r = eval(text);
    EXPECT_LT(r.rc, 0);
    EXPECT_NE(r.printed.find("Expression nested too deep"), std::string::npos);
  }
  // Nesting through a text length whose escape reads the next expression is bounded too
  // (the text length then counts what its failed expansion left).
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "$lenx\"#d\"";
  Result r = eval(text + "1");
  EXPECT_NE(r.printed.find("Expression nested too deep"), std::string::npos);
  // A reasonable depth still works.
  text = std::string(100, '(') + "2" + std::string(100, ')') + ";";
  r = eval(text);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.value, 2.0f);
}

}  // namespace
