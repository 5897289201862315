// Slot BMP reader: decodes a BMP file of any header kind, depth and compression into a slot.
#include "image/slot_bmp_read.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/bmp_format.h"
#include "formats/palette.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/script_facts.h"

namespace {


enum class Rle { Eol, Eob, Next };

// The byte of a 32-bit pixel (0 = first in the file) that a channel mask selects: the highest
// byte the mask touches, or the default when the mask is 0.
int maskbyte(int32_t mask, int fallback) {
  uint32_t m = static_cast<uint32_t>(mask);
  if (m == 0) return fallback;
  if (m >= 0x01000000u) return 3;
  if (m >= 0x00010000u) return 2;
  if (m >= 0x00000100u) return 1;
  return 0;
}

uint8_t widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t widen6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

class BmpDecoder {
 public:
  BmpDecoder(int n, const BmpHeader& h) : n_(n), h_(h) {
    w_ = h.Width;
    ht_ = h.Height;
    inuse_ = g_slots.SlotInUse[n] != 0;
    bool masked32 = h.BitCount == 32 &&
                    (h.HeaderKind == 108 || h.HeaderKind == 124 || h.Compression == 3);
    if (masked32) {
      sel_[0] = maskbyte(h.RedMask, 0);
      sel_[1] = maskbyte(h.GreenMask, 1);
      sel_[2] = maskbyte(h.BlueMask, 2);
      bool alpha = h.HeaderKind != 40 && h.AlphaMask != 0;
      sel_[3] = alpha ? maskbyte(h.AlphaMask, 3) : -1;
    } else {
      sel_[0] = 2;  // blue, green, red, alpha
      sel_[1] = 1;
      sel_[2] = 0;
      sel_[3] = 3;
    }
    uint32_t rm = static_cast<uint32_t>(h.RedMask), gm = static_cast<uint32_t>(h.GreenMask),
             bm = static_cast<uint32_t>(h.BlueMask);
    bool is555 = rm == 0x7C00 && gm == 0x3E0 && bm == 0x1F;
    bool is565 = rm == 0xF800 && gm == 0x7E0 && bm == 0x1F;
    layout565_ = is565 || (!is555 && h.Compression == 3);
  }

  // Reads every row; returns 0, -2 (the file ended) or 27 (ESC).
  int run() {
    int64_t stride = (int64_t{w_} * h_.BitCount + 31) / 32 * 4;
    row_.assign(static_cast<size_t>(stride), 0);
    for (int32_t fr = 0; fr < ht_; fr++) {
      if (keyescpressed()) return 27;
      if (rfclosed()) return -2;
      if (h_.Compression == 1 || h_.Compression == 2) {
        Rle end = rlerow(fr);
        if (rfclosed()) return -2;
        if (end == Rle::Eob) break;
        continue;
      }
      int got = rfread(row_.data(), static_cast<int>(stride));
      // A row cut short by the end of the file reads as the bytes a closed channel gives.
      for (size_t i = got < 0 ? 0 : static_cast<size_t>(got); i < row_.size(); i++) row_[i] = 0xFF;
      if (inuse_) decoderow(imagerow(fr));
    }
    return 0;
  }

 private:
  int32_t imagerow(int32_t fr) const { return h_.TopDown ? fr : ht_ - 1 - fr; }

  void setpixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (!inuse_ || x < 0 || y < 0 || x >= w_ || y >= ht_) return;
    size_t o = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w_);
    g_slots.SlotPlaneR[n_][o] = r;
    g_slots.SlotPlaneG[n_][o] = g;
    g_slots.SlotPlaneB[n_][o] = b;
    g_slots.SlotPlaneA[n_][o] = a;
  }

  void setindex(int32_t x, int32_t y, int idx) {
    const uint8_t* e = g_palette.ImgPalette[idx & 0xFF];
    setpixel(x, y, e[0], e[1], e[2], e[3]);
  }

  void decoderow(int32_t y) {
    const uint8_t* p = row_.data();
    int bits = h_.BitCount;
    for (int32_t x = 0; x < w_; x++) {
      switch (bits) {
        case 16: {
          uint32_t v = p[0] | uint32_t{p[1]} << 8;
          p += 2;
          uint8_t b = widen5(v & 0x1F);
          uint8_t g = layout565_ ? widen6((v >> 5) & 0x3F) : widen5((v >> 5) & 0x1F);
          uint8_t r = widen5((v >> (layout565_ ? 11 : 10)) & 0x1F);
          setpixel(x, y, r, g, b, 255);
          break;
        }
        case 24:
          setpixel(x, y, p[2], p[1], p[0], 255);
          p += 3;
          break;
        case 32:
          setpixel(x, y, p[sel_[0]], p[sel_[1]], p[sel_[2]], sel_[3] < 0 ? 255 : p[sel_[3]]);
          p += 4;
          break;
        default: {
          // Indices most significant bits first; whole bytes give the big-endian word order.
          int64_t bitpos = int64_t{x} * bits;
          int byte = row_[static_cast<size_t>(bitpos / 8)];
          int shift = 8 - bits - static_cast<int>(bitpos % 8);
          setindex(x, y, (byte >> shift) & ((1 << bits) - 1));
          break;
        }
      }
    }
  }

  // One row of RLE8 or RLE4 data. Pixels that runs or deltas place outside the image are
  // dropped.
  Rle rlerow(int32_t& fr) {
    bool rle4 = h_.Compression == 2;
    int32_t col = 0;
    while (col <= w_) {
      int count = rfgetc();
      int code = rfgetc();
      if (count < 0 || code < 0) return Rle::Eob;  // the file ended
      if (count > 0) {
        for (int i = 0; i < count; i++, col++) {
          int idx = rle4 ? ((i & 1) ? code & 0x0F : code >> 4) : code;
          if (col < w_) setindex(col, imagerow(fr), idx);
        }
        continue;
      }
      if (code == 0) {
        if (col != w_) conprintf("EOL incorrect.\n");
        return Rle::Eol;
      }
      if (code == 1) {
        if (col != w_ && fr != ht_ - 1) conprintf("EOB incorrect.\n");
        return Rle::Eob;
      }
      if (code == 2) {
        int dx = rfgetc(), dy = rfgetc();
        if (dx < 0 || dy < 0) return Rle::Eob;
        col += dx;
        fr += dy;
        continue;
      }
      if (rle4) {
        int bytes = (code + 3) / 4 * 2;
        for (int i = 0, px = 0; i < bytes; i++) {
          int v = rfgetc();
          for (int half = 0; half < 2; half++, px++) {
            if (px >= code) break;
            if (col < w_) setindex(col, imagerow(fr), half ? v & 0x0F : (v >> 4) & 0x0F);
            col++;
          }
        }
      } else {
        for (int i = 0; i < code; i++, col++) {
          int v = rfgetc();
          if (col < w_) setindex(col, imagerow(fr), v);
        }
        if (code & 1) rfgetc();
      }
    }
    return Rle::Next;
  }

  int n_;
  BmpHeader h_;
  int32_t w_ = 0, ht_ = 0;
  bool inuse_ = false;
  int sel_[4] = {};
  bool layout565_ = false;
  std::vector<uint8_t> row_;
};

// A file that cannot hold the bitmap its header declares is refused before the planes are
// made, when they would be large. Rows stored as they are must be at least half there (a file
// cut short further on still loads, its missing rows transparent); a run-length bitmap fills
// at most 255 pixels per 2 bytes outside its deltas, which are allowed for generously. Small
// pictures always load, whatever their file holds.
constexpr int64_t kBmpAlwaysPixels = int64_t{1} << 22;
constexpr int64_t kBmpRlePixelsPerByte = 1 << 14;

bool bmpfileholds(const BmpHeader& h) {
  const int64_t pixels = static_cast<int64_t>(h.Width) * h.Height;
  // Sizes past the slot limits are refused as the slot table refuses them.
  if (pixels <= kBmpAlwaysPixels || h.Width > kSlotMaxSide || h.Height > kSlotMaxSide ||
      pixels > kSlotMaxPixels)
    return true;
  const int64_t data = std::max<int64_t>(0, rfsize() - static_cast<uint32_t>(h.DataOffset));
  bool holds;
  if (h.Compression == 1 || h.Compression == 2) {
    holds = pixels <= data * kBmpRlePixelsPerByte;
  } else {
    const int64_t stride = (static_cast<int64_t>(h.Width) * h.BitCount + 31) / 32 * 4;
    holds = data * 2 >= stride * h.Height;
  }
  if (!holds) {
    conprintf("Bitmap of (%ld,%ld) more than the file's %ld data bytes can hold. \n",
              static_cast<long>(h.Width), static_cast<long>(h.Height), static_cast<long>(data));
  }
  return holds;
}

}  // namespace

int slotbmpread(int n, const char* spec, const char* file, int32_t macbin) {
  BmpHeader h;
  int rc = bmpreadheader(h, macbin, BmpCompressionCheck::AllHeaders);
  if (rc != 0) return rc;
  if (!bmpbitsok(h.BitCount)) {
    rfclose();
    return 15;
  }
  if (!bmpfileholds(h)) {
    rfclose();
    return -2;
  }
  slotmakeplanes(n, h.Width, h.Height, false);
  bmpreadtable(h, g_palette.ImgPalette, " (Shortened Palette Table) \n");
  if (rfgetpos() > static_cast<uint32_t>(h.DataOffset)) {
    rfclose();
    conprintf(" rewinding bmpstart ... \n");
    if (rfopen(file) != 0) return -1;
  }
  if (bmpskiptodata(h) != 0) {
    rfclose();
    return -2;
  }
  if (!g_slots.SlotInUse[n]) {
    rfclose();
    return -3;
  }
  // Pixels that no row reaches (skipped by run-length deltas, behind an early end of the
  // bitmap or of the file, or after ESC) read as transparent black, not as whatever the
  // memory held before.
  const size_t planesize = static_cast<size_t>(g_slots.SlotWidth[n]) *
                               static_cast<size_t>(g_slots.SlotHeight[n]) + kPlanePad;
  for (PlaneBuf* planes : {g_slots.SlotPlaneR, g_slots.SlotPlaneG, g_slots.SlotPlaneB, g_slots.SlotPlaneA})
    std::memset(planes[n].get(), 0, planesize);
  BmpDecoder decoder(n, h);
  rc = decoder.run();
  rfclose();
  if (rc == -2) return -2;
  if (h.BitCount == 32 && g_slots.SlotAlphaMode[n] == 0) g_slots.SlotAlphaMode[n] = 1;
  if (h.HeaderKind == 56 && h.AlphaMask == 0 && g_slots.SlotAlphaMode[n] == 1)
    g_slots.SlotAlphaMode[n] = 0;
  if (static_cast<double>(scriptversion()) >= kVersionOpaque40 && h.HeaderKind == 40 &&
      g_slots.SlotAlphaMode[n] == 1)
    g_slots.SlotAlphaMode[n] = 0;
  slotsetloadattrs(n, spec);
  return rc;
}
