// Variable save and dump: a snapshot of the script variables, and the variables as a script fragment.
#include "script/var_dump.h"

#include <algorithm>
#include <cstdio>

#include "platform/file_channels.h"
#include "platform/keys.h"

VarSnapshot g_varsnap;

int varsave() {
  std::copy(std::begin(g_script.VarStore), std::end(g_script.VarStore), g_varsnap.VarStore);
  std::copy(std::begin(g_script.ParamVars), std::end(g_script.ParamVars), g_varsnap.ParamVars);
  g_varsnap.CCounter = g_script.CCounter;
  g_varsnap.LastKey = g_keys.LastKey.load();
  return 0;
}

int varrestore() {
  std::copy(std::begin(g_varsnap.VarStore), std::end(g_varsnap.VarStore), g_script.VarStore);
  std::copy(std::begin(g_varsnap.ParamVars), std::end(g_varsnap.ParamVars), g_script.ParamVars);
  g_script.CCounter = g_varsnap.CCounter;
  g_keys.LastKey.store(g_varsnap.LastKey);
  return 0;
}

int exprvardump(const char* path, int first, int last, bool all) {
  if (wfopen(path) != 0) return -1;
  wfputs("\r\n:\r\n");
  if (first < 0) first = 0;
  if (last >= kVarCount) last = kVarCount - 1;
  for (int i = first; i <= last; ++i) {
    float v = g_script.VarStore[i];
    // A NaN compares unequal to 0 and so is written too.
    if (v != 0.0f || all) {
      char line[256];
      std::snprintf(line, sizeof line, " $%03d= %g \r\n", i, static_cast<double>(v));
      wfputs(line);
    }
  }
  return wfclose() != 0 ? 1 : 0;
}
