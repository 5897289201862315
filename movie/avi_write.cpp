// AVI frame writing: a picture becomes frame n of an AVI file, and the frame rate of a file is
// rewritten.
#include "movie/avi_write.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formats/out_write.h"
#include "formats/planes.h"
#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"
#include "platform/result_codes.h"
#include "platform/save_file.h"
#include "platform/state_reset.h"

namespace {

// The picture a frame is made of (PlaneImage form: pixel x + y * width, top row first).
struct Picture {
  int32_t w = 0, h = 0;
  const uint8_t *r = nullptr, *g = nullptr, *b = nullptr, *a = nullptr;
  bool bits32 = false;
  int64_t rowbytes() const { return bits32 ? int64_t{4} * w : (int64_t{3} * w + 3) & ~int64_t{3}; }
  int64_t framebytes() const { return rowbytes() * h; }
};

// The frame's rows, bottom row first: B, G, R (and A), 24-bit rows padded with zeros; each row
// goes to put(bytes, count).
template <class Put>
void eachrow(const Picture& p, Put put) {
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
    put(row.data(), row.size());
  }
}

// The frame's rows to WR.
void putframe(const Picture& p) {
  eachrow(p, [](const uint8_t* d, size_t n) { wfwrite(d, static_cast<int>(n)); });
}

// The frame size of a picture, refused (kAviTooLarge) when a frame alone could not fit a file.
int framesize(const Picture& p, int64_t& s) {
  const int64_t row = p.rowbytes();
  const int64_t maxfile = g_avilimits.maxfile;
  if (p.w <= 0 || p.h <= 0 || row > maxfile || p.h > maxfile / row) {
    conprintf("AVI frame too large (%ldx%ld).\n", static_cast<long>(p.w), static_cast<long>(p.h));
    return kAviTooLarge;
  }
  s = row * p.h;
  return RESULT_OK;
}

bool ratediffers(double fps, double filefps, double tol) {
  return fps < (1.0 - tol) * filefps || fps > (1.0 + tol) * filefps;
}

// The file plays at another rate than fps: by its main header (the scan's rate) or by its video
// stream header, the rate players take. A stream header holds fps when it is within the
// tolerance or exactly what an edit at fps writes (a rate finer than its fields keeps the
// nearest they hold). A file whose two headers disagree is therefore at neither header's rate,
// and an edit at either rate writes both again.
bool filerateisnot(float fps, const AviScanResult& sc, double tol) {
  if (ratediffers(fps, sc.fps, tol)) return true;
  const AviStreamHeader& v = g_aviscan.info.vids;
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);
  if (v.dwScale <= 0 || v.dwRate <= 0 || (v.dwScale == scale && v.dwRate == rate)) return false;
  return ratediffers(fps, static_cast<double>(v.dwRate) / v.dwScale, tol);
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

// A header field an edit changes: old + value (at least 'least'), or value.
struct FieldPatch {
  int64_t pos;
  bool add;
  uint32_t value;
  uint32_t least = 0;
  uint32_t apply(uint32_t old) const { return add ? std::max(old + value, least) : value; }
};

// The rate fields of a file in file order: avih dwMicroSecPerFrame and dwMaxBytesPerSec, the
// video stream's dwScale, dwRate and dwSuggestedBufferSize.
std::vector<FieldPatch> ratepatches(int64_t framebytes, float fps, bool audio) {
  const AviFieldPos& f = g_aviscan.pos;
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);
  return {{f.aviptrmicrosec, false, avifield32(1000000.0 / static_cast<double>(fps))},
          {f.aviptrmaxbytes, false, maxbytes(framebytes, fps, audio)},
          {f.aviptrvidsrate - 4, false, static_cast<uint32_t>(scale)},
          {f.aviptrvidsrate, false, static_cast<uint32_t>(rate)},
          {f.aviptrvidsbuffer, false,
           avifield32(std::trunc(static_cast<double>(framebytes) * static_cast<double>(fps) +
                                 2.0))}};
}

// The scan counted more frames than the stream header holds: an append was killed after its
// index grew and before the header did.
bool headerbehind(const AviScanResult& sc) { return sc.frames > g_aviscan.info.vids.dwLength; }

// The frame totals of a file holding frames frames, added frames being new: avih dwTotalFrames
// and the video dwLength grow by added, and a header left behind takes the count the scan made.
std::vector<FieldPatch> totalpatches(const AviScanResult& sc, int64_t added) {
  const AviFieldPos& f = g_aviscan.pos;
  const uint32_t least = headerbehind(sc) ? static_cast<uint32_t>(sc.frames + added) : 0;
  return {{f.aviptrmaxframe, true, static_cast<uint32_t>(added), least},
          {f.aviptrvidsframes, true, static_cast<uint32_t>(added), least}};
}

// The movi list length that covers its frames and grow bytes more: frame chunks an append left
// just behind the list count as its own.
FieldPatch movilength(int64_t grow) {
  const AviFieldPos& f = g_aviscan.pos;
  return {f.aviptrmovistart + 4, false,
          static_cast<uint32_t>(f.aviptrmoviend + grow - (f.aviptrmovistart + 8))};
}

// Header fields in file order.
void fileorder(std::vector<FieldPatch>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const FieldPatch& a, const FieldPatch& b) { return a.pos < b.pos; });
}

// What an edit that adds no frame sets right in a file an append killed midway left: the frame
// totals and the movi list length (nothing when the file is whole).
std::vector<FieldPatch> repairpatches(const AviScanResult& sc) {
  std::vector<FieldPatch> list;
  if (!headerbehind(sc)) return list;
  list = totalpatches(sc, 0);
  if (g_aviscan.pos.aviptrmovistart != 0 && g_aviscan.pos.aviptrmoviend != 0)
    list.push_back(movilength(0));
  return list;
}

// The fields through the rewrite: each copied up to, read and replaced.
bool patchcopy(AviRewrite& rw, std::span<const FieldPatch> list) {
  uint32_t old = 0;
  for (const FieldPatch& fld : list)
    if (!rw.read32at(fld.pos, old) || wfput32le(static_cast<int32_t>(fld.apply(old))) != 0)
      return false;
  return true;
}

// True when the fields lie in file order, apart, and before end: the order the rewrite needs.
bool inorder(std::span<const FieldPatch> list, int64_t end) {
  int64_t after = 0;
  for (const FieldPatch& fld : list) {
    if (fld.pos < after || fld.pos + 4 > end) return false;
    after = fld.pos + 4;
  }
  return true;
}

// Turns the fields that grow into their new values, from the file as it is now: false when one
// cannot be read.
bool resolve(AviPatch& fp, std::vector<FieldPatch>& list) {
  for (FieldPatch& fld : list) {
    if (!fld.add) continue;
    uint8_t b[4];
    if (!fp.read(fld.pos, b, 4)) return false;
    fld = {fld.pos, false,
           fld.apply(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24)};
  }
  return true;
}

// Resolved fields written in place: one step each.
bool patchinplace(AviPatch& fp, std::span<const FieldPatch> list) {
  for (const FieldPatch& fld : list)
    if (!fp.write32(fld.pos, fld.value)) return false;
  return true;
}

void putle32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// An edit in place that did not start: nothing was written, the file is rewritten instead.
constexpr int kNotInPlace = -100;

// Resolved fields in file order written in place by one write over the bytes from the first to
// the last, when they lie within one page: the kernel lets no kill in while it copies a page,
// so a reader finds all the old values or all the new ones, never a main header at one rate
// and a stream header at another. kNotInPlace (nothing written) when they lie further apart.
int patchatonce(AviPatch& fp, std::span<const FieldPatch> list) {
  constexpr int64_t kPage = 4096;
  const int64_t from = list.front().pos, to = list.back().pos + 4;
  if (from / kPage != (to - 1) / kPage) return kNotInPlace;
  std::vector<uint8_t> span(static_cast<size_t>(to - from));
  if (!fp.read(from, span.data(), span.size())) return kNotInPlace;
  for (const FieldPatch& fld : list)
    for (int i = 0; i < 4; i++)
      span[static_cast<size_t>(fld.pos - from + i)] = static_cast<uint8_t>(fld.value >> (8 * i));
  return fp.write(from, span.data(), span.size()) ? RESULT_OK : kAviWriteFailed;
}

// Resolved fields in file order written in place: by one write when they lie within one page
// (a reader never finds one rate in the main header and another in the stream header), else
// one step each.
bool patchheader(AviPatch& fp, std::span<const FieldPatch> list) {
  if (list.empty()) return true;
  const int rc = patchatonce(fp, list);
  return rc == kNotInPlace ? patchinplace(fp, list) : rc == RESULT_OK;
}

// The end of an edit in place: the lines the rewrite prints when it is done.
int inplacedone(const char* what) {
  conprintf("%s", what);
  conprintf("Copy done.\n");
  conprintf("done.\n");
  return RESULT_OK;
}

// A failed edit in place: the old bytes go back, the write error, which file and why (on
// stderr too, as a rewrite that fails says it) and the rewrite's failure line are printed.
// kAviWriteFailed.
int inplacefailed(AviPatch& fp, const char* path, const char* what) {
  fp.rollback();
  conprintf("File writing error.(or Disk full)\n");
  savereport(path, fp.error());
  conprintf("%s", what);
  return kAviWriteFailed;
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

// Checks the chunk header found at the frame's position (its fourcc and size) against the scan
// and the picture, then makes the new chunk. The chunk keeps its name and size; a larger chunk
// keeps its length with zeros after the rows. RESULT_OK, or kAviNoFrameChunk or kAviChunkMisfit
// after their messages.
int replacechunk(const Picture& p, const AviScanResult& sc, int64_t s, const uint8_t* head,
                 int64_t filesize, std::vector<uint8_t>& chunk) {
  conprintf("(%c%c%c%c).\n", head[0], head[1], head[2], head[3]);
  if (!(head[0] >= '0' && head[0] <= '9' && head[1] >= '0' && head[1] <= '9')) {
    conprintf("Index not pointing 00-99 in AVI.\n");
    return kAviNoFrameChunk;
  }
  const int64_t size = static_cast<int32_t>(head[4] | head[5] << 8 | head[6] << 16 |
                                            static_cast<uint32_t>(head[7]) << 24);
  if (size != sc.framesize) {
    conprintf("Scanned DIB size does not match (%ld!=%ld) in AVI.\n", static_cast<long>(size),
              static_cast<long>(sc.framesize));
    return kAviChunkMisfit;
  }
  if (sc.framesize < s || sc.framepos + 8 + sc.framesize > filesize) {
    conprintf("Not enough DIB frame file space (%ld<%ld) in AVI.\n",
              static_cast<long>(sc.framesize), static_cast<long>(s));
    return kAviChunkMisfit;
  }
  const bool named = head[2] == 'd' && (head[3] == 'b' || head[3] == 'c');
  chunk = {head[0], head[1], named ? head[2] : uint8_t{'d'},
           named ? head[3] : static_cast<uint8_t>(p.bits32 ? 'c' : 'b')};
  chunk.insert(chunk.end(), head + 4, head + 8);
  chunk.reserve(static_cast<size_t>(8 + sc.framesize));
  eachrow(p, [&](const uint8_t* d, size_t n) { chunk.insert(chunk.end(), d, d + n); });
  chunk.resize(static_cast<size_t>(8 + sc.framesize), 0);
  return RESULT_OK;
}

int replaceframe(const char* path, const Picture& p, const AviScanResult& sc, float fps) {
  const AviFieldPos& f = g_aviscan.pos;
  if (sc.dibkind == 0) {
    conprintf("Cannot replace frame image (fwrite:%d) in AVI.\n", 0);
    return kAviCompressed;
  }
  const bool differs = filerateisnot(fps, sc, 0.0005);
  if (!havefields({{f.aviptrmicrosec, kNoMicro}, {f.aviptrmaxbytes, kNoMaxBytes},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsbuffer, kNoBuffer}}))
    return kAviWriteFailed;
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  std::vector<FieldPatch> rate = repairpatches(sc);
  if (differs) {
    const std::vector<FieldPatch> r = ratepatches(s, fps, sc.hasaudio != 0);
    rate.insert(rate.end(), r.begin(), r.end());
  }
  fileorder(rate);
  // Through a copy: a kill leaves the old file or the new one, never a frame half written.
  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for replacing image in AVI (%d).\n",
              "Cannot open (WR) for replacing image in AVI (%d).\n") != 0)
    return RESULT_CANNOT_OPEN;
  if (!patchcopy(rw, rate)) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return kAviWriteFailed;
  }
  conprintf("Checking DIB ptr %ld ... ", static_cast<long>(sc.framepos));
  uint8_t head[8] = {};
  if (sc.framepos <= 0 || !rw.readfccat(sc.framepos, head)) {
    conprintf("Index not pointing 00-99 in AVI.\n");
    return kAviNoFrameChunk;
  }
  const uint32_t size = static_cast<uint32_t>(rfget32le());
  for (int i = 0; i < 4; i++) head[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  std::vector<uint8_t> chunk;
  if (int rc = replacechunk(p, sc, s, head, rw.targetsize(), chunk); rc != RESULT_OK) return rc;
  rfkipbytes(sc.framesize);
  wfwrite(chunk.data(), static_cast<int>(chunk.size()));
  if (!rw.copyrest()) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return kAviWriteFailed;
  }
  conprintf("replace done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for replacing image in AVI2.\n");
}

// The header fields of an append in file order; the movi list length comes last.
std::vector<FieldPatch> appendpatches(const AviScanResult& sc, int64_t k, int64_t s, float fps,
                                      bool index) {
  const AviFieldPos& f = g_aviscan.pos;
  const uint32_t grow = static_cast<uint32_t>((s + 8) * k);
  const bool differs = filerateisnot(fps, sc, 0.0005);
  std::vector<FieldPatch> list = totalpatches(sc, k);
  if (differs) {
    const std::vector<FieldPatch> rate = ratepatches(s, fps, sc.hasaudio != 0);
    list.insert(list.end(), rate.begin(), rate.end());
  }
  list.push_back({f.aviptrriffleng, true,
                  grow + (index ? static_cast<uint32_t>(16 * k - f.aviidx1stale) : 0)});
  fileorder(list);
  list.push_back(movilength(grow));
  return list;
}

// The index entry of a frame chunk at a file position, in the file's own convention. The scan
// tells the convention only when it meets the frame it looks for in the index, which an append
// never does; the same rule decides here: an index whose first frame entry holds the first
// frame chunk's own position is absolute.
int64_t chunkoffset(int64_t at) {
  const AviScanState& st = g_aviscan;
  const bool absolute = st.absindex || (st.pos.avizeroframeptr != 0 &&
                                        st.pos.avizeroframeptr == st.pos.avizeroframeidx);
  return absolute ? at : at - st.movibase;
}

// Most bytes after the movi list that an in-place append holds in memory to put back.
constexpr int64_t kInPlaceTail = int64_t{64} << 20;

// Most room the append buffer keeps between appends: its pieces of about a megabyte and a row.
constexpr size_t kKeptBody = size_t{4} << 20;

// The buffer an in-place append gathers its new chunks in, kept from one append to the next: a
// movie appends frame after frame, and a fresh megabyte for each cost every frame the kernel's
// first touch of its pages.
std::vector<uint8_t> g_avibody;
LUMI_STATE_RESET("g_avibody", [] { std::vector<uint8_t>().swap(g_avibody); });

// Appends k frame chunks inside the file. The new chunks take the place of what followed the
// movi list (the index, the 'them' chunk, the padding), which moves up behind them, grown by the
// new index entries; the result is byte for byte what the rewrite makes. Our reader and ffmpeg
// play the same frames after every step:
//   1. the old index and trailer are copied where the new index will lie when that is past the
//      old end, else past both the old and the new end; an index without a 'them' chunk behind
//      it gets one (synced);
//   2. the RIFF length grows to cover that copy, then a JUNK chunk header at the old movi end
//      makes readers skip to it: the old frames, indexed by the copy;
//   3. the new chunks and the new index are written inside that JUNK (synced). A copy where the
//      new index lies is overwritten by it: the old frames' entries are the same bytes at the
//      same places, and the new entries lead into the JUNK, to no frame chunk, which no reader
//      plays;
//   4. the first new chunk gets its real header: from here on both readers play the new frames
//      through the new index (ours counts the frames the index leads to past the header's
//      count, and takes frame chunks right behind the movi list as its own); the RIFF length
//      takes its new value; the movi list grows over the new chunks; the totals take their new
//      values, in one write where they share a page. A copy past the new end is cut off once
//      these are synced.
// A kill at any step leaves one of these states, and the next edit sets right what it finds
// half done (the scan tells the totals, the movi list's true end and the index entries that lead
// nowhere). The syncs keep the steps in that order on the disk too: the copy before the JUNK that
// leads to it, the new chunks before the header that shows them, the header before the cut that
// removes what it no longer points at.
// A failure puts the old bytes back.
int appendinplace(const char* path, const Picture& p, const AviScanResult& sc, int64_t k,
                  int64_t s, const std::vector<FieldPatch>& patches, bool index) {
  const AviFieldPos& f = g_aviscan.pos;
  AviPatch fp;
  if (!fp.open(path)) return kNotInPlace;
  const int64_t size = fp.size();
  const int64_t moviend = f.aviptrmoviend;
  if (moviend <= 0 || moviend > size || size - moviend > kInPlaceTail) return kNotInPlace;
  // The fields lie in file order before the movi list ends, as the rewrite copies them.
  if (!inorder(patches, moviend)) return kNotInPlace;
  std::vector<uint8_t> old(static_cast<size_t>(size - moviend));
  if (!fp.read(moviend, old.data(), old.size())) return kNotInPlace;
  auto at = [&](int64_t pos) { return old.begin() + (pos - moviend); };
  auto get32 = [&](int64_t pos) {
    const uint8_t* b = &*at(pos);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  };
  if (index && (f.aviptridx1 < moviend || f.aviptridx1end < f.aviptridx1 + 8 ||
                f.aviptridx1end > size || std::memcmp(&*at(f.aviptridx1), "idx1", 4) != 0))
    return kNotInPlace;
  int64_t cur = index ? f.aviptridx1end : moviend;
  // Entries a killed append left for frames it never showed go: the new ones take their place.
  const int64_t stale = index ? f.aviidx1stale : 0;
  if (stale > f.aviptridx1end - f.aviptridx1 - 8) return kNotInPlace;
  if (f.aviptrthem != 0 && (f.aviptrthem < cur || f.aviptrthem + 8 > size)) return kNotInPlace;

  const char* const fcc = p.bits32 ? "00dc" : "00db";
  const int64_t chunk = s + 8;
  const int64_t grown = chunk * k;
  // What follows the new chunks: the bytes between the movi list and the index, the index with
  // its new entries, what lies up to the 'them' chunk and that chunk, then the padding.
  std::vector<uint8_t> tail;
  if (index) {
    tail.insert(tail.end(), at(moviend), at(f.aviptridx1));
    tail.insert(tail.end(), {'i', 'd', 'x', '1'});
    putle32(tail, get32(f.aviptridx1 + 4) + static_cast<uint32_t>(16 * k - stale));
    tail.insert(tail.end(), at(f.aviptridx1 + 8), at(f.aviptridx1end - stale));
    for (int64_t i = 0; i < k; i++) {
      tail.insert(tail.end(), fcc, fcc + 4);
      putle32(tail, 0x10);
      putle32(tail, static_cast<uint32_t>(chunkoffset(moviend + i * chunk)));
      putle32(tail, static_cast<uint32_t>(s));
    }
  }
  if (f.aviptrthem != 0) {
    tail.insert(tail.end(), at(cur), at(f.aviptrthem + 8));
    cur = f.aviptrthem + 8;
  }
  const int64_t first = index ? f.aviptridx1 : f.aviptrthem != 0 ? f.aviptrthem : cur;
  const int64_t body = moviend + grown + static_cast<int64_t>(tail.size());
  const int64_t newend = (body | 511) + 1;
  tail.resize(tail.size() + static_cast<size_t>(newend - body), 0);
  // The copy of the old index goes where the grown index will lie when that is past the old end
  // (new chunks longer than what followed the movi list): the new end then covers it, and
  // nothing written there is ever cut off. Else it sits past both ends, an even distance from
  // the movi end, and is cut off at the end; that takes a 'them' chunk, which ends every walk
  // of our reader before the copy (without one, the walk would go on through the padding to
  // the copy and count its entries again): a file without one goes through the rewrite.
  int64_t copyat = first + grown;
  const bool inside = copyat >= size && ((copyat - moviend) & 1) == 0;
  if (!inside) {
    if (f.aviptrthem == 0) return kNotInPlace;
    copyat = std::max(size, newend);
    copyat += (copyat - moviend) & 1;
  }
  if (copyat + (cur - first) > g_avilimits.maxfile) return kNotInPlace;

  uint8_t riffbytes[4];
  if (!fp.read(f.aviptrriffleng, riffbytes, 4)) return kNotInPlace;
  const uint32_t riffold =
      riffbytes[0] | riffbytes[1] << 8 | riffbytes[2] << 16 | static_cast<uint32_t>(riffbytes[3]) << 24;
  std::vector<FieldPatch> fields = patches;
  if (!resolve(fp, fields)) return kNotInPlace;
  // fields: the RIFF length, the totals and rate fields, the movi list length.
  const std::span<const FieldPatch> riff(fields.data(), 1);
  const std::span<const FieldPatch> header(fields.data() + 1, fields.size() - 2);
  const std::span<const FieldPatch> movilength(&fields.back(), 1);

  // The new chunks (all but the first one's header) and the tail, from moviend + 8 on, in
  // pieces of about a megabyte.
  auto writebody = [&]() {
    // Room for a full piece and the row that passes it: the buffer never grows on the way.
    std::vector<uint8_t>& buf = g_avibody;
    buf.clear();
    buf.reserve((size_t{1} << 20) + static_cast<size_t>(p.rowbytes()) + 8);
    int64_t pos = moviend + 8;
    auto flush = [&](bool always) {
      if (buf.empty() || (!always && buf.size() < (size_t{1} << 20))) return true;
      const bool ok = fp.write(pos, buf.data(), buf.size());
      pos += static_cast<int64_t>(buf.size());
      buf.clear();
      return ok;
    };
    for (int64_t i = 0; i < k; i++) {
      if (i > 0) {
        buf.insert(buf.end(), fcc, fcc + 4);
        putle32(buf, static_cast<uint32_t>(s));
      }
      bool ok = true;
      eachrow(p, [&](const uint8_t* d, size_t n) {
        buf.insert(buf.end(), d, d + n);
        ok = ok && flush(false);
      });
      if (!ok) return false;
    }
    buf.insert(buf.end(), tail.begin(), tail.end());
    const bool ok = flush(true);
    // A long index behind the chunks grows the buffer past its pieces: that room goes back.
    if (buf.capacity() > kKeptBody) std::vector<uint8_t>().swap(buf);
    return ok;
  };
  std::vector<uint8_t> junk = {'J', 'U', 'N', 'K'};
  putle32(junk, static_cast<uint32_t>(copyat - moviend - 8));
  std::vector<uint8_t> head(fcc, fcc + 4);
  putle32(head, static_cast<uint32_t>(s));

  // An index without a 'them' chunk behind it gets one until the JUNK is in, so that a walk
  // which keeps to the grown RIFF length stops there instead of running on to the copy.
  const bool stopper = index && f.aviptrthem == 0;
  bool ok = (cur == first || fp.write(copyat, &*at(first), static_cast<size_t>(cur - first))) &&
            (!stopper || fp.write(f.aviptridx1end, "themewnd", 8)) && fp.sync() &&
            fp.write32(f.aviptrriffleng, riffold + static_cast<uint32_t>(copyat - first)) &&
            fp.write(moviend, junk.data(), junk.size()) && writebody() && fp.sync() &&
            fp.write(moviend, head.data(), head.size()) && patchinplace(fp, riff) &&
            patchinplace(fp, movilength) && patchheader(fp, header);
  // A copy past the new end must not go before the header that stops pointing at it has
  // reached the disk. A copy inside needs no cutting off, and the next append's first sync
  // comes before anything it writes could matter to this one's header: no sync of its own.
  if (!inside) ok = ok && fp.sync() && fp.truncate(newend);
  ok = ok && fp.finish();
  if (!ok) return inplacefailed(fp, path, "Copy failed (WR) for appending image in AVI1.\n");
  for (int64_t i = 0; i < k; i++)
    aviidxtblset(static_cast<int32_t>(sc.frames + i),
                 static_cast<int32_t>(chunkoffset(moviend + i * chunk)));
  return inplacedone("append done. Copying ...\n");
}

// The append through a rewritten copy, for files whose layout the in-place append does not take.
int appendcopy(const char* path, const Picture& p, const AviScanResult& sc, int64_t k, int64_t s,
               const std::vector<FieldPatch>& patches, bool index) {
  const AviFieldPos& f = g_aviscan.pos;
  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for appending image to AVI (%d).\n",
              "Cannot open (WR) for appending image to AVI (%d).\n") != 0)
    return RESULT_CANNOT_OPEN;
  const char* const fcc = p.bits32 ? "00dc" : "00db";
  bool ok = patchcopy(rw, patches);
  ok = ok && rw.copyto(f.aviptrmoviend);
  if (!ok) {
    conprintf("Copy failed (WR) for appending image in AVI1.\n");
    return kAviWriteFailed;
  }
  std::vector<int64_t> offsets;
  offsets.reserve(static_cast<size_t>(k));
  for (int64_t i = 0; i < k; i++) {
    const int64_t offset = chunkoffset(wfgetpos());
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
      return kAviWriteFailed;
    }
    aviputfcc("idx1");
    uint32_t v = 0;
    const int64_t stale = f.aviidx1stale;
    ok = rw.read32at(f.aviptridx1 + 4, v) &&
         wfput32le(static_cast<int32_t>(v + 16 * k - stale)) == 0 &&
         rw.copyto(f.aviptridx1end - stale) && rw.skipto(f.aviptridx1end);
    if (!ok) {
      conprintf("Copy failed (WR) for appending image in AVI1.\n");
      return kAviWriteFailed;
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
      return kAviWriteFailed;
    }
  }
  if (wfclosed() != 0 || wffailed() != 0) {
    conprintf("Copy failed (WR) for appending image in AVI1.\n");
    return kAviWriteFailed;
  }
  aviputpadding();
  conprintf("append done. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for appending image in AVI3.\n");
}

int appendframes(const char* path, const Picture& p, const AviScanResult& sc, int64_t count,
                 float fps) {
  const AviFieldPos& f = g_aviscan.pos;
  const int64_t k = count - sc.frames;
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  const int64_t old = avifilesize(path);
  const int64_t maxfile = g_avilimits.maxfile;
  if (old < 0 || k > (maxfile - old) / (s + 24) || old + k * (s + 24) + 512 > maxfile) {
    conprintf("AVI file would pass 4 GB (%ld frames).\n", static_cast<long>(count));
    return kAviTooLarge;
  }
  if (aviidxtblresize(static_cast<int32_t>(count)) != 0)
    conprintf("Memory for idx1 table allocation FAILED.\n");
  if (!havefields({{f.aviptrriffleng, kNoRiff}, {f.aviptrmicrosec, kNoMicro},
                   {f.aviptrmaxbytes, kNoMaxBytes}, {f.aviptrmaxframe, kNoMaxFrame},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsframes, kNoLength},
                   {f.aviptrvidsbuffer, kNoBuffer}, {f.aviptrmovistart, kNoMoviStart},
                   {f.aviptrmoviend, kNoMoviEnd}}))
    return kAviWriteFailed;
  const bool index = f.aviptridx1 != 0 && f.aviptridx1end != 0;
  if (f.aviptridx1 == 0) conprintf("(no 'idx1' chunk)");
  if (f.aviptridx1end == 0) conprintf("(no 'idx1' chunk)");
  if (f.aviptrthem == 0) conprintf("(no 'them' chunk)");
  const std::vector<FieldPatch> patches = appendpatches(sc, k, s, fps, index);
  const int rc = appendinplace(path, p, sc, k, s, patches, index);
  if (rc != kNotInPlace) return rc;
  return appendcopy(path, p, sc, k, s, patches, index);
}

// A new movie that found its name taken when it was to be made (onlynew): another program made
// one meanwhile.
constexpr int kAviNameTaken = -101;

// avicreate; onlynew makes the file only where no file is under the name by then
// (kAviNameTaken, nothing made, when one is).
int makemovie(const char* path, int32_t width, int32_t height, const uint8_t* r,
              const uint8_t* g, const uint8_t* b, const uint8_t* a, int64_t frames, float fps,
              uint8_t alpha32, bool onlynew) {
  if (frames <= 0) {
    conprintf("Memory Allocation for chunk table FAILED.\n");
    return kAviNoFrames;
  }
  if (!avirateok(fps)) return kAviBadRate;
  Picture p{width, height, r, g, b, a, alpha32 != 0 && buildkind() == BuildKind::Lumivane};
  int64_t s = 0;
  if (int rc = framesize(p, s); rc != 0) return rc;
  const int64_t head = p.bits32 ? 8824 : 2048;
  const int64_t maxfile = g_avilimits.maxfile;
  if (frames > (maxfile - head) / (s + 24) || (s + 24) * frames + head + 16 + 512 > maxfile) {
    conprintf("AVI file would pass 4 GB (%ld frames).\n", static_cast<long>(frames));
    return kAviTooLarge;
  }
  // The full console program leaves out the index entries of frames too far into the movi list
  // for their offset; the sizes count the entries written.
  int64_t entries = frames;
  if (buildkind() == BuildKind::Lumivane)
    entries = std::min(frames, g_avilimits.maxoffset < 4
                                   ? int64_t{0}
                                   : (g_avilimits.maxoffset - 4) / (s + 8) + 1);
  const int64_t riff = (s + 8) * frames + 16 * entries + head;
  const int64_t movi = (s + 8) * frames + 4;
  const double f = static_cast<double>(fps);
  int32_t scale = 0, rate = 0;
  aviscalerate(fps, scale, rate);

  if (wfopen(path) != 0) return RESULT_CANNOT_OPEN;
  auto put = [](int64_t v) { wfput32le(static_cast<int32_t>(v)); };
  // The file is written beside its name and put in place only whole: a failure leaves nothing.
  auto fail = [](int code) {
    wfabort();
    return code;
  };
  if (wfputc('R') != 0) return fail(kAviLeadR);
  if (wfputc('I') != 0 || wfputc('F') != 0 || wfputc('F') != 0) return fail(kAviLeadIff);
  put(riff);
  if (aviputfcc("AVI ") != 0 || aviputfcc("LIST") != 0) return fail(kAviWriteFailed);
  put(p.bits32 ? 192 : 206);
  if (aviputfcc("hdrl") != 0 || aviputfcc("avih") != 0) return fail(kAviWriteFailed);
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
  if (aviputfcc("LIST") != 0) return fail(kAviWriteFailed);
  put(p.bits32 ? 116 : 130);
  if (aviputfcc("strl") != 0 || aviputfcc("strh") != 0) return fail(kAviWriteFailed);
  put(56);
  if (aviputfcc("vids") != 0) return fail(kAviWriteFailed);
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
  if (aviputfcc("strf") != 0) return fail(kAviWriteFailed);
  put(40);
  put(40);
  put(width);
  put(height);
  wfput16le(1);
  wfput16le(p.bits32 ? 32 : 24);
  for (int i = 0; i < 6; i++) put(0);
  if (p.bits32) {
    if (aviputfcc("JUNQ") != 0) return fail(kAviWriteFailed);
    put(8592);
    aviputzeros(8592);
  } else {
    if (aviputfcc("strn") != 0) return fail(kAviWriteFailed);
    put(6);
    wfwrite("VIDEO", 6);
    if (aviputfcc("JUNK") != 0) return fail(kAviWriteFailed);
    put(1802);
    aviputzeros(1802);
  }
  if (aviputfcc("LIST") != 0) return fail(kAviWriteFailed);
  put(movi);
  if (aviputfcc("movi") != 0) return fail(kAviWriteFailed);
  const char* const fcc = p.bits32 ? "00dc" : "00db";
  for (int64_t i = 0; i < frames; i++) {
    if (aviputfcc(fcc) != 0) return fail(kAviWriteFailed);
    put(s);
    putframe(p);
  }
  if (aviputfcc("idx1") != 0) return fail(kAviWriteFailed);
  put(16 * entries);
  for (int64_t i = 0; i < entries; i++) {
    if (aviputfcc(fcc) != 0) return fail(kAviWriteFailed);
    put(0x10);
    put(4 + i * (s + 8));
    put(s);
  }
  if (entries < frames) conprintf("(***shortened index***)");
  if (!p.bits32 && (aviputfcc("them") != 0 || aviputfcc("ewnd") != 0)) return fail(kAviWriteFailed);
  aviputpadding();
  // A file whose last bytes did not reach the disk is not reported as written. Made under the
  // movie's lock (over its placeholder), the new file's lock becomes the movie's.
  const int closed = avicloseheld(path, onlynew);
  if (closed == -2) return kAviNameTaken;
  if (closed != 0) return kAviWriteFailed;
  return RESULT_OK;
}

}  // namespace

int avicreate(const char* path, int32_t width, int32_t height, const uint8_t* r,
              const uint8_t* g, const uint8_t* b, const uint8_t* a, int64_t frames, float fps,
              uint8_t alpha32) {
  return makemovie(path, width, height, r, g, b, a, frames, fps, alpha32, false);
}

int aviwriteframe(const char* path, int32_t frame, int64_t count, int32_t width, int32_t height,
                  const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a,
                  float fps, uint8_t alpha32) {
  if (count <= frame) count = int64_t{frame} + 1;
  if (!avirateok(fps)) return kAviBadRate;
  // One program makes a new movie: a placeholder takes the name first, and whoever holds its
  // lock makes the movie over it; a program that finds the movie being made waits for the lock
  // and then edits the movie made. Only a name with no file makes a new movie: a file that
  // cannot be read is refused, never replaced.
  //
  // A folder that keeps every name (append-only) gets no placeholder, as a failed movie's could
  // never be removed: the movie is made in full elsewhere and its name made only at the end,
  // exclusively. Two programs may then both make the movie; the first to make the name wins,
  // and the other finds a movie where it meant to make one, as it does behind a placeholder: it
  // waits for the movie's lock and writes its frame into that movie. Failing it instead would
  // lose a frame that one program after the other would both have kept.
  const AviFound found = avifind(path);
  if (found == AviFound::Refused) return RESULT_CANNOT_OPEN;
  if (found == AviFound::Missing) aviplaceholder(path);
  AviLock lock;
  const bool locked = lock.take(path);
  bool create = locked && aviisplaceholder(path);
  if (!locked) {
    const AviFound now = avifind(path);
    if (now == AviFound::Refused) return RESULT_CANNOT_OPEN;
    create = now == AviFound::Missing;
  }
  if (create) {
    // Over a placeholder held, the movie takes its place; without one, only a free name.
    const int rc = makemovie(path, width, height, r, g, b, a, count, fps, alpha32, !locked);
    if (rc != kAviNameTaken) {
      if (rc != 0) {
        conprintf("Failed creating AVI.(%d)\n", rc);
        if (locked) avidropplaceholder(path);
      }
      return rc;
    }
    lock.take(path);
  }
  AviScanResult sc;
  int rc = aviscan(path, frame, sc);
  if (rc != 0) {
    aviscanrefused(path, rc, errno, "a frame can be added to");
    return rc;
  }
  if (!filerateok(sc.fps)) return kAviBadRate;
  if (width != sc.width || height != sc.height) {
    conprintf("Different image size (outputting %ldx%ld != AVI %ldx%ld).\n",
              static_cast<long>(width), static_cast<long>(height), static_cast<long>(sc.width),
              static_cast<long>(sc.height));
    return kAviSizeDiffers;
  }
  // A count of 2^31 frames or more is no count of a real file: taken as it stands, writing frame 0
  // would append two billion frames' worth of copies up to the 4 GiB limit.
  if (sc.frames < 0) {
    conprintf("AVI frame count unusable (%ld).\n", static_cast<long>(sc.frames));
    return kAviBadCount;
  }
  // Frames written into an existing file take its format. A 32-bit file gets the alpha a PNG of
  // the picture would have: none (opaque) without a transparency request, and under the
  // automatic one none when the alpha plane is all opaque or all clear. The builds without
  // alpha output have no request: their frames are opaque.
  const bool bits32 = g_aviscan.info.biBitCount == 32;
  const bool alpha = buildkind() == BuildKind::Lumivane && a != nullptr &&
                     transresolve(static_cast<int8_t>(alpha32), a, width, height) != 0;
  const Picture p{width, height, r, g, b, alpha ? a : nullptr, bits32};
  if (count <= sc.frames) return replaceframe(path, p, sc, fps);
  return appendframes(path, p, sc, count, fps);
}

int32_t avioutputframe(const char* spec, int32_t width, int32_t height, const uint8_t* r,
                       const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t trans,
                       const SaveOptions& opt) {
  // A frame without pixels is no frame: refused with the reason before the movie is touched.
  const std::string why = outsidewhy(spec, "movie frame", kPlaneMaxSide, width, height);
  if (!why.empty()) {
    conerror("%s", why.c_str());
    return kAviSizeDiffers;
  }
  AviSpec s;
  if (!aviassigned(spec, opt, s)) return kAviNotAviName;
  return aviwriteframe(s.file.c_str(), s.frame, 0, width, height, r, g, b, a, s.fps,
                       static_cast<uint8_t>(trans));
}

int avisetfps(const char* path, float fps) {
  const AviFound found = avifind(path);
  if (found == AviFound::Refused) return RESULT_CANNOT_OPEN;
  if (found == AviFound::Missing) {
    conprintf("AVI file not found: %s \n", path);
    return RESULT_OK;
  }
  if (!avirateok(fps)) return kAviBadRate;
  AviLock lock;
  lock.take(path);
  AviScanResult sc;
  int rc = aviscan(path, 0, sc);
  if (rc != 0) {
    aviscanrefused(path, rc, errno, "whose frame rate can be changed");
    return rc;
  }
  if (sc.dibkind == 0) {
    conprintf("Cannot treat compressed AVI (fwrite:%d).\n", 0);
    return kAviCompressed;
  }
  if (!filerateok(sc.fps)) return kAviBadRate;
  std::vector<FieldPatch> rate = repairpatches(sc);
  const bool differs = filerateisnot(fps, sc, 0.0001);
  if (!differs && rate.empty()) return RESULT_OK;
  const AviFieldPos& f = g_aviscan.pos;
  if (!havefields({{f.aviptrmicrosec, kNoMicro}, {f.aviptrmaxbytes, kNoMaxBytes},
                   {f.aviptrvidsrate, kNoRate}, {f.aviptrvidsbuffer, kNoBuffer}}))
    return kAviWriteFailed;
  if (differs) {
    const std::vector<FieldPatch> r = ratepatches(sc.framesize, fps, sc.hasaudio != 0);
    rate.insert(rate.end(), r.begin(), r.end());
  }
  fileorder(rate);
  {
    // Only the rate fields change (with the totals a killed append left behind): they are
    // written where they are, all in one write.
    AviPatch fp;
    if (fp.open(path) && inorder(rate, fp.size()) && resolve(fp, rate)) {
      int rc = patchatonce(fp, rate);
      if (rc == RESULT_OK && !fp.finish()) rc = kAviWriteFailed;
      if (rc == RESULT_OK) return inplacedone("FPS changed. Copying ...\n");
      if (rc != kNotInPlace)
        return inplacefailed(fp, path, "Cannot finish copy (WR) for replacing image in AVI1.\n");
    }
  }
  AviRewrite rw;
  if (rw.open(path, "Cannot open (RD) for replacing image in AVI (%d).\n",
              "Cannot open (WR) for replacing image in AVI (%d).\n") != 0)
    return RESULT_CANNOT_OPEN;
  if (!patchcopy(rw, rate) || !rw.copyrest()) {
    conprintf("Cannot finish copy (WR) for replacing image in AVI1.\n");
    return kAviWriteFailed;
  }
  conprintf("FPS changed. Copying ...\n");
  return rw.commit("Cannot finish copy (WR) for replacing image in AVI2.\n");
}

int avioutputfps(const char* spec, const SaveOptions& opt) {
  AviSpec s;
  if (!aviassigned(spec, opt, s)) return kAviNotAviName;
  return avisetfps(s.file.c_str(), s.fps);
}
