// Floor of a single-precision float as an int32 (the light distributions use it).
#include "platform/math_floor.h"

#include "platform/float_convert.h"

int32_t mathfloor(float x) {
  int32_t t = floattoint(x);
  // Truncation moved a negative fraction up: one lower. Saturated and NaN results stay.
  if (t != INT32_MIN && static_cast<float>(t) > x) --t;
  return t;
}
