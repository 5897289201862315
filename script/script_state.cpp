// Script state that the whole program reads: version, counter and the numeric variables.
#include "script/script_state.h"

#include <algorithm>
#include <iterator>

#include "platform/state_reset.h"

ScriptState g_script;
LUMI_STATE_RESET("g_script", scriptstatereset);

void scriptstatereset() {
  g_script = ScriptState{};
}

// The caller's range check is the only guard: n indexes VarStore directly.
void scrsetvar(int32_t n, float v) { g_script.VarStore[n] = v; }

void scrsetparam(int32_t n, float v) { g_script.ParamVars[n] = v; }

void scrsetcounter(int32_t c) { g_script.CCounter = c; }

// Goes through counterstep, so a step past either end wraps: c = INT32_MAX with d = 1 gives
// INT32_MIN, and d is cut to its low 32 bits first.
void scrstepcounter(int64_t d) { g_script.CCounter = counterstep(g_script.CCounter, d); }

void scrsetversion(float v) { g_script.ScriptVersion = v; }

// Whole arrays are copied, so every variable and parameter is overwritten; the counter is set as
// given, without wrapping.
void scrputvars(const float (&vars)[kVarCount], const float (&params)[kParamCount], int32_t c) {
  std::copy(std::begin(vars), std::end(vars), g_script.VarStore);
  std::copy(std::begin(params), std::end(params), g_script.ParamVars);
  g_script.CCounter = c;
}
