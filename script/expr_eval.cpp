// Expression evaluator: reads one arithmetic expression from the script source as a float.
#include "script/expr_eval.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "platform/console.h"
#include "platform/state_reset.h"
#include "script/builtins.h"
#include "script/lexer.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// Longest number text taken; characters beyond it stay unread and end the expression.
constexpr int kNumberTextMax = 120;

struct ExprState {
  int Depth = 0;  // evaluations open at this moment (they nest through the operands)
};

ExprState g_expr;
LUMI_STATE_RESET("g_expr", [] { g_expr = ExprState{}; });

bool isdigitc(int c) { return c >= '0' && c <= '9'; }

// The decimal conversion must not follow the user's locale: a script's '.' is always the
// decimal point.
double decimaltodouble(const char* text) {
  static locale_t clocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, nullptr, clocale);
}

// A variable index from a computed value: the value plus 0.1, truncated towards zero. Out of
// range (NaN included) gives -1, so no float beyond the int range is ever converted.
int varindex(float value) {
  double t = std::trunc(static_cast<double>(value) + 0.1);
  if (!(t >= 0.0 && t < kVarCount)) return -1;
  return static_cast<int>(t);
}

int badvarnumber() {
  conprintf("Illegal VARIABLE No. (>%d)", kVarCount);
  return -3;
}

// number = [sign] digits [ '.' digits ] [ e [sign] digits ], at least one digit.
int readnumber(float* out) {
  char text[kNumberTextMax + 8];
  int n = 0;
  int digits = 0;
  auto collectdigits = [&] {
    while (n < kNumberTextMax && isdigitc(scrpeekc())) {
      text[n++] = static_cast<char>(scrgetc());
      ++digits;
    }
  };
  int c = scrpeekc();
  if (c == '+' || c == '-') text[n++] = static_cast<char>(scrgetc());
  collectdigits();
  if (n < kNumberTextMax && scrpeekc() == '.') {
    text[n++] = static_cast<char>(scrgetc());
    collectdigits();
  }
  if (digits > 0 && n < kNumberTextMax && (scrpeekc() == 'e' || scrpeekc() == 'E')) {
    text[n++] = static_cast<char>(scrgetc());
    c = scrpeekc();
    if (n < kNumberTextMax && (c == '+' || c == '-')) text[n++] = static_cast<char>(scrgetc());
    collectdigits();
  }
  text[n] = '\0';
  if (digits == 0) return -1;
  *out = static_cast<float>(decimaltodouble(text));
  return 0;
}

// '(' expression ')', the '(' still unread; a missing ')' prints `message` and fails with
// `code`.
int parenthesised(float* out, const char* message, int code) {
  scrgetc();
  float v = 0.0f;
  int rc = exprevaluate(&v);
  if (rc != 0) return rc;
  if (scrpeekc() != ')') {
    conprintf("%s", message);
    return code;
  }
  scrgetc();
  *out = v;
  return 0;
}

// The variable whose number is a computed value.
int computedvariable(float index, float* out) {
  int i = varindex(index);
  if (i < 0) return badvarnumber();
  *out = g_script.VarStore[i];
  return 0;
}

// The operand after '$'.
int readdollar(float* out) {
  int c = scrpeekc();
  if (c < 0) {
    conprintf("EOF in number read.");
    return -1;
  }
  if (isdigitc(c)) {
    int32_t n = 0;
    int rc = scrreadint(&n);
    if (rc != 0) return rc;
    if (n < 0 || n >= kVarCount) return badvarnumber();
    *out = g_script.VarStore[n];
    return 0;
  }
  float v = 0.0f;
  int rc = 0;
  if (c == '(') {
    rc = parenthesised(&v, "Parenthesis '(' does not match in VARIABLE ref.", -1);
  } else if (c == '$') {
    // The index expression starts at this second '$' and runs on to the end of the
    // expression: '$$5+1' is the variable numbered $5+1.
    rc = exprevaluate(&v);
  } else if (c >= 'a' && c <= 'z') {
    return exprbuiltin(out);
  } else {
    conprintf("VARIABLE $ ref. syntax.");
    return -1;
  }
  if (rc != 0) return rc;
  return computedvariable(v, out);
}

int readoperand(float* out) {
  int c = scrpeekc();
  if (c == '$') {
    scrgetc();
    return readdollar(out);
  }
  if (c == '(') return parenthesised(out, "Parenthesis '(' does not match.", -3);
  return readnumber(out);
}

bool isoperator(int c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

// Two precedence levels in single precision: the running product and the running sum are
// rounded to a float after every step.
int evaluate(float* value) {
  float sum = 0.0f;
  float product = 0.0f;
  int pending = '+';
  if (scrpeekc() == '+') scrgetc();
  if (scrpeekc() == '-') {
    // A leading minus multiplies the first term: '-2*3' is -6, '-2+3' is 1.
    scrgetc();
    pending = '*';
    product = -1.0f;
  }
  do {
    float operand = 0.0f;
    int rc = readoperand(&operand);
    if (rc != 0) return rc;
    int op = pending;
    pending = 0;
    if (isoperator(scrpeekc())) pending = scrgetc();
    switch (op) {
      case '+': product = operand; break;
      case '-': product = -operand; break;
      case '*': product = product * operand; break;
      case '/': product = product / operand; break;
    }
    if (pending != '*' && pending != '/') sum = sum + product;
  } while (pending != 0);
  *value = sum;
  return 0;
}

}  // namespace

int exprevaluate(float* value) {
  // Each nested operand costs a little stack; a script nested absurdly deep is refused
  // instead of exhausting it.
  if (g_expr.Depth >= kExprMaxDepth) {
    conprintf("Expression nested too deep (>%d).", kExprMaxDepth);
    return -3;
  }
  ++g_expr.Depth;
  int rc = evaluate(value);
  --g_expr.Depth;
  return rc;
}
