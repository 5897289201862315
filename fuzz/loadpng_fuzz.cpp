// loadpng: the format loader alone, into planes of its own.
// fuzz-seeds: pngsuite libpng-testpngs png-corrupt
// fuzz-made: png
// fuzz-dict: image
#include <cstdint>

#include "formats/png/png_io.h"
#include "fuzz/fuzz_support.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.png", data, size);
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0;
  DecodedPicture pic;
  fuzzrun([&] { loadpng(path.c_str(), {&r, &g, &b, &a, &inuse}, pic); });
  channelsreset();
  return 0;
}
