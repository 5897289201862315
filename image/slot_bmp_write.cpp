// Slot BMP writer: writes four planes to a file by the name's extension, as BMP here (indexed
// when the picture has few colours, 32-bit or with an alpha companion file when it carries
// transparency) and through the format writers otherwise.
#include "image/slot_bmp_write.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/out_write.h"
#include "formats/palette.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/text_helpers.h"

namespace {

// A palette of this many greys or more is written as the full grey ramp.
constexpr int kGreyRampMin = 129;

// The colours of the picture in the order they are met, when there are at most 256 of them.
// Colours are looked up in a map beside the table so that large pictures do not search the
// table once per pixel; the table itself is the palette builder's.
class PaletteIndex {
 public:
  // Builds the palette: false when a 257th colour turns up.
  bool build(const uint8_t* r, const uint8_t* g, const uint8_t* b, size_t count) {
    palclear();
    map_.clear();
    for (size_t i = 0; i < count; i++) {
      uint32_t key = pack(r[i], g[i], b[i]);
      if (map_.count(key)) continue;
      int idx = paladd(r[i], g[i], b[i]);
      if (idx < 0) return false;
      map_.emplace(key, idx);
    }
    return true;
  }
  // Refreshes the map after the table was reordered or replaced.
  void refresh() {
    map_.clear();
    lastkey_ = UINT32_MAX;
  }
  // The colour's index as palfind gives it, 0 when not found.
  int find(uint8_t r, uint8_t g, uint8_t b) {
    uint32_t key = pack(r, g, b);
    if (key == lastkey_) return lastindex_;
    auto it = map_.find(key);
    int idx;
    if (it != map_.end()) {
      idx = it->second;
    } else {
      idx = palfind(r, g, b);
      if (idx < 0) idx = 0;
      map_.emplace(key, idx);
    }
    lastkey_ = key;
    lastindex_ = idx;
    return idx;
  }

 private:
  static uint32_t pack(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
  }
  std::unordered_map<uint32_t, int> map_;
  uint32_t lastkey_ = UINT32_MAX;
  int lastindex_ = 0;
};

// Packs one row of palette indices, most significant bits first, as big-endian 32-bit words.
void packrow(std::vector<uint8_t>& row, PaletteIndex& pal, int bits, const uint8_t* r,
             const uint8_t* g, const uint8_t* b, int32_t w) {
  uint32_t acc = 0;
  int filled = 0;
  size_t at = 0;
  auto flush = [&]() {
    row[at++] = static_cast<uint8_t>(acc >> 24);
    row[at++] = static_cast<uint8_t>(acc >> 16);
    row[at++] = static_cast<uint8_t>(acc >> 8);
    row[at++] = static_cast<uint8_t>(acc);
    acc = 0;
    filled = 0;
  };
  for (int32_t x = 0; x < w; x++) {
    uint32_t idx = static_cast<uint32_t>(pal.find(r[x], g[x], b[x])) & ((1u << bits) - 1);
    acc |= idx << (32 - bits - filled);
    filled += bits;
    if (filled == 32) flush();
  }
  if (filled > 0) flush();
}

}  // namespace

int imgsave(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt) {
  std::string field0, ext;
  if (strgetfield(field0, path, 0) != 0) field0.clear();
  pathgetfileext(ext, field0);
  // The format writers of the other kinds; each takes the whole specification.
  if (PlaneSaver save = formatsaver(ext)) return save(path, w, h, r, g, b, a, trans, opt);
  return imgsavebmp(path, w, h, r, g, b, a, trans, opt);
}

int imgsavebmp(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
               const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt) {
  // A picture without pixels is refused with the reason, as the other writers refuse it: its
  // file would pass for a picture that no reader, this program's included, takes. The header
  // holds any positive side.
  const std::string why = outsidewhy(path, "BMP", INT32_MAX, w, h);
  if (!why.empty()) {
    conerror("%s", why.c_str());
    return 1;
  }
  trans = transresolve(trans, a, w, h);
  size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  bool oldform = bmpoldform32(opt.ScriptVersion);

  PaletteIndex pal;
  // Older scripts wrote R, G, B, A under the 40-byte header too, which no reader takes as
  // anything but B, G, R, A, so that red and blue came back swapped; that header always gets
  // B, G, R, A. Under the 108-byte header the older masks describe the older order.
  int kind = 40, bits = 24, entries = 0;
  bool companion = false;
  if (trans != 0) {
    palclear();
    const BmpAlphaForm form = bmpalphaform(g_bmpout.BmpAlphaMode);
    kind = form.kind;
    bits = form.bits;
    companion = form.companion;
  } else {
    if (g_imginfo.BmpHeaderKind == 12) kind = 12;
    if (pal.build(r, g, b, count)) {
      palsortbw();
      conprintf("(%d colors)", palcount());
      if (palchkgrey() && palcount() >= kGreyRampMin) {
        palsetgrey();
        conprintf("(mono)");
      }
      pal.refresh();
      int n = palcount();
      bits = (g_palette.PaletteGrey || n > 16) ? 8 : (n > 2 ? 4 : 1);
      entries = 1 << bits;
    }
  }

  BmpLayout layout;
  bmplayout(layout, kind, bits, w, h, entries, g_bmpout.OutputDpi, oldform);
  if (wfopen(path) != 0) return -1;
  WrSink main;
  int rc = bmpwriteheader(layout, g_palette.PaletteTable, main);
  if (rc != 0) {
    wfabort();
    return rc;
  }
  if (wfgetpos() != layout.DataOffset)
    conprintf("Assert fail : bmpstart(%ld)!=fptr(%ld) \n", static_cast<long>(layout.DataOffset),
              static_cast<long>(wfgetpos()));

  SideFileWriter side;
  if (companion) {
    rc = bmpcompanionopen(side, path, w, h, 0, 0);
    if (rc != 0) {
      wfabort();
      return rc;
    }
  }

  int order[4];
  const int bytes = bmppixelorder(kind, bits, oldform, order);
  std::vector<uint8_t> row(static_cast<size_t>(layout.RowStride), 0);
  std::vector<uint8_t> arow(static_cast<size_t>((int64_t{w} + 3) & ~int64_t{3}), 0);
  for (int32_t y = h - 1; y >= 0; y--) {
    if (keyescpressed()) {
      // Given up: no part of the picture appears under its name.
      wfabort();
      return 27;
    }
    if (wfclosed()) {
      return -2;
    }
    size_t o = static_cast<size_t>(y) * static_cast<size_t>(w);
    const uint8_t *pr = r + o, *pg = g + o, *pb = b + o, *pa = a + o;
    if (bits <= 8) {
      packrow(row, pal, bits, pr, pg, pb, w);
    } else {
      const uint8_t* planes[4] = {pr, pg, pb, pa};
      uint8_t* p = row.data();
      for (int32_t x = 0; x < w; x++) {
        for (int i = 0; i < bytes; i++) *p++ = planes[order[i]][x];
        if (companion) arow[static_cast<size_t>(x)] = pa[x];
      }
    }
    main.write(row.data(), static_cast<int>(row.size()));
    if (companion) side.write(arow.data(), static_cast<int>(arow.size()));
  }
  if (kind == 56) {
    main.put(0);
    main.put(0);
  }
  // A file that failed anywhere, the last flush included, is not reported as written.
  // The picture is not put in place without its companion.
  if (side.commit() != 0) {
    wfabort();
    return -2;
  }
  return wfclose() != 0 ? -2 : 0;
}
