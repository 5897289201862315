// BMP pixel rows: stored rows of any depth decoded into R, G, B, A bytes, and the run-length
// rows of RLE8 and RLE4 bitmaps decoded into colour-table indices.
#pragma once

#include <cstdint>

#include "formats/bmp/bmp_format.h"
#include "platform/console.h"

// The byte of a little-endian 32-bit pixel (0 = first in the file) that a channel mask
// selects: the highest byte the mask touches; -1 for an empty mask.
int bmpmaskbyte(uint32_t mask);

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

// How a run-length row ended: at its end-of-line or end-of-bitmap code, with the data, below
// the last row after a delta (for readers that stop there), or stopped by the sink.
enum class BmpRunEnd { Eol, Eob, Ended, Below, Stopped };

// The rules in which the readers of RLE8 and RLE4 data differ.
struct BmpRunRules {
  bool rle4 = false;
  int64_t width = 0, height = 0;
  bool eolpast = false;   // "EOL incorrect." also for a row that ran past the width
  bool eobpast = true;    // "EOB incorrect." also for a last row that ran past the width
  bool cutliteral = false;  // a literal cut short by the data still places its pixels (the
                            // missing bytes read as -1) rather than ending the bitmap
  bool endbelow = false;  // a delta below the last row ends the bitmap
};

// Reads one row of RLE8 or RLE4 codes from in (get(): the next byte, or -1 once the data has
// ended) up to its end-of-line code, placing indices through sink.index(col, row, index) for
// the columns inside the width; row is moved on by delta codes. sink.stopped(fresh) is asked
// before each code, fresh for the row's first code and the first after a downward delta.
// Runs past the row's end are clipped there (some writers put 8 pixels into a 7-pixel row) and
// never spill into the next row.
template <class Source, class Sink>
BmpRunEnd bmprunrow(Source& in, const BmpRunRules& r, int64_t& row, Sink& sink) {
  const int64_t w = r.width;
  int64_t col = 0;
  bool fresh = true;
  for (;;) {
    if (col > w) col = w + 1;  // clipped; the column never grows without end
    if (sink.stopped(fresh)) return BmpRunEnd::Stopped;
    fresh = false;
    const int count = in.get();
    const int code = in.get();
    if (count < 0 || code < 0) return BmpRunEnd::Ended;
    if (count > 0) {
      for (int i = 0; i < count; i++, col++) {
        const int idx = r.rle4 ? ((i & 1) ? code & 0x0F : code >> 4) : code;
        if (col < w) sink.index(col, row, idx);
      }
      continue;
    }
    if (code == 0) {
      if (col < w || (r.eolpast && col != w)) conprintf("EOL incorrect.\n");
      return BmpRunEnd::Eol;
    }
    if (code == 1) {
      if ((col < w || (r.eobpast && col != w)) && row != r.height - 1)
        conprintf("EOB incorrect.\n");
      return BmpRunEnd::Eob;
    }
    if (code == 2) {
      const int dx = in.get(), dy = in.get();
      if (dx < 0 || dy < 0) return BmpRunEnd::Ended;
      col += dx;
      row += dy;
      if (r.endbelow && row >= r.height) return BmpRunEnd::Below;
      fresh = dy > 0;
      continue;
    }
    if (r.rle4) {
      // code pixels from whole pairs of bytes.
      const int bytes = (code + 3) / 4 * 2;
      for (int i = 0, px = 0; i < bytes; i++) {
        const int v = in.get();
        if (v < 0 && !r.cutliteral) return BmpRunEnd::Ended;
        for (int half = 0; half < 2; half++, px++) {
          if (px >= code) break;
          if (col < w) sink.index(col, row, half ? v & 0x0F : (v >> 4) & 0x0F);
          col++;
        }
      }
    } else {
      // code pixels as they are, padded to a whole pair of bytes.
      for (int i = 0; i < code; i++, col++) {
        const int v = in.get();
        if (v < 0 && !r.cutliteral) return BmpRunEnd::Ended;
        if (col < w) sink.index(col, row, v);
      }
      if (code & 1) in.get();
    }
  }
}

// Reads one row of RLE8 (compression 1) or RLE4 (compression 2) data from the RD channel up
// to its end-of-line code. fr is the stored-row counter, moved on by delta codes. Runs past
// the row's end are clipped there and never spill into the next row. Eob at the end-of-bitmap
// code or when the file ends; a literal cut short by the file still places its pixels.
BmpRle bmprlerow(const BmpHeader& h, int32_t& fr, BmpIndexTarget& target);
