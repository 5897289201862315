// GIF test fixtures: a classic LZW writer, a builder of GIF files block by block, and a
// parser of the one-image files the writer makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/gif/gif_lzw.h"

namespace giffixture {

using Bytes = std::vector<uint8_t>;

// Data sub-blocks of a byte string, with the 0 terminator.
inline Bytes subblocks(const Bytes& data) {
  Bytes blocks;
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = std::min<size_t>(255, data.size() - i);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), data.begin() + i, data.begin() + i + n);
  }
  blocks.push_back(0);
  return blocks;
}

// A classic GIF LZW writer: a clear code first, a table of (prefix, byte) pairs, and, once
// 4096 entries exist, codes at 12 bits with no new entries and no clear code.
inline Bytes classicencode(int codesize, const Bytes& pixels) {
  Bytes data;
  uint32_t acc = 0;
  int nbits = 0;
  auto put = [&](int code, int width) {
    acc |= static_cast<uint32_t>(code) << nbits;
    nbits += width;
    while (nbits >= 8) {
      data.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      nbits -= 8;
    }
  };
  int clear = 1 << codesize;
  int width = codesize + 1;
  int next = clear + 2;
  std::map<int, int> dict;
  put(clear, width);
  if (!pixels.empty()) {
    int prefix = pixels[0];
    for (size_t i = 1; i < pixels.size(); i++) {
      int key = prefix * 256 + pixels[i];
      auto it = dict.find(key);
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      put(prefix, width);
      if (next < 4096) {
        if (next >= (1 << width) && width < 12) width++;
        dict[key] = next++;
      }
      prefix = pixels[i];
    }
    put(prefix, width);
  }
  put(clear + 1, width);
  if (nbits > 0) data.push_back(static_cast<uint8_t>(acc));
  return subblocks(data);
}

struct Decoded {
  Bytes pixels;           // the output buffer up to the decoder's position
  int clears = 0;         // clear codes met
  int firstclearat = -1;  // data codes before the first clear
  int codes = 0;
  bool ended = false;  // the end code arrived
  int bitbufferrefused = 0;
};

// The reader's loop over data sub-blocks: every byte in, then codes out until none is left.
inline Decoded decode(int codesize, const Bytes& blocks, int capacity, size_t pos = 0) {
  Decoded d;
  Bytes out(capacity);
  if (giflzwdecinit(codesize, out.data(), capacity) != 0) return d;
  while (pos < blocks.size() && !d.ended) {
    int length = blocks[pos++];
    if (length == 0) break;
    for (int i = 0; i < length && pos < blocks.size() && !d.ended; i++) {
      if (gifdecputbyte(blocks[pos++]) != 0) d.bitbufferrefused++;
      for (int code; (code = gifdecgetcode()) >= 0;) {
        if (code == giflzwclearcode()) {
          if (d.clears++ == 0) d.firstclearat = d.codes;
          giflzwdecreset();
        } else if (code == giflzwclearcode() + 1) {
          d.ended = true;
          break;
        } else {
          d.codes++;
        }
      }
    }
  }
  out.resize(g_giflzw.Decoder.rgifextractptr);
  d.pixels = out;
  return d;
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Builds a GIF file block by block.
class Builder {
 public:
  Builder& header(int w, int h, const std::vector<Rgb>& global, int background = 0,
                  const char* version = "GIF89a") {
    bytes_.insert(bytes_.end(), version, version + 6);
    put16(w);
    put16(h);
    int flags = global.empty() ? 0 : 0x80 | 0x70 | tablebits(global.size());
    bytes_.push_back(static_cast<uint8_t>(flags));
    bytes_.push_back(static_cast<uint8_t>(background));
    bytes_.push_back(0);
    puttable(global);
    return *this;
  }
  // Flags as written: bit 0 transparent, bit 1 user input, bits 2-4 disposal.
  Builder& control(int flags, int delay, int trans = 0) {
    raw({0x21, 0xF9, 4, static_cast<uint8_t>(flags)});
    put16(delay);
    raw({static_cast<uint8_t>(trans), 0});
    return *this;
  }
  Builder& loop(int count) {
    raw({0x21, 0xFF, 11});
    for (const char* p = "NETSCAPE2.0"; *p; p++) bytes_.push_back(static_cast<uint8_t>(*p));
    raw({3, 1});
    put16(count);
    raw({0});
    return *this;
  }
  Builder& comment(const std::string& text) {
    raw({0x21, 0xFE});
    Bytes b = subblocks(Bytes(text.begin(), text.end()));
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // An image; pixels row by row in display order (reordered here when interlaced).
  Builder& image(int left, int top, int w, int h, const Bytes& pixels, int codesize = 8,
                 bool interlaced = false, const std::vector<Rgb>& local = {}) {
    bytes_.push_back(0x2C);
    put16(left);
    put16(top);
    put16(w);
    put16(h);
    int flags = (interlaced ? 0x40 : 0) | (local.empty() ? 0 : 0x80 | tablebits(local.size()));
    bytes_.push_back(static_cast<uint8_t>(flags));
    puttable(local);
    Bytes stored = pixels;
    if (interlaced) {
      stored.clear();
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; pass++) {
        for (int y = start[pass]; y < h; y += step[pass]) {
          stored.insert(stored.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
        }
      }
    }
    bytes_.push_back(static_cast<uint8_t>(codesize));
    Bytes data = classicencode(codesize, stored);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  Builder& raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Builder& trailer() { return raw({0x3B}); }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }
  const Bytes& bytes() const { return bytes_; }

 private:
  static int tablebits(size_t n) {
    int b = 0;
    while ((2u << b) < n) b++;
    return b;
  }
  void put16(int v) {
    bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  void puttable(const std::vector<Rgb>& t) {
    if (t.empty()) return;
    size_t n = size_t{2} << tablebits(t.size());
    for (size_t i = 0; i < n; i++) {
      Rgb c = i < t.size() ? t[i] : Rgb{0, 0, 0};
      raw({c.r, c.g, c.b});
    }
  }
  Bytes bytes_;
};

// The parts of a one-image file as the writer lays it out.
struct Parsed {
  bool ok = false;
  int width = 0, height = 0, bits = 0, screenflags = 0;
  std::vector<Rgb> table;
  int gcesize = 0, gceflags = 0, delay = 0, trans = -1;
  int codesize = 0;
  Bytes indices;
};

inline Parsed parse(const std::string& file) {
  Parsed p;
  Bytes f(file.begin(), file.end());
  auto u16 = [&](size_t at) { return f[at] | (f[at + 1] << 8); };
  if (f.size() < 13 || file.compare(0, 6, "GIF89a") != 0) return p;
  p.width = u16(6);
  p.height = u16(8);
  p.screenflags = f[10];
  p.bits = (f[10] & 7) + 1;
  size_t at = 13;
  for (int i = 0; i < (1 << p.bits); i++, at += 3) p.table.push_back({f[at], f[at + 1], f[at + 2]});
  at += 19;  // the application extension
  if (at + 4 > f.size() || f[at] != 0x21 || f[at + 1] != 0xF9) return p;
  p.gcesize = f[at + 2];
  p.gceflags = f[at + 3];
  p.delay = u16(at + 4);
  if (p.gceflags & 1) p.trans = f[at + 6];
  at += 3 + p.gcesize + 1;
  if (at + 11 > f.size() || f[at] != 0x2C) return p;
  at += 10;
  p.codesize = f[at++];
  Decoded d = decode(p.codesize, f, p.width * p.height + 16, at);
  p.indices = d.pixels;
  p.ok = d.ended && f.back() == 0x3B;
  return p;
}

}  // namespace giffixture
