// Pictures as plug-ins deliver them: header, colour table and rows into four planes.
#include "formats/spi/spi_dib.h"

#include <climits>
#include <cstring>
#include <memory>

#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/planes.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/keys.h"

namespace {

// Where the decoder writes: the planes and the picture's size.
struct Target {
  uint8_t *r, *g, *b, *a;
  int64_t w, h;
  bool topdown;
  // The plane row of stored row i (i < h).
  int64_t row(int64_t i) const { return topdown ? i : h - 1 - i; }
  void put(int64_t i, int64_t x, const uint8_t* c) const {
    const int64_t at = row(i) * w + x;
    r[at] = c[0];
    g[at] = c[1];
    b[at] = c[2];
    a[at] = c[3];
  }
};

// The bytes of one stored row: the whole row from the block when it holds it, otherwise the
// part it holds followed by zeros.
const uint8_t* rowbytes(const uint8_t* bits, uint64_t size, uint64_t off, uint64_t stride,
                        std::unique_ptr<uint8_t[]>& spare) {
  if (off <= size && stride <= size - off) return bits + off;
  if (!spare) spare = std::make_unique<uint8_t[]>(stride);
  std::memset(spare.get(), 0, stride);
  if (off < size) std::memcpy(spare.get(), bits + off, size - off);
  return spare.get();
}

// The bytes of the block, -1 once they are used up.
struct BlockBytes {
  const uint8_t* bits;
  uint64_t size;
  uint64_t at = 0;
  int get() { return at < size ? bits[at++] : -1; }
};

// The planes seen as a run sink; ESC is looked for once per row.
struct RunTarget {
  const Target& t;
  const uint8_t (*table)[4];
  void index(int64_t col, int64_t row, int idx) { t.put(row, col, table[idx]); }
  bool stopped(bool fresh) { return fresh && keyescpressed(); }
};

// Rows stop at the picture's last row: a delta below it, or the data's end, leaves the rest
// as it is.
int decoderle(const DibLayout& l, const uint8_t* bits, uint64_t size,
              const uint8_t (*table)[4], const Target& t) {
  BmpRunRules rules;
  rules.rle4 = l.Compression == 2;
  rules.width = t.w;
  rules.height = t.h;
  rules.eobpast = false;
  rules.endbelow = true;
  BlockBytes in{bits, size};
  RunTarget sink{t, table};
  for (int64_t row = 0; row < t.h; ++row) {
    const BmpRunEnd end = bmprunrow(in, rules, row, sink);
    if (end == BmpRunEnd::Stopped) return 27;
    if (end != BmpRunEnd::Eol) break;
  }
  return 0;
}

}  // namespace

int dibreadheader(DibLayout& l, const uint8_t* info, uint64_t size, uint64_t bitssize) {
  l = DibLayout{};
  l.HeaderSize = size >= 4 ? static_cast<int32_t>(spigetle32(info)) : 0;
  const int32_t hs = l.HeaderSize;
  if ((hs != 12 && hs != 40 && hs != 56 && hs != 108 && hs != 124) ||
      static_cast<uint64_t>(hs) > size) {
    conprintf("Cannot treat %04X-type BMP info.\n", static_cast<unsigned>(hs));
    return kDibBadHeader;
  }
  int64_t height = 0;
  if (hs == 12) {
    l.Width = spigetle16(info + 4);
    height = spigetle16(info + 6);
    l.BitCount = spigetle16(info + 10);
  } else {
    l.Width = static_cast<int32_t>(spigetle32(info + 4));
    height = static_cast<int32_t>(spigetle32(info + 8));
    l.BitCount = spigetle16(info + 14);
    l.Compression = static_cast<int32_t>(spigetle32(info + 16));
    if (hs == 40 && l.Compression != 0) {
      conprintf("(compression type %04X) ", static_cast<unsigned>(l.Compression));
      if (l.Compression < 0 || l.Compression > 3) return kDibBadCompression;
    }
    // The masks follow a 40-byte header only with compression 3, and only when the info
    // block holds them; the larger headers carry them in place.
    const uint64_t maskend = hs > 40 ? 56 : (l.Compression == 3 ? 52 : 40);
    if (maskend > 40 && size >= maskend) {
      for (int i = 0; i < 4 && 40 + 4 * static_cast<uint64_t>(i) + 4 <= maskend; ++i)
        l.Mask[i] = spigetle32(info + 40 + 4 * i);
    }
  }
  l.TopDown = height < 0;
  l.Height = height < 0 ? -height : height;
  l.Is565 = bmplayout565(l.Mask[0], l.Mask[1], l.Mask[2], l.Compression != 0);
  switch (l.BitCount) {
    case 1: l.Colours = 2; break;
    case 2: l.Colours = 4; break;
    case 4: l.Colours = 16; break;
    case 8: l.Colours = 256; break;
    case 16: case 24: case 32: l.Colours = 0; break;
    default: return kDibBadBitCount;
  }
  if (l.Compression != 0 && !(l.BitCount == 32 && l.Compression == 3))
    conprintf("compress=%ld ", static_cast<long>(l.Compression));
  const int64_t data = bitssize > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bitssize);
  const BmpSize fit = bmpsizecheck(l.Width, l.Height, l.BitCount, l.Compression, data);
  return fit == BmpSize::Empty || fit == BmpSize::Short ? kDibBadSize : 0;
}

void dibreadtable(const DibLayout& l, const uint8_t* info, uint64_t size,
                  uint8_t (*table)[4]) {
  for (int i = 0; i < 256; ++i) {
    table[i][0] = table[i][1] = table[i][2] = 0;
    table[i][3] = 255;
  }
  const uint64_t start =
      l.HeaderSize == 40 && l.Compression == 3 ? 52 : static_cast<uint64_t>(l.HeaderSize);
  const uint64_t entry = l.HeaderSize == 12 ? 3 : 4;
  const bool storedalpha = l.HeaderSize > 40;
  for (int i = 0; i < l.Colours; ++i) {
    const uint64_t at = start + entry * i;
    if (at > size || entry > size - at) break;
    table[i][0] = info[at + 2];
    table[i][1] = info[at + 1];
    table[i][2] = info[at];
    table[i][3] = storedalpha ? info[at + 3] : 255;
  }
}

int dibdecode(const DibLayout& l, const uint8_t* bits, uint64_t size,
              const uint8_t (*table)[4], uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
  const Target t{r, g, b, a, l.Width, l.Height, l.TopDown};
  const int64_t w = l.Width;
  if (l.BitCount <= 8 && (l.Compression == 1 || l.Compression == 2)) {
    // Runs, deltas and an early end may leave pixels untouched: they are black and clear.
    const size_t n = static_cast<size_t>(w * l.Height);
    std::memset(r, 0, n);
    std::memset(g, 0, n);
    std::memset(b, 0, n);
    std::memset(a, 0, n);
    return decoderle(l, bits, size, table, t);
  }
  uint64_t stride = 0;
  switch (l.BitCount) {
    case 24: stride = (3 * static_cast<uint64_t>(w) + 3) & ~uint64_t{3}; break;
    case 16: stride = 2 * static_cast<uint64_t>(w) + ((w & 1) ? 2 : 0); break;
    case 32: stride = 4 * static_cast<uint64_t>(w); break;
    default: stride = (static_cast<uint64_t>(w) * l.BitCount + 31) / 32 * 4; break;
  }
  // 32-bit pixels described by masks take each channel from the byte its mask covers.
  const bool masked = l.BitCount == 32 &&
                      (l.Compression == 3 ||
                       (l.HeaderSize >= 108 && (l.Mask[0] | l.Mask[1] | l.Mask[2]) != 0));
  int pick[4] = {2, 1, 0, 3};
  if (masked) {
    for (int c = 0; c < 4; ++c) {
      const int byte = bmpmaskbyte(l.Mask[c]);
      pick[c] = byte >= 0 ? byte : (c == 3 ? -1 : pick[c]);
    }
  }
  std::unique_ptr<uint8_t[]> spare;
  for (int64_t i = 0; i < l.Height; ++i) {
    if (keyescpressed()) return 27;
    const uint8_t* src = rowbytes(bits, size, static_cast<uint64_t>(i) * stride, stride, spare);
    const int64_t at = t.row(i) * w;
    uint8_t *pr = r + at, *pg = g + at, *pb = b + at, *pa = a + at;
    switch (l.BitCount) {
      case 24:
        for (int64_t x = 0; x < w; ++x, src += 3) {
          pb[x] = src[0];
          pg[x] = src[1];
          pr[x] = src[2];
          pa[x] = 255;
        }
        break;
      case 32:
        for (int64_t x = 0; x < w; ++x, src += 4) {
          pr[x] = src[pick[0]];
          pg[x] = src[pick[1]];
          pb[x] = src[pick[2]];
          pa[x] = pick[3] >= 0 ? src[pick[3]] : 255;
        }
        break;
      case 16:
        for (int64_t x = 0; x < w; ++x, src += 2) {
          uint8_t c[3];
          bmppixel16(spigetle16(src), l.Is565, c);
          pr[x] = c[0];
          pg[x] = c[1];
          pb[x] = c[2];
          pa[x] = 255;
        }
        break;
      default: {
        const int bc = l.BitCount;
        const int mask = (1 << bc) - 1;
        for (int64_t x = 0; x < w; ++x) {
          const uint64_t bit = static_cast<uint64_t>(x) * bc;
          const int shift = 8 - bc - static_cast<int>(bit & 7);
          const uint8_t* c = table[(src[bit >> 3] >> shift) & mask];
          pr[x] = c[0];
          pg[x] = c[1];
          pb[x] = c[2];
          pa[x] = c[3];
        }
        break;
      }
    }
  }
  return 0;
}
