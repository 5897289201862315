// Mathematical functions of the expression language, with their argument caps.
#include "script/expr_math.h"

#include <cmath>

namespace {

// 180 / pi as scripts have always computed it.
constexpr double kDegPerRad = 180.0 * 0.318309886183791;
// One turn for the reduction: the quotient is taken with the single-precision turn, the
// remainder with the double one, so that large arguments lose no more than they always did.
constexpr float kTurnSingle = 6.2831855f;
constexpr double kTurnDouble = 6.28318530717958;

double clampunit(float x) {
  double v = x;
  if (v < -1.0) v = -1.0;
  if (v > 1.0) v = 1.0;
  return v;
}

// x minus its whole turns. The floor of the quotient stays a double: an argument beyond
// the int range then reduces as well instead of reaching an integer conversion.
double reduceturns(float x) {
  float q = x / kTurnSingle;
  double n = std::trunc(static_cast<double>(q));
  if (n > q) n -= 1.0;
  return static_cast<double>(x) - n * kTurnDouble;
}

}  // namespace

float expracos(float x) { return static_cast<float>(std::acos(clampunit(x))); }
float exprasin(float x) { return static_cast<float>(std::asin(clampunit(x))); }
float expratan(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }

float exprang(float x, float y) {
  bool negative = x < 0.0f;
  double a = std::fabs(static_cast<double>(x));
  double b = -static_cast<double>(y);
  double r;
  if (a == 0.0) {
    r = b < 0.0 ? 180.0 : 0.0;
  } else if (a < std::fabs(b)) {
    r = std::atan(a / b) * kDegPerRad;
    if (b < 0.0) r += 180.0;
  } else {
    r = 90.0 - std::atan(b / a) * kDegPerRad;
  }
  if (negative) r = -r;
  return static_cast<float>(r);
}

float exprsin(float x) { return static_cast<float>(std::sin(reduceturns(x))); }
float exprcos(float x) { return static_cast<float>(std::cos(reduceturns(x))); }

float exprexp(float x) {
  // Beyond this the float would overflow soon; scripts get a large finite value instead.
  if (static_cast<double>(x) >= 57.57) return 1e25f;
  return static_cast<float>(std::exp(static_cast<double>(x)));
}

float exprln(float x) {
  if (x <= 0.0f) return -100.0f;
  return static_cast<float>(std::log(static_cast<double>(x)));
}

float exprlog(float x) {
  if (x <= 0.0f) return -50.0f;
  return static_cast<float>(std::log10(static_cast<double>(x)));
}

float exprsqrt(float x) { return static_cast<float>(std::sqrt(std::fabs(static_cast<double>(x)))); }

float expreq(float x) { return (x >= -0.01 && x <= 0.01) ? 1.0f : 0.0f; }
float exprneq(float x) { return (x >= -0.01 && x <= 0.01) ? 0.0f : 1.0f; }
