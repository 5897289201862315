// The reason a failed slot load gives: any file's first bytes read again for its kind, the size
// its picture header gives and a movie's frame compression, against every code a loader returns.
// fuzz-made: bmp png gif jpg psd avi
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/slot_load_why.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.img", data, size);
  fuzzrun([&] {
    // The loaders' codes run from -5 to 27 (ESC); the table is read for each.
    for (int rc = -5; rc <= 27; rc++) (void)slotloadwhy(path.c_str(), rc);
  });
  channelsreset();
  return 0;
}
