// Slot loader, PSD files: the whole load into a slot, planes and attributes included.
// fuzz-made: psd
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("slot.psd", data, size);
  return 0;
}
