// WAV file scanner: reads the chunk headers of a RIFF WAVE file and reports where its sample
// data lies and how the samples are laid out.
#include "movie/wav_scan.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "movie/avi_file.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"
#include "platform/state_reset.h"
#include "sound/mix_out.h"

WavScanState g_wavscan;
LUMI_STATE_RESET("g_wavscan", [] { g_wavscan = WavScanState{}; });

namespace {

constexpr int kTagPcm = 1;
constexpr int kTagExtensible = 0xFFFE;
constexpr int kTagMsAdpcm = 2;
constexpr int kTagImaAdpcm = 0x11;
// The sub-format GUID of the PCM family after its leading 16-bit format tag.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

int64_t pos() { return rfgetpos(); }
// Sizes are unsigned: a writer that cannot seek back (ffmpeg or sox writing to a pipe) leaves
// 0xFFFFFFFF in the RIFF and data sizes, meaning "up to the end of the file".
int64_t rd32() { return static_cast<uint32_t>(rfget32le()); }
int32_t rd16u() { return rfget16le() & 0xFFFF; }

void skip(int64_t n) {
  if (n > 0) rfkipbytes(n);
}

void readfmt(int64_t size) {
  WavFormat& f = g_wavscan.format;
  f.wFormatTag = rd16u();
  f.nChannels = rd16u();
  f.nSamplesPerSec = static_cast<uint32_t>(rfget32le());
  f.nAvgBytesPerSec = static_cast<uint32_t>(rfget32le());
  f.nBlockAlign = rd16u();
  f.wBitsPerSample = rd16u();
  f.cbSize = 0;
  f.subformat = 0;
  f.pcmguid = false;
  int64_t used = 16;
  if (size >= 18) {
    f.cbSize = rd16u();
    used = 18;
  }
  // The extensible form: valid bits, channel mask, then the sub-format GUID.
  if (f.wFormatTag == kTagExtensible && size >= 40) {
    rfget16le();
    rfget32le();
    f.subformat = rd16u();
    uint8_t tail[14];
    for (auto& b : tail) b = static_cast<uint8_t>(rfgetc());
    f.pcmguid = std::memcmp(tail, kPcmGuidTail, sizeof tail) == 0;
    used = 40;
  }
  skip(size - used);
  g_wavscan.havefmt = true;
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  if (g_wavscan.quiet) return;
  va_list args;
  va_start(args, format);
  convprintf(format, args);
  va_end(args);
}

bool ispcm(const WavFormat& f) {
  if (f.wFormatTag == kTagPcm) return true;
  return f.wFormatTag == kTagExtensible && f.pcmguid && f.subformat == kTagPcm;
}

// Walks the chunks into g_wavscan: 0, or the codes of wavscan (quiet: nothing is printed).
int scanchunks(const char* path, const char* shown, int64_t& filesize, bool quiet) {
  g_wavscan = WavScanState{};
  g_wavscan.quiet = quiet;
  say("Scanning headder ... ");
  filesize = avifilesize(path);
  if (rfopenany(path) != 0) return -1;
  RfCloseGuard closer;
  int c = rfgetc();
  if (c != 'R') {
    rfkipbytes(127);
    c = rfgetc();
  }
  if (c != 'R' || rfgetc() != 'I' || rfgetc() != 'F' || rfgetc() != 'F') return 2;
  const int64_t riffsize = rd32();
  const int64_t p = pos();
  if (rfgetc() != 'W' || rfgetc() != 'A' || rfgetc() != 'V' || rfgetc() != 'E') return 3;
  auto unsupported = [shown]() {
    say("Unsupported WAV format (%s).\n", shown);
    return 4;
  };
  while (pos() - p < riffsize) {
    if (rfclosed() != 0) {
      say("Unexpected WAV file end.\n");
      break;
    }
    uint8_t id[4];
    for (auto& b : id) b = static_cast<uint8_t>(rfgetc());
    const int64_t size = rd32();
    if (rfclosed() != 0) {
      say("Unexpected WAV file end.\n");
      break;
    }
    if (std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "JUNQ", 4) == 0) {
      say("(JUNK %ld bytes)", static_cast<long>(size));
      skip(size);
    } else if (std::memcmp(id, "LIST", 4) == 0 || std::memcmp(id, "iwep", 4) == 0 ||
               std::memcmp(id, "iwem", 4) == 0) {
      say(id[0] == 'L' ? "(LIST1 %ld bytes)" : (id[3] == 'p' ? "(iwep %ld bytes)"
                                                                    : "(iwem %ld bytes)"),
                static_cast<long>(size));
      skip(size + (size & 1));
    } else if (std::memcmp(id, "fmt", 3) == 0) {
      say("(fmt %ld bytes)", static_cast<long>(size));
      if (size < 16) return unsupported();
      g_wavscan.FmtPos = pos();
      g_wavscan.FmtSize = size;
      readfmt(size);
    } else if (std::memcmp(id, "fact", 4) == 0) {
      say("(fact %ld bytes)", static_cast<long>(size));
      if (size >= 4) {
        rfget32le();
        skip(size - 4);
      }
    } else if (std::memcmp(id, "data", 4) == 0) {
      say("(data %ld bytes)", static_cast<long>(size));
      // A data size past the end of the file (a streamed file's 0xFFFFFFFF, or a file cut
      // short) means the samples up to the end of the file, as every reader of such files
      // takes it; every user of the scan reads only what is there.
      g_wavscan.WavDataPos = pos();
      g_wavscan.WavDataSize = std::min(size, std::max<int64_t>(filesize - pos(), 0));
      g_wavscan.havedata = true;
      skip(size);
    } else {
      say("Unknown main chunk %c%c%c%c ", id[0], id[1], id[2], id[3]);
      say("%ld bytes.\n", static_cast<long>(size));
      skip(size);
    }
  }
  if (rfclosed() == 0) say("(tailing end of WAV) ");
  say("scan finished.\n");
  return 0;
}

}  // namespace

int wavscan(const char* path, WavScanResult& out, bool quiet, const char* shown) {
  if (shown == nullptr) shown = path;
  int64_t filesize = 0;
  const int rc = scanchunks(path, shown, filesize, quiet);
  if (rc != 0) return rc;
  // Only plain PCM can be described as the AVI's sound stream; every size the copy relies on
  // must lie in the file.
  const WavFormat& f = g_wavscan.format;
  const WavScanState& s = g_wavscan;
  if (!s.havefmt || !s.havedata || !ispcm(f) || f.nChannels == 0 || f.wBitsPerSample == 0 ||
      f.wBitsPerSample % 8 != 0 || f.nSamplesPerSec == 0) {
    say("Unsupported WAV format (%s).\n", shown);
    return 4;
  }
  out.datasize = s.WavDataSize;
  out.datapos = s.WavDataPos;
  out.channels = f.nChannels;
  out.bits = f.wBitsPerSample;
  out.rate = static_cast<int32_t>(f.nSamplesPerSec > INT32_MAX ? INT32_MAX : f.nSamplesPerSec);
  say("done.\n");
  return 0;
}

int wavscanany(const char* path, WavAnyResult& out) {
  int64_t filesize = 0;
  const int rc = scanchunks(path, path, filesize, true);
  if (rc != 0) return rc;
  const WavFormat& f = g_wavscan.format;
  const WavScanState& s = g_wavscan;
  if (!s.havefmt || !s.havedata) return 4;
  // The fmt chunk is copied whole: it must lie in the file, and its extension must fit in it.
  if (s.FmtSize > 18 + 0xFFFF || s.FmtPos + s.FmtSize > filesize) return 4;
  if (s.FmtSize >= 18 && 18 + static_cast<int64_t>(f.cbSize) > s.FmtSize) return 4;
  if (f.wFormatTag == kTagExtensible && (s.FmtSize < 40 || f.cbSize < 22)) return 4;
  if (f.nChannels < 1 || f.nChannels > 8 || !mixrateplayable(f.nSamplesPerSec)) return 4;
  // A block holds whole frames; where samples are whole bytes and not packed in ADPCM blocks,
  // a block is one frame.
  const int32_t tag = f.wFormatTag == kTagExtensible ? f.subformat : f.wFormatTag;
  const bool adpcm = tag == kTagMsAdpcm || tag == kTagImaAdpcm;
  if (f.nBlockAlign == 0 || f.nBlockAlign % f.nChannels != 0) return 4;
  if (!adpcm && f.wBitsPerSample > 0 && f.wBitsPerSample % 8 == 0 &&
      f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8))
    return 4;
  // The script's name is an internal path: its separators and case are the OS path's to settle.
  std::string os;
  if (ospath(os, path) != 0) return -1;
  FILE* fp = std::fopen(os.c_str(), "rb");
  if (fp == nullptr) return -1;
  out.fmt.assign(static_cast<size_t>(s.FmtSize), '\0');
  const bool got = fseeko(fp, static_cast<off_t>(s.FmtPos), SEEK_SET) == 0 &&
                   std::fread(out.fmt.data(), 1, out.fmt.size(), fp) == out.fmt.size();
  std::fclose(fp);
  if (!got) return 4;
  out.datapos = s.WavDataPos;
  out.datasize = s.WavDataSize;
  return 0;
}
