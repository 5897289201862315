// Test fixtures for the PNG tests: PNG files of every kind written with libpng, and a small
// chunk reader for the header fields.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pngfixture {

using Bytes = std::vector<uint8_t>;

struct PngLayout {
  int width = 4, height = 3;
  int depth = 8;
  // The defaults make a 4 x 3, 8-bit RGB file. samples must then hold width * channels * height
  // values.
  int type = PNG_COLOR_TYPE_RGB;
  bool interlace = false;
  std::vector<png_color> palette;  // for palette files
  Bytes trns;                      // palette: alpha per entry
  int trnsgrey = -1;               // grey: the transparent level
  // Samples in file order, row after row, unpacked (one value per sample, up to 16 bits).
  std::vector<int> samples;
};

// Returns false if the file cannot be opened or if libpng longjmps on an error. In that case the
// structs are destroyed and the file closed before returning.
inline bool writepng(const std::string& path, const PngLayout& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
  if (s.trnsgrey >= 0) {
    png_color_16 c{};
    c.gray = png_uint_16(s.trnsgrey);
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  // Grey and palette files have 1 channel, grey with alpha 2, RGB 3 and RGBA 4.
  int channels = 1;
  if (s.type == PNG_COLOR_TYPE_RGB) channels = 3;
  if (s.type == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  if (s.type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  // Row bytes round up to whole bytes. For example, width 3 with 1 channel at depth 2 is 6 bits,
  // which takes 1 byte.
  const size_t rowbytes = (size_t(s.width) * channels * s.depth + 7) / 8;
  std::vector<Bytes> rows(size_t(s.height), Bytes(rowbytes, 0));
  for (int y = 0; y < s.height; y++) {
    for (int i = 0; i < s.width * channels; i++) {
      const int v = s.samples[size_t(y) * s.width * channels + i];
      Bytes& r = rows[size_t(y)];
      if (s.depth == 16) {
        r[2 * i] = uint8_t(v >> 8);
        r[2 * i + 1] = uint8_t(v);
      } else if (s.depth == 8) {
        r[i] = uint8_t(v);
      } else {
        const int bit = i * s.depth;
        // Samples pack from the most significant bit, and the rows start zeroed so |= can merge
        // them. At depth 2, sample 1 starts at bit 2 and is shifted by 8 - 2 - 2 = 4.
        r[bit / 8] |= uint8_t(v << (8 - s.depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

struct Chunks {
  // ok is set only when IEND is reached with every chunk before it inside the buffer.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int depth = 0, type = 0;
  size_t plteEntries = 0;
  Bytes plte;
  bool hasTrns = false;
  uint32_t ppmX = 0, ppmY = 0;
  int unit = -1;
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the header chunks of a PNG file (the test's own parser).
inline Chunks readchunks(const Bytes& b) {
  // The 8-byte signature is skipped without being checked. Each chunk takes a 4-byte length,
  // 4-byte type, its data and a 4-byte CRC, so the next one starts 12 + len further on.
  Chunks c;
  if (b.size() < 8) return c;
  size_t pos = 8;
  while (pos + 12 <= b.size()) {
    const uint32_t len = be32(&b[pos]);
    const std::string type(b.begin() + long(pos) + 4, b.begin() + long(pos) + 8);
    // A chunk running past the end of the buffer stops the read, and ok is left false.
    if (pos + 12 + len > b.size()) return c;
    const uint8_t* d = &b[pos + 8];
    if (type == "IHDR") {
      c.width = be32(d);
      c.height = be32(d + 4);
      c.depth = d[8];
      c.type = d[9];
    } else if (type == "PLTE") {
      c.plteEntries = len / 3;
      c.plte.assign(d, d + len);
    } else if (type == "tRNS") {
      c.hasTrns = true;
    } else if (type == "pHYs") {
      c.ppmX = be32(d);
      c.ppmY = be32(d + 4);
      // The pHYs unit byte follows the two 32-bit densities. unit stays -1 when there is no pHYs
      // chunk.
      c.unit = d[8];
    } else if (type == "IEND") {
      c.ok = true;
    }
    pos += 12 + len;
  }
  return c;
}

}  // namespace pngfixture
