// BMP fixtures for tests: builds BMP files of any header kind, depth and layout byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BmpFixture {
  int kind = 40;  // info-header size: 12, 40, 56, 108, 124 (or anything, to test refusals)
  int32_t width = 1;
  int32_t height = 1;  // negative: rows stored top-down
  int bits = 24;
  int compression = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  bool writemasks40 = false;  // masks after a 40-byte header (compression 3)
  // Colour table as B, G, R, X quads (the X byte is dropped after a 12-byte header).
  std::vector<uint32_t> table;
  // The 12 bytes some writers put after a 108-byte header.
  bool trailer108 = false;
  int gap = 0;  // bytes between the table and the pixel data
  int64_t dataoffset = -1;  // -1: computed
  std::string pixels;       // pixel data as stored
  bool macbinary = false;   // 128 bytes of MacBinary header before the file
};

// The file's bytes.
std::string bmpfixturebytes(const BmpFixture& f);

// The 128-byte MacBinary header a Mac transfer puts before a file of `datalength` bytes kept
// under `name` (1 to 63 characters).
std::string macbinaryheader(const std::string& name, uint32_t datalength);

// Little-endian helpers for building pixel data.
void bmpput16(std::string& s, uint32_t v);
void bmpput32(std::string& s, uint32_t v);

// Reads back a little-endian value from a byte string at an offset.
uint32_t bmpget16(const std::string& s, size_t at);
uint32_t bmpget32(const std::string& s, size_t at);
