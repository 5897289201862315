// Program exit: the one way the program ends itself on a fatal error.
#include "platform/prog_exit.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/state_reset.h"

namespace {

ProgExitHook g_exithook = nullptr;
void (*g_teardown)() = nullptr;
LUMI_STATE_KEPT("g_exithook g_teardown", "hooks the host and the driver install");

}  // namespace

ProgExitHook progsetexithook(ProgExitHook hook) {
  ProgExitHook previous = g_exithook;
  g_exithook = hook;
  return previous;
}

void progsetteardown(void (*teardown)()) { g_teardown = teardown; }

void progexit(int code) {
  conflush();
  // Taken first so that a teardown which itself ends the program cannot run it twice.
  if (void (*teardown)() = g_teardown) {
    g_teardown = nullptr;
    teardown();
    conflush();
  }
  if (g_exithook) g_exithook(code);
  std::exit(code);
}
