// PNG module: reads and writes PNG files through libpng into and out of a DIB-style buffer.
//
// A PngDib holds bottom-up (or top-down) rows padded to 4 bytes: 1, 4 or 8-bit indices with a
// colour table, or B, G, R (24 bits) and B, G, R, A (32 bits) pixels. libpng errors jump back
// into the reader or writer, which cleans up and fails; nothing is shown to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/task_pool.h"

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

// The compression level handed to libdeflate (0 to 12, zlib's scale below 10). 6 (with the row
// filters chosen band by band) makes files no larger than the common converters' defaults, and
// a photo's smaller than zlib's level 7 in a sixth of its time; a level above that costs twice
// the time for a tenth of a per cent. The bands compress on every core, so the level's time is
// a fraction of one compressor's.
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
// The same read through libpng alone (pngreadrows takes the common files a quicker way, to the
// same rows and the same result).
int pnglibreadrows(const char* path, PngDib& dib, PngRowSink& sink);
// 1 read; 0 failed (the buffers are freed).
int pngreaddib(const char* path, PngDib& dib);
// What a PNG written from rows is.
struct PngRowsHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;     // 1, 4 or 8
  int32_t colourType = 2;   // 2 RGB, 6 RGBA, 3 palette
  int32_t paletteCount = 0;
  const uint8_t* palette = nullptr;  // paletteCount x (R, G, B)
};
// Fills image row y (top row first) in the file's layout: R, G, B[, A] bytes or indices packed
// most significant bits first. Called on several threads at once, for different rows.
using PngRowFn = std::function<void(int32_t y, uint8_t* row)>;

// Writes a PNG whose rows are made on demand. Bands of rows are filtered and compressed on
// every core and joined into one zlib stream (each band a deflate stream of its own whose last
// block is marked open, ended on a byte boundary by an empty stored block); the bytes are the
// same whatever the thread count. The rows of a truecolour band are filtered one way, the
// way a quick compression of its last rows finds smallest: each row by the smallest sum of
// absolute differences (libpng's adaptive choice), all unfiltered, or all Up. Palette rows are
// not filtered.
// stop, when given, is asked on the calling thread before each band is handed out: true
// abandons the file. 1 written; 0 failed (the reason is reported); -1 stopped (no file).
int pngwriterows(const char* path, const PngRowsHeader& head, const PngRowFn& rowfn,
                 const std::function<bool()>& stop = {});
// Makes a whole raw deflate stream (its last block marked last) one that another stream may
// follow: the mark is cleared and an empty stored block ends it on a byte boundary, as zlib's
// sync flush ends a piece. false (data unchanged) when the stream does not inflate whole to
// length bytes.
bool pngopenend(std::vector<uint8_t>& data, size_t length);
// Compressed bands of a PNG's image data (one zlib stream in pieces).
struct PngBand {
  std::vector<uint8_t> data;  // compressed
  unsigned long adler = 1;
  unsigned long length = 0;  // filtered bytes
  bool ok = false;
};
// Row bytes, rows per band, bands and the compressor's settings of a picture.
struct PngLayout {
  size_t rowbytes = 0;  // 0: the picture cannot be written
  int32_t bandrows = 1, count = 0;
  int32_t samplerows = 1;   // rows at a band's end on which its filters are tried
  int level = 0;
};

// The same writer taking its rows as they come, top row first, rowbytes() bytes each in the
// file's layout: every band is compressed on a pool thread as soon as its rows are in, while
// the caller makes the next ones. Only the compressed bands and a window of rows are held.
class PngRowWriter {
 public:
  PngRowWriter();
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;
  // false when a picture of that size cannot be written.
  bool begin(const PngRowsHeader& head);
  size_t rowbytes() const;
  void row(const uint8_t* data);
  // Writes the file once every row is in: 1 written; 0 failed (the reason is reported).
  int finish(const char* path);

 private:
  PngRowsHeader head_;
  std::vector<uint8_t> palette_;
  PngLayout layout_;
  std::vector<PngBand> bands_;
  std::vector<uint8_t> rows_;  // the rows not yet in a band and the window before them
  int32_t next_ = 0;           // rows taken
  std::unique_ptr<TaskPool> pool_;
};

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
