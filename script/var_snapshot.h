// Variable snapshot: the script's variables saved before a run and put back after a trial run.
#pragma once

#include <cstdint>

#include "script/script_state.h"

struct VarSnapshotState {
  float VarStore[kVarCount] = {};
  float ParamVars[kParamCount] = {};
  int32_t CCounter = 0;
  int32_t LastKey = 0;
};

extern VarSnapshotState g_varsnapshot;
// Puts the state back as the program starts with it (tests start from here).
void varsnapshotreset();

// Copies $0..$9999, $p0..$p9, $c and $k into the snapshot: 0.
int varsave();
// Copies them back: 0.
int varrestore();
