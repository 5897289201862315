// Plug-in side helpers: the blocks handed to the host, and a file read whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/spi/spi_abi.h"

namespace spiplug {

// A block of size data bytes in the host's convention; nullptr when memory runs out.
inline uint8_t* blocknew(size_t size) {
  auto* b = static_cast<uint8_t*>(std::calloc(1, SPI_BLOCK_HEADER + size));
  if (!b) return nullptr;
  const uint64_t n = size;
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

inline uint8_t* blockdata(uint8_t* b) { return b + SPI_BLOCK_HEADER; }

// Copies text into buf (len bytes, NUL included); the length written.
inline int32_t infotext(char* buf, int32_t len, const char* text) {
  if (!buf || len <= 0) return 0;
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(len)) n = static_cast<size_t>(len) - 1;
  std::memcpy(buf, text, n);
  buf[n] = 0;
  return static_cast<int32_t>(n);
}

// The file's bytes from offset on; false when it cannot be read.
inline bool readfile(const char* name, intptr_t offset, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  bool ok = offset >= 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0;
  uint8_t buf[65536];
  size_t n;
  while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

}  // namespace spiplug
