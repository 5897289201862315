// Slot loader, JPG files: the whole load into a slot, planes and attributes included.
// fuzz-seeds: jpeg
// fuzz-made: jpg
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (fuzzjpegtoobig(data, size)) return 0;
  fuzzslotload("slot.jpg", data, size);
  return 0;
}
