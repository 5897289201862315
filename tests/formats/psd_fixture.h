// Test fixture: layered-image (PSD) files assembled byte by byte, so that every field a test
// looks at is written by the test itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace psdfix {

using Bytes = std::string;

inline void put8(Bytes& b, int v) { b.push_back(static_cast<char>(v & 0xFF)); }
inline void put16(Bytes& b, int v) {
  put8(b, v >> 8);
  put8(b, v);
}
inline void put32(Bytes& b, int64_t v) {
  put16(b, static_cast<int>((v >> 16) & 0xFFFF));
  put16(b, static_cast<int>(v & 0xFFFF));
}
inline uint32_t get32(const Bytes& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
inline int get16(const Bytes& b, size_t at) { return (uint8_t(b[at]) << 8) | uint8_t(b[at + 1]); }

// Channel data: compression 0 and the bytes.
inline Bytes rawchannel(const std::vector<uint8_t>& plane) {
  Bytes b;
  put16(b, 0);
  b.append(plane.begin(), plane.end());
  return b;
}

// One row as PackBits literals of at most 128 bytes.
inline Bytes packrow(const uint8_t* row, int w) {
  Bytes b;
  for (int i = 0; i < w; i += 128) {
    int n = w - i < 128 ? w - i : 128;
    put8(b, n - 1);
    b.append(reinterpret_cast<const char*>(row + i), n);
  }
  return b;
}

// Row counts then rows (no compression code).
inline Bytes packplanes(const std::vector<const std::vector<uint8_t>*>& planes, int w, int h) {
  Bytes counts, rows;
  for (const auto* p : planes) {
    for (int y = 0; y < h; y++) {
      Bytes r = packrow(p->data() + size_t(y) * w, w);
      put16(counts, int(r.size()));
      rows += r;
    }
  }
  return counts + rows;
}

inline Bytes packchannel(const std::vector<uint8_t>& plane, int w, int h) {
  Bytes b;
  put16(b, 1);
  return b + packplanes({&plane}, w, h);
}

// A resource block with an empty name.
inline Bytes resource(int id, const Bytes& data, const std::string& name = "") {
  Bytes b = "8BIM";
  put16(b, id);
  put8(b, int(name.size()));
  b += name;
  if ((name.size() & 1) == 0) put8(b, 0);  // the name field is of even size
  put32(b, int64_t(data.size()));
  b += data;
  if (data.size() & 1) put8(b, 0);
  return b;
}

struct Layer {
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<std::pair<int, Bytes>> channels;  // id and data (compression code included)
  std::string key = "norm";
  int opacity = 255, clipping = 0, flags = 0;
  Bytes mask;  // the layer mask data (without its length)
  std::string name;
  Bytes tail;  // additional information blocks of the record
};

inline Bytes record(const Layer& l) {
  Bytes b;
  put32(b, l.top);
  put32(b, l.left);
  put32(b, l.bottom);
  put32(b, l.right);
  put16(b, int(l.channels.size()));
  for (const auto& c : l.channels) {
    put16(b, c.first & 0xFFFF);
    put32(b, int64_t(c.second.size()));
  }
  b += "8BIM" + l.key;
  put8(b, l.opacity);
  put8(b, l.clipping);
  put8(b, l.flags);
  put8(b, 0);
  Bytes extra;
  put32(extra, int64_t(l.mask.size()));
  extra += l.mask;
  put32(extra, 0);  // no blending ranges
  put8(extra, int(l.name.size()));
  extra += l.name;
  size_t n = l.name.size() + 1;
  extra += Bytes(((n | 3) + 1 - n) & 3, '\0');
  extra += l.tail;
  put32(b, int64_t(extra.size()));
  return b + extra;
}

// Layer and mask section (length included). pad4: pad the layer information to 4 bytes;
// otherwise to an even size.
inline Bytes layersection(const std::vector<Layer>& layers, bool mergedalpha = false,
                          bool pad4 = true) {
  Bytes info;
  put16(info, mergedalpha ? -int(layers.size()) : int(layers.size()));
  for (const Layer& l : layers) info += record(l);
  for (const Layer& l : layers)
    for (const auto& c : l.channels) info += c.second;
  size_t unit = pad4 ? 4 : 2;
  while (info.size() % unit) put8(info, 0);
  Bytes sec;
  put32(sec, int64_t(info.size()));
  sec += info;
  put32(sec, 0);  // global layer mask
  Bytes out;
  put32(out, int64_t(sec.size()));
  return out + sec;
}

struct File {
  int channels = 3, height = 1, width = 1, depth = 8, mode = 3;
  Bytes colourtable;  // the colour mode data (without its length)
  Bytes resources;    // resource blocks (without the section length)
  Bytes layers;       // the whole layer and mask section, length included ("" = none)
  Bytes merged;       // compression code and data
  Bytes bytes() const {
    Bytes b = "8BPS";
    put16(b, 1);
    b += Bytes(6, '\0');
    put16(b, channels);
    put32(b, height);
    put32(b, width);
    put16(b, depth);
    put16(b, mode);
    put32(b, int64_t(colourtable.size()));
    b += colourtable;
    put32(b, int64_t(resources.size()));
    b += resources;
    if (layers.empty()) {
      put32(b, 0);
    } else {
      b += layers;
    }
    return b + merged;
  }
};

// Merged data: raw planes one after the other.
inline Bytes rawmerged(const std::vector<const std::vector<uint8_t>*>& planes) {
  Bytes b;
  put16(b, 0);
  for (const auto* p : planes) b.append(p->begin(), p->end());
  return b;
}
inline Bytes packmerged(const std::vector<const std::vector<uint8_t>*>& planes, int w, int h) {
  Bytes b;
  put16(b, 1);
  return b + packplanes(planes, w, h);
}

}  // namespace psdfix
