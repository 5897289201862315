// The facts of the running script that code below the language layer depends on: its version
// (older scripts keep the older behaviour of a codec or an image operation), the counter $c and
// the numeric variables. The language layer owns them and registers where they live; the lower
// layers only read them, through these calls. Until a source is registered the version is the
// built-in one, the counter 0, and there are no variables.
#pragma once

#include <cstdint>
#include <span>

// The version a script runs under unless it names another.
constexpr float kScriptVersionBuiltin = 2.64197f;

struct ScriptFactsSource {
  const float* Version = nullptr;
  const int32_t* Counter = nullptr;
  std::span<const float> Vars;
};

// Registers where the facts live (the language layer does, once).
void scriptfactsregister(const ScriptFactsSource& source);

// The script version, single precision as the script set it.
float scriptversion();
// The counter $c.
int32_t scriptcounter();
// The numeric variables $0 upwards.
std::span<const float> scriptvars();
