// Layered images: layers loaded into a slot, the layer and resource scanners, and the layer
// replacement rewriting the file with one of its layers put in place of another.
// fuzz-made: psd
// fuzz-dict: image
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/psd/psd_layers.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  fuzzslotload("layers.psd", data, size, ";L1");
  fuzzslotload("layers.psd", data, size, ";L2");
  const std::string path = fuzzfile("in.psd", data, size);
  const std::string out = fuzzdir() + "out.psd";
  fuzzrun([&] {
    PsdLayerScan layer;
    psdchklayerbytes(&layer, path.c_str(), 2);
    PsdResourceScan res;
    psdchkImgResource(&res, path.c_str());
    // Layer 2 of the input in place of layer 1, moved, into a new file; then in place.
    psdlayerreplace(out.c_str(), path.c_str(), 1, path.c_str(), 2, 3, -2);
    psdlayerreplace(path.c_str(), path.c_str(), 2, path.c_str(), 1, 0, 0);
  });
  channelsreset();
  std::remove(out.c_str());
  return 0;
}
