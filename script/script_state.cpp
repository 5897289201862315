// Script state that the whole program reads: version, counter and the numeric variables.
#include "script/script_state.h"

#include "platform/script_facts.h"

ScriptState g_script;

void scriptstatereset() {
  g_script = ScriptState{};
}

namespace {

// The layers below the language read the version, the counter and the variables through
// platform/script_facts.h; they learn where these live before main runs.
[[maybe_unused]] const bool g_factsregistered = [] {
  scriptfactsregister({&g_script.ScriptVersion, &g_script.CCounter, g_script.VarStore});
  return true;
}();

}  // namespace
