// Slot loader, GIF files: the whole load into a slot, planes and attributes included.
// fuzz-made: gif
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("slot.gif", data, size);
  return 0;
}
