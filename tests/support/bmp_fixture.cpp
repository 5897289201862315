// BMP fixtures for tests: builds BMP files of any header kind, depth and layout byte by byte.
#include "tests/support/bmp_fixture.h"

// BMP fields are little-endian, so the low byte of v's low 16 bits goes first.
void bmpput16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0x11223344 becomes the bytes 44 33 22 11.
void bmpput32(std::string& s, uint32_t v) {
  bmpput16(s, v & 0xFFFF);
  bmpput16(s, v >> 16);
}

// s.at throws when at or at+1 is past the end of the string.
uint32_t bmpget16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s.at(at)) | static_cast<uint32_t>(static_cast<uint8_t>(s.at(at + 1))) << 8;
}

uint32_t bmpget32(const std::string& s, size_t at) {
  return bmpget16(s, at) | bmpget16(s, at + 2) << 16;
}

// The name's length goes at offset 1 and the name itself from offset 2. The data-fork length is
// written big-endian at 83, so 0x136 is stored as 00 00 01 36. Every other byte stays zero.
std::string macbinaryheader(const std::string& name, uint32_t datalength) {
  std::string h(128, '\0');
  h[1] = static_cast<char>(name.size());
  h.replace(2, name.size(), name);
  h.replace(65, 8, "BMPfTEST");  // file type and creator
  for (int i = 0; i < 4; i++) h[83 + i] = static_cast<char>(datalength >> (24 - 8 * i));  // data fork
  return h;
}

// The info block, including the colour table and gap, is built first, because its size fixes the
// default pixel offset of 14 plus its length. For example, kind 40 with no table gives offset 54.
std::string bmpfixturebytes(const BmpFixture& f) {
  std::string info;
  bmpput32(info, static_cast<uint32_t>(f.kind));
  // Kind 12 uses 16-bit width, height, planes and bits. Every other kind starts from the 40-byte
  // layout with 32-bit width and height.
  if (f.kind == 12) {
    bmpput16(info, static_cast<uint32_t>(f.width));
    bmpput16(info, static_cast<uint32_t>(f.height));
    bmpput16(info, 1);
    bmpput16(info, static_cast<uint32_t>(f.bits));
  } else {
    bmpput32(info, static_cast<uint32_t>(f.width));
    bmpput32(info, static_cast<uint32_t>(f.height));
    bmpput16(info, 1);
    bmpput16(info, static_cast<uint32_t>(f.bits));
    bmpput32(info, static_cast<uint32_t>(f.compression));
    bmpput32(info, static_cast<uint32_t>(f.pixels.size()));
    bmpput32(info, 2835);
    bmpput32(info, 2835);
    bmpput32(info, 0);
    bmpput32(info, 0);
    if (f.kind == 40 && f.writemasks40)
      for (int i = 0; i < 3; i++) bmpput32(info, f.masks[i]);
    // Kind 56 adds four masks for 56 bytes, 108 adds 4 + 36 + 12 = 52 more, and 124 adds 16 more.
    if (f.kind >= 56)
      for (uint32_t m : f.masks) bmpput32(info, m);
    if (f.kind >= 108) {
      info += "BGRs";
      for (int i = 0; i < 9; i++) bmpput32(info, 0);
      for (int i = 0; i < 3; i++) bmpput32(info, 0x10000);
    }
    if (f.kind >= 124)
      for (int i = 0; i < 4; i++) bmpput32(info, 0);
    if (f.kind == 108 && f.trailer108)
      for (int i = 0; i < 3; i++) bmpput32(info, f.masks[i]);
  }
  // Each entry takes 4 bytes, or 3 after a 12-byte header.
  for (const uint32_t e : f.table) {
    info += static_cast<char>(e & 0xFF);
    info += static_cast<char>((e >> 8) & 0xFF);
    info += static_cast<char>((e >> 16) & 0xFF);
    if (f.kind != 12) info += static_cast<char>((e >> 24) & 0xFF);
  }
  info += std::string(static_cast<size_t>(f.gap), '\0');
  // A test can set dataoffset to point the pixel offset anywhere, including inside the headers.
  int64_t offset = f.dataoffset >= 0 ? f.dataoffset : 14 + static_cast<int64_t>(info.size());
  std::string file = "BM";
  // The size field counts the 14-byte file header, the info block and the pixels, but not any
  // prefix added below.
  bmpput32(file, static_cast<uint32_t>(14 + info.size() + f.pixels.size()));
  bmpput16(file, 0);
  bmpput16(file, 0);
  bmpput32(file, static_cast<uint32_t>(offset));
  file += info;
  file += f.pixels;
  // The prefix's data length is the whole BMP's size.
  if (f.macbinary) file = macbinaryheader("PICT.BMP", static_cast<uint32_t>(file.size())) + file;
  return file;
}
