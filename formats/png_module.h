// PNG module: reads and writes PNG files through libpng into and out of a DIB-style buffer.
//
// A PngDib holds bottom-up (or top-down) rows padded to 4 bytes: 1, 4 or 8-bit indices with a
// colour table, or B, G, R (24 bits) and B, G, R, A (32 bits) pixels. libpng errors jump back
// into the reader or writer, which cleans up and fails; nothing is shown to the user.
#pragma once

#include <cstdint>
#include <memory>

struct png_struct_def;
struct png_row_info_struct;

struct PngDib {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;  // 1, 4, 8, 24 or 32
  int32_t paletteCount = 0;  // 2^bits for 8 or fewer bits, else 0
  int32_t topDown = 0;       // 0: the first row in memory is the image's bottom row
  int32_t alpha = 0;         // the 32-bit pixels carry alpha
  int32_t rowStride = 0;
  int32_t imageSize = 0;
  std::unique_ptr<uint8_t[]> palette;  // paletteCount x (R, G, B)
  std::unique_ptr<uint8_t*[]> rows;    // height entries, top image row first
  std::unique_ptr<uint8_t[]> pixels;   // imageSize bytes
};

// The compression level handed to zlib.
struct PngOptions {
  int32_t CompressionLevel = 6;
};

extern PngOptions g_pngopts;

// Takes a PNG's rows as they are decoded. begin sees the record's header fields and colour
// table (no rows or pixels yet); row gets each image row, top row first, in the record's layout
// (B, G, R or B, G, R, A pixels, or indices packed most significant bits first). Either returns
// false to stop the read.
class PngRowSink {
 public:
  virtual bool begin(const PngDib& head) = 0;
  virtual bool row(int32_t y, const uint8_t* data) = 0;

 protected:
  ~PngRowSink() = default;
};

// Decodes a PNG into the sink, one row at a time: only one row is held (an interlaced file,
// whose rows arrive in passes, is held whole). 1 read; 0 failed; -1 the sink stopped it. The
// record keeps the header fields and the colour table; its row buffer is freed.
int pngreadrows(const char* path, PngDib& dib, PngRowSink& sink);
// 1 read; 0 failed (the buffers are freed).
int pngreaddib(const char* path, PngDib& dib);
// 1 written; 0 failed. The buffers are freed in both cases.
int pngwritedib(const char* path, PngDib& dib);
// Allocates palette, row pointers and pixels from width, height, bits, palette count and
// top-down; 1, or 0 with everything freed.
int pngdiballoc(PngDib& dib);
void pngdibfree(PngDib& dib);
void pngdibclear(PngDib& dib);
// Reads and checks the signature (at offset 0, or 128 behind a MacBinary header): 8.
int pngchksig(png_struct_def* png);
// libpng user transform: widens one row of 2-bit samples to 4-bit samples in place.
void pngexpand2to4(png_struct_def* png, png_row_info_struct* row, unsigned char* data);
[[noreturn]] void pngerror(png_struct_def* png, const char* message);
void pngwarning(png_struct_def* png, const char* message);
void pngmessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
