// PNG module: reads and writes PNG files through libpng into and out of a DIB-style buffer.
#include "formats/png/png_module.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/types.h>

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include "formats/bmp/bmp_format.h"
#include "formats/planes.h"
#include "formats/png/png_quick.h"
#include "platform/os_path.h"
#include "platform/save_file.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/task_pool.h"

PngOptions g_pngopts;
LUMI_STATE_RESET("g_pngopts", [] { g_pngopts = PngOptions{}; });

namespace {

// Buffers larger than this are refused: every index into them stays a 32-bit int.
constexpr int64_t kMaxImageBytes = 0x7FFFFFF0LL;

// Left uninitialised: every byte that is read later is written first (rows are filled whole,
// the padding of bottom-up rows is cleared), and a large picture is not touched twice.
template <typename T>
std::unique_ptr<T[]> tryalloc(int64_t n) {
  if (n <= 0) n = 1;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(n)]);
}

// libpng's objects of one read, destroyed when the read ends however it ends (any of them may
// be missing when the library had no memory).
struct PngReadObjects {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endinfo = nullptr;
  PngReadObjects() = default;
  PngReadObjects(const PngReadObjects&) = delete;
  PngReadObjects& operator=(const PngReadObjects&) = delete;
  ~PngReadObjects() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endinfo ? &endinfo : nullptr);
  }
};

// Walks the chunks from the stream's position to IEND and says whether each lies wholly inside
// the file. libpng takes a chunk's declared length on trust and may allocate all of it before
// finding the file too short; a chunk running past the end fails the read later anyway. The
// stream is left where it was. idat receives the bytes of compressed picture data (IDAT).
bool pngchunksfit(FILE* fp, int64_t& idat) {
  idat = 0;
  const off_t start = ftello(fp);
  if (start < 0 || fseeko(fp, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(fp);
  off_t at = start;
  bool fits = false;
  while (at + 12 <= size) {
    uint8_t head[8];
    if (fseeko(fp, at, SEEK_SET) != 0 || std::fread(head, 1, 8, fp) != 8) break;
    const uint32_t length = (static_cast<uint32_t>(head[0]) << 24) |
                            (static_cast<uint32_t>(head[1]) << 16) |
                            (static_cast<uint32_t>(head[2]) << 8) | head[3];
    if (length > 0x7FFFFFFFu || static_cast<off_t>(length) > size - at - 12) break;
    at += 12 + static_cast<off_t>(length);
    if (std::memcmp(head + 4, "IDAT", 4) == 0) idat += length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      fits = true;
      break;
    }
  }
  return fseeko(fp, start, SEEK_SET) == 0 && fits;
}

// Deflate turns one byte into at most 258 bytes of output per 2 bits of code: no stream expands
// more than 1032 times (plus its few bytes of header and check).
constexpr int64_t kDeflateMaxRatio = 1032;

// Whether idat bytes of compressed data can hold the picture's samples (the filter bytes and an
// interlaced file's padding only add to them). A header that asks for more describes a picture
// its file can never fill: refused before its planes are made, so that a file of a few hundred
// bytes cannot make the loader claim and clear a gigabyte.
bool pngdatacanfill(png_structp png, png_infop info, int64_t idat) {
  const int64_t w = png_get_image_width(png, info);
  const int64_t h = png_get_image_height(png, info);
  const int64_t bits = static_cast<int64_t>(png_get_bit_depth(png, info)) * png_get_channels(png, info);
  const int64_t samples = w * bits / 8 * h;
  return samples <= (idat + 16) * kDeflateMaxRatio;
}

}  // namespace

void pngmessage(const char* format, ...) {
  // The module's sink shows nothing: libpng's complaints only make the call fail.
  (void)format;
}

void pngerror(png_structp png, const char* message) {
  const char* path = static_cast<const char*>(png_get_error_ptr(png));
  pngmessage("ERROR(libpng): %s - %s\n", message, path ? path : "");
  png_longjmp(png, 1);
}

void pngwarning(png_structp png, const char* message) {
  const char* path = static_cast<const char*>(png_get_error_ptr(png));
  pngmessage("WARNING(libpng): %s - %s\n", message, path ? path : "");
}

void pngdibclear(PngDib& dib) {
  dib.palette.release();
  dib.rows.release();
  dib.pixels.release();
}

void pngdibfree(PngDib& dib) {
  dib.palette.reset();
  dib.rows.reset();
  dib.pixels.reset();
}

int pngdiballoc(PngDib& dib) {
  pngdibfree(dib);
  if (dib.width < 0 || dib.height < 0 || dib.paletteCount < 0 || dib.paletteCount > 256) return 0;
  const int64_t stride = ((static_cast<int64_t>(dib.width) * dib.bitsPerPixel + 31) / 32) * 4;
  const int64_t size = stride * dib.height;
  if (size > kMaxImageBytes) return 0;
  dib.rowStride = static_cast<int32_t>(stride);
  dib.imageSize = static_cast<int32_t>(size);
  if (dib.paletteCount != 0) {
    dib.palette = tryalloc<uint8_t>(static_cast<int64_t>(dib.paletteCount) * 3);
  }
  dib.rows = tryalloc<uint8_t*>(dib.height);
  dib.pixels = tryalloc<uint8_t>(size);
  if ((dib.paletteCount != 0 && !dib.palette) || !dib.rows || !dib.pixels) {
    pngdibfree(dib);
    return 0;
  }
  for (int32_t i = 0; i < dib.height; i++) {
    const int64_t row = dib.topDown ? i : (dib.height - 1 - i);
    dib.rows[i] = dib.pixels.get() + row * stride;
    if (!dib.topDown && stride >= 4) std::memset(dib.rows[i] + stride - 4, 0, 4);
  }
  return 1;
}

int pngchksig(png_structp png) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  FILE* fp = static_cast<FILE*>(png_get_io_ptr(png));
  uint8_t head[8 + 128];
  if (std::fread(head, 1, 8, fp) == 8 && std::memcmp(head, kSig, 8) == 0) return 8;
  // A MacBinary header of 128 bytes may stand in front of the file.
  if (std::fread(head + 8, 1, 128, fp) == 128 && std::memcmp(head + 128, kSig, 8) == 0) return 8;
  const char* path = static_cast<const char*>(png_get_error_ptr(png));
  pngmessage("No PNG file: %s\n", path ? path : "");
  png_longjmp(png, 1);
}

void pngexpand2to4(png_structp, png_row_infop row, png_bytep data) {
  const png_uint_32 width = row->width;
  // Rewrite from the end so that no input byte is overwritten before it is read.
  for (png_uint_32 i = width; i-- > 0;) {
    const unsigned v = (data[i / 4] >> (6 - 2 * (i % 4))) & 3;
    uint8_t& out = data[i / 2];
    if (i % 2 == 0) {
      out = static_cast<uint8_t>((out & 0x0F) | (v << 4));
    } else {
      out = static_cast<uint8_t>((out & 0xF0) | v);
    }
  }
  row->bit_depth = 4;
  row->pixel_depth = 4;
  row->rowbytes = (width + 1) / 2;
}

namespace {

// The decoding part of pngreadrows, which owns the file and the library objects: libpng jumps
// back into this frame on an error, so no object with a destructor lives in it.
int pngdecoderows(png_structp png, png_infop info, png_infop endinfo, FILE* fp, const char* path,
                  PngDib& dib, PngRowSink& sink) {
  // volatile: set between the setjmp and a jump back to it.
  volatile int stopped = 0;
  if (setjmp(png_jmpbuf(png))) return stopped ? -1 : 0;
  png_init_io(png, fp);
  // Nothing larger than an image slot can hold is decoded: a hostile header must not make the
  // reader allocate gigabytes first.
  png_set_user_limits(png, static_cast<png_uint_32>(kPlaneMaxSide),
                      static_cast<png_uint_32>(kPlaneMaxSide));
  png_set_sig_bytes(png, pngchksig(png));
  int64_t idat = 0;
  if (!pngchunksfit(fp, idat)) png_longjmp(png, 1);
  png_read_info(png, info);
  if (static_cast<int64_t>(png_get_image_width(png, info)) * png_get_image_height(png, info) >
          kPlaneMaxPixels ||
      !pngdatacanfill(png, info, idat)) {
    png_longjmp(png, 1);
  }
  const int filedepth = png_get_bit_depth(png, info);
  const int filetype = png_get_color_type(png, info);
  bool alpha = (filetype & PNG_COLOR_MASK_ALPHA) != 0;
  if (!alpha && png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    alpha = true;
  }
  const bool grey = (filetype & PNG_COLOR_MASK_COLOR) == 0 && filetype != PNG_COLOR_TYPE_PALETTE;
  if (grey && alpha) png_set_gray_to_rgb(png);
  if ((filetype & PNG_COLOR_MASK_COLOR) || alpha) png_set_bgr(png);
  if (!alpha && filedepth == 2) {
    png_set_user_transform_info(png, nullptr, 4, 1);
    png_set_read_user_transform_fn(png, pngexpand2to4);
  }
  if (filedepth == 16) png_set_strip_16(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  dib.width = static_cast<int32_t>(png_get_image_width(png, info));
  dib.height = static_cast<int32_t>(png_get_image_height(png, info));
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  const int channels = png_get_channels(png, info);
  dib.bitsPerPixel = depth * channels;
  if (dib.width <= 0 || dib.height <= 0 ||
      (dib.bitsPerPixel != 1 && dib.bitsPerPixel != 4 && dib.bitsPerPixel != 8 &&
       dib.bitsPerPixel != 24 && dib.bitsPerPixel != 32)) {
    png_longjmp(png, 1);
  }
  dib.paletteCount = dib.bitsPerPixel <= 8 ? (1 << dib.bitsPerPixel) : 0;
  dib.topDown = 1;
  dib.alpha = (type & PNG_COLOR_MASK_ALPHA) ? 1 : 0;
  // The rows of an interlaced file arrive in passes over the whole picture: it is held whole.
  // Any other file needs one row.
  const bool whole = passes > 1;
  const int32_t height = dib.height;
  if (!whole) dib.height = 1;
  const int allocated = pngdiballoc(dib);
  dib.height = height;
  if (!allocated) {
    pngmessage("Out of memory: %s\n", path);
    png_longjmp(png, 1);
  }
  if (dib.paletteCount != 0) {
    std::memset(dib.palette.get(), 0, static_cast<size_t>(dib.paletteCount) * 3);
    if (filetype == PNG_COLOR_TYPE_PALETTE) {
      png_colorp pal = nullptr;
      int count = 0;
      if (png_get_PLTE(png, info, &pal, &count) && pal) {
        if (count > dib.paletteCount) count = dib.paletteCount;
        for (int i = 0; i < count; i++) {
          dib.palette[i * 3] = pal[i].red;
          dib.palette[i * 3 + 1] = pal[i].green;
          dib.palette[i * 3 + 2] = pal[i].blue;
        }
      }
    } else {
      png_color ramp[256];
      const int rampdepth = filedepth > 8 ? 8 : filedepth;
      png_build_grayscale_palette(rampdepth, ramp);
      const int count = 1 << rampdepth;
      for (int i = 0; i < count && i < dib.paletteCount; i++) {
        dib.palette[i * 3] = ramp[i].red;
        dib.palette[i * 3 + 1] = ramp[i].green;
        dib.palette[i * 3 + 2] = ramp[i].blue;
      }
    }
  }
  if (!sink.begin(dib)) {
    stopped = 1;
    png_longjmp(png, 1);
  }
  if (whole) {
    png_read_image(png, dib.rows.get());
  }
  for (int32_t y = 0; y < dib.height; y++) {
    uint8_t* row = whole ? dib.rows[y] : dib.rows[0];
    if (!whole) png_read_row(png, row, nullptr);
    if (!sink.row(y, row)) {
      stopped = 1;
      png_longjmp(png, 1);
    }
  }
  png_read_end(png, endinfo);
  return 1;
}

}  // namespace

int pnglibreadrows(const char* path, PngDib& dib, PngRowSink& sink) {
  pngdibclear(dib);
  const OsFile file{osfopen(path, "rb")};
  if (!file.fp) {
    pngmessage("File not found: %s\n", path);
    return 0;
  }
  PngReadObjects o;
  o.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char*>(path), pngerror,
                                 pngwarning);
  if (o.png) {
    o.info = png_create_info_struct(o.png);
    o.endinfo = png_create_info_struct(o.png);
  }
  if (!o.png || !o.info || !o.endinfo) {
    pngmessage("Out of memory: %s\n", path);
    return 0;
  }
  const int r = pngdecoderows(o.png, o.info, o.endinfo, file.fp, path, dib, sink);
  if (r == 1) {
    dib.rows.reset();
    dib.pixels.reset();
  } else {
    pngdibfree(dib);
  }
  return r;
}

namespace {

// Takes libpng's read of a file after the quick reader gave up on it part way: the sink already
// has the header and the first rows, which libpng decodes to the same bytes.
class PngResumeSink final : public PngRowSink {
 public:
  PngResumeSink(PngRowSink& sink, const PngDib& head, int32_t skip) : sink_(sink), skip_(skip) {
    w_ = head.width;
    h_ = head.height;
    bits_ = head.bitsPerPixel;
    palette_.assign(head.palette.get(), head.palette.get() + head.paletteCount * 3);
  }
  bool begin(const PngDib& head) override {
    same = head.width == w_ && head.height == h_ && head.bitsPerPixel == bits_ &&
           static_cast<size_t>(head.paletteCount) * 3 == palette_.size() &&
           std::equal(palette_.begin(), palette_.end(), head.palette.get());
    return same;
  }
  bool row(int32_t y, const uint8_t* data) override {
    return y < skip_ || sink_.row(y, data);
  }
  bool same = false;

 private:
  PngRowSink& sink_;
  int32_t skip_, w_ = 0, h_ = 0, bits_ = 0;
  std::vector<uint8_t> palette_;
};

}  // namespace

int pngreadrows(const char* path, PngDib& dib, PngRowSink& sink) {
  int32_t rows = 0;
  switch (pngquickread(path, dib, sink, rows)) {
    case PngQuick::Read:
      return 1;
    case PngQuick::Stopped:
      return -1;
    case PngQuick::Declined:
      break;
    case PngQuick::HandOver: {
      PngDib head;
      head.width = dib.width;
      head.height = dib.height;
      head.bitsPerPixel = dib.bitsPerPixel;
      head.paletteCount = dib.paletteCount;
      head.palette = std::move(dib.palette);
      pngdibfree(dib);
      PngResumeSink resume(sink, head, rows);
      const int r = pnglibreadrows(path, dib, resume);
      // libpng never reads another header from the same file; should it, the read has failed.
      return r == -1 && !resume.same ? 0 : r;
    }
  }
  return pnglibreadrows(path, dib, sink);
}

namespace {

// Keeps every row, bottom row first in memory, for the record once the read is done.
class PngDibSink final : public PngRowSink {
 public:
  bool begin(const PngDib& head) override {
    PngDib full;
    full.width = head.width;
    full.height = head.height;
    full.bitsPerPixel = head.bitsPerPixel;
    full.topDown = 0;
    if (!pngdiballoc(full)) return false;
    rows_ = std::move(full.rows);
    pixels_ = std::move(full.pixels);
    stride_ = full.rowStride;
    size_ = full.imageSize;
    return true;
  }
  bool row(int32_t y, const uint8_t* data) override {
    std::memcpy(rows_[y], data, static_cast<size_t>(stride_));
    return true;
  }
  void install(PngDib& dib) {
    dib.topDown = 0;
    dib.rows = std::move(rows_);
    dib.pixels = std::move(pixels_);
    dib.rowStride = stride_;
    dib.imageSize = size_;
  }

 private:
  std::unique_ptr<uint8_t*[]> rows_;
  std::unique_ptr<uint8_t[]> pixels_;
  int32_t stride_ = 0, size_ = 0;
};

}  // namespace

int pngreaddib(const char* path, PngDib& dib) {
  PngDibSink sink;
  if (pngreadrows(path, dib, sink) != 1) return 0;
  sink.install(dib);
  return 1;
}

namespace {

// Raw bytes per band: large enough that starting each band's window afresh and flushing cost
// a few tenths of a per cent of the file, small enough that every core gets bands and the band
// left to compress once the last row is in is done quickly.
constexpr int64_t kBandBytes = 512 * 1024;
// Raw bytes at the end of a band on which its filters are tried: enough rows for the trial to
// meet the repeats a compressor finds, few enough that three trials at the fastest level cost a
// fraction of the band's own compression.
constexpr int64_t kSampleBytes = 128 * 1024;
// The trials' level: libdeflate's fastest, whose ranking of the filters is the slower levels'.
constexpr int kTrialLevel = 1;

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// How the rows of a truecolour band are filtered, in the order they are tried (a tie keeps the
// earlier). The smallest differences are not always the smallest file: a texture that recurs
// from row to row leaves the same bytes again after Up (and a drawing after None), which the
// compressor's matches take, while the adaptive choice mixes the types and breaks the repeats.
enum class BandFilter : int8_t { Adaptive, None, Up };
constexpr BandFilter kBandFilters[] = {BandFilter::Adaptive, BandFilter::None, BandFilter::Up};

// Filters one row (prev: the row above, zeros for the first) into out: the type byte and the
// filtered bytes. Adaptive: the type whose bytes, taken as signed, sum smallest in magnitude
// (the first such in type order).
void filterrow(const uint8_t* row, const uint8_t* prev, size_t n, int bpp, BandFilter how,
               uint8_t* out, uint8_t* scratch) {
  if (how == BandFilter::Up) {
    out[0] = 2;
    for (size_t i = 0; i < n; ++i) out[i + 1] = static_cast<uint8_t>(row[i] - prev[i]);
    return;
  }
  out[0] = 0;
  std::memcpy(out + 1, row, n);
  if (how == BandFilter::None) return;
  const size_t lead = std::min(n, static_cast<size_t>(bpp));
  const auto mag = [](uint8_t v) -> uint32_t { return v < 128 ? v : 256u - v; };
  uint64_t best = 0;
  for (size_t i = 0; i < n; ++i) best += mag(row[i]);
  const auto take = [&](int type, uint64_t sum) {
    if (sum < best) {
      best = sum;
      out[0] = static_cast<uint8_t>(type);
      std::memcpy(out + 1, scratch, n);
    }
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < lead; ++i) sum += mag(scratch[i] = row[i]);
  for (size_t i = lead; i < n; ++i) sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - row[i - bpp]));
  take(1, sum);
  sum = 0;
  for (size_t i = 0; i < n; ++i) sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - prev[i]));
  take(2, sum);
  sum = 0;
  for (size_t i = 0; i < lead; ++i) sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1)));
  for (size_t i = lead; i < n; ++i)
    sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1)));
  take(3, sum);
  sum = 0;
  for (size_t i = 0; i < lead; ++i) sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - prev[i]));
  for (size_t i = lead; i < n; ++i)
    sum += mag(scratch[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp])));
  take(4, sum);
}

// The raw rows a band's task works on: rows [first - 1, end) one after another from above,
// row first - 1 zeros when first is the picture's top (the row above the top row).
struct BandRows {
  const uint8_t* above = nullptr;
  size_t rowbytes = 0;
  int32_t first = 0;
  const uint8_t* at(int32_t y) const { return above + static_cast<size_t>(y - first + 1) * rowbytes; }
};

// A buffer of bytes left uninitialised: each is written before it is read, and clearing
// megabytes that are about to be overwritten cost as much as filtering them.
std::unique_ptr<uint8_t[]> pngbuffer(size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); }

// Filters rows [y0, y1) the one way into out ((rowbytes + 1) bytes a row).
void filterrows(const BandRows& rows, int32_t y0, int32_t y1, int bpp, BandFilter how,
                uint8_t* out, std::vector<uint8_t>& scratch) {
  const size_t n = rows.rowbytes;
  for (int32_t y = y0; y < y1; ++y)
    filterrow(rows.at(y), rows.at(y - 1), n, bpp, how, out + (n + 1) * static_cast<size_t>(y - y0),
              scratch.data());
}

// The filter whose rows [y0, y1) come out smallest from a quick compression.
BandFilter pngchoosefilter(const BandRows& rows, int32_t y0, int32_t y1, int bpp) {
  const size_t size = (rows.rowbytes + 1) * static_cast<size_t>(y1 - y0);
  std::vector<uint8_t> scratch(rows.rowbytes);
  const std::unique_ptr<uint8_t[]> filtered = pngbuffer(size);
  BandFilter best = kBandFilters[0];
  size_t bestsize = SIZE_MAX;
  libdeflate_compressor* c = libdeflate_alloc_compressor(kTrialLevel);
  if (c == nullptr) return best;
  const size_t bound = libdeflate_deflate_compress_bound(c, size);
  const std::unique_ptr<uint8_t[]> out = pngbuffer(bound);
  for (const BandFilter how : kBandFilters) {
    filterrows(rows, y0, y1, bpp, how, filtered.get(), scratch);
    const size_t got = libdeflate_deflate_compress(c, filtered.get(), size, out.get(), bound);
    if (got != 0 && got < bestsize) {
      bestsize = got;
      best = how;
    }
  }
  libdeflate_free_compressor(c);
  return best;
}

// Bands that compress to less than 1 / kDenseRatio of their bytes are compressed again at
// kDenseLevel.
constexpr size_t kDenseRatio = 8;
constexpr int kDenseLevel = 10;

// One whole deflate stream of n bytes at libdeflate's level; empty when it cannot be made.
std::vector<uint8_t> pngdeflate(const uint8_t* in, size_t n, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (c == nullptr) return {};
  const size_t bound = libdeflate_deflate_compress_bound(c, n);
  const std::unique_ptr<uint8_t[]> out = pngbuffer(bound);
  const size_t got = libdeflate_deflate_compress(c, in, n, out.get(), bound);
  libdeflate_free_compressor(c);
  // Room for the few bytes that end a band that is not the last.
  std::vector<uint8_t> data;
  data.reserve(got + 8);
  data.assign(out.get(), out.get() + got);
  return data;
}

// Filters and compresses band i of the picture as one piece of its zlib stream: a deflate
// stream of its own, whose window starts empty, ended on a byte boundary (pngopenend) unless it
// is the picture's last. libdeflate finds matches several times quicker than zlib's deflate at
// the same size. A band's filter is tried on its last rows; the bytes are the same whatever
// ran first.
// above: the band's rows and the row above them, one after another (zeros above the top row).
void pngcompressheld(const PngRowsHeader& head, const uint8_t* above, const PngLayout& l,
                     int32_t i, std::vector<PngBand>& bands) {
  PngBand& band = bands[static_cast<size_t>(i)];
  const int32_t y0 = i * l.bandrows;
  const int32_t y1 = std::min(head.height, y0 + l.bandrows);
  const bool last = i + 1 == l.count;
  const bool truecolour = head.colourType != 3;
  const int bpp = std::max(1, head.bitDepth * (head.colourType == 6 ? 4 : head.colourType == 2 ? 3 : 1) / 8);
  const size_t n = l.rowbytes;
  BandRows rows;
  rows.above = above;
  rows.rowbytes = n;
  rows.first = y0;
  const BandFilter own =
      truecolour ? pngchoosefilter(rows, std::max(y0, y1 - l.samplerows), y1, bpp) : BandFilter::None;
  const size_t size = (n + 1) * static_cast<size_t>(y1 - y0);
  std::vector<uint8_t> scratch(n);
  const std::unique_ptr<uint8_t[]> held = pngbuffer(size);
  uint8_t* filtered = held.get();
  filterrows(rows, y0, y1, bpp, own, filtered, scratch);
  band.data = pngdeflate(filtered, size, l.level);
  // Bytes that shrink that far repeat long runs (drawings, text), which libdeflate's quicker
  // levels match less well than zlib's; its thorough parse, quick on such runs, matches better.
  if (!band.data.empty() && band.data.size() * kDenseRatio < size && l.level < kDenseLevel) {
    std::vector<uint8_t> dense = pngdeflate(filtered, size, kDenseLevel);
    if (!dense.empty() && dense.size() < band.data.size()) band.data.swap(dense);
  }
  const size_t got = band.data.size();
  band.ok = got > 0 && (last || pngopenend(band.data, size));
  band.adler = adler32(1, filtered, static_cast<uInt>(size));
  band.length = static_cast<uLong>(size);
}

// The same band with its rows made by rowfn.
void pngcompressband(const PngRowsHeader& head, const PngRowFn& rowfn, const PngLayout& l,
                     int32_t i, std::vector<PngBand>& bands) {
  const int32_t y0 = i * l.bandrows;
  const int32_t y1 = std::min(head.height, y0 + l.bandrows);
  const size_t n = l.rowbytes;
  const std::unique_ptr<uint8_t[]> above = pngbuffer(n * static_cast<size_t>(y1 - y0 + 1));
  if (y0 == 0) std::memset(above.get(), 0, n);
  for (int32_t y = std::max(y0 - 1, 0); y < y1; ++y)
    rowfn(y, above.get() + static_cast<size_t>(y - y0 + 1) * n);
  pngcompressheld(head, above.get(), l, i, bands);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

bool putchunk(FILE* fp, const char* type, const uint8_t* data, size_t size) {
  std::vector<uint8_t> head;
  put32(head, static_cast<uint32_t>(size));
  head.insert(head.end(), type, type + 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // crc32 takes at most 4 GB at a time; a chunk is far smaller.
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::vector<uint8_t> tail;
  put32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head.data(), 1, head.size(), fp) == head.size() &&
         (size == 0 || std::fwrite(data, 1, size, fp) == size) &&
         std::fwrite(tail.data(), 1, tail.size(), fp) == tail.size();
}

// Bytes of a row and the rows of a band; rowbytes 0 when the picture cannot be written.
PngLayout pnglayout(const PngRowsHeader& head) {
  PngLayout l;
  const int channels = head.colourType == 6 ? 4 : head.colourType == 2 ? 3 : 1;
  const int64_t rowbits = static_cast<int64_t>(head.width) * head.bitDepth * channels;
  const size_t rowbytes = static_cast<size_t>((rowbits + 7) / 8);
  if (head.width <= 0 || head.height <= 0 || rowbytes > static_cast<size_t>(kMaxImageBytes)) return l;
  l.rowbytes = rowbytes;
  l.bandrows = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / static_cast<int64_t>(rowbytes + 1), 1, head.height));
  l.count = (head.height + l.bandrows - 1) / l.bandrows;
  l.samplerows = static_cast<int32_t>(std::clamp<int64_t>((kSampleBytes + rowbytes) / (rowbytes + 1), 1, l.bandrows));
  l.level = g_pngopts.CompressionLevel;
  return l;
}

// Writes the file from its compressed bands: the header chunks, the bands as one zlib stream
// (zlib's header for the level, the bands in order, the checksum of all filtered bytes) and
// the end. 1 written; 0 failed (reported).
int pngwritebands(const char* path, const PngRowsHeader& head, const PngLayout& l,
                  std::vector<PngBand>& bands) {
  SaveFile save;
  FILE* fp = saveopen(save, path);
  if (!fp) {
    pngmessage("Cannot create: %s\n", pathshown(path).c_str());
    savereport(path, save);
    return 0;
  }
  std::vector<uint8_t> ihdr;
  put32(ihdr, static_cast<uint32_t>(head.width));
  put32(ihdr, static_cast<uint32_t>(head.height));
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(head.bitDepth), static_cast<uint8_t>(head.colourType), 0, 0, 0});
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  bool ok = std::fwrite(kSig, 1, 8, fp) == 8 && putchunk(fp, "IHDR", ihdr.data(), ihdr.size());
  if (head.colourType == 3) {
    ok = ok && putchunk(fp, "PLTE", head.palette, static_cast<size_t>(head.paletteCount) * 3);
  }
  const int32_t dpi = g_bmpout.OutputDpiSet ? g_bmpout.OutputDpi : 72;
  double ppm = std::ceil(static_cast<double>(dpi) * (1.0 / 0.0254));
  if (!(ppm >= 1.0)) ppm = 1.0;  // also catches a NaN
  if (ppm > 2147483647.0) ppm = 2147483647.0;
  std::vector<uint8_t> phys;
  put32(phys, static_cast<uint32_t>(ppm));
  put32(phys, static_cast<uint32_t>(ppm));
  phys.push_back(1);  // per metre
  ok = ok && putchunk(fp, "pHYs", phys.data(), phys.size());

  const int flags = l.level < 2 ? 0 : l.level < 6 ? 1 : l.level == 6 ? 2 : 3;
  uint8_t zhead[2] = {0x78, static_cast<uint8_t>(flags << 6)};
  zhead[1] = static_cast<uint8_t>(zhead[1] + 31 - ((zhead[0] << 8) + zhead[1]) % 31);
  uLong adler = 1;
  for (int32_t i = 0; i < l.count && ok; ++i) {
    PngBand& b = bands[static_cast<size_t>(i)];
    ok = b.ok;
    adler = i == 0 ? b.adler : adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
    if (i == 0) b.data.insert(b.data.begin(), zhead, zhead + 2);
    if (i + 1 == l.count) put32(b.data, static_cast<uint32_t>(adler));
    ok = ok && putchunk(fp, "IDAT", b.data.data(), b.data.size());
    std::vector<uint8_t>().swap(b.data);
  }
  ok = ok && putchunk(fp, "IEND", nullptr, 0);
  if (!ok) savefail(save, std::ferror(fp) ? errno : 0);
  // A file that could not be written completely is never reported as written, nor put in place.
  if (savecommit(save) != 0) {
    savereport(path, save);
    return 0;
  }
  return 1;
}

}  // namespace

// zlib's inflate, stopping at every block's end, says where the last block starts and how many
// bits of the last byte are unused.
bool pngopenend(std::vector<uint8_t>& data, size_t length) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  std::vector<uint8_t> scratch(64 * 1024);
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  size_t header = 0, out = 0;  // where the next block's header starts: byte, and its bit
  int headerbit = 0, unused = -1;
  while (unused < 0) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    const int rc = inflate(&z, Z_BLOCK);
    out += scratch.size() - z.avail_out;
    if (rc != Z_OK) break;
    if ((z.data_type & 128) == 0) continue;  // mid-block: the output buffer was full
    const size_t used = static_cast<size_t>(z.next_in - data.data());
    const int bits = z.data_type & 7;  // unused bits of the last byte taken
    if ((z.data_type & 64) != 0) {
      unused = bits;  // the end of the last block
    } else if (bits > 0) {
      header = used - 1;
      headerbit = 8 - bits;
    } else {
      header = used;
      headerbit = 0;
    }
  }
  const bool whole = unused >= 0 && out == length && z.avail_in == 0 && header < data.size();
  inflateEnd(&z);
  if (!whole) return false;
  data[header] = static_cast<uint8_t>(data[header] & ~(1u << headerbit));
  if (unused > 0) data.back() = static_cast<uint8_t>(data.back() & ((1u << (8 - unused)) - 1));
  // The stored block's 3 header bits go into the unused bits when they fit, else into a byte
  // of their own; then its empty length and the length's complement.
  if (unused < 3) data.push_back(0);
  data.insert(data.end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

int pngwriterows(const char* path, const PngRowsHeader& head, const PngRowFn& rowfn,
                 const std::function<bool()>& stop) {
  const PngLayout l = pnglayout(head);
  if (l.rowbytes == 0) return 0;
  std::vector<PngBand> bands(static_cast<size_t>(l.count));
  {
    const int32_t threads = cputhreadsfor(l.count);
    TaskPool pool(threads, threads * 2);
    for (int32_t i = 0; i < l.count; ++i) {
      if (stop && stop()) {
        pool.wait();  // the bands in hand are finished first
        return -1;
      }
      pool.submit([&, i] { pngcompressband(head, rowfn, l, i, bands); });
    }
    pool.wait();
  }
  return pngwritebands(path, head, l, bands);
}

PngRowWriter::PngRowWriter() = default;
PngRowWriter::~PngRowWriter() = default;

bool PngRowWriter::begin(const PngRowsHeader& head) {
  head_ = head;
  if (head.colourType == 3) {
    palette_.assign(head.palette, head.palette + static_cast<size_t>(head.paletteCount) * 3);
    head_.palette = palette_.data();
  }
  layout_ = pnglayout(head_);
  if (layout_.rowbytes == 0) return false;
  bands_ = std::vector<PngBand>(static_cast<size_t>(layout_.count));
  const int32_t threads = cputhreadsfor(layout_.count);
  pool_ = std::make_unique<TaskPool>(threads, 2);
  rows_.reserve((static_cast<size_t>(layout_.bandrows) + 1) * layout_.rowbytes);
  rows_.assign(layout_.rowbytes, 0);  // the row above the top row
  return true;
}

size_t PngRowWriter::rowbytes() const { return layout_.rowbytes; }

void PngRowWriter::row(const uint8_t* data) {
  rows_.insert(rows_.end(), data, data + layout_.rowbytes);
  ++next_;
  const int32_t band = (next_ - 1) / layout_.bandrows;
  if (next_ != head_.height && next_ % layout_.bandrows != 0) return;
  // The band's rows and the row above them go to its task as they are; the next band starts
  // from the last of them, which its first row is filtered against.
  auto rows = std::make_shared<std::vector<uint8_t>>(std::move(rows_));
  const size_t n = layout_.rowbytes;
  rows_.reserve((static_cast<size_t>(layout_.bandrows) + 1) * n);
  rows_.assign(rows->end() - static_cast<std::ptrdiff_t>(n), rows->end());
  pool_->submit([this, rows, band] { pngcompressheld(head_, rows->data(), layout_, band, bands_); });
}

int PngRowWriter::finish(const char* path) {
  pool_->wait();
  pool_.reset();  // every band compressed
  if (next_ != head_.height) return 0;
  return pngwritebands(path, head_, layout_, bands_);
}

int pngwritedib(const char* path, PngDib& dib) {
  PngRowsHeader head;
  head.width = dib.width;
  head.height = dib.height;
  const int bits = dib.bitsPerPixel;
  std::vector<uint8_t> palette;
  if (bits == 24 || bits == 32) {
    head.colourType = (bits == 32 && dib.alpha) ? 6 : 2;
  } else {
    head.bitDepth = bits;
    head.colourType = 3;
    head.paletteCount = std::min(dib.paletteCount, 256);
    palette.assign(dib.palette.get(), dib.palette.get() + head.paletteCount * 3);
    head.palette = palette.data();
  }
  const int channels = head.colourType == 6 ? 4 : 3;
  const int ok = pngwriterows(path, head, [&](int32_t y, uint8_t* row) {
    const uint8_t* in = dib.rows[y];
    if (head.colourType == 3) {
      std::memcpy(row, in, (static_cast<size_t>(dib.width) * bits + 7) / 8);
      return;
    }
    // B, G, R[, A] in the record; R, G, B[, A] in the file; a 32-bit record without alpha
    // drops its fourth byte.
    const int step = bits / 8;
    for (int32_t x = 0; x < dib.width; ++x) {
      row[channels * x] = in[step * x + 2];
      row[channels * x + 1] = in[step * x + 1];
      row[channels * x + 2] = in[step * x];
      if (channels == 4) row[4 * x + 3] = in[4 * x + 3];
    }
  });
  pngdibfree(dib);
  return ok == 1 ? 1 : 0;
}
