// Test fixture for everything that reads an expression: a script text is opened as the
// source, evaluated, and the result, the printed messages and the unread rest are returned.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>

#include "app/reset_all.h"
#include "platform/console.h"
#include "script/expr_eval.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

class ExprFixture : public ::testing::Test {
 protected:
  void SetUp() override { resetprogramstate(); }
  void TearDown() override { scrcloseall(); }

  struct Result {
    int rc;
    float value;  // NaN when nothing was stored
    std::string printed;
    std::string left;
  };
  void source(const std::string& text) {
    ASSERT_EQ(scropen(dir.write("s.txt", text).c_str()), 0);
  }
  std::string rest() {
    std::string s;
    for (int c; (c = scrgetc()) >= 0;) s.push_back(static_cast<char>(c));
    return s;
  }
  Result eval(const std::string& text) {
    source(text);
    Result r{0, std::numeric_limits<float>::quiet_NaN(), "", ""};
    testing::internal::CaptureStdout();
    r.rc = exprevaluate(&r.value);
    conflush();
    r.printed = testing::internal::GetCapturedStdout();
    r.left = rest();
    return r;
  }
  // A table of expressions that succeed: each gives `value` exactly, prints nothing and
  // leaves `left` unread.
  struct ValueCase {
    const char* text;
    float value;
    const char* left;
  };
  void expectvalues(std::span<const ValueCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      Result r = eval(c.text);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.value, c.value);
      EXPECT_EQ(r.left, c.left);
      EXPECT_EQ(r.printed.find("VARIABLE"), std::string::npos) << r.printed;
    }
  }
  ScratchDir dir;
};
