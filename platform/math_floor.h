// Floor of a single-precision float as an int32 (the light distributions use it).
#pragma once

#include <cstdint>

// The largest integer not above x. A NaN gives 0 and values beyond the int32 range give
// INT32_MIN or INT32_MAX, so a float gone non-finite never becomes a wild index.
int32_t mathfloor(float x);
