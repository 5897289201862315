// BMP pixel rows: stored rows of any depth decoded into R, G, B, A bytes, and the run-length
// rows of RLE8 and RLE4 bitmaps decoded into colour-table indices.
#pragma once

#include <cstdint>

#include "formats/bmp_format.h"

// The layout of 16-bit pixels: 5-6-5 when the colour masks are those of 5-6-5, 5-5-5 when they
// are those of 5-5-5, and `otherwise` (the container's own rule) for any other masks.
bool bmplayout565(uint32_t red, uint32_t green, uint32_t blue, bool otherwise);
// One 16-bit pixel (its little-endian value) as 8-bit R, G, B: each 5- or 6-bit field widened
// by repeating its top bits, so that all ones give 255. 5-5-5 ignores the top bit.
void bmppixel16(uint32_t v, bool layout565, uint8_t rgb[3]);

// Decodes uncompressed stored rows of one header (its depth, masks and 16-bit layout).
class BmpRowDecoder {
 public:
  // table: the colour table (R, G, B, A per entry, 256 entries) for depths up to 8 bits.
  BmpRowDecoder(const BmpHeader& h, const uint8_t (*table)[4]);
  // Bytes of one stored row: whole 32-bit words for 1 to 8 bits, 16 and 32 bits; 24-bit rows
  // padded to 4 bytes.
  int64_t stride() const { return stride_; }
  // Decodes the width pixels of one stored row (stride() bytes) into 4 bytes each.
  void decode(const uint8_t* row, uint8_t* rgba) const;

 private:
  struct Field {
    bool used = false;  // false: the byte select decides
    int shift = 0;
    int width = 0;
  };
  static Field field(int32_t mask);
  static uint8_t fieldvalue(uint32_t pixel, const Field& f);

  int32_t width_ = 0;
  int32_t bits_ = 24;
  int64_t stride_ = 0;
  const uint8_t (*table_)[4] = nullptr;
  int sel_[4] = {};
  Field field_[4];
  bool layout565_ = false;
};

// Where a run-length row puts its pixels: column and stored-row counter (from 0 at the first
// stored row) of each index. Columns may lie past the width; the target clips.
class BmpIndexTarget {
 public:
  virtual void index(int32_t col, int32_t fr, int idx) = 0;

 protected:
  ~BmpIndexTarget() = default;
};

enum class BmpRle { Eol, Eob };

// Reads one row of RLE8 (compression 1) or RLE4 (compression 2) data from the RD channel up
// to its end-of-line code. fr is the stored-row counter, moved on by delta codes. Runs past
// the row's end are clipped there (some writers put 8 pixels into a 7-pixel row) and never
// spill into the next row. Eob at the end-of-bitmap code or when the file ends.
BmpRle bmprlerow(const BmpHeader& h, int32_t& fr, BmpIndexTarget& target);
