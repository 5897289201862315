// The facts of the running script that code below the language layer depends on.
#include "platform/script_facts.h"

namespace {

ScriptFactsSource g_source;

}  // namespace

void scriptfactsregister(const ScriptFactsSource& source) { g_source = source; }

float scriptversion() { return g_source.Version != nullptr ? *g_source.Version : kScriptVersionBuiltin; }

int32_t scriptcounter() { return g_source.Counter != nullptr ? *g_source.Counter : 0; }

std::span<const float> scriptvars() { return g_source.Vars; }
