// Sound stream add and remove: a WAV's sample data becomes the audio stream of an AVI, or the
// audio stream is taken out again.
#include "movie/avi_sound.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "movie/wav_scan.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/save_file.h"
#include "platform/temp_file.h"

namespace {

// The audio stream list appended at the end of "hdrl".
constexpr int64_t kAudsList = 116;

bool isaudio(const uint8_t* f) {
  return f[0] >= '0' && f[0] <= '9' && f[1] >= '0' && f[1] <= '9' && f[2] == 'w' && f[3] == 'b';
}

int putfcc(const char* f) { return aviputfcc(f); }
int putfcc(const uint8_t* f) { return aviputfcc(reinterpret_cast<const char*>(f)); }

const char* const kCopyFailed = "Copy failed (WR) for appending image in AVI1.\n";

// A failed edit: its line, kAviWriteFailed (the rewrite's temporary file goes with it).
int failed(const char* message) {
  conprintf("%s", message);
  return kAviWriteFailed;
}

void put32(int64_t v) { wfput32le(static_cast<int32_t>(v)); }

// Every position the editors patch or copy to, in the order of the checks.
bool havepositions() {
  const AviFieldPos& f = g_aviscan.pos;
  const struct {
    int64_t pos;
    const char* message;
  } list[] = {{f.aviptrriffleng, "RIFF not found.\n"},
              {f.aviptrmicrosec, "microsec/frame (avih) not found.\n"},
              {f.aviptrmaxbytes, "maxbyte/sec (avih) not found.\n"},
              {f.aviptrmaxframe, "maxframe (avih) not found.\n"},
              {f.aviptrstreams, "streams (avih) not found.\n"},
              {f.aviptrvidsrate, "1000*fps (vids) not found.\n"},
              {f.aviptrvidsframes, "maxframe (vids) not found.\n"},
              {f.aviptrvidsbuffer, "maxbyte/sec (vids) not found.\n"},
              {f.aviptrmovistart, "movi start not found.\n"},
              {f.aviptrmoviend, "movi end not found.\n"}};
  for (const auto& n : list) {
    if (n.pos == 0) {
      conprintf("%s", n.message);
      return false;
    }
  }
  if (f.aviptridx1 == 0) conprintf("(no 'idx1' chunk)");
  if (f.aviptridx1end == 0) conprintf("(no 'idx1' chunk)");
  return true;
}

bool ratefine(float fps) {
  if (std::isfinite(fps) && fps > 0.0f) return true;
  conprintf("Invalid frame rate in AVI (%g fps).\n", static_cast<double>(fps));
  return false;
}

// Common start of both edits: the frame size (the video buffer size when the scan found none).
int64_t framebytes(const AviScanResult& sc) {
  return sc.framesize != 0 ? sc.framesize : g_aviscan.info.vids.dwSuggestedBufferSize;
}

// Copies "AVI " and "LIST" after the RIFF size, then reads the "hdrl" list size. pstart is the
// position after that size.
bool copyhead(AviRewrite& rw, uint32_t& hdrl, int64_t& pstart) {
  const int64_t at = g_aviscan.pos.aviptrriffleng + 4;
  uint8_t f[4];
  if (!rw.readfccat(at, f) || std::memcmp(f, "AVI ", 4) != 0 || putfcc(f) != 0) return false;
  if (!rw.readfccat(at + 4, f) || std::memcmp(f, "LIST", 4) != 0 || putfcc(f) != 0) return false;
  if (!rw.read32at(at + 8, hdrl)) return false;
  pstart = at + 12;
  return true;
}

// The JUNK (or JUNQ) chunk rewritten with a new size and zero content.
bool rewritejunk(AviRewrite& rw, int64_t newsize) {
  const int64_t at = g_aviscan.pos.aviptrjunk;
  uint8_t f[4];
  uint32_t size = 0;
  if (!rw.readfccat(at, f) || f[0] != 'J' || f[1] != 'U' || f[2] != 'N' ||
      (f[3] != 'K' && f[3] != 'Q') || !rw.read32at(at + 4, size) ||
      at + 8 + int64_t{size} > rw.targetsize())
    return false;
  rfkipbytes(size);
  putfcc(f);
  put32(newsize);
  aviputzeros(newsize);
  return true;
}

bool writeaudslist(const WavScanResult& w) {
  const int64_t b = w.bits / 8;
  const int64_t n = w.channels;
  if (putfcc("LIST") != 0) return false;
  put32(108);
  putfcc("strl");
  putfcc("strh");
  put32(56);
  putfcc("auds");
  for (int i = 0; i < 4; i++) put32(0);  // handler, flags, priority and language, initial frames
  put32(b * n);
  put32(b * n * w.rate);
  put32(0);
  put32(w.datasize / n / b);
  put32(w.datasize);
  put32(10000);
  put32(b * n);
  put32(0);
  put32(0);
  putfcc("strf");
  put32(18);
  wfput16le(1);
  wfput16le(static_cast<int32_t>(n));
  put32(w.rate);
  put32(static_cast<int64_t>(w.rate) * b * n);
  wfput16le(static_cast<int32_t>(b * n));
  wfput16le(w.bits);
  wfput16le(0);
  putfcc("strn");
  put32(6);
  return wfwrite("AUDIO", 6) == 6;
}

// How far a chunk at old position p moves when the header list changes by delta bytes that the
// JUNK chunk does not absorb (positions behind the JUNK chunk stay).
int64_t headershift(int64_t p, int64_t delta, bool junkabsorbs) {
  const int64_t junk = g_aviscan.pos.aviptrjunk;
  if (junkabsorbs && junk != 0 && junk < p) return 0;
  return delta;
}

// The sound stream is described by a plain WAVEFORMAT, which readers (ffmpeg among them) take
// for at most 512 channels ("Too many channels" beyond) and for samples of 8, 16, 24, 32 or 64
// bits (no decoder for other sizes). A WAV outside that is refused with the reason: false.
bool moviecarries(const WavScanResult& w) {
  constexpr int32_t kMaxChannels = 512;
  if (w.channels > kMaxChannels) {
    conprintf("A movie's sound takes 1 to %d channels, not %d.\n", kMaxChannels, w.channels);
    return false;
  }
  const int32_t b = w.bits;
  if (b == 8 || b == 16 || b == 24 || b == 32 || b == 64) return true;
  conprintf("A movie's sound takes samples of 8, 16, 24, 32 or 64 bits, not %d.\n", b);
  return false;
}

// The WAV a sound edit reads, opened once, as any program opens a name it is given. A plain
// file is then read by its name (the scan and the copy each open it again). Anything else (a
// named pipe, /dev/stdin) gives its bytes only once and only from its start, while the scan
// goes back to the samples after the chunks behind them: it is read whole, at once, into a
// memory file, which the scan and the copy read under its /proc name.
class WavInput {
 public:
  WavInput() = default;
  WavInput(const WavInput&) = delete;
  WavInput& operator=(const WavInput&) = delete;
  ~WavInput() {
    if (fd_ >= 0) close(fd_);
  }
  // RESULT_OK; RESULT_CANNOT_OPEN after saying why; kAviTooLarge for a stream longer than a
  // movie can hold.
  int open(const char* wavpath) {
    FILE* f = osfopenany(wavpath, "rb");
    if (f == nullptr) {
      const int err = errno;
      if (err == ENOENT)
        conprintf("Cannot find WAV.(%s)\n", pathshown(wavpath).c_str());
      else
        openreport(wavpath, err);
      return RESULT_CANNOT_OPEN;
    }
    struct stat st;
    const bool plain = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    const int rc = plain ? RESULT_OK : slurp(fileno(f), wavpath);
    std::fclose(f);
    if (rc == RESULT_OK) path_ = plain ? std::string(wavpath) : "/proc/self/fd/" + std::to_string(fd_);
    return rc;
  }
  const char* path() const { return path_.c_str(); }

 private:
  int slurp(int in, const char* wavpath) {
    fd_ = memfd_create("lumivane-wav", MFD_CLOEXEC);
    if (fd_ < 0) {
      conerror("Cannot read %s: %s\n", pathshown(wavpath).c_str(), std::strerror(errno));
      return RESULT_CANNOT_OPEN;
    }
    std::vector<char> buf(1 << 16);
    int64_t total = 0;
    for (;;) {
      const ssize_t got = read(in, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        conerror("Cannot read %s: %s\n", pathshown(wavpath).c_str(), std::strerror(errno));
        return RESULT_CANNOT_OPEN;
      }
      if (got == 0) return RESULT_OK;
      // No movie holds more: the rest is not waited for.
      total += got;
      if (total > g_avilimits.maxfile) {
        conprintf("AVI file would pass 4 GB with the sound.\n");
        return kAviTooLarge;
      }
      if (!oswriteall(fd_, buf.data(), static_cast<size_t>(got))) {
        conerror("Cannot read %s: %s\n", pathshown(wavpath).c_str(), std::strerror(errno));
        return RESULT_CANNOT_OPEN;
      }
    }
  }
  std::string path_;
  int fd_ = -1;
};

// The movie a sound edit reads is there and can be read: false after saying which it is not.
bool moviethere(const char* avipath) {
  const AviFound found = avifind(avipath);
  if (found == AviFound::Missing) conprintf("Cannot find AVI.(%s)\n", pathshown(avipath).c_str());
  return found == AviFound::Readable;
}

// The removal of the sound of the movie at avipath, whose lock the caller holds: the movie
// without it is written as into (the movie itself, or a temporary file of a longer edit).
int delwav(const char* avipath, const char* into) {
  AviScanResult sc;
  int rc = aviscan(avipath, 0, sc);
  if (rc != 0) {
    aviscanrefused(avipath, rc, errno, "whose sound can be removed");
    return rc;
  }
  if (sc.hasaudio == 0) {
    conprintf("WAV not exist in AVI.\n");
    return RESULT_OK;
  }
  if (!ratefine(sc.fps)) return kAviBadRate;
  conprintf("IMG: %g sec.\n", static_cast<double>(sc.frames) / static_cast<double>(sc.fps));
  const int64_t z = framebytes(sc);
  if (!havepositions()) return kAviWriteFailed;
  const AviScanState& st = g_aviscan;
  const AviFieldPos& f = st.pos;
  const bool index = f.aviptridx1 != 0 && f.aviptridx1end != 0;
  const bool junk = f.aviptrjunk != 0;
  const int64_t lists = f.avilistaudsleng;

  AviRewrite rw;
  if (rw.open(avipath, "Cannot open (RD) for removing WAV from AVI (%d).\n",
              "Cannot open (WR) for removing WAV from to AVI (%d).\n", into) != 0)
    return RESULT_CANNOT_OPEN;
  uint32_t v = 0;
  if (!rw.read32at(f.aviptrriffleng, v)) return failed(kCopyFailed);
  conprintf("WAV in avih = %ld (should be %ld).\n", static_cast<long>(lists), 116L);
  conprintf("WAV in movi = %ld (should be %ld).\n", static_cast<long>(f.aviwavbytes),
            static_cast<long>(sc.audiobuffer + 8));
  conprintf("WAV in idx1 = %ld (should be 16).\n", static_cast<long>(f.aviwavidxbytes));
  put32(int64_t{v} - (junk ? 0 : lists) - f.aviwavbytes - (index ? f.aviwavidxbytes : 0));
  uint32_t hdrl = 0;
  int64_t p = 0;
  if (!copyhead(rw, hdrl, p)) return failed(kCopyFailed);
  const int64_t s2 = int64_t{hdrl} - lists;
  put32(s2);
  const bool ok =
      rw.patch32(f.aviptrmaxbytes, avifield32(std::trunc(static_cast<double>(z) * sc.fps + 2.0))) &&
      rw.patch32(f.aviptrmaxframe, static_cast<uint32_t>(st.info.vids.dwLength)) &&
      rw.patch32(f.aviptrstreams, 1) && rw.copyto(p + s2);
  if (!ok) return failed(kCopyFailed);
  conprintf(wfgetpos() == p + s2 ? "Assert OK at the end of LIST2 for removing auds.\n"
                                 : "Assert fail at LIST2 for removing auds.\n");
  // What is dropped must be the audio stream list, the last element of the header list.
  if (lists > 0) {
    uint8_t l[4], t[4], h[4], k[4];
    for (auto& c : l) c = static_cast<uint8_t>(rfgetc());
    const int64_t len = rfget32le();
    for (auto& c : t) c = static_cast<uint8_t>(rfgetc());
    for (auto& c : h) c = static_cast<uint8_t>(rfgetc());
    rfget32le();
    for (auto& c : k) c = static_cast<uint8_t>(rfgetc());
    if (lists < 24 || std::memcmp(l, "LIST", 4) != 0 || len + 8 != lists || std::memcmp(t, "strl", 4) != 0 ||
        std::memcmp(h, "strh", 4) != 0 || std::memcmp(k, "auds", 4) != 0 ||
        p + s2 + lists > rw.targetsize())
      return failed("Audio stream list not at the end of hdrl.\n");
    conprintf("Skipping %ld bytes.(auds)\n", static_cast<long>(lists));
    rfkipbytes(lists - 24);
  }
  if (junk && !rewritejunk(rw, f.avijunkleng + lists))
    return failed(kCopyFailed);
  uint32_t m = 0;
  if (!rw.read32at(f.aviptrmovistart + 4, m)) return failed("movi missed. Failure abort in removing WAV from AVI.\n");
  put32(int64_t{m} - f.aviwavbytes);
  uint8_t id[4];
  for (auto& c : id) c = static_cast<uint8_t>(rfgetc());
  if (std::memcmp(id, "movi", 4) != 0)
    return failed("movi missed. Failure abort in removing WAV from AVI.\n");
  putfcc("movi");
  conprintf("(LIST-movi leng %ld bytes)", static_cast<long>(m));
  // Walk the old movi list: audio chunks (and their pad bytes) are dropped, everything else
  // comes through whole.
  struct Removed {
    int64_t pos, len;
  };
  std::vector<Removed> removed;
  int64_t skipped = 0;
  const int64_t end = f.aviptrmovistart + 8 + m;
  if (end > rw.targetsize()) return failed("movi missed. Failure abort in removing WAV from AVI.\n");
  while (rfgetpos() + 8 <= end) {
    const int64_t at = rfgetpos();
    uint8_t c[4];
    for (auto& b : c) b = static_cast<uint8_t>(rfgetc());
    const int64_t size = rfget32le();
    if (size < 0 || at + 8 + size > end) return failed("Copy failed (WR) for removing WAV PCM from AVI1.\n");
    if (isaudio(c)) {
      rfkipbytes(size);
      const int64_t len = size + 8 + (avitakepad(size, end) ? 1 : 0);
      removed.push_back({at, len});
      skipped += len;
    } else {
      putfcc(c);
      put32(size);
      if (size > 0 && rfcopywf(size) != size)
        return failed("Copy failed (WR) for removing WAV PCM from AVI1.\n");
      if (avitakepad(size, end)) wfputc(0);
    }
  }
  conprintf("Skipped in movi %ld bytes.\n", static_cast<long>(skipped));
  if (wfclosed() != 0) {
    conprintf("Copy failed (WR) for removing WAV PCM from AVI1.\n");
    return kAviSoundCopyFailed;
  }
  if (skipped != f.aviwavbytes) return failed("Audio chunks not where the scan counted them.\n");
  if (index) {
    if (!rw.readfccat(f.aviptridx1, id) || std::memcmp(id, "idx1", 4) != 0)
      return failed("idx1 missed. Failure abort in removing WAV from AVI.\n");
    putfcc("idx1");
    uint32_t x = 0;
    if (!rw.read32at(f.aviptridx1 + 4, x)) return failed("idx1 missed. Failure abort in removing WAV from AVI.\n");
    put32(int64_t{x} - f.aviwavidxbytes);
    conprintf("(idx1 %ld bytes)", static_cast<long>(x));
    const int64_t start = rfgetpos();
    if (start + int64_t{x} > rw.targetsize()) return failed("idx1 missed. Failure abort in removing WAV from AVI.\n");
    int64_t dropped = 0;
    int64_t shifted = 0;  // the dropped entries' chunks with their 8-byte headers
    while (rfgetpos() + 16 <= start + int64_t{x}) {
      uint8_t c[4];
      for (auto& b : c) b = static_cast<uint8_t>(rfgetc());
      const int64_t flags = rfget32le();
      const int64_t offset = rfget32le();
      const int64_t size = rfget32le();
      if (isaudio(c)) {
        dropped += 16;
        shifted += size + 8;
        continue;
      }
      // The chunk moves by the audio removed before it, and an absolute entry also by the
      // header list's change.
      const int64_t old = st.absindex ? offset : st.movibase + offset;
      int64_t shift = 0;
      for (const Removed& r : removed)
        if (r.pos < old) shift += r.len;
      if (st.absindex) shift += headershift(old, lists, junk);
      putfcc(c);
      put32(flags);
      put32(offset - shift);
      put32(size);
    }
    conprintf(" Skipped %ld bytes in idx1.\n", static_cast<long>(shifted));
    if (dropped != f.aviwavidxbytes) return failed("Audio entries not where the scan counted them.\n");
    if (!rw.copyto(f.aviptridx1end)) return failed(kCopyFailed);
  }
  if (f.aviptrthem != 0 && (!rw.copyto(f.aviptrthem) || !rw.copyto(f.aviptrthem + 8)))
    return failed(kCopyFailed);
  if (wfclosed() != 0 || wffailed() != 0) return failed(kCopyFailed);
  aviputpadding();
  conprintf("removing WAV done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for removing WAV from AVI3.\n");
}

// A temporary file beside a movie for one step of an edit, removed when the edit ends.
struct StepFile {
  std::string path;
  std::string why;
  ~StepFile() { tempremove(path); }
};

}  // namespace

int avidelwav(const char* avipath) {
  if (!moviethere(avipath)) return RESULT_CANNOT_OPEN;
  AviLock lock;
  lock.take(avipath);
  return delwav(avipath, avipath);
}

int aviaddwav(const char* avipath, const char* wavname, uint8_t replace) {
  WavInput input;
  if (int rc = input.open(wavname); rc != RESULT_OK) return rc;
  const char* const wavpath = input.path();
  if (!moviethere(avipath)) return RESULT_CANNOT_OPEN;
  AviLock lock;
  lock.take(avipath);
  WavScanResult w;
  int rc = wavscan(wavpath, w, false, wavname);
  if (rc != 0) {
    conprintf("ErrScanningWAV (%d)\n", rc);
    return rc;
  }
  if (!moviecarries(w)) return 4;
  const int64_t b = w.bits / 8;
  // Whole sample frames only: a partial frame at the end makes readers refuse the packet.
  w.datasize -= w.datasize % (b * w.channels);
  const double wavsec = static_cast<double>((w.datasize / w.channels) / b) / w.rate;
  conprintf("WAV: %g sec.\n", wavsec);
  AviScanResult sc;
  rc = aviscan(avipath, 0, sc);
  if (rc != 0) {
    aviscanrefused(avipath, rc, errno, "a sound can be added to");
    return rc;
  }
  // The movie the new sound is added to: the movie itself, or, replacing a sound, the movie
  // without its old sound, made in a temporary file beside it. The movie itself is then
  // replaced once, by the file with the new sound in place of the old: a kill leaves it with
  // the old sound or the new one, never with none.
  StepFile without;
  const char* from = avipath;
  if (sc.hasaudio != 0) {
    conprintf("WAV already exists in AVI.\n");
    if (replace == 0) return RESULT_OK;
    without.path = tempbeside(avipath, without.why);
    if (without.path.empty()) {
      const int err = errno;
      conprintf("Cannot open (WR) for removing WAV from to AVI (%d).\n", -1);
      savereport(avipath, err, without.why.c_str());
      return RESULT_CANNOT_OPEN;
    }
    from = without.path.c_str();
    rc = delwav(avipath, from);
    if (rc != 0) {
      conprintf("ErrRemovingWAVfromAVI (%d)\n", rc);
      return rc;
    }
    rc = aviscan(from, 0, sc);
    if (rc != 0) {
      conprintf("ErrScanningAVI (%d)\n", rc);
      return rc;
    }
    if (sc.hasaudio != 0) {
      conprintf("Assert failed in removing WAV from AVI (%d)\n", 0);
      return RESULT_OK;
    }
    conprintf("WAV removed from AVI. OK.\n");
  }
  if (!ratefine(sc.fps)) return kAviBadRate;
  const double imgsec = static_cast<double>(sc.frames) / static_cast<double>(sc.fps);
  conprintf("IMG: %g sec.\n", imgsec);
  const int64_t z = framebytes(sc);
  if (!havepositions()) return kAviWriteFailed;
  const AviScanState& st = g_aviscan;
  const AviFieldPos& f = st.pos;
  const bool index = f.aviptridx1 != 0 && f.aviptridx1end != 0;
  const bool absorbs = f.aviptrjunk != 0 && f.avijunkleng >= kAudsList;
  // An odd data chunk is followed by its pad byte, counted in the list sizes.
  const int64_t pad = w.datasize & 1;
  const int64_t added = (absorbs ? 0 : kAudsList) + w.datasize + 8 + pad + (index ? 16 : 0);
  const int64_t size = avifilesize(from);
  if (size < 0 || size + added + 512 > g_avilimits.maxfile) {
    conprintf("AVI file would pass 4 GB with the sound.\n");
    return kAviTooLarge;
  }

  AviRewrite rw;
  if (rw.open(from, "Cannot open (RD) for appending image to AVI (%d).\n",
              "Cannot open (WR) for appending image to AVI (%d).\n", avipath) != 0)
    return RESULT_CANNOT_OPEN;
  uint32_t v = 0;
  if (!rw.read32at(f.aviptrriffleng, v)) return failed(kCopyFailed);
  put32(int64_t{v} + added);
  uint32_t hdrl = 0;
  int64_t p = 0;
  if (!copyhead(rw, hdrl, p)) return failed(kCopyFailed);
  put32(int64_t{hdrl} + kAudsList);
  const double bytes = static_cast<double>(b * w.channels * w.rate) +
                       std::trunc(static_cast<double>(z) * sc.fps + 2.0);
  bool ok = rw.patch32(f.aviptrmaxbytes, avifield32(bytes));
  if (ok && imgsec < wavsec) {
    const double want = static_cast<double>(sc.fps) * wavsec;
    double frames = std::trunc(want);
    if (frames < want) frames += 1.0;
    ok = rw.patch32(f.aviptrmaxframe, avifield32(frames));
  }
  ok = ok && rw.patch32(f.aviptrstreams, 2) && rw.copyto(p + hdrl);
  if (!ok) return failed(kCopyFailed);
  writeaudslist(w);
  conprintf(wfgetpos() == p + hdrl + kAudsList ? "Assert OK at the end of LIST2 for auds.\n"
                                               : "Assert fail at LIST2 for auds.\n");
  if (absorbs && !rewritejunk(rw, f.avijunkleng - kAudsList))
    return failed(kCopyFailed);
  uint32_t m = 0;
  if (!rw.read32at(f.aviptrmovistart + 4, m)) return failed(kCopyFailed);
  put32(int64_t{m} + w.datasize + 8 + pad);
  const int64_t w0 = wfgetpos();
  if (!rw.copyto(f.aviptrmoviend)) return failed(kCopyFailed);
  const int64_t chunkat = wfgetpos();
  const int64_t offset = st.absindex ? chunkat : chunkat - w0;
  putfcc("01wb");
  put32(w.datasize);
  if (rf2openany(wavpath) != 0) {
    conprintf("Cannot open (RD(2)) for appending WAV to AVI (%d).\n", -1);
    return RESULT_CANNOT_OPEN;
  }
  if (w.datapos > 0) rf2kipbytes(w.datapos);
  const int64_t copied = w.datasize > 0 ? rf2copywf(w.datasize) : 0;
  rf2close();
  if (pad) wfputc(0);
  if (copied != w.datasize || wfclosed() != 0) {
    conprintf("Copy failed (WR) for appending WAV PCM to AVI1.\n");
    return kAviSoundCopyFailed;
  }
  // The header list grew by the stream list where the JUNK chunk did not take it: absolute
  // index entries move with their chunks.
  const int64_t grow = absorbs ? 0 : kAudsList;
  if (index) {
    uint8_t id[4];
    if (!rw.readfccat(f.aviptridx1, id) || std::memcmp(id, "idx1", 4) != 0)
      return failed("idx1 missed. Failure abort in appending image to AVI.\n");
    putfcc("idx1");
    uint32_t x = 0;
    if (!rw.read32at(f.aviptridx1 + 4, x)) return failed(kCopyFailed);
    put32(int64_t{x} + 16);
    if (st.absindex && grow != 0) {
      const int64_t start = rfgetpos();
      if (start + int64_t{x} > rw.targetsize()) return failed(kCopyFailed);
      while (rfgetpos() + 16 <= start + int64_t{x}) {
        uint8_t c[4];
        for (auto& e : c) e = static_cast<uint8_t>(rfgetc());
        const int64_t flags = rfget32le();
        const int64_t off = rfget32le();
        const int64_t sz = rfget32le();
        putfcc(c);
        put32(flags);
        put32(off + grow);
        put32(sz);
      }
    }
    if (!rw.copyto(f.aviptridx1end)) return failed(kCopyFailed);
    putfcc("01wb");
    put32(0x10);
    put32(offset);
    put32(w.datasize);
  }
  if (f.aviptrthem != 0 && (!rw.copyto(f.aviptrthem) || !rw.copyto(f.aviptrthem + 8)))
    return failed(kCopyFailed);
  if (wfclosed() != 0 || wffailed() != 0) return failed(kCopyFailed);
  aviputpadding();
  conprintf("append done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for appending image in AVI3.\n");
}
