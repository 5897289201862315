// Image plug-in for binary PPM (P6) and PGM (P5) files with a maximum value of 255.
//
// A PGM becomes an 8-bit picture with a grey colour table, a PPM a 24-bit one; both with a
// 40-byte header and bottom-up rows padded to 4 bytes, as pictures travel between plug-ins
// and hosts. Compile-time switches make the faulty variants the host's error paths are tried
// with: PLUGIN_API_TEXT (another interface text), PLUGIN_NO_INFO (no GetPluginInfo),
// PLUGIN_EMPTY_INFO (GetPluginInfo gives nothing), PLUGIN_NO_GETPICTURE (no GetPicture).
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/spi_block.h"

#ifndef PLUGIN_API_TEXT
#define PLUGIN_API_TEXT "00IN"
#endif

namespace {

struct PnmHead {
  int kind = 0;  // 5 grey, 6 colour
  uint32_t width = 0, height = 0;
  size_t data = 0;  // where the samples begin
};

bool isblank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a decimal header number after blanks and '#' comments; false when there is none.
bool headnumber(const uint8_t* p, size_t n, size_t& at, uint32_t& value) {
  for (;;) {
    while (at < n && isblank(p[at])) ++at;
    if (at < n && p[at] == '#') {
      while (at < n && p[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= n || p[at] < '0' || p[at] > '9') return false;
  uint64_t v = 0;
  while (at < n && p[at] >= '0' && p[at] <= '9') {
    v = v * 10 + (p[at++] - '0');
    if (v > 0xFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// Parses the header from the first n bytes; false when it is no P5/P6 with maxval 255.
bool parsehead(const uint8_t* p, size_t n, PnmHead& h) {
  if (n < 3 || p[0] != 'P' || (p[1] != '5' && p[1] != '6') || !isblank(p[2])) return false;
  h.kind = p[1] - '0';
  size_t at = 2;
  uint32_t maxval = 0;
  if (!headnumber(p, n, at, h.width) || !headnumber(p, n, at, h.height) ||
      !headnumber(p, n, at, maxval))
    return false;
  if (maxval != 255 || h.width == 0 || h.height == 0 || at >= n || !isblank(p[at])) return false;
  h.data = at + 1;
  return true;
}

[[maybe_unused]] void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
[[maybe_unused]] void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

extern "C" {

#ifndef PLUGIN_NO_INFO
int32_t GetPluginInfo(int32_t no, char* buf, int32_t len) {
#ifdef PLUGIN_EMPTY_INFO
  (void)no;
  (void)buf;
  (void)len;
  return 0;
#else
  switch (no) {
    case 0: return spiplug::infotext(buf, len, PLUGIN_API_TEXT);
    case 1: return spiplug::infotext(buf, len, "Binary PPM/PGM reader");
    case 2: return spiplug::infotext(buf, len, "*.ppm;*.pgm;*.pnm");
    case 3: return spiplug::infotext(buf, len, "Portable pixmaps");
    default: return 0;
  }
#endif
}
#endif

int32_t IsSupported(const char* name, const void* head) {
  (void)name;
  PnmHead h;
  return head && parsehead(static_cast<const uint8_t*>(head), 2048, h) ? 1 : 0;
}

int32_t GetPictureInfo(const char* name, intptr_t offset, uint32_t flag, void* info) {
  (void)name;
  (void)offset;
  (void)flag;
  (void)info;
  return SPI_NOT_IMPLEMENTED;
}

#ifndef PLUGIN_NO_GETPICTURE
int32_t GetPicture(const char* name, intptr_t offset, uint32_t flag, void** info, void** bits,
                   SpiProgress progress, intptr_t data) {
  (void)flag;
  if (!info || !bits) return SPI_OTHER_ERROR;
  *info = nullptr;
  *bits = nullptr;
  std::vector<uint8_t> file;
  if (!spiplug::readfile(name, offset, file)) return SPI_READ_ERROR;
  PnmHead h;
  if (!parsehead(file.data(), file.size(), h)) return SPI_UNSUPPORTED;
  const uint32_t channels = h.kind == 6 ? 3 : 1;
  const uint64_t inrow = uint64_t{h.width} * channels;
  if (inrow * h.height > file.size() - h.data) return SPI_BROKEN;
  const uint64_t stride = (inrow + 3) & ~uint64_t{3};
  const uint32_t colours = channels == 1 ? 256 : 0;
  const size_t infosize = 40 + 4 * colours;
  uint8_t* ib = spiplug::blocknew(infosize);
  uint8_t* bb = spiplug::blocknew(stride * h.height);
  if (!ib || !bb) {
    std::free(ib);
    std::free(bb);
    return SPI_NO_MEMORY;
  }
  uint8_t* hd = spiplug::blockdata(ib);
  put32(hd, 40);
  put32(hd + 4, h.width);
  put32(hd + 8, h.height);
  put16(hd + 12, 1);
  put16(hd + 14, static_cast<uint16_t>(8 * channels));
  put32(hd + 32, colours);
  for (uint32_t i = 0; i < colours; ++i) {
    uint8_t* e = hd + 40 + 4 * i;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
  }
  uint8_t* out = spiplug::blockdata(bb);
  for (uint32_t y = 0; y < h.height; ++y) {
    if (progress && (y & 63) == 0 && progress(static_cast<int32_t>(y),
                                              static_cast<int32_t>(h.height), data) != 0) {
      std::free(ib);
      std::free(bb);
      return SPI_ABORTED;
    }
    const uint8_t* src = file.data() + h.data + inrow * y;
    uint8_t* dst = out + stride * (h.height - 1 - y);  // bottom row first
    if (channels == 1) {
      std::memcpy(dst, src, h.width);
    } else {
      for (uint32_t x = 0; x < h.width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    }
  }
  *info = ib;
  *bits = bb;
  return SPI_OK;
}
#endif

}  // extern "C"
