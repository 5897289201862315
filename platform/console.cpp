// Console output: the one print function every message of the program goes through.
#include "platform/console.h"

#include <cstdio>

#include "platform/build_kind.h"

void convprintf(const char* format, va_list args) {
  if (buildiswindowed()) return;
  std::vprintf(format, args);
}

void conprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  convprintf(format, args);
  va_end(args);
}

void conputs(const char* text) {
  if (buildiswindowed()) return;
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

void conflush() { std::fflush(stdout); }
