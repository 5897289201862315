// Floor of a single-precision float as an int32 (the light distributions use it).
#include "platform/math_floor.h"

int32_t mathfloor(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  int32_t t = static_cast<int32_t>(x);
  if (static_cast<float>(t) > x) --t;
  return t;
}
