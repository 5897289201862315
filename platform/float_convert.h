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

// A signed count, rotation or slot number: 0.1 away from zero on either side, so that -1 stays
// -1 ("none") instead of truncating to 0.
inline int32_t floattosignedcount(float v) {
  return floattoint(static_cast<double>(v) + (v < 0.0f ? -0.1 : 0.1));
}

// A slot number: 0.1 added and truncated like a count, but a number written below 0 always
// stays below 0, so that -1 (or -0.5) names no slot instead of truncating to slot 0, the input
// picture's slot. Below 0 it moves 0.1 away from zero: -1 stays -1, -1.95 gives -2.
inline int32_t floattoslot(float v) {
  if (!(v < 0.0f)) return floattocount(v);
  const int32_t n = floattoint(static_cast<double>(v) - 0.1);
  return n < 0 ? n : -1;
}

// A script value rounded as the scripts round it: 0.5 added in double precision, then truncated
// toward zero and saturated as above (so halves round up, and -1.7 gives -1).
inline int32_t floatroundhalf(float v) { return floattoint(static_cast<double>(v) + 0.5); }
