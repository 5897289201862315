// JPEG marker scanner and header probe: walks a JPEG file's segments on the RD channel.
#include "formats/jpeg/jpeg_markers.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "formats/img_probe.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/prog_exit.h"
#include "platform/result_codes.h"

namespace {

constexpr int32_t kGarbageMax = 100000;

// A broken segment header in the middle of a scan cannot be stepped over safely: like the
// JPEG library itself, the scanner ends the program with its message on the error stream.
[[noreturn]] void jpgscanfatal(const char* message) {
  conflush();
  std::fprintf(stderr, "%s\n", message);
  progexit(1);
}

// The texts of one marker scan: the probe's scanner and the frame-size reader word the same
// faults differently, and the size reader reports garbage before it skips the fill bytes.
struct ScanTexts {
  const char* eofMarker;
  const char* eofFill;
  const char* fillOverflow;
  const char* garbage;
  bool garbageFirst;
};

constexpr ScanTexts kNextMarkerTexts = {
    "EOF when scanning marker.\n", "EOF when scanning illegal bytes.\n",
    "Illegal data exceeds 100kB when scanning marker.\n",
    "Warning: garbage data %d bytes found in JPEG file.\n", false};
constexpr ScanTexts kReadSizeTexts = {"EOF scanning marker.\n", "EOF scanning illegal bytes.\n",
                                      "Illegal data exceeds 100kB.\n", "Garbage data %d bytes.\n",
                                      true};

// Skips to the next 0xFF, then over fill bytes: the marker code, or -1.
int32_t jpgscanmarker(const ScanTexts& t) {
  int32_t garbage = 0;
  int c = rfgetc();
  while (c != 0xFF) {
    if (c < 0) {
      conprintf("%s", t.eofMarker);
      return -1;
    }
    if (++garbage >= kGarbageMax) return -1;
    c = rfgetc();
  }
  if (garbage && t.garbageFirst) conprintf(t.garbage, garbage);
  int32_t fill = 0;
  do {
    c = rfgetc();
    if (c < 0) {
      conprintf("%s", t.eofFill);
      return -1;
    }
    if (++fill >= kGarbageMax) {
      conprintf("%s", t.fillOverflow);
      return -1;
    }
  } while (c == 0xFF);
  if (garbage && !t.garbageFirst) conprintf(t.garbage, garbage);
  return c;
}

int32_t jpgreadlength() {
  const int32_t len = rfget16be() & 0xFFFF;
  if (len < 2) jpgscanfatal("Erroneous JPEG marker length");
  return len;
}

const char* jpgprocessname(int32_t code) {
  switch (code) {
    case 0xC0: return "Baseline";
    case 0xC1: return "Extended sequential";
    case 0xC2: return "Progressive";
    case 0xC3: return "Lossless";
    case 0xC5: return "Differential sequential";
    case 0xC6: return "Differential progressive";
    case 0xC7: return "Differential lossless";
    case 0xC9: return "Extended sequential, arithmetic coding";
    case 0xCA: return "Progressive, arithmetic coding";
    case 0xCB: return "Lossless, arithmetic coding";
    case 0xCD: return "Differential sequential, arithmetic coding";
    case 0xCE: return "Differential progressive, arithmetic coding";
    case 0xCF: return "Differential lossless, arithmetic coding";
    default: return "Unknown";
  }
}

// The header record as for an uncompressed 24-bit BMP of the JPEG's size.
void jpgsetbmpfields(ImageInfo& p) {
  p.BmpFileSize = 54;
  p.BmpReserved1 = 0;
  p.BmpReserved2 = 0;
  p.BmpDataOffset = 54;
  p.BmpHeaderKind = 40;
  p.ImgColorMode = 3;
  p.ImgLayerCount = 0;
  p.ImgLayerAlpha = 0;
  p.BmpPlaneCount = 1;
  p.BmpBitCount = 24;
  p.BmpPaletteMode = -1;
  p.BmpCompression = 0;
  p.BmpImageSize = 0;
  p.BmpXPelsPerMeter = 0;
  p.BmpYPelsPerMeter = 0;
  p.BmpColorsUsed = 0;
  p.BmpColorsImportant = 0;
  p.BmpRedMask = 0xFF0000;
  p.BmpGreenMask = 0xFF00;
  p.BmpBlueMask = 0xFF;
  p.BmpAlphaMask = 0;
  p.BmpGamma[0] = p.BmpGamma[1] = p.BmpGamma[2] = 0;
  if (p.ImgHeight < 0) p.ImgHeight = -p.ImgHeight;
  p.BmpPixelsPerWord = 32 / 24;
  const int64_t row = 3 * static_cast<int64_t>(p.ImgWidth);
  p.BmpRowStride = static_cast<int32_t>((row + 3) / 4 * 4);
  p.BmpRowPad = static_cast<int32_t>(p.BmpRowStride - row);
}

}  // namespace

bool jpgissof(int32_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

int32_t jpgopensoi(const char* path) {
  if (rfopen(path) != 0) {
    conprintf("Can't open %s\n", path);
    return RESULT_CANNOT_OPEN;
  }
  int c = rfgetc();
  if (c != 0xFF) {
    rfkipbytes(127);  // a MacBinary header stands in front
    c = rfgetc();
  }
  if (c != 0xFF || rfgetc() != 0xD8) {
    rfclose();
    return RESULT_NOT_READABLE;
  }
  if (rfclosed()) return JPEG_ENDS_AFTER_SOI;
  return RESULT_OK;
}

int32_t jpgnextmarker() { return jpgscanmarker(kNextMarkerTexts); }

void jpgshowmarker(int32_t code) {
  const int32_t len = jpgreadlength();
  const int32_t n = len - 2;
  conprintf("%02Xh(%d) ", code, n);
  const bool quiet = code == 0xC4 || code == 0xDB || code == 0xE0 || code == 0xE1 ||
                     code == 0xE2 || code == 0xED || code == 0xEE;
  if (quiet) {
    if (n > 0) rfkipbytes(n);
    return;
  }
  for (int32_t i = 0; i < n; i++) {
    const int c = rfgetc();
    if (c < 0) break;
    if (c >= 32 && c <= 126) {
      conprintf("%c", c);
    } else {
      conprintf("%%%02X", c);
    }
  }
}

void jpgreadsof(int32_t code, ImageInfo& info) {
  const int32_t len = rfget16be() & 0xFFFF;
  rfgetc();  // sample precision
  info.ImgHeight = rfget16be() & 0xFFFF;
  info.ImgWidth = rfget16be() & 0xFFFF;
  const int32_t n = rfgetc();
  conprintf(" %s ", jpgprocessname(code));
  if (n < 0 || len != 8 + 3 * n) jpgscanfatal("Bogus SOF marker length");
  if (n > 0) rfkipbytes(3 * n);
}

int32_t jpgreadapp1(int32_t code, std::unique_ptr<uint8_t[]>& buffer, int32_t& size) {
  const int32_t len = jpgreadlength();
  size = len - 2;
  conprintf("%02Xh(%d) ", code, size);
  buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]());
  if (!buffer) {
    conprintf("Cannot allocate mem for APP1 )size=%ld.\n", static_cast<long>(size));
    if (size > 0) rfkipbytes(size);
    return 1;
  }
  // A payload cut short by the end of the file keeps zero bytes where data was missing.
  if (size > 0) rfread(buffer.get(), size);
  return 0;
}

void jpgwalkmarkers(ImageInfo& info, const std::function<bool(int32_t code)>& other) {
  for (;;) {
    const int32_t code = jpgnextmarker();
    // A file that ends (or turns to garbage) before SOS or EOI stops the walk with what was
    // found so far.
    if (code < 0 || code == 0xDA || code == 0xD9) return;
    if (jpgissof(code)) {
      jpgreadsof(code, info);
    } else if (!other(code)) {
      jpgshowmarker(code);
    }
  }
}

int32_t jpginfo(const char* path, ImageInfo& info) {
  const int32_t r = jpgopensoi(path);
  if (r != RESULT_OK) return r;
  {
    const RfCloseGuard closer;
    jpgwalkmarkers(info, [](int32_t) { return false; });
  }
  jpgsetbmpfields(info);
  conprintf(" %d-bit (%ld,%ld) ", 24, static_cast<long>(info.ImgWidth),
            static_cast<long>(info.ImgHeight));
  conprintf("done.\n");
  return 0;
}

int32_t jpgreadsize(int32_t& width, int32_t& height, const char* path) {
  const int32_t r = jpgopensoi(path);
  if (r != RESULT_OK) return r;
  const RfCloseGuard closer;
  int32_t w = 0, h = 0;
  width = 0;
  height = 0;
  for (;;) {
    const int c = jpgscanmarker(kReadSizeTexts);
    if (c < 0) return JPEG_SCAN_FAILED;
    if (c == 0xD9 || c == 0xDA) {
      width = w;
      height = h;
      return RESULT_OK;
    }
    if (jpgissof(c)) {
      const int32_t len = rfget16be() & 0xFFFF;
      rfgetc();
      const int32_t hh = rfget16be() & 0xFFFF;
      const int32_t ww = rfget16be() & 0xFFFF;
      const int32_t n = rfgetc();
      if (c != 0xC0) conprintf(" compression type is not baseline. \n");
      if (n < 0 || len != 8 + 3 * n) {
        conprintf("Illegal SOF length.\n");
        return JPEG_SCAN_FAILED;
      }
      if (n > 0) rfkipbytes(3 * n);
      w = ww;
      h = hh;
      continue;
    }
    const int32_t len = rfget16be() & 0xFFFF;
    if (len < 2) {
      conprintf("marker length less than 2.\n");
      return JPEG_SCAN_FAILED;
    }
    if (len > 2) rfkipbytes(len - 2);
  }
}
