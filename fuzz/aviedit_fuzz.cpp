// AVI editors on a movie from outside: the rate rewrite, a frame written in place and past the
// end, the sound stream removed and added again. Each works on what the previous one left.
// fuzz-made: avi
// fuzz-dict: riff
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "movie/avi_scan.h"
#include "movie/avi_sound.h"
#include "movie/avi_write.h"
#include "platform/file_channels.h"

namespace {

// A small valid sound file for the sound editor, written once.
const std::string& soundfile() {
  static const std::string path = [] {
    std::vector<uint8_t> w;
    auto fcc = [&](const char* s) {
      for (int i = 0; i < 4; i++) w.push_back(static_cast<uint8_t>(s[i]));
    };
    auto le = [&](uint32_t v, int n) {
      for (int i = 0; i < n; i++) w.push_back(uint8_t(v >> (8 * i)));
    };
    fcc("RIFF"), le(36 + 64, 4), fcc("WAVE");
    fcc("fmt "), le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    fcc("data"), le(64, 4);
    for (int i = 0; i < 64; i++) w.push_back(uint8_t(i * 7));
    return fuzzfile("sound.wav", w.data(), w.size());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string wav = soundfile();
  const std::string path = fuzzfile("edit.avi", data, size);
  fuzzrun([&] {
    avisetfps(path.c_str(), 12.5f);
    AviScanResult scan;
    if (aviscan(path.c_str(), 0, scan) == 0 && scan.width > 0 && scan.height > 0 &&
        scan.width <= 256 && scan.height <= 256) {
      // A picture of the movie's size, so that the writer gets past the size check.
      const std::vector<uint8_t> plane(size_t(scan.width) * scan.height + 16, 0x5A);
      const uint8_t* p = plane.data();
      aviwriteframe(path.c_str(), 0, 1, scan.width, scan.height, p, p, p, p, 12.5f, 0);
      aviwriteframe(path.c_str(), scan.frames + 1, scan.frames + 2, scan.width, scan.height, p,
                    p, p, p, 12.5f, 0);
    }
    avidelwav(path.c_str());
    aviaddwav(path.c_str(), wav.c_str(), 1);
  });
  channelsreset();
  std::remove(path.c_str());
  return 0;
}
