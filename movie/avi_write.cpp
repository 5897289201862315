// AVI frame writing: a picture becomes frame n of an AVI file, and the frame rate of a file is
// rewritten.
#include "movie/avi_write.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"

namespace {

// The picture a frame is made of (PlaneImage form: pixel x + y * width, top row first).
struct Picture {
  int32_t w = 0, h = 0;
  const uint8_t *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
  bool bits32 = false;
  int64_t rowbytes() const { return bits32 ? int64_t{4} * w : (int64_t{3} * w + 3) & ~int64_t{3}; }
  int64_t framebytes() const { return rowbytes() * h; }
};

// The frame's rows to WR, bottom row first: B, G, R (and A), 24-bit rows padded with zeros.
void putframe(const Picture& p) {
  std::vector<uint8_t> row(static_cast<size_t>(p.rowbytes()), 0);
  for (int32_t y = p.h - 1; y >= 0; --y) {
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(p.w);
    uint8_t* o = row.data();
    for (int32_t x = 0; x < p.w; x++) {
      *o++ = p.b[base + x];
      *o++ = p.g[base + x];
      *o++ = p.r[base + x];
      if (p.bits32) *o++ = p.a ? p.a[base + x] : 255;
    }
    wfwrite(row.data(), static_cast<int>(row.size()));
  }
}

// The frame size of a picture, refused (kAviTooLarge) when a frame alone could not fit a file.
int framesize(const Picture& p, int64_t& s) {
  const int64_t row = p.rowbytes();
  if (p.w <= 0 || p.h <= 0 || row > kAviMaxFileSize || p.h > kAviMaxFileSize / row) {
    conprintf("AVI frame too large (%ldx%ld).\n", static_cast<long>(p.w), static_cast<long>(p.h));
    return kAviTooLarge;
  }
  s = row * p.h;
  return 0;
}

bool ratediffers(double fps, double filefps, double tol) {
  return fps < (1.0 - tol) * filefps || fps > (1.0 + tol) * filefps;
}

// A file whose own rate is unusable (no or a zero dwMicroSecPerFrame) is left alone.
bool filerateok(float fps) {
  if (std::isfinite(fps) && fps > 0.0f) return true;
  conprintf("Invalid frame rate in AVI (%g fps).\n", static_cast<double>(fps));
  return false;
}

// avih dwMaxBytesPerSec of a rewritten rate: the frame bytes per second plus the sound's.
uint32_t maxbytes(int64_t framebytes, float fps, bool audio) {
  double v = static_cast<double>(framebytes) * static_cast<double>(fps) + 2.0;
  v = std::trunc(v);
  if (audio) {
    const AviStreamInfo& in = g_aviscan.info;
    v += static_cast<double>(in.wBitsPerSample / 8) * in.nChannels *
         static_cast<double>(in.nSamplesPerSec);
  }
  return avifield32(v);
}

// The rate fields of a file, patched in file order.
bool patchrate(AviRewrite& rw, int64_t framebytes, float fps, bool audio, bool& ok) {
  const AviFieldPos& f = g_aviscan.pos;
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);
  ok = rw.patch32(f.aviptrmicrosec, avifield32(1000000.0 / static_cast<double>(fps))) &&
       rw.patch32(f.aviptrmaxbytes, maxbytes(framebytes, fps, audio)) &&
       rw.patch32(f.aviptrvidsrate - 4, static_cast<uint32_t>(scale)) &&
       rw.patch32(f.aviptrvidsrate, static_cast<uint32_t>(rate)) &&
       rw.patch32(f.aviptrvidsbuffer, avifield32(std::trunc(static_cast<double>(framebytes) *
                                                            static_cast<double>(fps) + 2.0)));
  return ok;
}

struct Needed {
  int64_t pos;
  const char* message;
};

// The first missing position prints its line: false.
bool havefields(std::initializer_list<Needed> list) {
  for (const Needed& n : list) {
    if (n.pos == 0) {
      conprintf("%s", n.message);
      return false;
    }
  }
  return true;
}

const char* const kNoRiff = "RIFF not found.\n";
const char* const kNoMicro = "microsec/frame (avih) not found.\n";
const char* const kNoMaxBytes = "maxbyte/sec (avih) not found.\n";
const char* const kNoMaxFrame = "maxframe (avih) not found.\n";
const char* const kNoRate = "1000*fps (vids) not found.\n";
const char* const kNoLength = "maxframe (vids) not found.\n";
const char* const kNoBuffer = "maxbyte/sec (vids) not found.\n";
const char* const kNoMoviStart = "movi start not found.\n";
const char* const kNoMoviEnd = "movi end not found.\n";

int replaceframe(const char* path, const Picture& p, const AviScanResult& sc, float fps) {
  const AviFieldPos& f = g_aviscan.pos;
  if (sc.dibkind == 0) {
    conprintf("Cannot replace frame image (fwrite:%d) in AVI.\n", 0);
    return 1;
  }
  const bool differs = ratediffers(fps, sc.fps, 0.0005);
  if (!havefields({{f.aviptrmicrosec, kNoMicro}, {f.aviptrmaxbytes, kNoMaxBytes},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsbuffer, kNoBuffer}}))
    return 3;
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for replacing image in AVI (%d).\n",
              "Cannot open (WR) for replacing image in AVI (%d).\n") != 0)
    return -1;
  bool ok = true;
  if (differs && !patchrate(rw, s, fps, sc.hasaudio != 0, ok)) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return 3;
  }
  conprintf("Checking DIB ptr %ld ... ", static_cast<long>(sc.framepos));
  uint8_t fcc[4] = {};
  if (sc.framepos <= 0 || !rw.readfccat(sc.framepos, fcc)) {
    conprintf("Index not pointing 00-99 in AVI.\n");
    return 21;
  }
  conprintf("(%c%c%c%c).\n", fcc[0], fcc[1], fcc[2], fcc[3]);
  if (!(fcc[0] >= '0' && fcc[0] <= '9' && fcc[1] >= '0' && fcc[1] <= '9')) {
    conprintf("Index not pointing 00-99 in AVI.\n");
    return 21;
  }
  const int64_t size = rfget32le();
  if (size != sc.framesize) {
    conprintf("Scanned DIB size does not match (%ld!=%ld) in AVI.\n", static_cast<long>(size),
              static_cast<long>(sc.framesize));
    return 23;
  }
  if (sc.framesize < s || sc.framepos + 8 + sc.framesize > rw.targetsize()) {
    conprintf("Not enough DIB frame file space (%ld<%ld) in AVI.\n",
              static_cast<long>(sc.framesize), static_cast<long>(s));
    return 23;
  }
  rfkipbytes(sc.framesize);
  // The chunk keeps its name and size; a larger chunk keeps its length with zeros after the rows.
  const bool named = fcc[2] == 'd' && (fcc[3] == 'b' || fcc[3] == 'c');
  const char letters[5] = {static_cast<char>(fcc[0]), static_cast<char>(fcc[1]),
                           named ? static_cast<char>(fcc[2]) : 'd',
                           named ? static_cast<char>(fcc[3]) : (p.bits32 ? 'c' : 'b'), 0};
  aviputfcc(letters);
  wfput32le(static_cast<int32_t>(sc.framesize));
  putframe(p);
  aviputzeros(sc.framesize - s);
  if (!rw.copyrest()) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return 3;
  }
  conprintf("replace done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for replacing image in AVI2.\n");
}

int appendframes(const char* path, const Picture& p, const AviScanResult& sc, int64_t count,
                 float fps) {
  AviScanState& st = g_aviscan;
  const AviFieldPos& f = st.pos;
  const int64_t k = count - sc.frames;
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  const int64_t old = avifilesize(path);
  if (old < 0 || k > (kAviMaxFileSize - old) / (s + 24) ||
      old + k * (s + 24) + 512 > kAviMaxFileSize) {
    conprintf("AVI file would pass 2 GB (%ld frames).\n", static_cast<long>(count));
    return kAviTooLarge;
  }
  const bool differs = ratediffers(fps, sc.fps, 0.0005);
  if (aviidxtblresize(static_cast<int32_t>(count)) != 0)
    conprintf("Memory for idx1 table allocation FAILED.\n");
  if (!havefields({{f.aviptrriffleng, kNoRiff}, {f.aviptrmicrosec, kNoMicro},
                   {f.aviptrmaxbytes, kNoMaxBytes}, {f.aviptrmaxframe, kNoMaxFrame},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsframes, kNoLength},
                   {f.aviptrvidsbuffer, kNoBuffer}, {f.aviptrmovistart, kNoMoviStart},
                   {f.aviptrmoviend, kNoMoviEnd}}))
    return 3;
  const bool index = f.aviptridx1 != 0 && f.aviptridx1end != 0;
  if (f.aviptridx1 == 0) conprintf("(no 'idx1' chunk)");
  if (f.aviptridx1end == 0) conprintf("(no 'idx1' chunk)");
  if (f.aviptrthem == 0) conprintf("(no 'them' chunk)");

  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for appending image to AVI (%d).\n",
              "Cannot open (WR) for appending image to AVI (%d).\n") != 0)
    return -1;
  const uint32_t grow = static_cast<uint32_t>((s + 8) * k);
  const char* const fcc = p.bits32 ? "00dc" : "00db";
  uint32_t v = 0;
  bool ok = rw.read32at(f.aviptrriffleng, v) &&
            wfput32le(static_cast<int32_t>(v + grow + (index ? 16 * k : 0))) == 0;
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);
  if (ok && differs)
    ok = rw.patch32(f.aviptrmicrosec, avifield32(1000000.0 / static_cast<double>(fps))) &&
         rw.patch32(f.aviptrmaxbytes, maxbytes(s, fps, sc.hasaudio != 0));
  ok = ok && rw.read32at(f.aviptrmaxframe, v) && wfput32le(static_cast<int32_t>(v + k)) == 0;
  if (ok && differs)
    ok = rw.patch32(f.aviptrvidsrate - 4, static_cast<uint32_t>(scale)) &&
         rw.patch32(f.aviptrvidsrate, static_cast<uint32_t>(rate));
  ok = ok && rw.read32at(f.aviptrvidsframes, v) && wfput32le(static_cast<int32_t>(v + k)) == 0;
  if (ok && differs)
    ok = rw.patch32(f.aviptrvidsbuffer,
                    avifield32(std::trunc(static_cast<double>(s) * fps + 2.0)));
  ok = ok && rw.read32at(f.aviptrmovistart + 4, v) && wfput32le(static_cast<int32_t>(v + grow)) == 0;
  ok = ok && rw.copyto(f.aviptrmoviend);
  if (!ok) {
    conprintf("Copy failed (WR) for appending image in AVI1.\n");
    return 3;
  }
  // New entries follow the file's index convention: relative to the movi fourcc, or absolute.
  std::vector<int64_t> offsets;
  offsets.reserve(static_cast<size_t>(k));
  for (int64_t i = 0; i < k; i++) {
    const int64_t at = wfgetpos();
    const int64_t offset = st.absindex ? at : at - st.movibase;
    offsets.push_back(offset);
    aviidxtblset(static_cast<int32_t>(sc.frames + i), static_cast<int32_t>(offset));
    aviputfcc(fcc);
    wfput32le(static_cast<int32_t>(s));
    putframe(p);
  }
  if (index) {
    uint8_t id[4] = {};
    if (!rw.readfccat(f.aviptridx1, id) || std::memcmp(id, "idx1", 4) != 0) {
      conprintf("idx1 missed. Failure abort in appending image to AVI.\n");
      return 3;
    }
    aviputfcc("idx1");
    ok = rw.read32at(f.aviptridx1 + 4, v) &&
         wfput32le(static_cast<int32_t>(v + 16 * k)) == 0 && rw.copyto(f.aviptridx1end);
    if (!ok) {
      conprintf("Copy failed (WR) for appending image in AVI1.\n");
      return 3;
    }
    for (int64_t offset : offsets) {
      aviputfcc(fcc);
      wfput32le(0x10);
      wfput32le(static_cast<int32_t>(offset));
      wfput32le(static_cast<int32_t>(s));
    }
  }
  if (f.aviptrthem != 0) {
    if (!rw.copyto(f.aviptrthem) || !rw.copyto(f.aviptrthem + 8)) {
      conprintf("Copy failed (WR) for appending image in AVI1.\n");
      return 3;
    }
  }
  if (wfclosed() != 0 || wffailed() != 0) {
    conprintf("Copy failed (WR) for appending image in AVI1.\n");
    return 3;
  }
  aviputpadding();
  conprintf("append done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for appending image in AVI3.\n");
}

}  // namespace

int avicreate(const char* path, int32_t width, int32_t height, const uint8_t* r,
              const uint8_t* g, const uint8_t* b, const uint8_t* a, int64_t frames, float fps,
              uint8_t alpha32) {
  if (frames <= 0) {
    conprintf("Memory Allocation for chunk table FAILED.\n");
    return -1;
  }
  if (!avirateok(fps)) return kAviBadRate;
  Picture p{width, height, r, g, b, a, alpha32 != 0 && buildkind() == BuildKind::Lumivane};
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  const int64_t head = p.bits32 ? 8824 : 2048;
  if (frames > (kAviMaxFileSize - head) / (s + 24) ||
      (s + 24) * frames + head + 16 + 512 > kAviMaxFileSize) {
    conprintf("AVI file would pass 2 GB (%ld frames).\n", static_cast<long>(frames));
    return kAviTooLarge;
  }
  const int64_t riff = (s + 24) * frames + head;
  const int64_t movi = (s + 8) * frames + 4;
  const double f = static_cast<double>(fps);
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);

  if (wfopen(path) != 0) return -1;
  auto put = [](int64_t v) { wfput32le(static_cast<int32_t>(v)); };
  auto fail = [path](int code) {
    wfclose();
    std::string os;
    if (ospath(os, path) == 0) std::remove(os.c_str());
    return code;
  };
  if (wfputc('R') != 0) return fail(1);
  if (wfputc('I') != 0 || wfputc('F') != 0 || wfputc('F') != 0) return fail(2);
  put(riff);
  if (aviputfcc("AVI ") != 0 || aviputfcc("LIST") != 0) return fail(3);
  put(p.bits32 ? 192 : 206);
  if (aviputfcc("hdrl") != 0 || aviputfcc("avih") != 0) return fail(3);
  put(56);
  put(avifield32(1000000.0 / f));
  put(avifield32(f * static_cast<double>(s + 24)));
  put(0);
  put(p.bits32 ? 0x10 : 0x810);
  put(frames);
  put(0);
  put(1);
  put(s + 24);
  put(width);
  put(height);
  for (int i = 0; i < 4; i++) put(0);
  if (aviputfcc("LIST") != 0) return fail(3);
  put(p.bits32 ? 116 : 130);
  if (aviputfcc("strl") != 0 || aviputfcc("strh") != 0) return fail(3);
  put(56);
  if (aviputfcc("vids") != 0) return fail(3);
  for (int i = 0; i < 4; i++) put(0);  // handler, flags, priority and language, initial frames
  put(scale);
  put(rate);
  put(0);
  put(frames);
  put(s + 24);
  put(p.bits32 ? 0 : 10000);
  put(0);
  wfput16le(0);
  wfput16le(0);
  wfput16le(p.bits32 ? 0 : width);
  wfput16le(p.bits32 ? 0 : height);
  if (aviputfcc("strf") != 0) return fail(3);
  put(40);
  put(40);
  put(width);
  put(height);
  wfput16le(1);
  wfput16le(p.bits32 ? 32 : 24);
  for (int i = 0; i < 6; i++) put(0);
  if (p.bits32) {
    if (aviputfcc("JUNQ") != 0) return fail(3);
    put(8592);
    aviputzeros(8592);
  } else {
    if (aviputfcc("strn") != 0) return fail(3);
    put(6);
    wfwrite("VIDEO", 6);
    if (aviputfcc("JUNK") != 0) return fail(3);
    put(1802);
    aviputzeros(1802);
  }
  if (aviputfcc("LIST") != 0) return fail(3);
  put(movi);
  if (aviputfcc("movi") != 0) return fail(3);
  const char* const fcc = p.bits32 ? "00dc" : "00db";
  for (int64_t i = 0; i < frames; i++) {
    if (aviputfcc(fcc) != 0) return fail(3);
    put(s);
    putframe(p);
  }
  if (aviputfcc("idx1") != 0) return fail(3);
  put(16 * frames);
  for (int64_t i = 0; i < frames; i++) {
    if (aviputfcc(fcc) != 0) return fail(3);
    put(0x10);
    put(4 + i * (s + 8));
    put(s);
  }
  if (!p.bits32 && (aviputfcc("them") != 0 || aviputfcc("ewnd") != 0)) return fail(3);
  aviputpadding();
  // A file whose last bytes did not reach the disk is not reported as written.
  if (wfclose() != 0) return fail(3);
  return 0;
}

int aviwriteframe(const char* path, int32_t frame, int64_t count, int32_t width, int32_t height,
                  const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a,
                  float fps, uint8_t alpha32) {
  if (count <= frame) count = int64_t{frame} + 1;
  if (!avirateok(fps)) return kAviBadRate;
  if (rftryopen(path) != 0) {
    const int rc = avicreate(path, width, height, r, g, b, a, count, fps, alpha32);
    if (rc != 0) conprintf("Failed creating AVI.(%d)\n", rc);
    return rc;
  }
  rfclose();
  AviScanResult sc;
  int rc = aviscan(path, frame, sc);
  if (rc != 0) {
    conprintf("ErrScanningAVI (%d)\n", rc);
    return rc;
  }
  if (!filerateok(sc.fps)) return kAviBadRate;
  if (width != sc.width || height != sc.height) {
    conprintf("Different image size (outputting %ldx%ld != AVI %ldx%ld).\n",
              static_cast<long>(width), static_cast<long>(height), static_cast<long>(sc.width),
              static_cast<long>(sc.height));
    return 2;
  }
  // A count of 2^31 frames or more is no count of a real file: taken as it stands, writing frame 0
  // would append two billion frames' worth of copies up to the 2 GiB limit.
  if (sc.frames < 0) {
    conprintf("AVI frame count unusable (%ld).\n", static_cast<long>(sc.frames));
    return kAviBadCount;
  }
  // Frames written into an existing file take its format.
  const bool bits32 = g_aviscan.info.biBitCount == 32;
  const Picture p{width, height, r, g, b, a, bits32};
  if (count <= sc.frames) return replaceframe(path, p, sc, fps);
  return appendframes(path, p, sc, count, fps);
}

int32_t avioutputframe(const char* spec, int32_t width, int32_t height, const uint8_t* r,
                       const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t trans,
                       const SaveOptions& opt) {
  AviSpec s;
  if (!aviassigned(spec, opt, s)) return 1;
  return aviwriteframe(s.file.c_str(), s.frame, 0, width, height, r, g, b, a, s.fps,
                       static_cast<uint8_t>(trans) != 0 ? 1 : 0);
}

int avisetfps(const char* path, float fps) {
  if (rftryopen(path) != 0) {
    conprintf("AVI file not found: %s \n", path);
    return 0;
  }
  rfclose();
  if (!avirateok(fps)) return kAviBadRate;
  AviScanResult sc;
  int rc = aviscan(path, 0, sc);
  if (rc != 0) {
    conprintf("ErrScanningAVI (%d)\n", rc);
    return rc;
  }
  if (sc.dibkind == 0) {
    conprintf("Cannot treat compressed AVI (fwrite:%d).\n", 0);
    return 1;
  }
  if (!filerateok(sc.fps)) return kAviBadRate;
  if (!ratediffers(fps, sc.fps, 0.0001)) return 0;
  const AviFieldPos& f = g_aviscan.pos;
  if (!havefields({{f.aviptrmicrosec, kNoMicro}, {f.aviptrmaxbytes, kNoMaxBytes},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsbuffer, kNoBuffer}}))
    return 3;
  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for replacing image in AVI (%d).\n",
              "Cannot open (WR) for replacing image in AVI (%d).\n") != 0)
    return -1;
  bool ok = true;
  if (!patchrate(rw, sc.framesize, fps, sc.hasaudio != 0, ok) || !rw.copyrest()) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return 3;
  }
  conprintf("FPS changed. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for replacing image in AVI2.\n");
}

int avioutputfps(const char* spec, const SaveOptions& opt) {
  AviSpec s;
  if (!aviassigned(spec, opt, s)) return 1;
  return avisetfps(s.file.c_str(), s.fps);
}
