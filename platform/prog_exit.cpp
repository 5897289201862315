// Program exit: the one way the program ends itself on a fatal error.
#include "platform/prog_exit.h"

#include <cstdlib>

#include "platform/console.h"

namespace {

ProgExitHook g_exithook = nullptr;

}  // namespace

ProgExitHook progsetexithook(ProgExitHook hook) {
  ProgExitHook previous = g_exithook;
  g_exithook = hook;
  return previous;
}

void progexit(int code) {
  conflush();
  if (g_exithook) g_exithook(code);
  std::exit(code);
}
