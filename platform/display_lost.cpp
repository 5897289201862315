// A display that goes away while the program has it: Xlib's broken-connection handler.
#include "platform/display_lost.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/prog_exit.h"
#include "platform/state_reset.h"

namespace {

std::atomic<bool> g_lost{false};
LUMI_STATE_KEPT("g_lost", "a display that went away never comes back to the process");

// Xlib calls this once a connection broke; it must not return (Xlib would end the process
// through exit itself, from inside the call).
int onbroken(Display* dpy) {
  // A second break met on the way out, from a call the exit path did not leave out: the exit
  // is already running, and must not be started again from inside itself.
  if (g_lost.exchange(true)) {
    conflush();
    std::_Exit(kDisplayLostExit);
  }
  // The connection's own name (the display SDL opened); DisplayString reads a field, it asks
  // the server nothing.
  const char* name = dpy != nullptr ? DisplayString(dpy) : nullptr;
  if (name == nullptr || *name == 0) name = std::getenv("DISPLAY");
  const std::string text = std::string(buildprogname(buildkind())) + ": the display " +
                           (name != nullptr ? name : "") +
                           " went away (its connection broke); the program ends.\n";
  conerror("%s", text.c_str());
  progexit(kDisplayLostExit);
}

}  // namespace

void displaylostwatch() {
  // The library SDL's driver loaded, never one of our own: with another driver there is none.
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (lib == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "XSetIOErrorHandler"))) set(onbroken);
  dlclose(lib);  // SDL's own handle keeps the library loaded
}

bool displaylost() { return g_lost.load(); }
