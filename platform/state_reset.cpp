// The registry of module state: the entries the linker gathered.
#include "platform/state_reset.h"

// The linker defines these around the section when at least one entry is linked in; weak, so
// that a program without any entry still links.
extern "C" {
extern const StateReset __start_lumi_state[] __attribute__((weak, visibility("hidden")));
extern const StateReset __stop_lumi_state[] __attribute__((weak, visibility("hidden")));
}

std::span<const StateReset> stateentries() {
  if (__start_lumi_state == nullptr || __stop_lumi_state == nullptr) return {};
  return {__start_lumi_state, __stop_lumi_state};
}
