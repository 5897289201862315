// Slot loader, PNG files: the whole load into a slot, planes and attributes included.
// fuzz-seeds: pngsuite libpng-testpngs png-corrupt
// fuzz-made: png
// fuzz-dict: image
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "image/slot_load.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("slot.png", data, size);
  fuzzrun([&] { slotload(1, path.c_str(), 1, fuzzdir().c_str()); });
  channelsreset();
  fuzzslotsreset();
  return 0;
}
