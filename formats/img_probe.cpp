// Image header probe: reads an input image's header into the header globals (size, depth,
// BMP header fields) without decoding pixels.
#include "formats/img_probe.h"

#include <cstring>

#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/state_reset.h"

ImageInfo g_imginfo;
LUMI_STATE_RESET("g_imginfo", imginforeset);

void imginforeset() {
  g_imginfo = ImageInfo{};
}

namespace {

// Offset of the BMP (or other) data behind a 128-byte MacBinary header.
constexpr int kMacBinaryOffset = 128;

bool isknownlead(int c) { return formatbylead(c) != nullptr; }

}  // namespace

namespace {

// The info reader of every kind other than BMP. Each takes the path, opens the file itself,
// fills the header record it is given (here the header globals) and returns 0 or its error
// code. Kinds without an info reader are reported as of no known kind.
int otherinfo(int lead, const char* path) {
  const FormatRow* row = formatbylead(lead);
  return row && row->Info ? row->Info(path, g_imginfo) : 2;
}

void copyheader(const BmpHeader& h) {
  ImageInfo& g = g_imginfo;
  g.BmpFileSize = h.FileSize;
  g.BmpReserved1 = h.Reserved1;
  g.BmpReserved2 = h.Reserved2;
  g.BmpDataOffset = h.DataOffset;
  g.BmpHeaderKind = h.HeaderKind;
  g.ImgWidth = h.Width;
  g.ImgHeight = h.Height;
  g.BmpPlaneCount = h.Planes;
  g.BmpBitCount = h.BitCount;
  g.BmpCompression = h.Compression;
  g.BmpImageSize = h.ImageSize;
  g.BmpXPelsPerMeter = h.XPelsPerMeter;
  g.BmpYPelsPerMeter = h.YPelsPerMeter;
  g.BmpColorsUsed = h.ColorsUsed;
  g.BmpColorsImportant = h.ColorsImportant;
  if (h.HasMasks) {
    g.BmpRedMask = h.RedMask;
    g.BmpGreenMask = h.GreenMask;
    g.BmpBlueMask = h.BlueMask;
    g.BmpAlphaMask = h.AlphaMask;
  }
  std::memcpy(g.BmpGamma, h.Gamma, sizeof g.BmpGamma);
}

// Row geometry of the depth: palette rows are moved in whole 32-bit words.
void setrowgeometry() {
  ImageInfo& g = g_imginfo;
  int32_t bits = g.BmpBitCount;
  int64_t w = g.ImgWidth < 0 ? 0 : g.ImgWidth;
  g.BmpPixelsPerWord = 32 / bits;
  if (bits == 24) {
    g.BmpRowStride = static_cast<int32_t>((w * 3 + 3) & ~int64_t{3});
    g.BmpRowPad = static_cast<int32_t>(g.BmpRowStride - w * 3);
  } else {
    g.BmpRowStride = static_cast<int32_t>((w * bits + 31) / 32 * 4);
    g.BmpRowPad = (bits == 16 && (w & 1)) ? 2 : 0;
  }
}

}  // namespace

int imgleadbyte(int32_t& macbin) {
  macbin = 0;
  int lead = rfgetc();
  if (isknownlead(lead)) return lead;
  lead = rfkipbytes(kMacBinaryOffset - rfgetpos() + 1);  // up to 127 skipped, 128 read
  if (!isknownlead(lead)) return -1;
  macbin = kMacBinaryOffset;
  return lead;
}

int imgleadof(std::string_view head, int32_t& macbin) {
  macbin = 0;
  for (const size_t at : {size_t{0}, static_cast<size_t>(kMacBinaryOffset)}) {
    if (head.size() <= at) break;
    const int lead = static_cast<uint8_t>(head[at]);
    if (!isknownlead(lead)) continue;
    macbin = static_cast<int32_t>(at);
    return lead;
  }
  return -1;
}

int imgleadopen(const char* path, int32_t& macbin) {
  macbin = 0;
  if (rfopen(path) != 0) return -2;
  if (g_spi.SpiCount > 0) {
    if (isknownlead(rfgetc())) {
      rfseek(0);
    } else {
      // The plug-ins read the file themselves, on RD.
      rfclose();
      if (spifind(path, kSpiImage) >= 0) return kImgLeadPlugin;
      if (rfopen(path) != 0) return -2;
    }
  }
  const int lead = imgleadbyte(macbin);
  if (lead < 0) rfclose();
  return lead;
}

void imginfosetbmp(const BmpHeader& h, const uint8_t (*table)[4]) {
  copyheader(h);
  const int entries = bmptableentries(h.BitCount);
  g_imginfo.BmpPaletteMode = entries > 0 ? entries : -1;
  setrowgeometry();
  std::memcpy(g_imginfo.BmpPalette, table, sizeof g_imginfo.BmpPalette);
}

void imginfosetsize(int32_t w, int32_t h) {
  g_imginfo.ImgWidth = w;
  g_imginfo.ImgHeight = h;
}

void imginfosetlayercount(int32_t n) { g_imginfo.ImgLayerCount = n; }

int imginfo(const char* path) {
  if (rfopen(path) != 0) return -1;
  int32_t macbin = 0;
  int lead = imgleadbyte(macbin);
  if (lead < 0) {
    rfclose();
    return 2;
  }
  if (lead != 'B') {
    rfclose();
    g_imginfo.ImgLayerCount = 0;
    g_imginfo.ImgLayerAlpha = 0;
    g_imginfo.ImgColorMode = 3;
    return otherinfo(lead, path);
  }
  RfCloseGuard rd;  // the BMP header is read here: RD closes on every way out
  BmpHeader h;
  int rc = bmpreadheader(h, macbin, BmpCompressionCheck::Header40Only);
  g_imginfo.ImgColorMode = 3;
  g_imginfo.ImgLayerCount = 0;
  g_imginfo.ImgLayerAlpha = 0;
  copyheader(h);
  if (rc != 0) return rc;
  conprintf("%d-bit (%ld,%ld) ", h.BitCount, static_cast<long>(h.Width), static_cast<long>(h.Height));
  if (!bmpbitsok(h.BitCount)) return BMP_BAD_BIT_COUNT;
  int entries = bmptableentries(h.BitCount);
  g_imginfo.BmpPaletteMode = entries > 0 ? entries : -1;
  setrowgeometry();
  bmpreadtable(h, g_imginfo.BmpPalette, " (shortened palette table) \n");
  return bmpskiptodata(h);
}
