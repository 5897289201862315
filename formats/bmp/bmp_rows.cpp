// BMP pixel rows: stored rows decoded into R, G, B, A, and run-length rows into indices.
#include "formats/bmp/bmp_rows.h"

#include "platform/console.h"
#include "platform/file_channels.h"

namespace {

// The byte a channel mask selects, or the default when the mask is 0.
int maskbyte(int32_t mask, int fallback) {
  const int byte = bmpmaskbyte(static_cast<uint32_t>(mask));
  return byte < 0 ? fallback : byte;
}

uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

int bmpmaskbyte(uint32_t mask) {
  if (mask == 0) return -1;
  if (mask >= 0x01000000u) return 3;
  if (mask >= 0x00010000u) return 2;
  if (mask >= 0x00000100u) return 1;
  return 0;
}

bool bmplayout565(uint32_t red, uint32_t green, uint32_t blue, bool otherwise) {
  if (red == 0xF800 && green == 0x7E0 && blue == 0x1F) return true;
  if (red == 0x7C00 && green == 0x3E0 && blue == 0x1F) return false;
  return otherwise;
}

void bmppixel16(uint32_t v, bool layout565, uint8_t rgb[3]) {
  rgb[2] = widen5(v & 0x1F);
  rgb[1] = layout565 ? widen6((v >> 5) & 0x3F) : widen5((v >> 5) & 0x1F);
  rgb[0] = widen5((v >> (layout565 ? 11 : 10)) & 0x1F);
}

// A channel mask that does not cover whole bytes (green 0x00000FF0): the field is cut out by
// the mask's shift and widened or narrowed to 8 bits. Whole-byte masks keep the byte select.
BmpRowDecoder::Field BmpRowDecoder::field(int32_t mask) {
  Field f;
  uint32_t m = static_cast<uint32_t>(mask);
  if (m == 0) return f;
  while (!(m & 1u)) {
    m >>= 1;
    f.shift++;
  }
  while (m & 1u) {
    m >>= 1;
    f.width++;
  }
  f.used = f.shift % 8 != 0 || f.width % 8 != 0;
  return f;
}

uint8_t BmpRowDecoder::fieldvalue(uint32_t pixel, const Field& f) {
  const uint32_t max = f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1u;
  const uint32_t v = (pixel >> f.shift) & max;
  if (f.width >= 8) return static_cast<uint8_t>(v >> (f.width - 8));
  // Fewer than 8 bits are scaled so that all ones give 255.
  return static_cast<uint8_t>((v * 255u + max / 2) / max);
}

BmpRowDecoder::BmpRowDecoder(const BmpHeader& h, const uint8_t (*table)[4])
    : width_(h.Width < 0 ? 0 : h.Width), bits_(h.BitCount), table_(table) {
  stride_ = bits_ == 24 ? (int64_t{width_} * 3 + 3) & ~int64_t{3}
                        : (int64_t{width_} * bits_ + 31) / 32 * 4;
  const bool masked32 =
      h.BitCount == 32 && (h.HeaderKind == 108 || h.HeaderKind == 124 || h.Compression == 3);
  if (masked32) {
    sel_[0] = maskbyte(h.RedMask, 0);
    sel_[1] = maskbyte(h.GreenMask, 1);
    sel_[2] = maskbyte(h.BlueMask, 2);
    const bool alpha = h.HeaderKind != 40 && h.AlphaMask != 0;
    sel_[3] = alpha ? maskbyte(h.AlphaMask, 3) : -1;
    field_[0] = field(h.RedMask);
    field_[1] = field(h.GreenMask);
    field_[2] = field(h.BlueMask);
    if (alpha) field_[3] = field(h.AlphaMask);
  } else {
    sel_[0] = 2;  // blue, green, red, alpha
    sel_[1] = 1;
    sel_[2] = 0;
    sel_[3] = 3;
  }
  layout565_ = bmplayout565(static_cast<uint32_t>(h.RedMask), static_cast<uint32_t>(h.GreenMask),
                            static_cast<uint32_t>(h.BlueMask), h.Compression == 3);
}

void BmpRowDecoder::decode(const uint8_t* row, uint8_t* rgba) const {
  const uint8_t* p = row;
  for (int32_t x = 0; x < width_; x++, rgba += 4) {
    switch (bits_) {
      case 16: {
        const uint32_t v = p[0] | uint32_t{p[1]} << 8;
        p += 2;
        bmppixel16(v, layout565_, rgba);
        rgba[3] = 255;
        break;
      }
      case 24:
        rgba[0] = p[2];
        rgba[1] = p[1];
        rgba[2] = p[0];
        rgba[3] = 255;
        p += 3;
        break;
      case 32: {
        const uint32_t v =
            p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        for (int k = 0; k < 4; k++) {
          if (field_[k].used) {
            rgba[k] = fieldvalue(v, field_[k]);
          } else {
            rgba[k] = sel_[k] < 0 ? 255 : p[sel_[k]];
          }
        }
        p += 4;
        break;
      }
      default: {
        // Indices most significant bits first; whole bytes give the big-endian word order.
        const int64_t bitpos = int64_t{x} * bits_;
        const int byte = row[static_cast<size_t>(bitpos / 8)];
        const int shift = 8 - bits_ - static_cast<int>(bitpos % 8);
        const uint8_t* e = table_[((byte >> shift) & ((1 << bits_) - 1)) & 0xFF];
        rgba[0] = e[0];
        rgba[1] = e[1];
        rgba[2] = e[2];
        rgba[3] = e[3];
        break;
      }
    }
  }
}

namespace {

struct RdBytes {
  int get() { return rfgetc(); }
};

// The BMP reader's target seen as a run sink; its caller looks for ESC between rows.
struct RowTarget {
  BmpIndexTarget& target;
  void index(int64_t col, int64_t row, int idx) {
    target.index(static_cast<int32_t>(col), static_cast<int32_t>(row), idx);
  }
  bool stopped(bool) { return false; }
};

}  // namespace

BmpRle bmprlerow(const BmpHeader& h, int32_t& fr, BmpIndexTarget& target) {
  BmpRunRules rules;
  rules.rle4 = h.Compression == 2;
  rules.width = h.Width;
  rules.height = h.Height;
  rules.cutliteral = true;
  RdBytes in;
  RowTarget sink{target};
  int64_t row = fr;
  const BmpRunEnd end = bmprunrow(in, rules, row, sink);
  fr = static_cast<int32_t>(row);
  return end == BmpRunEnd::Eol ? BmpRle::Eol : BmpRle::Eob;
}
