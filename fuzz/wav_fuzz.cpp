// Sound files: the WAV scanner, then the sound added to a small movie (its samples copied into
// the movie's sound chunk), replacing any sound it has.
// fuzz-dict: riff
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "movie/wav_scan.h"
#include "platform/file_channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.wav", data, size);
  const std::string movie = fuzzdir() + "movie.avi";
  static const std::vector<uint8_t> plane(4 * 3 + 16, 0x33);
  const uint8_t* p = plane.data();
  fuzzrun([&] {
    WavScanResult scan;
    wavscan(path.c_str(), scan);
    if (avicreate(movie.c_str(), 4, 3, p, p, p, p, 2, 10.0f, 0) == 0)
      aviaddwav(movie.c_str(), path.c_str(), 1);
  });
  channelsreset();
  return 0;
}
