// Script state that the whole program reads: version, counter and the numeric variables.
#include "script/script_state.h"

ScriptState g_script;

void scriptstatereset() {
  g_script = ScriptState{};
}
