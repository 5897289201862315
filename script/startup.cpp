// Program start-up: the shared main logic of the four programs.
#include "script/startup.h"

#include "platform/build_kind.h"
#include "platform/console.h"

StartupState g_startup;

namespace {

// The viewer build marks its banner with a trailing 'w'.
const char* startupbanner() {
  return buildkind() == BuildKind::LumView
             ? "Lumivane V2.64a17vw  script-driven image generator and converter"
             : "Lumivane V2.64a17v  script-driven image generator and converter";
}

}  // namespace

int lumimain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  coninit();
  conputs(startupbanner());
  conflush();
  return 0;
}
