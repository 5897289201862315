// loadgif: the format loader alone, into planes of its own.
// fuzz-made: gif
// fuzz-dict: image
#include <cstdint>

#include "formats/gif/gif_read.h"
#include "fuzz/fuzz_support.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "platform/script_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.gif", data, size);
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0;
  DecodedPicture pic;
  // The whole animation composed, then its second image as recorded.
  for (int n : {0, 2}) {
    fuzzrun([&] { loadgif(path.c_str(), n, n, kScriptVersionBuiltin, {&r, &g, &b, &a, &inuse}, pic); });
  }
  channelsreset();
  return 0;
}
