// Header probe: any file through imginfo, named by the first byte's pick of extension.
// fuzz-seeds: bmpsuite-good bmpsuite-bad pngsuite jpeg
// fuzz-made: bmp png gif jpg psd
// fuzz-dict: image
#include <cstdint>

#include "formats/img_probe.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("probe.img", data, size);
  g_imginfo = ImageInfo{};
  fuzzrun([&] { imginfo(path.c_str()); });
  channelsreset();
  return 0;
}
