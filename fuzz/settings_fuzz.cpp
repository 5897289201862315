// The settings file: the start-up pre-scan and the settings pass of a run, with a small
// script behind it. Errors end the program by design: they return through the exit hook.
// fuzz-dict: script
// fuzz-options: -max_len=4096 -timeout=20
#include <cstdint>

#include "app/settings_prescan.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (!fuzzscriptok(data, size)) return 0;
  static const char kScript[] = "S 8,8\r\nBC 10,20,30\r\nVQ\r\n";
  fuzzscript(reinterpret_cast<const uint8_t*>(kScript), sizeof kScript - 1, data, size);
  return 0;
}
