// Script state that the whole program reads: version, counter and the numeric variables.
#pragma once

#include <cstdint>

#include "platform/script_version.h"

constexpr int kVarCount = 10000;   // $0 to $9999
constexpr int kParamCount = 10;    // $p0 to $p9

struct ScriptState {
  // Single precision: version thresholds compare this value, widened to double.
  float ScriptVersion = kScriptVersionBuiltin;
  int32_t CCounter = 0;  // $c
  float VarStore[kVarCount] = {};
  float ParamVars[kParamCount] = {};
};

extern ScriptState g_script;
// Puts the state back as the program starts with it (tests start from here).
void scriptstatereset();

// ---- Changes: the commands, the options, the settings file and the loops call these ----
// $n = v (0 <= n < kVarCount, checked by the caller).
void scrsetvar(int32_t n, float v);
// $pn = v (0 <= n < kParamCount, checked by the caller).
void scrsetparam(int32_t n, float v);
// $c = c.
void scrsetcounter(int32_t c);
// $c moves by d, wrapping as counterstep does.
void scrstepcounter(int64_t d);
// The version the script runs under from here on.
void scrsetversion(float v);
// Puts back $0..$9999, $p0..$p9 and $c as a snapshot saved them.
void scrputvars(const float (&vars)[kVarCount], const float (&params)[kParamCount], int32_t c);

// A script or an option may set the counter to either end of its 32-bit range: a step on it
// wraps as 32-bit arithmetic does instead of overflowing.
inline int32_t counterstep(int32_t c, int64_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(c) + static_cast<uint32_t>(d));
}
