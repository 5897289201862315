// Saturating float-to-integer conversion: the one way a computed float becomes an int.
#pragma once

#include <cstdint>

// Truncates toward zero like a C cast, but a NaN gives 0 and values beyond the int32 range give
// INT32_MIN or INT32_MAX: a colour or coordinate gone non-finite must never become undefined
// behaviour or a wild index.
inline int32_t floattoint(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A script value used as a count, slot number or index: 0.1 added in double precision, so that
// a value computed a hair below a whole number still counts as that number, then truncated and
// saturated as above.
inline int32_t floattocount(float v) { return floattoint(static_cast<double>(v) + 0.1); }
