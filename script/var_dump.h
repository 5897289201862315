// Variable save and dump: a snapshot of the script variables around a run, and the variables
// written as a script fragment that reads them back.
#pragma once

#include <cstdint>

#include "script/script_state.h"

struct VarSnapshot {
  float VarStore[kVarCount] = {};
  float ParamVars[kParamCount] = {};
  int32_t CCounter = 0;
  int32_t LastKey = 0;
};

extern VarSnapshot g_varsnap;

// Copies $0..$9999, $p0..$p9, $c and $k into the snapshot: 0.
int varsave();
// Copies them back: 0.
int varrestore();

// Writes "$n= value" lines for the variables first..last (clamped to 0..9999) that are not 0,
// or for all of them with `all`, after a ':' statement separator. 0 written; 1 a write error
// occurred (the file is not complete); -1 the file cannot be opened.
int exprvardump(const char* path, int first, int last, bool all);
