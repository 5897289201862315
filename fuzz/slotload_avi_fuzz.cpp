// Slot loader, AVI files: the first frame, then the third through the name's "FR" field (the
// scan walks every chunk and the frame table up to it, the decoder takes its format).
// fuzz-made: avi
// fuzz-dict: riff
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("slot.avi", data, size);
  fuzzslotload("slot.avi", data, size, ";FR2");
  return 0;
}
