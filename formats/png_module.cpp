// PNG module: reads and writes PNG files through libpng into and out of a DIB-style buffer.
#include "formats/png_module.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/types.h>

#include <png.h>

#include "formats/bmp_format.h"
#include "formats/planes.h"
#include "platform/os_path.h"
#include "platform/save_file.h"
#include "platform/path_helpers.h"

PngOptions g_pngopts;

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

// Frees what libpng holds and closes the stream (either may be absent).
void pngcleanup(png_structp png, png_infop info, png_infop endinfo, bool reading, FILE*& fp) {
  if (png) {
    if (reading) {
      png_destroy_read_struct(&png, info ? &info : nullptr, endinfo ? &endinfo : nullptr);
    } else {
      png_destroy_write_struct(&png, info ? &info : nullptr);
    }
  }
  if (fp) {
    std::fclose(fp);
    fp = nullptr;
  }
}

// Walks the chunks from the stream's position to IEND and says whether each lies wholly inside
// the file. libpng takes a chunk's declared length on trust and may allocate all of it before
// finding the file too short; a chunk running past the end fails the read later anyway. The
// stream is left where it was.
bool pngchunksfit(FILE* fp) {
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
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      fits = true;
      break;
    }
  }
  return fseeko(fp, start, SEEK_SET) == 0 && fits;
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

int pngreadrows(const char* path, PngDib& dib, PngRowSink& sink) {
  pngdibclear(dib);
  FILE* fp = osfopen(path, "rb");
  if (!fp) {
    pngmessage("File not found: %s\n", path);
    return 0;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char*>(path),
                                           pngerror, pngwarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_infop endinfo = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || !endinfo) {
    pngmessage("Out of memory: %s\n", path);
    pngcleanup(png, info, endinfo, true, fp);
    return 0;
  }
  // From here on no object with a destructor lives in this frame: libpng jumps back here.
  // volatile: set between the setjmp and a jump back to it.
  volatile int stopped = 0;
  if (setjmp(png_jmpbuf(png))) {
    pngcleanup(png, info, endinfo, true, fp);
    pngdibfree(dib);
    return stopped ? -1 : 0;
  }
  png_init_io(png, fp);
  // Nothing larger than an image slot can hold is decoded: a hostile header must not make the
  // reader allocate gigabytes first.
  png_set_user_limits(png, static_cast<png_uint_32>(kPlaneMaxSide),
                      static_cast<png_uint_32>(kPlaneMaxSide));
  png_set_sig_bytes(png, pngchksig(png));
  if (!pngchunksfit(fp)) png_longjmp(png, 1);
  png_read_info(png, info);
  if (static_cast<int64_t>(png_get_image_width(png, info)) * png_get_image_height(png, info) >
      kPlaneMaxPixels) {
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
  pngcleanup(png, info, endinfo, true, fp);
  dib.rows.reset();
  dib.pixels.reset();
  return 1;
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

int pngwritedib(const char* path, PngDib& dib) {
  SaveFile save;
  FILE* fp = saveopen(save, path);
  if (!fp) {
    pngmessage("Cannot create: %s\n", pathshown(path).c_str());
    savereport(path, save.error);
    pngdibfree(dib);
    return 0;
  }
  // The stream belongs to the save: the clean-up leaves it, and a failure drops the file.
  FILE* unowned = nullptr;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<char*>(path),
                                            pngerror, pngwarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    pngmessage("Out of memory: %s\n", path);
    pngcleanup(png, info, nullptr, false, unowned);
    pngdibfree(dib);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    // A write the library could not finish (a full disk) names its reason too.
    const int err = std::ferror(fp) ? errno : 0;
    pngcleanup(png, info, nullptr, false, unowned);
    pngdibfree(dib);
    savereport(path, err);
    return 0;
  }
  png_init_io(png, fp);
  png_set_compression_level(png, g_pngopts.CompressionLevel);
  const int32_t dpi = g_bmpout.OutputDpiSet ? g_bmpout.OutputDpi : 72;
  double ppm = std::ceil(static_cast<double>(dpi) * (1.0 / 0.0254));
  if (!(ppm >= 1.0)) ppm = 1.0;  // also catches a NaN
  if (ppm > 2147483647.0) ppm = 2147483647.0;
  png_set_pHYs(png, info, static_cast<png_uint_32>(ppm), static_cast<png_uint_32>(ppm),
               PNG_RESOLUTION_METER);
  int depth = 8;
  int type = PNG_COLOR_TYPE_RGB;
  if (dib.bitsPerPixel == 24 || dib.bitsPerPixel == 32) {
    type = (dib.bitsPerPixel == 32 && dib.alpha) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_compression_mem_level(png, 9);
  } else {
    depth = dib.bitsPerPixel;
    type = PNG_COLOR_TYPE_PALETTE;
    png_color pal[256];
    const int count = dib.paletteCount < 256 ? dib.paletteCount : 256;
    for (int i = 0; i < count; i++) {
      pal[i].red = dib.palette[i * 3];
      pal[i].green = dib.palette[i * 3 + 1];
      pal[i].blue = dib.palette[i * 3 + 2];
    }
    png_set_PLTE(png, info, pal, count);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(dib.width),
               static_cast<png_uint_32>(dib.height), depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (dib.bitsPerPixel == 24 || dib.bitsPerPixel == 32) png_set_bgr(png);
  // A 32-bit record without alpha is written as RGB: drop the fourth byte.
  if (dib.bitsPerPixel == 32 && !dib.alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, dib.rows.get());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  pngdibfree(dib);
  // A file that could not be written completely is never reported as written, nor put in place.
  if (savecommit(save) != 0) {
    savereport(path, save.error);
    return 0;
  }
  return 1;
}
