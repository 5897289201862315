// Variable dump: the numeric script variables written as a script fragment that reads them back.
#include "script/var_dump.h"

#include <cstdio>

#include "platform/file_channels.h"
#include "script/script_state.h"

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
