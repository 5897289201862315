// Slot BMP reader: decodes a BMP file of any header kind, depth and compression into a slot.
#include "image/slot_bmp_read.h"

#include <cstring>
#include <vector>

#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/palette.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/result_codes.h"

namespace {

// Rows of the file decoded into a slot's planes; pixels outside the image are dropped.
class BmpDecoder final : public BmpIndexTarget {
 public:
  BmpDecoder(int n, const BmpHeader& h)
      : n_(n), h_(h), rows_(h, g_palette.ImgPalette), w_(h.Width), ht_(h.Height),
        inuse_(g_slots.SlotInUse[n] != 0) {}

  // Reads every row; returns 0, -2 (the file ended) or 27 (ESC).
  int run() {
    const int64_t stride = rows_.stride();
    row_.assign(static_cast<size_t>(stride), 0);
    rgba_.assign(static_cast<size_t>(w_) * 4, 0);
    for (int32_t fr = 0; fr < ht_; fr++) {
      if (keyescpressed()) return 27;
      if (rfclosed()) return -2;
      if (h_.Compression == 1 || h_.Compression == 2) {
        BmpRle end = bmprlerow(h_, fr, *this);
        if (rfclosed()) return -2;
        if (end == BmpRle::Eob) break;
        continue;
      }
      int got = rfread(row_.data(), static_cast<int>(stride));
      // A row cut short by the end of the file reads as the bytes a closed channel gives.
      for (size_t i = got < 0 ? 0 : static_cast<size_t>(got); i < row_.size(); i++) row_[i] = 0xFF;
      if (!inuse_) continue;
      rows_.decode(row_.data(), rgba_.data());
      const int32_t y = imagerow(fr);
      for (int32_t x = 0; x < w_; x++) {
        const uint8_t* p = &rgba_[static_cast<size_t>(x) * 4];
        setpixel(x, y, p[0], p[1], p[2], p[3]);
      }
    }
    return 0;
  }

  void index(int32_t col, int32_t fr, int idx) override {
    const uint8_t* e = g_palette.ImgPalette[idx & 0xFF];
    setpixel(col, imagerow(fr), e[0], e[1], e[2], e[3]);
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

  int n_;
  BmpHeader h_;
  BmpRowDecoder rows_;
  int32_t w_ = 0, ht_ = 0;
  bool inuse_ = false;
  std::vector<uint8_t> row_, rgba_;
};

}  // namespace

int slotbmpread(int n, const char* spec, const char* file, int32_t macbin, float scriptversion) {
  RfCloseGuard closer;  // RD is open on the file: it is closed on every way out
  BmpHeader h;
  int rc = bmpreadheader(h, macbin, BmpCompressionCheck::AllHeaders);
  if (rc != 0) return rc;
  if (!bmpbitsok(h.BitCount)) return BMP_BAD_BIT_COUNT;
  const int64_t data = rfsize() - static_cast<uint32_t>(h.DataOffset);
  const BmpSize size = bmpsizecheck(h.Width, h.Height, h.BitCount, h.Compression, data);
  // An empty picture is refused like a header without a usable info part.
  if (size == BmpSize::Empty) return BMP_INFO_HEADER;
  if (size == BmpSize::Short) return RESULT_FILE_ENDED;
  slotmakeplanes(n, h.Width, h.Height, false);
  bmpreadtable(h, g_palette.ImgPalette, " (Shortened Palette Table) \n");
  if (rfgetpos() > static_cast<uint32_t>(h.DataOffset)) {
    rfclose();
    conprintf(" rewinding bmpstart ... \n");
    if (rfopen(file) != 0) return RESULT_CANNOT_OPEN;
  }
  if (bmpskiptodata(h) != 0) return RESULT_FILE_ENDED;
  if (!g_slots.SlotInUse[n]) return RESULT_NO_MEMORY;
  // Pixels that no row reaches (skipped by run-length deltas, behind an early end of the
  // bitmap or of the file, or after ESC) read as transparent black, not as whatever the
  // memory held before.
  const size_t planesize = static_cast<size_t>(g_slots.SlotWidth[n]) *
                               static_cast<size_t>(g_slots.SlotHeight[n]) + kPlanePad;
  for (PlaneBuf* planes : {g_slots.SlotPlaneR, g_slots.SlotPlaneG, g_slots.SlotPlaneB, g_slots.SlotPlaneA})
    std::memset(planes[n].get(), 0, planesize);
  BmpDecoder decoder(n, h);
  rc = decoder.run();
  if (rc == RESULT_FILE_ENDED) return RESULT_FILE_ENDED;
  if (h.BitCount == 32 && g_slots.SlotAlphaMode[n] == 0) g_slots.SlotAlphaMode[n] = 1;
  if (h.HeaderKind == 56 && h.AlphaMask == 0 && g_slots.SlotAlphaMode[n] == 1)
    g_slots.SlotAlphaMode[n] = 0;
  if (static_cast<double>(scriptversion) >= kVersionOpaque40 && h.HeaderKind == 40 &&
      g_slots.SlotAlphaMode[n] == 1)
    g_slots.SlotAlphaMode[n] = 0;
  slotsetloadattrs(n, spec);
  return rc;
}
