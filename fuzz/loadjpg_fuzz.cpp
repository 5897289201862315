// loadjpg: the format loader alone, into planes of its own.
// fuzz-seeds: jpeg
// fuzz-made: jpg
// fuzz-dict: image
#include <cstdint>

#include "formats/jpeg/jpeg_io.h"
#include "fuzz/fuzz_support.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (fuzzjpegtoobig(data, size)) return 0;
  const std::string path = fuzzfile("in.jpg", data, size);
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0;
  DecodedPicture pic;
  // Library errors end the program by design: here they return through the exit hook.
  fuzzrun([&] { loadjpg(path.c_str(), {&r, &g, &b, &a, &inuse}, pic); });
  channelsreset();
  return 0;
}
