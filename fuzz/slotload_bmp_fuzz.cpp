// Slot loader, BMP files: the whole load into a slot, planes and attributes included.
// fuzz-seeds: bmpsuite-good bmpsuite-bad bmpsuite-questionable
// fuzz-made: bmp
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("slot.bmp", data, size);
  return 0;
}
