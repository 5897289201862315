// Lossless turn with the EXIF thumbnail: the whole command (extract, turn both, put back).
// Library errors end the program by design: they return through the exit hook.
// fuzz-seeds: jpeg
// fuzz-made: jpg
// fuzz-dict: jpeg
#include <cstdint>

#include "formats/jpeg/jpeg_rotate.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  if (fuzzjpegtoobig(data, size, FuzzJpegSizes::NoneRefused)) return 0;
  if (size < 1) return 0;
  static const int32_t kAngles[4] = {0, 90, 180, 270};
  // The angle from the last byte, so that any JPEG file is a seed as it is.
  const int32_t angle = kAngles[data[size - 1] & 3];
  const std::string path = fuzzfile("cam.jpg", data, size);
  fuzzrun([&] { jpgfir(path.c_str(), angle, (fuzzdir() + "out.jpg").c_str(), nullptr); });
  channelsreset();
  return 0;
}
