// Variable snapshot: the script's variables saved before a run and put back after a trial run.
#include "script/var_snapshot.h"

#include <algorithm>

#include "platform/keys.h"
#include "platform/state_reset.h"

VarSnapshotState g_varsnapshot;
LUMI_STATE_RESET("g_varsnapshot", varsnapshotreset);

void varsnapshotreset() { g_varsnapshot = VarSnapshotState{}; }

int varsave() {
  std::copy(std::begin(g_script.VarStore), std::end(g_script.VarStore),
            g_varsnapshot.VarStore);
  std::copy(std::begin(g_script.ParamVars), std::end(g_script.ParamVars),
            g_varsnapshot.ParamVars);
  g_varsnapshot.CCounter = g_script.CCounter;
  g_varsnapshot.LastKey = g_keys.LastKey.load();
  return 0;
}

int varrestore() {
  scrputvars(g_varsnapshot.VarStore, g_varsnapshot.ParamVars, g_varsnapshot.CCounter);
  keysetlast(g_varsnapshot.LastKey);
  return 0;
}
