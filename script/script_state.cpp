// Script state that the whole program reads: version, counter and the numeric variables.
#include "script/script_state.h"

#include "platform/state_reset.h"

ScriptState g_script;
LUMI_STATE_RESET("g_script", scriptstatereset);

void scriptstatereset() {
  g_script = ScriptState{};
}
