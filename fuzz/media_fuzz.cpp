// media: the openers of the media player that read outside input. The input's first line is
// read as a CD cue's file name (a track or a range of the disc); the whole input as the CUE
// sheet of a disc image, whose track table is read through the drive layer; and as a movie,
// opened, decoded for a moment on the decoder thread, and closed.
// fuzz-made: avi
// fuzz-dict: media
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "display/mci_play.h"
#include "fuzz/fuzz_support.h"
#include "movie/movie_decode.h"
#include "sound/cd_drive.h"

namespace {

// The image file the sheets of the seeds name: two seconds of disc audio.
void writedisc() {
  static bool written = false;
  if (written) return;
  written = true;
  std::string bin(static_cast<size_t>(2352) * 75 * 2, '\0');
  for (size_t i = 0; i < bin.size(); i += 2) bin[i + 1] = static_cast<char>(i / 2 % 50);
  std::ofstream(fuzzdir() + "disc.bin", std::ios::binary) << bin;
}

void cdname(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && n < 255 && data[n] != '\n' && data[n] != 0) n++;
  const MciCdRange r = mcicdrange(std::string(reinterpret_cast<const char*>(data), n));
  if (r.track < 0 || r.start < 0 || r.end < 0) std::abort();
}

void cdsheet(const std::string& path) {
  if (cdopen(path.c_str()) == 0) {
    cdmediapresent();
    const int32_t tracks = cdtracks();
    if (tracks < 0 || tracks > 99) std::abort();
    // Every track and the ones just outside the table (the lead-out is none).
    for (int32_t t = -1; t <= tracks + 1; t++) {
      int32_t ms = -7;
      const int rc = cdtrackpos(t, &ms);
      if (rc == 0 && ms < 0) std::abort();
    }
    cdposition();
    cdcurrenttrack();
  }
  cdclose();
}

void movie(const std::string& path) {
  int32_t w = 0, h = 0;
  if (moviedecopen(path.c_str(), &w, &h) == 0 && moviedecstart(false, 44100) == 0) {
    // A few rounds of what the player does while the decoder thread reads ahead.
    std::vector<uint8_t> rgb;
    int16_t pcm[2 * 256];
    for (int i = 0; i < 20 && !moviedecended(); i++) {
      moviedecpullsound(pcm, 256);
      if (moviedectakeframe(rgb) && rgb.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) std::abort();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  moviedecclose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  writedisc();
  cdname(data, size);
  cdsheet(fuzzfile("in.cue", data, size));
  movie(fuzzfile("in.avi", data, size));
  return 0;
}
