// The one way the program ends outside the error reporter's boxes.
#include "platform/exit_path.h"

#include <cstdlib>

#include "platform/console.h"

namespace {

void (*g_teardown)() = nullptr;

}  // namespace

void exitsetteardown(void (*teardown)()) { g_teardown = teardown; }

void exitprogram(int code) {
  conflush();
  // Taken first so that a teardown which itself ends the program cannot run it twice.
  void (*teardown)() = g_teardown;
  g_teardown = nullptr;
  if (teardown != nullptr) teardown();
  conflush();
  std::exit(code);
}
