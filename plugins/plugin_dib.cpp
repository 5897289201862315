// Test image plug-in that hands over stored pictures exactly as they are kept: every picture
// layout a plug-in may deliver, and damaged ones, can be put before the host.
//
// File layout (little-endian): "SDIB", the result GetPicture returns (32 bits), the size of
// the info block (32 bits) and its bytes, the size of the bits block (32 bits) and its bytes.
// The blocks are handed back whatever the result, so the host's cleanup of a failed call is
// seen too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/spi_block.h"

namespace {

uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" {

int32_t GetPluginInfo(int32_t no, char* buf, int32_t len) {
  switch (no) {
    case 0: return spiplug::infotext(buf, len, "00IN");
    case 2: return spiplug::infotext(buf, len, "*.sdib");
    case 3: return spiplug::infotext(buf, len, "Stored pictures");
    default: return 0;
  }
}

int32_t IsSupported(const char* name, const void* head) {
  (void)name;
  return head && std::memcmp(head, "SDIB", 4) == 0 ? 1 : 0;
}

int32_t GetPictureInfo(const char* name, intptr_t offset, uint32_t flag, void* info) {
  (void)name;
  (void)offset;
  (void)flag;
  (void)info;
  return SPI_NOT_IMPLEMENTED;
}

int32_t GetPicture(const char* name, intptr_t offset, uint32_t flag, void** info, void** bits,
                   SpiProgress progress, intptr_t data) {
  (void)flag;
  (void)progress;
  (void)data;
  *info = nullptr;
  *bits = nullptr;
  std::vector<uint8_t> f;
  if (!spiplug::readfile(name, offset, f) || f.size() < 12) return SPI_READ_ERROR;
  const uint32_t result = get32(&f[4]);
  const uint64_t infolen = get32(&f[8]);
  if (12 + infolen + 4 > f.size()) return SPI_BROKEN;
  const uint64_t bitslen = get32(&f[12 + infolen]);
  if (16 + infolen + bitslen > f.size()) return SPI_BROKEN;
  uint8_t* ib = spiplug::blocknew(infolen);
  uint8_t* bb = spiplug::blocknew(bitslen);
  if (!ib || !bb) {
    std::free(ib);
    std::free(bb);
    return SPI_NO_MEMORY;
  }
  std::memcpy(spiplug::blockdata(ib), &f[12], infolen);
  std::memcpy(spiplug::blockdata(bb), &f[16 + infolen], bitslen);
  *info = ib;
  *bits = bb;
  return static_cast<int32_t>(result);
}

}  // extern "C"
