// Layered-image (PSD) writer: four 8-bit planes as a grey, indexed or RGB file with the kept
// image resources, and when the picture is transparent one layer "(new layer)" that carries
// it with its alpha. Every pixel row is PackBits-compressed.
#include "formats/psd/psd_write.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/psd/psd_read.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"

namespace {

constexpr int kPiece = 128;
// Script versions from which the resources and the transparency layer are written.
constexpr double kVersionResources = 2.556;
constexpr double kVersionLayer = 2.5556;

// The fixed part of the written layer: count, rectangle, channel count, four channel entries,
// signature to filler, extra length and the 160 bytes of extra data.
constexpr int64_t kLayerFixed = 220;
constexpr int32_t kLayerExtra = 160;

void put16(int32_t v) { wfput16be(v); }
void put32(int32_t v) { wfput32be(v); }
void putbytes(const void* p, int n) { wfwrite(p, n); }

void putblockhead(const char* key, int32_t len) {
  putbytes("8BIM", 4);
  putbytes(key, 4);
  put32(len);
}

// One resource block with an empty name; a pad byte follows odd data.
void putresource(int id, const uint8_t* data, int32_t len) {
  putbytes("8BIM", 4);
  put16(id);
  put16(0);
  put32(len);
  putbytes(data, len);
  if (len & 1) wfputc(0);
}

int64_t resourcesize(int32_t len) { return len + 12 + (len & 1); }

void writeresources(const PsdWriteSpec& spec) {
  const PsdKeptResources& k = g_psdkept;
  int64_t total = 0;
  if (k.Len1001) total += resourcesize(k.Len1001);
  if (k.Len1011) total += resourcesize(k.Len1011);
  if (k.Len10000) total += resourcesize(k.Len10000);
  if (k.Len1013) total += resourcesize(k.Len1013);
  if (k.Len1016) total += resourcesize(k.Len1016);
  if (spec.OutputDpiSet) {
    total += 28;
  } else if (k.Len1005) {
    total += resourcesize(k.Len1005);
  }
  if (k.LenGlobalAngle) total += 16;
  if (k.LenGlobalAltitude) total += 16;
  total += 14;
  if (spec.Transparent) total += 28;
  put32(static_cast<int32_t>(total));
  const int64_t start = wfgetpos();
  if (k.Len1001) putresource(1001, k.Res1001, k.Len1001);
  if (spec.OutputDpiSet) {
    // Horizontal and vertical resolution in 16.16 fixed point, in pixels per inch, sizes in
    // inches.
    uint8_t rec[16];
    const uint32_t fixed = static_cast<uint32_t>(spec.OutputDpi) << 16;
    for (int half = 0; half < 2; half++) {
      uint8_t* p = rec + half * 8;
      p[0] = static_cast<uint8_t>(fixed >> 24);
      p[1] = static_cast<uint8_t>(fixed >> 16);
      p[2] = static_cast<uint8_t>(fixed >> 8);
      p[3] = static_cast<uint8_t>(fixed);
      p[4] = 0;
      p[5] = 1;
      p[6] = 0;
      p[7] = 2;
    }
    putresource(1005, rec, 16);
  } else if (k.Len1005) {
    putresource(1005, k.Res1005, k.Len1005);
  }
  auto putint = [](int id, int32_t v) {
    const uint8_t d[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    putresource(id, d, 4);
  };
  if (k.LenGlobalAngle) putint(1037, k.GlobalAngle);
  if (k.LenGlobalAltitude) putint(1049, k.GlobalAltitude);
  if (k.Len1011) putresource(1011, k.Res1011, k.Len1011);
  putresource(1034, &k.Copyright, 1);
  if (k.Len10000) putresource(10000, k.Res10000, k.Len10000);
  if (k.Len1013) putresource(1013, k.Res1013, k.Len1013);
  if (k.Len1016) putresource(1016, k.Res1016, k.Len1016);
  if (spec.Transparent) {
    const uint8_t zero[2] = {0, 0};
    putresource(1024, zero, 2);
    putresource(1026, zero, 2);
  }
  const int64_t written = wfgetpos() - start;
  if (written != total && !wfclosed())
    conprintf("Assert fail in WR imgResource (%ld<>%ld).\n", static_cast<long>(written),
              static_cast<long>(total));
}

// Encodes a row piece by piece into out, or only counts the bytes when out is null.
int64_t packrow(const uint8_t* row, int64_t length, uint8_t* out) {
  uint8_t buf[132];
  int64_t n = 0;
  for (int64_t i = 0; i < length; i += kPiece) {
    const int piece = static_cast<int>(length - i < kPiece ? length - i : kPiece);
    n += psdpackbits(out ? out + n : buf, row + i, piece);
  }
  return n;
}

// Holds the encoded row for one write.
struct RowCoder {
  std::vector<uint8_t> out;
  explicit RowCoder(int64_t width)
      : out(static_cast<size_t>((width + kPiece - 1) / kPiece) * 132 + 8) {}
  int64_t encode(const uint8_t* row, int64_t length) { return packrow(row, length, out.data()); }
};

bool escpolled() {
  if (keypoll() == 0) return false;
  return keytake() == KEY_ESC;
}

// The layer and mask section of a transparent picture: one layer holding the whole picture.
// Returns 0 or 27 (ESC during the channel data; the file is closed).
int writelayer(int32_t w, int32_t h, const uint8_t* const planes[4], RowCoder& coder) {
  // Channels in file order: transparency, red, green, blue.
  static const int kOrder[4] = {3, 0, 1, 2};
  int64_t len[4];
  for (int c = 0; c < 4; c++) {
    const uint8_t* p = planes[kOrder[c]];
    int64_t sum = 2 + int64_t{2} * h;
    for (int32_t y = 0; y < h; y++) sum += psdrowsize(p + int64_t{y} * w, w);
    len[c] = sum;
  }
  const int64_t s = kLayerFixed + len[0] + len[1] + len[2] + len[3];
  const int64_t info = s + (s & 1);
  put32(static_cast<int32_t>(info + 20));
  put32(static_cast<int32_t>(info));
  put16(-1);
  put32(0);
  put32(0);
  put32(h);
  put32(w);
  put16(4);
  for (int c = 0; c < 4; c++) {
    put16(c - 1);
    put32(static_cast<int32_t>(len[c]));
  }
  putbytes("8BIMnorm", 8);
  const uint8_t opacity[4] = {255, 0, 8, 0};
  putbytes(opacity, 4);
  put32(kLayerExtra);
  put32(0);  // no layer mask
  put32(40);
  for (int i = 0; i < 10; i++) put32(0x0000FFFF);
  wfputc(11);
  putbytes("(new layer)", 11);
  for (const char* key : {"lyid", "clbl", "infx", "knko", "lspf"}) {
    putblockhead(key, 4);
    const uint8_t clbl[4] = {1, 0, 0, 0};
    const uint8_t zero[4] = {0, 0, 0, 0};
    putbytes(std::strcmp(key, "clbl") == 0 ? clbl : zero, 4);
  }
  putblockhead("lclr", 8);
  put32(0);
  put32(0);
  for (int c = 0; c < 4; c++) {
    const uint8_t* p = planes[kOrder[c]];
    put16(1);
    for (int32_t y = 0; y < h; y++) put16(static_cast<int32_t>(psdrowsize(p + int64_t{y} * w, w)));
    for (int32_t y = 0; y < h; y++) {
      if ((y & 7) == 0 && escpolled()) {
        wfclose();
        return KEY_ESC;
      }
      const uint8_t* row = p + int64_t{y} * w;
      putbytes(coder.out.data(), static_cast<int>(coder.encode(row, w)));
    }
  }
  if (s & 1) wfputc(0);
  put32(0);  // global layer mask
  putblockhead("Patt", 0);
  return 0;
}

}  // namespace

int psdpackbits(uint8_t* out, const uint8_t* p, int n) {
  int start = 0, lit = 0, o = 0;
  while (start < n) {
    const uint8_t c = p[start + lit];
    int run = 1;
    while (start + lit + run < n && p[start + lit + run] == c) run++;
    if (run < 3) {
      lit += run;
      if (start + lit < n) continue;  // a short run joins the literal
      run = 0;
    }
    if (lit > 0) {
      out[o++] = static_cast<uint8_t>(lit - 1);
      std::memcpy(out + o, p + start, static_cast<size_t>(lit));
      o += lit;
    }
    if (run > 0) {
      out[o++] = static_cast<uint8_t>(1 - run);
      out[o++] = c;
    }
    start += lit + run;
    lit = 0;
  }
  return o;
}

int64_t psdrowsize(const uint8_t* row, int64_t length) { return packrow(row, length, nullptr); }

int psdwritefile(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
                 const uint8_t* b, const uint8_t* a, const PsdWriteSpec& spec) {
  if (w < 1 || h < 1) return -1;
  const double version = static_cast<double>(spec.ScriptVersion);
  const bool layer = spec.Transparent && version >= kVersionLayer;
  const bool indexed = spec.Kind == PsdOutKind::Indexed;
  const bool grey = spec.Kind == PsdOutKind::Grey;
  if (indexed && (!spec.Palette || !spec.FindIndex)) return -1;
  RowCoder coder(w);
  if (wfopen(path) != 0) return -1;
  if (wfputc('8') != 0) {
    wfclose();
    return 1;
  }
  if (wfputc('B') != 0 || wfputc('P') != 0 || wfputc('S') != 0) {
    wfclose();
    return 2;
  }
  const int channels = (indexed || grey) ? 1 : (spec.Transparent ? 4 : 3);
  put16(1);
  const uint8_t reserved[6] = {};
  putbytes(reserved, 6);
  put16(channels);
  put32(h);
  put32(w);
  put16(8);
  put16(indexed ? 2 : (grey ? 1 : 3));
  if (indexed) {
    put32(768);
    for (int ch = 0; ch < 3; ch++)
      for (int i = 0; i < 256; i++) wfputc(spec.Palette[i][ch]);
  } else {
    put32(0);
  }
  if (version >= kVersionResources) {
    writeresources(spec);
  } else {
    put32(0);
  }
  const uint8_t* const planes[4] = {r, g, b, a};
  if (layer) {
    if (writelayer(w, h, planes, coder) == KEY_ESC) return KEY_ESC;
  } else {
    put32(0);
  }

  put16(1);
  bool abort = false;
  const size_t pixels = static_cast<size_t>(w);
  if (indexed) {
    // One row of indices at a time, looked up twice: once for the counts, once for the rows.
    // The packer may look past the row's last index: those bytes are 0, not the heap's.
    std::unique_ptr<uint8_t[]> index(new (std::nothrow) uint8_t[pixels + 16]());
    if (!index) {
      wfclose();
      return -3;
    }
    auto fill = [&](int32_t y) {
      const int64_t row = int64_t{y} * w;
      for (int32_t x = 0; x < w; x++) {
        const int i = spec.FindIndex(r[row + x], g[row + x], b[row + x]);
        index[x] = static_cast<uint8_t>(i < 0 ? 0 : i);
      }
    };
    for (int32_t y = 0; y < h; y++) {
      fill(y);
      if (escpolled()) abort = true;
      put16(static_cast<int32_t>(psdrowsize(index.get(), w)));
    }
    for (int32_t y = 0; y < h && !abort; y++) {
      fill(y);
      if (escpolled()) {
        abort = true;
        break;
      }
      putbytes(coder.out.data(), static_cast<int>(coder.encode(index.get(), w)));
    }
  } else {
    for (int c = 0; c < channels; c++)
      for (int32_t y = 0; y < h; y++)
        put16(static_cast<int32_t>(psdrowsize(planes[c] + int64_t{y} * w, w)));
    for (int c = 0; c < channels && !abort; c++) {
      for (int32_t y = 0; y < h; y++) {
        if (escpolled()) {
          abort = true;
          break;
        }
        const uint8_t* row = planes[c] + int64_t{y} * w;
        putbytes(coder.out.data(), static_cast<int>(coder.encode(row, w)));
      }
    }
  }
  // A file that failed to write is never reported as written.
  if (wfclose() != 0) return -2;
  return abort ? KEY_ESC : 0;
}
