// WAV file scanner: reads the chunk headers of a RIFF WAVE file and reports where its sample
// data lies and how the samples are laid out. The samples themselves are never read.
#pragma once

#include <cstdint>
#include <string>

struct WavFormat {
  int32_t wFormatTag = 0;
  int32_t nChannels = 0;
  int64_t nSamplesPerSec = 0;
  int64_t nAvgBytesPerSec = 0;
  int32_t nBlockAlign = 0;
  int32_t wBitsPerSample = 0;
  int32_t cbSize = 0;
  int32_t subformat = 0;  // the format tag inside an extensible format's sub-format GUID
  bool pcmguid = false;   // that GUID is the PCM family's
};

struct WavScanState {
  WavFormat format;
  int64_t WavDataSize = 0;  // the data chunk's size, cut to the end of the file
  int64_t WavDataPos = 0;
  int64_t FmtPos = 0;  // the fmt chunk's first byte and its size
  int64_t FmtSize = 0;
  bool havefmt = false;
  bool havedata = false;
  bool quiet = false;  // the scan of a sound about to play says nothing
};
extern WavScanState g_wavscan;

struct WavScanResult {
  int64_t datasize = 0;
  int64_t datapos = 0;  // the first sample byte (a MacBinary header counted)
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t rate = 0;
};

// 0; -1 cannot open; 2 no "RIFF" (at 0 or behind a MacBinary header); 3 not "WAVE"; 4 after
// "Unsupported WAV format (%s).\n": a fmt chunk shorter than 16 bytes, a format that is not
// PCM, no channels, bits per sample not a positive multiple of 8, rate 0, no fmt or no data
// chunk. A data size past the end of the file (0xFFFFFFFF from a writer to a pipe) is cut to
// the end of the file. quiet: nothing is printed. shown: the name the messages give the file
// (path when null), for a file read under another name than the user gave it.
int wavscan(const char* path, WavScanResult& out, bool quiet = false,
            const char* shown = nullptr);

// A WAV file of any format (IEEE float, mu-law, A-law, ADPCM, extensible...) checked for a
// player that is handed only its fmt chunk and its samples, never its other chunks.
struct WavAnyResult {
  std::string fmt;       // the fmt chunk's bytes
  int64_t datapos = 0;   // the first sample byte (a MacBinary header counted)
  int64_t datasize = 0;  // cut to what the file holds, as wavscan's
};
// 0; the codes of wavscan, with 4 for a file without a sane fmt chunk (a size that disagrees
// with its extension, channels outside 1..8, a rate the mixer does not play (mixrateplayable),
// a block align that does not fit the channels and sample size) or without a data chunk.
// Nothing is printed.
int wavscanany(const char* path, WavAnyResult& out);
