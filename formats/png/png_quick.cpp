// Quick PNG reader: the common files inflated on a thread of their own, rows unfiltered with
// vector code.
#include "formats/png/png_quick.h"

#include <emmintrin.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/planes.h"
#include "platform/os_path.h"
#include "platform/task_pool.h"

namespace {

uint32_t pngbe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool pngreadat(int fd, int64_t at, uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    buf += got;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// libpng takes every chunk name of four letters; the case of the first says whether a reader
// that does not know the chunk may skip it.
bool pngletters(const uint8_t* name) {
  for (int i = 0; i < 4; i++) {
    const uint8_t c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool pngnamed(const uint8_t* name, const char* what) { return std::memcmp(name, what, 4) == 0; }

bool pngnamedany(const uint8_t* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (pngnamed(name, n)) return true;
  return false;
}

// Ancillary chunks whose contents the rows never depend on (libpng only records them, and a
// fault in one is no more than a warning). Any other chunk libpng knows changes the pixels or
// may fail the read: such files go to libpng.
bool pngharmless(const uint8_t* name, bool afterdata) {
  if (pngnamedany(name, {"tEXt", "zTXt", "iTXt", "tIME"})) return true;
  if (pngnamedany(name, {"gAMA", "cHRM", "sRGB", "iCCP", "pHYs", "bKGD"})) return !afterdata;
  // Chunks libpng does not know are skipped when they are ancillary.
  static const char* const kKnown[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "sBIT", "hIST",
                                       "sPLT", "oFFs", "pCAL", "sCAL", "eXIf"};
  for (const char* k : kKnown)
    if (pngnamed(name, k)) return false;
  return (name[0] & 0x20) != 0;
}

// Chunks other than the picture data are small; a larger one is left to libpng, which has its
// own limit for them.
constexpr uint32_t kMaxSideChunk = 1000000;

// One chunk of picture data: where its bytes start in the file, how many, their stored CRC.
struct PngDataChunk {
  int64_t at;
  uint32_t length;
  uint32_t crc;
};

// What the walk over the chunks found.
struct PngScan {
  uint32_t width = 0, height = 0;
  int depth = 0, type = 0;
  size_t rowbytes = 0;
  int bpp = 1;  // bytes from a sample to the same sample of the pixel before it
  int palettecount = 0;
  uint8_t palette[256 * 3] = {};
  std::vector<PngDataChunk> data;
};

bool pngcrcok(const uint8_t* name, const uint8_t* data, uint32_t length, uint32_t stored) {
  uLong crc = crc32(0, name, 4);
  if (length != 0) crc = crc32(crc, data, length);
  return crc == stored;
}

// Walks the whole file and says whether it is one this reader takes: the signature at the start,
// a header of a kind it decodes, every chunk inside the file with a correct CRC (the picture
// data's CRCs are checked as it is inflated), the chunks in the usual order, and nothing after
// IEND. The same limits as libpng's read apply, so that a file libpng refuses is never taken.
bool pngscan(int fd, PngScan& s) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  uint8_t head[12];
  if (size < 8 + 12 || !pngreadat(fd, 0, head, 8) || std::memcmp(head, kSig, 8) != 0) return false;
  int64_t at = 8;
  enum { Header, Before, Data, After } state = Header;
  bool palette = false, ended = false;
  int64_t idat = 0;
  std::vector<uint8_t> body;
  while (!ended) {
    if (at + 12 > size || !pngreadat(fd, at, head, 8)) return false;
    const uint32_t length = pngbe32(head);
    const uint8_t* name = head + 4;
    if (length > 0x7FFFFFFFu || static_cast<int64_t>(length) > size - at - 12) return false;
    if (!pngletters(name)) return false;
    const int64_t dataat = at + 8;
    at = dataat + length + 4;
    if (pngnamed(name, "IDAT")) {
      if (state == Before) state = Data;
      if (state != Data) return false;
      uint8_t crc[4];
      if (!pngreadat(fd, dataat + length, crc, 4)) return false;
      // libpng's limit for one chunk of picture data is never below the picture's filtered size.
      if (length > 8000000 && length > static_cast<uint64_t>(s.height) * (s.rowbytes + 1))
        return false;
      // An empty chunk's CRC covers its name alone: checked here, as it is never read later.
      if (length == 0 && !pngcrcok(name, nullptr, 0, pngbe32(crc))) return false;
      s.data.push_back({dataat, length, pngbe32(crc)});
      idat += length;
      continue;
    }
    if (length > kMaxSideChunk) return false;
    body.resize(length + 4);
    if (!pngreadat(fd, dataat, body.data(), length + 4)) return false;
    if (!pngcrcok(name, body.data(), length, pngbe32(body.data() + length))) return false;
    if (state == Data) state = After;
    if (pngnamed(name, "IHDR")) {
      if (state != Header || length != 13) return false;
      const uint8_t* h = body.data();
      s.width = pngbe32(h);
      s.height = pngbe32(h + 4);
      s.depth = h[8];
      s.type = h[9];
      // Compression and filter method 0, not interlaced.
      if (h[10] != 0 || h[11] != 0 || h[12] != 0) return false;
      if (s.width == 0 || s.height == 0 || s.width > kPlaneMaxSide || s.height > kPlaneMaxSide ||
          static_cast<int64_t>(s.width) * s.height > kPlaneMaxPixels)
        return false;
      int channels = 0;
      if ((s.type == 0 || s.type == 3) && (s.depth == 1 || s.depth == 4 || s.depth == 8))
        channels = 1;
      else if (s.type == 2 && s.depth == 8)
        channels = 3;
      else if (s.type == 6 && s.depth == 8)
        channels = 4;
      if (channels == 0) return false;
      s.rowbytes = (static_cast<size_t>(s.width) * channels * s.depth + 7) / 8;
      s.bpp = channels;
      state = Before;
      continue;
    }
    if (state == Header) return false;
    if (pngnamed(name, "PLTE")) {
      if (state != Before || palette || s.type != 3 || length == 0 || length % 3 != 0 ||
          length / 3 > (1u << s.depth))
        return false;
      palette = true;
      s.palettecount = static_cast<int>(length / 3);
      std::memcpy(s.palette, body.data(), length);
      continue;
    }
    if (pngnamed(name, "IEND")) {
      if (state != After || length != 0) return false;
      ended = true;
      continue;
    }
    if (!pngharmless(name, state == After)) return false;
  }
  if (at != size) return false;
  if (s.type == 3 && !palette) return false;
  // The zlib header: deflate with a window of at most 32 KB and no preset dictionary.
  uint8_t z[2];
  if (s.data.empty() || s.data[0].length < 2 || !pngreadat(fd, s.data[0].at, z, 2)) return false;
  if ((z[0] & 0x0F) != 8 || (z[0] >> 4) > 7 || (z[1] & 0x20) != 0 || ((z[0] << 8) | z[1]) % 31 != 0)
    return false;
  // The libpng read refuses a header whose data cannot hold its samples.
  const int64_t samples = static_cast<int64_t>(s.width) * s.bpp * s.depth / 8 * s.height;
  return samples <= (idat + 16) * 1032;
}

// The compressed picture data, read chunk after chunk, CRCs checked, inflated into the caller's
// buffers. Any fault ends the output where it happened. The stream's check value (Adler-32 of
// the output) is left to the reader, which sums the rows on its own thread: the inflater is the
// slower of the two.
class PngInflow {
 public:
  PngInflow(int fd, const std::vector<PngDataChunk>& chunks) : fd_(fd), chunks_(chunks) {
    // A window size of 0 takes the stream's own, as libpng's read does.
    ok_ = inflateInit2(&z_, 0) == Z_OK && inflateValidate(&z_, 0) == Z_OK;
    in_.resize(256 * 1024);
  }
  ~PngInflow() { inflateEnd(&z_); }
  PngInflow(const PngInflow&) = delete;
  PngInflow& operator=(const PngInflow&) = delete;

  // Fills out with up to n bytes; fewer when the data ends or is at fault. cut: the output
  // stopped short, or zlib met a fault in the same call, past the bytes it gave. libpng fails
  // the row whose call meets a fault even when its bytes are all out, so such a row is never
  // counted whole.
  size_t produce(uint8_t* out, size_t n, bool& cut) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0 && ok_) {
      const int r = inflate(&z_, Z_NO_FLUSH);
      // The end of the stream ends the output, early or not.
      ended_ = r == Z_STREAM_END;
      if (!step(r)) ok_ = false;
    }
    cut = z_.avail_out > 0 || (!ok_ && !ended_);
    if (ended_) settrailer();
    return n - z_.avail_out;
  }

  bool ended() const { return ended_; }
  // The check value at the stream's end (once ended).
  uint32_t trailer() const { return trailer_; }

  // After the last row: whether the stream ends there, its check value right, with no byte
  // after it in the picture data.
  bool cleanend() {
    if (ended_) return z_.avail_in == 0 && !more();
    uint8_t scratch[64];
    while (ok_) {
      z_.next_out = scratch;
      z_.avail_out = sizeof scratch;
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (z_.avail_out != sizeof scratch) return false;
      if (r == Z_STREAM_END) {
        ended_ = true;
        settrailer();
        return z_.avail_in == 0 && !more();
      }
      if (!step(r)) return false;
    }
    return false;
  }

 private:
  // After an inflate call that did not end the stream: whether to go on (more input is read
  // when the call used it all up; the bits zlib holds may still yield output without it).
  bool step(int r) {
    if (r != Z_OK && r != Z_BUF_ERROR) return false;
    if (z_.avail_in != 0) return r == Z_OK;
    return refill();
  }

  // The last 4 bytes taken from the input, the stream's trailer once it has ended.
  static uint32_t pngfold(uint32_t tail, const uint8_t* p, size_t n) {
    for (size_t i = n > 4 ? n - 4 : 0; i < n; i++) tail = (tail << 8) | p[i];
    return tail;
  }
  void settrailer() { trailer_ = pngfold(tail_, in_.data(), static_cast<size_t>(z_.next_in - in_.data())); }

  bool more() const {
    for (size_t i = chunk_; i < chunks_.size(); i++)
      if (chunks_[i].length > (i == chunk_ ? used_ : 0)) return true;
    return false;
  }

  // The next piece of the picture data into the input buffer: as many chunks (or as much of a
  // long one) as it holds, so that zlib takes long runs. A chunk's CRC is compared once its
  // last byte is read; a chunk whose CRC is wrong is not handed on from that piece on (libpng
  // inflates it whole before it compares, so the rows made before are its rows too).
  bool refill() {
    size_t len = 0;
    while (!bad_ && len < in_.size()) {
      while (chunk_ < chunks_.size() && used_ == chunks_[chunk_].length) {
        chunk_++;
        used_ = 0;
      }
      if (chunk_ >= chunks_.size()) break;
      const PngDataChunk& c = chunks_[chunk_];
      if (used_ == 0) crc_ = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
      const size_t n = std::min<size_t>(in_.size() - len, c.length - used_);
      if (!pngreadat(fd_, c.at + used_, in_.data() + len, n)) {
        bad_ = true;
        break;
      }
      // The same check value as zlib's, worked out with wider steps.
      crc_ = libdeflate_crc32(static_cast<uint32_t>(crc_), in_.data() + len, n);
      used_ += static_cast<uint32_t>(n);
      if (used_ == c.length && crc_ != c.crc) {
        bad_ = true;
        break;
      }
      len += n;
    }
    if (len == 0) return false;
    tail_ = pngfold(tail_, in_.data(), piece_);
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(len);
    piece_ = len;
    return true;
  }

  int fd_;
  const std::vector<PngDataChunk>& chunks_;
  z_stream z_{};
  bool ok_ = false, ended_ = false;
  std::vector<uint8_t> in_;
  size_t chunk_ = 0;
  uint32_t used_ = 0;
  uLong crc_ = 0;
  size_t piece_ = 0;  // bytes in the input buffer
  bool bad_ = false;  // a chunk's CRC was wrong, or the file could not be read
  uint32_t tail_ = 0, trailer_ = 0;
};

// --- Unfiltering: each row's bytes from its filter type, the row above (zeros for the first)
// and the pixel before. bpp 3 and 4 take one pixel per step in 16-bit lanes.

inline __m128i pngload4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

// Stores one pixel twice: as it is (the next row's row above) and with R and B swapped (the
// record's order). 4 bytes each: the buffers have room past the row, and a 3-byte pixel's
// fourth byte is the next pixel's first, written again in the next step.
inline void pngstore(uint8_t* p, uint8_t* swapped, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &w, 4);
  const __m128i bgr = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2));
  const int32_t x = _mm_cvtsi128_si32(_mm_packus_epi16(bgr, bgr));
  std::memcpy(swapped, &x, 4);
}

inline __m128i pngabs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Sub, Avg and Paeth for 3 and 4-byte pixels. The buffers hold 4 bytes past the row.
template <int Bpp>
void pngunfilterpixels(int type, const uint8_t* raw, const uint8_t* prev, uint8_t* out,
                       uint8_t* swapped, size_t n) {
  const __m128i mask = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  if (type == 1) {
    for (size_t i = 0; i < n; i += Bpp) {
      a = _mm_and_si128(_mm_add_epi16(a, pngload4(raw + i)), mask);
      pngstore(out + i, swapped + i, a);
    }
  } else if (type == 3) {
    for (size_t i = 0; i < n; i += Bpp) {
      const __m128i b = pngload4(prev + i);
      a = _mm_and_si128(_mm_add_epi16(pngload4(raw + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)),
                        mask);
      pngstore(out + i, swapped + i, a);
    }
  } else {
    for (size_t i = 0; i < n; i += Bpp) {
      const __m128i b = pngload4(prev + i);
      const __m128i pas = _mm_sub_epi16(b, c);  // p - a, where p = a + b - c
      const __m128i pbs = _mm_sub_epi16(a, c);  // p - b
      const __m128i pa = pngabs16(pas), pb = pngabs16(pbs);
      const __m128i pc = pngabs16(_mm_add_epi16(pas, pbs));
      const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
      // The first of a, b, c (in that order) nearest the estimate.
      const __m128i isa = _mm_cmpeq_epi16(pa, least), isb = _mm_cmpeq_epi16(pb, least);
      const __m128i borc = _mm_or_si128(_mm_and_si128(isb, b), _mm_andnot_si128(isb, c));
      const __m128i pred = _mm_or_si128(_mm_and_si128(isa, a), _mm_andnot_si128(isa, borc));
      a = _mm_and_si128(_mm_add_epi16(pngload4(raw + i), pred), mask);
      pngstore(out + i, swapped + i, a);
      c = b;
    }
  }
}

void pngunfilterbytes(int type, const uint8_t* raw, const uint8_t* prev, uint8_t* out, size_t n,
                      int bpp) {
  for (size_t i = 0; i < n; i++) {
    const int a = i >= static_cast<size_t>(bpp) ? out[i - bpp] : 0;
    const int b = prev[i];
    const int c = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0;
    int pred = 0;
    if (type == 1) {
      pred = a;
    } else if (type == 3) {
      pred = (a + b) >> 1;
    } else {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    }
    out[i] = static_cast<uint8_t>(raw[i] + pred);
  }
}

// One unfiltered row into the record's layout: B, G, R[, A] for colour, bytes as they are else.
void pnglayout(const uint8_t* row, uint8_t* out, size_t n, int bpp) {
  if (bpp == 3) {
    for (size_t i = 0; i < n; i += 3) {
      out[i] = row[i + 2];
      out[i + 1] = row[i + 1];
      out[i + 2] = row[i];
    }
  } else if (bpp == 4) {
    for (size_t i = 0; i < n; i += 4) {
      uint32_t v;
      std::memcpy(&v, row + i, 4);
      // R G B A (little-endian word A B G R) -> B G R A
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(out + i, &v, 4);
    }
  } else {
    std::memcpy(out, row, n);
  }
}

// Unfilters a row (type 0 to 4) into out and puts it into the record's layout in laid.
void pngunfilter(int type, const uint8_t* raw, const uint8_t* prev, uint8_t* out, uint8_t* laid,
                 size_t n, int bpp) {
  if ((bpp == 3 || bpp == 4) && type != 0 && type != 2) {
    if (bpp == 3) pngunfilterpixels<3>(type, raw, prev, out, laid, n);
    else pngunfilterpixels<4>(type, raw, prev, out, laid, n);
    return;
  }
  if (type == 0) {
    std::memcpy(out, raw, n);
  } else if (type == 2) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    for (; i < n; i++) out[i] = static_cast<uint8_t>(raw[i] + prev[i]);
  } else {
    pngunfilterbytes(type, raw, prev, out, n, bpp);
  }
  pnglayout(out, laid, n, bpp);
}

// Rows of the picture data, filter byte first, in blocks of whole rows. With more than one
// thread the inflater fills the blocks ahead on a thread of its own; the reader takes them in
// order. Only the ring of blocks is held, never the inflated picture.
class PngRowRing {
 public:
  PngRowRing(PngInflow& inflow, size_t rowsize, int64_t rows)
      : inflow_(inflow), rowsize_(rowsize), rows_(rows) {
    blockrows_ = std::max<int64_t>(1, static_cast<int64_t>((256 * 1024) / rowsize));
    blockrows_ = std::min(blockrows_, rows_);
    const int nblocks = cputhreads() > 1 ? 4 : 1;
    blocks_.resize(static_cast<size_t>(nblocks));
    // Rows are read 4 bytes at a time: room for the last one's reach past its end.
    for (Block& b : blocks_) b.data.resize(static_cast<size_t>(blockrows_) * rowsize_ + 16);
    if (nblocks > 1) {
      try {
        thread_ = std::thread([this] { fillall(); });
      } catch (const std::system_error&) {
        // No thread to be had: the blocks are filled as they are taken.
      }
    }
  }
  ~PngRowRing() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(m_);
        cancel_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
  }
  PngRowRing(const PngRowRing&) = delete;
  PngRowRing& operator=(const PngRowRing&) = delete;

  int64_t blockrows() const { return blockrows_; }

  struct Taken {
    const uint8_t* data;
    int64_t whole;     // rows
    bool endsstream;   // the stream ended right after the last whole row, in the same call
    uint32_t trailer;  // its check value then
  };

  // Block k (from 0); the previous block is given back.
  Taken take(int64_t k) {
    Block& b = blocks_[static_cast<size_t>(k) % blocks_.size()];
    if (!thread_.joinable()) {
      fill(b, k);
    } else {
      std::unique_lock<std::mutex> lock(m_);
      if (k > 0) {
        blocks_[static_cast<size_t>(k - 1) % blocks_.size()].ready = false;
        taken_ = k;
        cv_.notify_all();
      }
      cv_.wait(lock, [&] { return b.ready; });
    }
    int64_t whole = static_cast<int64_t>(b.bytes / rowsize_);
    if (b.cut && whole > 0 && b.bytes % rowsize_ == 0) whole--;
    return {b.data.data(), whole, b.ended && !b.cut, b.trailer};
  }

  // After every row: whether the data ended cleanly there, and the stream's check value.
  bool cleanend(uint32_t& trailer) {
    if (!thread_.joinable()) {
      const bool clean = inflow_.cleanend();
      trailer = inflow_.trailer();
      return clean;
    }
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return finished_; });
    trailer = trailer_;
    return clean_;
  }

 private:
  struct Block {
    std::vector<uint8_t> data;
    size_t bytes = 0;
    bool cut = false, ended = false, ready = false;
    uint32_t trailer = 0;
  };

  void fill(Block& b, int64_t k) {
    const int64_t rows = std::min(blockrows_, rows_ - k * blockrows_);
    b.bytes = inflow_.produce(b.data.data(), static_cast<size_t>(rows) * rowsize_, b.cut);
    b.ended = inflow_.ended();
    b.trailer = inflow_.trailer();
  }

  void fillall() {
    const int64_t count = (rows_ + blockrows_ - 1) / blockrows_;
    const int64_t n = static_cast<int64_t>(blocks_.size());
    bool whole = true;
    for (int64_t k = 0; k < count && whole; k++) {
      Block& b = blocks_[static_cast<size_t>(k % n)];
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return cancel_ || k - taken_ < n; });
        if (cancel_) return;
      }
      fill(b, k);
      whole = !b.cut;
      {
        const std::lock_guard<std::mutex> lock(m_);
        b.ready = true;
      }
      cv_.notify_all();
    }
    const bool clean = whole && inflow_.cleanend();
    {
      const std::lock_guard<std::mutex> lock(m_);
      clean_ = clean;
      trailer_ = inflow_.trailer();
      finished_ = true;
    }
    cv_.notify_all();
  }

  PngInflow& inflow_;
  size_t rowsize_;
  int64_t rows_, blockrows_ = 1;
  std::vector<Block> blocks_;
  std::mutex m_;
  std::condition_variable cv_;
  int64_t taken_ = 0;  // blocks before this one are free again
  bool cancel_ = false, finished_ = false, clean_ = false;
  uint32_t trailer_ = 0;
  std::thread thread_;
};

}  // namespace

PngQuick pngquickread(const char* path, PngDib& dib, PngRowSink& sink, int32_t& rows) {
  rows = 0;
  pngdibfree(dib);
  const OsFile file{osfopen(path, "rb")};
  if (!file.fp) return PngQuick::Declined;
  const int fd = fileno(file.fp);
  PngScan s;
  if (!pngscan(fd, s)) return PngQuick::Declined;
  // The record as libpng's read fills it: one row's buffer, the colour table or grey ramp.
  dib.width = static_cast<int32_t>(s.width);
  dib.height = 1;
  dib.bitsPerPixel = s.depth * s.bpp;
  dib.paletteCount = dib.bitsPerPixel <= 8 ? (1 << dib.bitsPerPixel) : 0;
  dib.topDown = 1;
  dib.alpha = s.type == 6 ? 1 : 0;
  if (!pngdiballoc(dib)) return PngQuick::Declined;
  dib.height = static_cast<int32_t>(s.height);
  if (dib.paletteCount != 0) {
    std::memset(dib.palette.get(), 0, static_cast<size_t>(dib.paletteCount) * 3);
    if (s.type == 3) {
      std::memcpy(dib.palette.get(), s.palette, static_cast<size_t>(s.palettecount) * 3);
    } else {
      const int step = 255 / ((1 << s.depth) - 1);
      for (int i = 0; i < dib.paletteCount; i++)
        for (int k = 0; k < 3; k++) dib.palette[i * 3 + k] = static_cast<uint8_t>(i * step);
    }
  }
  const size_t n = s.rowbytes;
  // The row above, this one, and this one as the sink gets it (padded to the record's stride),
  // each with room for the 4-byte stores past its end.
  const size_t stride = std::max<size_t>(n, static_cast<size_t>(dib.rowStride));
  std::vector<uint8_t> rowbuf;
  std::unique_ptr<PngInflow> inflow;
  std::unique_ptr<PngRowRing> ringheld;
  try {
    rowbuf.assign(2 * (n + 16) + stride + 16, 0);
    inflow = std::make_unique<PngInflow>(fd, s.data);
    // The inflater starts at once, while the sink makes its room.
    ringheld = std::make_unique<PngRowRing>(*inflow, n + 1, s.height);
  } catch (const std::bad_alloc&) {
    // libpng's read says what memory is missing, as it always did.
    pngdibfree(dib);
    return PngQuick::Declined;
  }
  uint8_t* prev = rowbuf.data();
  uint8_t* cur = prev + n + 16;
  uint8_t* out = cur + n + 16;
  if (!sink.begin(dib)) {
    ringheld.reset();
    pngdibfree(dib);
    return PngQuick::Stopped;
  }
  PngQuick result = PngQuick::Read;
  {
    PngRowRing& ring = *ringheld;
    const int64_t height = s.height, per = ring.blockrows();
    // The stream's check value, summed here over the rows as they come.
    // (zlib's sum, worked out with vector code: the reader's thread is the busier one.)
    uint32_t adler = 1;
    for (int64_t k = 0; result == PngQuick::Read && k * per < height; k++) {
      const PngRowRing::Taken t = ring.take(k);
      const int64_t whole = t.whole;
      for (int64_t i = 0; i < whole; i++) {
        const int64_t y = k * per + i;
        const uint8_t* raw = t.data + i * static_cast<int64_t>(n + 1);
        adler = libdeflate_adler32(adler, raw, n + 1);
        // zlib checks the sum in the call that ends the stream: libpng fails the row whose
        // call that is when the sum is wrong.
        if (raw[0] > 4 || (t.endsstream && i == whole - 1 && adler != t.trailer)) {
          result = PngQuick::HandOver;  // libpng refuses the filter type, or the data
          break;
        }
        pngunfilter(raw[0], raw + 1, prev, cur, out, n, s.bpp);
        std::memset(out + n, 0, stride - n + 4);  // the padding, as a fresh record has it
        if (!sink.row(static_cast<int32_t>(y), out)) {
          result = PngQuick::Stopped;
          break;
        }
        rows = static_cast<int32_t>(y + 1);
        std::swap(prev, cur);
      }
      // A block cut short ends the quick read at its last whole row.
      if (result == PngQuick::Read && whole < std::min(per, height - k * per))
        result = PngQuick::HandOver;
    }
    uint32_t trailer = 0;
    if (result == PngQuick::Read && (!ring.cleanend(trailer) || adler != trailer))
      result = PngQuick::HandOver;
    ringheld.reset();  // the inflater ends before the file closes
  }
  // The record keeps its header and colour table, as after libpng's read.
  if (result == PngQuick::Stopped) {
    pngdibfree(dib);
  } else {
    dib.rows.reset();
    dib.pixels.reset();
  }
  return result;
}
