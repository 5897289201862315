// BMP file format: header reading for the probe and the slot reader, header writing for the
// BMP writers, and the output settings the script chooses (alpha layout, resolution).
#include "formats/bmp/bmp_format.h"

#include <cerrno>
#include <cstdint>

#include "formats/img_probe.h"
#include "formats/planes.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/float_convert.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"

BmpOutput g_bmpout;
LUMI_STATE_RESET("g_bmpout", bmpoutreset);

void bmpoutreset() {
  g_bmpout = BmpOutput{};
}

void bmpoutrunstart(RunStartPart part) {
  if (part == RunStartPart::BeforeScript) {
    g_bmpout.BmpAlphaMode = 0;
  } else {
    g_bmpout.OutputDpiSet = 0;
    g_bmpout.OutputDpi = 72;
  }
}

void bmpoutsetalphamode(uint8_t mode) { g_bmpout.BmpAlphaMode = mode; }

void bmpoutsetdpi(int32_t dpi) {
  g_bmpout.OutputDpi = dpi;
  g_bmpout.OutputDpiSet = 255;
}

namespace {

// Size of the info header plus the file header: where the colour table (or the masks of a
// 40-byte header) begins.
constexpr int32_t kFileHeaderSize = 14;
// This program writes three more 32-bit values behind every 108-byte header it writes, so its
// pixels start at 134 rather than 122.
constexpr int32_t kTrailer108 = 12;

// From this script version on, 32-bit output uses the newer masks, gamma and resolution.
constexpr double kVersionNew32 = 2.639;
// The colour count the driver passes for direct colour.
constexpr int32_t kDirectColour = 1677;

int32_t negateheight(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

// The 40-byte fields after the header size.
void readfields40(BmpHeader& h) {
  h.Width = rfget32le();
  h.Height = rfget32le();
  h.Planes = rfget16le();
  h.BitCount = rfget16le();
  h.Compression = rfget32le();
  h.ImageSize = rfget32le();
  h.XPelsPerMeter = rfget32le();
  h.YPelsPerMeter = rfget32le();
  h.ColorsUsed = rfget32le();
  h.ColorsImportant = rfget32le();
}

void readmasks(BmpHeader& h, bool alpha) {
  h.RedMask = rfget32le();
  h.GreenMask = rfget32le();
  h.BlueMask = rfget32le();
  h.AlphaMask = alpha ? rfget32le() : 0;
  h.HasMasks = true;
}

void skipvalues(int count) {
  for (int i = 0; i < count; i++) rfget32le();
}

// Prints a non-zero compression; a value outside 0..3 ends the read with 10.
int checkcompression(const BmpHeader& h) {
  if (h.Compression != 0) conprintf("(compression type %04X) ", static_cast<unsigned>(h.Compression));
  if (h.Compression < 0 || h.Compression > 3) {
    rfclose();
    return BMP_BAD_COMPRESSION;
  }
  return 0;
}

int putle(ByteSink& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++)
    if (out.put(static_cast<int>((v >> (8 * i)) & 0xFF)) != 0) return -1;
  return 0;
}

// Row bytes times rows for any pair of 32-bit sizes: a size that came from a float gone
// non-finite (about +-2^31 both ways) must give a header that fails later, not an overflow.
int64_t productsat(int64_t rowbytes, int64_t rows) {
  int64_t p;
  if (!__builtin_mul_overflow(rowbytes, rows, &p)) return p;
  return (rowbytes < 0) != (rows < 0) ? INT64_MIN / 2 : INT64_MAX / 2;
}

}  // namespace

int bmpreadheader(BmpHeader& h, int32_t macbin, BmpCompressionCheck check,
                  void (*onkind)(int32_t kind)) {
  h = BmpHeader{};
  if (rfgetc() != 'M') {
    rfclose();
    return BMP_LEAD_M;
  }
  h.FileSize = rfget32le();
  h.Reserved1 = rfget16le();
  h.Reserved2 = rfget16le();
  h.DataOffset = rfget32le();
  h.HeaderKind = rfget32le();
  if (rfclosed()) return BMP_FILE_HEADER;
  h.DataOffset = static_cast<int32_t>(static_cast<uint32_t>(h.DataOffset) + macbin);
  int32_t kind = h.HeaderKind;
  if (kind != 40 && kind != 12 && kind != 124 && kind != 108 && kind != 56) {
    conprintf("Cannot treat %04X-type BMP.\n", static_cast<unsigned>(kind));
    rfclose();
    return BMP_UNKNOWN_KIND;
  }
  if (onkind) onkind(kind);
  if (kind == 12) {
    h.Width = rfget16le();
    h.Height = rfget16le();
    h.Planes = rfget16le();
    h.BitCount = rfget16le();
    if (rfclosed()) return BMP_CORE_HEADER;
  } else {
    readfields40(h);
    if (rfclosed()) return BMP_INFO_HEADER;
    if (kind == 40 || check == BmpCompressionCheck::AllHeaders) {
      int rc = checkcompression(h);
      if (rc) return rc;
    }
    if (kind == 40) {
      if (h.Compression == 3) readmasks(h, false);
    } else {
      readmasks(h, true);
      if (kind == 108 || kind == 124) {
        skipvalues(1 + 9);  // colour-space type, end points
        for (int& g : h.Gamma) g = rfget32le();
        if (kind == 124) {
          skipvalues(4);  // intent, profile data, profile size, reserved
        } else {
          // The 12 bytes this program puts behind its own 108-byte headers. Other programs
          // put the colour table or the pixels right after the header, so the bytes are
          // taken only when the data offset leaves room for them and the table.
          int64_t entries = bmptableentries(h.BitCount);
          int64_t headerend = int64_t{macbin} + kFileHeaderSize + 108;
          if (static_cast<uint32_t>(h.DataOffset) >= headerend + kTrailer108 + entries * 4)
            skipvalues(3);
        }
      }
    }
    if (rfclosed()) return BMP_INFO_HEADER;
  }
  if (h.Height < 0) {
    h.Height = negateheight(h.Height);
    h.TopDown = true;
  }
  return 0;
}

bool bmpbitsok(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32;
}

namespace {

// Pictures up to this many pixels load whatever their data holds (their planes are small).
constexpr int64_t kBmpAlwaysPixels = int64_t{1} << 22;
// A run-length bitmap fills at most 255 pixels per 2 bytes outside its deltas, which may skip
// far: this allows for them generously.
constexpr int64_t kBmpRlePixelsPerByte = 1 << 14;

}  // namespace

BmpSize bmpsizecheck(int64_t w, int64_t h, int32_t bits, int32_t compression, int64_t databytes) {
  if (w <= 0 || h <= 0) {
    conprintf("Cannot treat %lldx%lld-pixel picture.\n", static_cast<long long>(w),
              static_cast<long long>(h));
    return BmpSize::Empty;
  }
  // Within the limits every product below fits 64 bits.
  if (planebytes(w, h) < 0) return BmpSize::TooLarge;
  const int64_t pixels = w * h;
  if (pixels <= kBmpAlwaysPixels) return BmpSize::Ok;
  const int64_t data = databytes < 0 ? 0 : databytes;
  bool holds;
  if (compression == 1 || compression == 2) {
    holds = pixels <= data * kBmpRlePixelsPerByte;
  } else {
    const int64_t stride = (w * (bits > 0 ? bits : 1) + 31) / 32 * 4;
    holds = data * 2 >= stride * h;
  }
  if (holds) return BmpSize::Ok;
  conprintf("Bitmap of (%lld,%lld) more than the file's %lld data bytes can hold. \n",
            static_cast<long long>(w), static_cast<long long>(h), static_cast<long long>(data));
  return BmpSize::Short;
}

int bmptableentries(int32_t bits) {
  switch (bits) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

void bmpreadtable(const BmpHeader& h, uint8_t (*table)[4], const char* shortmsg) {
  int entries = bmptableentries(h.BitCount);
  if (entries == 0) return;
  int entrysize = h.HeaderKind == 12 ? 3 : 4;
  bool ownalpha = h.HeaderKind == 56 || h.HeaderKind == 108 || h.HeaderKind == 124;
  int64_t offset = static_cast<uint32_t>(h.DataOffset);
  if (offset - rfgetpos() < int64_t{entries} * entrysize) conprintf("%s", shortmsg);
  // Entries the file does not supply are black, never the colours of an earlier file.
  for (int i = 0; i < 256; i++) {
    table[i][0] = table[i][1] = table[i][2] = 0;
    table[i][3] = 255;
  }
  for (int i = 0; i < entries; i++) {
    if (rfgetpos() + entrysize > offset) break;
    int b = rfgetc(), g = rfgetc(), r = rfgetc();
    int a = entrysize == 4 ? rfgetc() : 255;
    table[i][0] = static_cast<uint8_t>(r);
    table[i][1] = static_cast<uint8_t>(g);
    table[i][2] = static_cast<uint8_t>(b);
    table[i][3] = ownalpha ? static_cast<uint8_t>(a) : 255;
  }
}

int bmpskiptodata(const BmpHeader& h) {
  int64_t gap = static_cast<uint32_t>(h.DataOffset) - rfgetpos();
  if (gap <= 0) return 0;
  return rfkipbytes(gap) < 0 ? -2 : 0;
}

bool bmpoldform32(float version) { return static_cast<double>(version) < kVersionNew32; }

// A resolution beyond what the field holds saturates rather than wrapping.
int32_t bmpdpitoppm(int32_t dpi) { return floattoint(dpi * 39.37); }

void bmplayout(BmpLayout& l, int32_t kind, int32_t bits, int32_t w, int32_t h, int32_t entries,
               int32_t dpi, bool oldform) {
  l = BmpLayout{};
  l.HeaderKind = kind;
  l.BitCount = bits;
  l.Width = w;
  l.Height = h;
  l.TableEntries = entries;
  if (bits == 32)
    l.RowStride = int64_t{4} * w;
  else if (bits == 24)
    l.RowStride = (int64_t{3} * w + 3) & ~int64_t{3};
  else
    l.RowStride = (int64_t{w} * bits + 31) / 32 * 4;
  switch (kind) {
    case 12:
      l.DataOffset = 26 + int64_t{3} * entries;
      break;
    case 56:
      l.DataOffset = 70;
      l.Compression = 3;
      l.ImageSize = static_cast<int32_t>(productsat(int64_t{4} * w, h) + 2);
      l.Resolution = bmpdpitoppm(dpi);
      l.Masks[0] = 0xFF000000u;
      l.Masks[1] = 0x00FF0000u;
      l.Masks[2] = 0x0000FF00u;
      l.Masks[3] = 0x000000FFu;
      break;
    case 108:
      l.DataOffset = 134;
      l.Compression = 3;
      l.Resolution = oldform ? 255 : bmpdpitoppm(dpi);
      l.Masks[0] = oldform ? 0x000000FFu : 0x00FF0000u;
      l.Masks[1] = 0x0000FF00u;
      l.Masks[2] = oldform ? 0x00FF0000u : 0x000000FFu;
      l.Masks[3] = 0xFF000000u;
      l.Gamma = oldform ? 1 : 0x10000;
      break;
    default:
      l.DataOffset = 54 + int64_t{4} * entries;
      break;
  }
  l.FileSize = productsat(l.RowStride, h) + l.DataOffset;
}

BmpAlphaForm bmpalphaform(uint8_t mode) {
  switch (mode) {
    case 1: return {40, 32, false};
    case 2: return {40, 24, true};
    case 3: return {56, 32, false};
    default: return {108, 32, false};
  }
}

int bmppixelorder(int32_t kind, int32_t bits, bool oldform, int order[4]) {
  static constexpr int kBgr[4] = {2, 1, 0, 3};   // B, G, R (and A): the 40- and new 108-byte forms
  static constexpr int kAbgr[4] = {3, 2, 1, 0};  // the 56-byte header's masks
  static constexpr int kRgba[4] = {0, 1, 2, 3};  // the older 40- and 108-byte forms
  // Older scripts wrote their 32-bit pixels R, G, B, A under both headers that carry them in
  // that form (the older 108-byte masks say so; the 40-byte header has no masks to say it).
  const bool older = oldform && (kind == 40 || kind == 108);
  const int* o = bits == 24 ? kBgr : kind == 56 ? kAbgr : older ? kRgba : kBgr;
  for (int i = 0; i < 4; i++) order[i] = o[i];
  return bits == 24 ? 3 : 4;
}

std::string bmpcompanionname(const char* path) {
  std::string base, ext;
  pathcutfileext(base, path);
  pathgetfileext(ext, path);
  return base + "_a" + ext;
}

int bmpcompanionopen(SideFileWriter& side, const char* path, int32_t w, int32_t h, int32_t res1,
                     int32_t res2) {
  if (side.open(bmpcompanionname(path).c_str()) != 0) return -1;
  BmpLayout alayout;
  bmplayout(alayout, 40, 8, w, h < 0 ? -h : h, 256, 0, false);
  alayout.Height = h;
  alayout.Reserved1 = res1;
  alayout.Reserved2 = res2;
  uint8_t grey[256][4];
  for (int i = 0; i < 256; i++) {
    grey[i][0] = grey[i][1] = grey[i][2] = static_cast<uint8_t>(i);
    grey[i][3] = 0;
  }
  const int rc = bmpwriteheader(alayout, grey, side);
  return rc == BMP_COLOUR_TABLE ? BMP_INFO_HEADER : rc;
}

int bmpoutsetup(int32_t count, int32_t w, int32_t h, bool alpha, const SaveOptions& opt) {
  ImageInfo& g = g_imginfo;
  g.BmpPaletteMode = (count == kDirectColour || count <= 0) ? -1 : count;
  int32_t bits, kind = 40;
  switch (g.BmpPaletteMode) {
    case -1:
      bits = 24;
      if (alpha) {
        const BmpAlphaForm form = bmpalphaform(g_bmpout.BmpAlphaMode);
        kind = form.kind;
        bits = form.bits;
      }
      break;
    case 2: bits = 1; break;
    case 4: bits = 2; break;
    case 16: bits = 4; break;
    case 256: bits = 8; break;
    default: return -1;
  }
  bool oldform = bmpoldform32(opt.ScriptVersion);
  BmpLayout l;
  bmplayout(l, kind, bits, w, h, bits <= 8 ? g.BmpPaletteMode : 0, g_bmpout.OutputDpi, oldform);
  g.BmpBitCount = bits;
  g.ImgColorMode = 3;
  g.ImgWidth = w;
  g.ImgHeight = h;
  g.BmpHeaderKind = kind;
  g.BmpDataOffset = static_cast<int32_t>(l.DataOffset);
  g.BmpRowStride = static_cast<int32_t>(l.RowStride);
  int64_t pixelbytes = bits >= 8 ? int64_t{w} * (bits / 8) : l.RowStride;
  g.BmpRowPad = static_cast<int32_t>(l.RowStride - pixelbytes);
  g.BmpPixelsPerWord = 32 / bits;
  g.BmpFileSize = static_cast<int32_t>(l.FileSize);
  g.BmpPlaneCount = 1;
  g.BmpReserved1 = 0;
  g.BmpReserved2 = 0;
  g.BmpCompression = l.Compression;
  g.BmpImageSize = l.ImageSize;
  g.BmpXPelsPerMeter = l.Resolution;
  g.BmpYPelsPerMeter = l.Resolution;
  g.BmpColorsUsed = 0;
  g.BmpColorsImportant = 0;
  g.BmpRedMask = static_cast<int32_t>(l.Masks[0]);
  g.BmpGreenMask = static_cast<int32_t>(l.Masks[1]);
  g.BmpBlueMask = static_cast<int32_t>(l.Masks[2]);
  g.BmpAlphaMask = static_cast<int32_t>(l.Masks[3]);
  for (int32_t& v : g.BmpGamma) v = static_cast<int32_t>(l.Gamma);
  return 0;
}

void bmpoutlayout(BmpLayout& l) {
  const ImageInfo& g = g_imginfo;
  l = BmpLayout{};
  l.HeaderKind = g.BmpHeaderKind;
  l.BitCount = g.BmpBitCount;
  l.Width = g.ImgWidth;
  l.Height = g.ImgHeight;
  l.Compression = g.BmpCompression;
  l.ImageSize = g.BmpImageSize;
  l.Resolution = g.BmpXPelsPerMeter;
  l.Masks[0] = static_cast<uint32_t>(g.BmpRedMask);
  l.Masks[1] = static_cast<uint32_t>(g.BmpGreenMask);
  l.Masks[2] = static_cast<uint32_t>(g.BmpBlueMask);
  l.Masks[3] = static_cast<uint32_t>(g.BmpAlphaMask);
  l.Gamma = static_cast<uint32_t>(g.BmpGamma[0]);
  l.TableEntries = g.BmpPaletteMode > 0 ? g.BmpPaletteMode : 0;
  l.Reserved1 = g.BmpReserved1;
  l.Reserved2 = g.BmpReserved2;
  l.DataOffset = static_cast<uint32_t>(g.BmpDataOffset);
  l.RowStride = g.BmpRowStride;
  l.FileSize = static_cast<uint32_t>(g.BmpFileSize);
}

int bmpwriteheader(const BmpLayout& l, const uint8_t (*table)[4], ByteSink& out) {
  if (out.put('B') != 0) return BMP_LEAD_B;
  if (out.put('M') != 0) return BMP_LEAD_M;
  putle(out, static_cast<uint32_t>(l.FileSize), 4);
  putle(out, static_cast<uint32_t>(l.Reserved1), 2);
  putle(out, static_cast<uint32_t>(l.Reserved2), 2);
  putle(out, static_cast<uint32_t>(l.DataOffset), 4);
  putle(out, static_cast<uint32_t>(l.HeaderKind), 4);
  if (out.closed()) return BMP_FILE_HEADER;
  if (l.HeaderKind == 12) {
    putle(out, static_cast<uint32_t>(l.Width), 2);
    putle(out, static_cast<uint32_t>(l.Height), 2);
    putle(out, 1, 2);
    putle(out, static_cast<uint32_t>(l.BitCount), 2);
    if (out.closed()) return BMP_CORE_HEADER;
  } else {
    putle(out, static_cast<uint32_t>(l.Width), 4);
    putle(out, static_cast<uint32_t>(l.Height), 4);
    putle(out, 1, 2);
    putle(out, static_cast<uint32_t>(l.BitCount), 2);
    putle(out, static_cast<uint32_t>(l.Compression), 4);
    putle(out, static_cast<uint32_t>(l.ImageSize), 4);
    putle(out, static_cast<uint32_t>(l.Resolution), 4);
    putle(out, static_cast<uint32_t>(l.Resolution), 4);
    putle(out, 0, 4);  // colours used
    putle(out, 0, 4);  // colours important
    if (l.HeaderKind == 56 || l.HeaderKind == 108)
      for (uint32_t m : l.Masks) putle(out, m, 4);
    if (l.HeaderKind == 108) {
      for (char c : {'B', 'G', 'R', 's'}) out.put(c);  // the sRGB colour-space tag
      for (int i = 0; i < 9; i++) putle(out, 0, 4);  // end points
      for (int i = 0; i < 3; i++) putle(out, l.Gamma, 4);
      for (int i = 0; i < 3; i++) putle(out, l.Masks[i], 4);
    }
    if (out.closed()) return BMP_INFO_HEADER;
  }
  for (int i = 0; i < l.TableEntries; i++) {
    out.put(table[i][2]);
    out.put(table[i][1]);
    out.put(table[i][0]);
    if (l.HeaderKind != 12) out.put(0);
  }
  if (out.closed()) return BMP_COLOUR_TABLE;
  return 0;
}

int WrSink::put(int byte) { return wfputc(byte); }
int WrSink::write(const uint8_t* bytes, int n) { return wfwrite(bytes, n); }
bool WrSink::closed() const { return wfclosed() != 0; }

int SideFileWriter::open(const char* path) {
  saveabort(save_);
  failed_ = false;
  opened_ = true;
  if (!saveopen(save_, path)) {
    conprintf("Cannot open WR src file : %s\n", pathshown(path).c_str());
    savereport(path, save_);
    failed_ = true;
    return -1;
  }
  std::setvbuf(save_.fp, buffer_, _IOFBF, sizeof buffer_);
  return 0;
}

void SideFileWriter::fail() {
  const int err = errno;
  conprintf("Src file writing error.(or Disk full)\n");
  savereport(save_.path.c_str(), err);
  failed_ = true;
  saveabort(save_);
}

int SideFileWriter::put(int byte) {
  if (!save_.fp) return -1;
  if (std::fputc(byte & 0xFF, save_.fp) == EOF) {
    fail();
    return -1;
  }
  return 0;
}

int SideFileWriter::write(const uint8_t* bytes, int n) {
  if (!save_.fp) return -1;
  size_t done = std::fwrite(bytes, 1, static_cast<size_t>(n), save_.fp);
  if (done != static_cast<size_t>(n)) fail();
  return static_cast<int>(done);
}

int SideFileWriter::commit() {
  if (!opened_) return 0;
  opened_ = false;
  if (failed_) {
    saveabort(save_);
    return -1;
  }
  if (savecommit(save_) != 0) {
    conprintf("Src file writing error.(or Disk full)\n");
    savereport(save_.path.c_str(), save_);
    return -1;
  }
  return 0;
}
