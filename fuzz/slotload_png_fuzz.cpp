// Slot loader, PNG files: the whole load into a slot, planes and attributes included.
// fuzz-seeds: pngsuite libpng-testpngs png-corrupt
// fuzz-made: png
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("slot.png", data, size);
  return 0;
}
