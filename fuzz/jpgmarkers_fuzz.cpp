// JPEG marker scanner: the header probe, the frame-size reader and the thumbnail walk.
// A broken segment header ends the program by design: it returns through the exit hook.
// fuzz-seeds: jpeg
// fuzz-made: jpg
// fuzz-dict: jpeg
#include <cstdint>

#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_markers.h"
#include "formats/jpeg/jpeg_rotate.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("m.jpg", data, size);
  g_imginfo = ImageInfo{};
  fuzzrun([&] { jpginfo(path.c_str(), g_imginfo); });
  channelsreset();
  int32_t w = 0, h = 0;
  fuzzrun([&] { jpgreadsize(w, h, path.c_str()); });
  channelsreset();
  fuzzrun([&] { jpggetthumbnail((fuzzdir() + "thumb.jpg").c_str(), path.c_str()); });
  channelsreset();
  return 0;
}
