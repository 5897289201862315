// Sound sources: what the mixer is handed for a sound file that a script names.
#include "display/sound_source.h"

#include <utility>

#include "movie/wav_scan.h"
#include "platform/os_path.h"

MixSource soundsource(const std::string& file) {
  MixSource s;
  ospath(s.ospath, file);
  WavScanResult w;
  const int rc = wavscan(file.c_str(), w, true);
  // Not a WAV file (2, 3) or not there (-1): the mixer tries it and says why it cannot.
  if (rc != 0 && rc != 4) return s;
  s.pcm = true;  // a refused WAV file keeps no layout, which the mixer is told it cannot play
  WavAnyResult any;
  if (rc == 0) {
    s.datapos = w.datapos;
    s.datasize = w.datasize;
    s.channels = w.channels;
    s.bits = w.bits;
    s.rate = w.rate;
  } else if (wavscanany(file.c_str(), any) == 0) {
    // Not plain PCM (float, mu-law, ADPCM...): the mixer decodes it from its fmt chunk.
    s.fmt = std::move(any.fmt);
    s.datapos = any.datapos;
    s.datasize = any.datasize;
  }
  return s;
}
