// Test fixtures for the JPEG and EXIF tests: TIFF/EXIF payloads and small JPEG files made here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fixture {

using Bytes = std::vector<uint8_t>;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  Bytes data;  // the entry's data in file order; 4 bytes or fewer sit in the value field
};

// Lays out an EXIF APP1 payload: "Exif\0\0", the TIFF header, the 0th IFD, the Exif IFD,
// an optional 1st IFD and a data area. Pointer and thumbnail entries are filled in here.
class ExifBuilder {
 public:
  explicit ExifBuilder(bool little) : little_(little) {}

  Bytes u16(uint32_t v) const {
    return little_ ? Bytes{uint8_t(v), uint8_t(v >> 8)} : Bytes{uint8_t(v >> 8), uint8_t(v)};
  }
  Bytes u32(uint32_t v) const {
    return little_ ? Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
                   : Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
  Bytes rational(uint32_t n, uint32_t d) const {
    Bytes b = u32(n);
    Bytes c = u32(d);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }
  Entry shortv(uint16_t tag, uint32_t v) const { return {tag, 3, 1, u16(v)}; }
  Entry longv(uint16_t tag, uint32_t v) const { return {tag, 4, 1, u32(v)}; }
  Entry rat(uint16_t tag, uint32_t n, uint32_t d) const { return {tag, 5, 1, rational(n, d)}; }
  Entry ascii(uint16_t tag, const std::string& s, uint32_t fieldsize) const {
    Bytes b(s.begin(), s.end());
    b.resize(fieldsize, 0);
    return {tag, 2, fieldsize, b};
  }
  Entry undef(uint16_t tag, Bytes b) const { return {tag, 7, uint32_t(b.size()), b}; }

  std::vector<Entry> ifd0, exififd, ifd1;
  Bytes thumbnail;       // with hasFirst: linked through 0x0201 / 0x0202
  bool hasFirst = true;  // write a 1st IFD
  uint32_t ifd0Offset = 8;

  // Offsets known after build().
  uint32_t exifOffset = 0, firstOffset = 0, thumbOffset = 0, firstLinkPos = 0;

  Bytes build() {
    std::vector<Entry> e0 = ifd0;
    e0.push_back(longv(0x8769, 0));
    std::vector<Entry> e1 = ifd1;
    if (hasFirst && !thumbnail.empty()) {
      e1.push_back(longv(0x0201, 0));
      e1.push_back(longv(0x0202, uint32_t(thumbnail.size())));
    }
    const uint32_t size0 = 2 + 12 * uint32_t(e0.size()) + 4;
    const uint32_t sizex = 2 + 12 * uint32_t(exififd.size()) + 4;
    const uint32_t size1 = hasFirst ? 2 + 12 * uint32_t(e1.size()) + 4 : 0;
    exifOffset = ifd0Offset + size0;
    firstOffset = hasFirst ? exifOffset + sizex : 0;
    uint32_t data = exifOffset + sizex + size1;
    // Data of big entries, in the order of the directories.
    Bytes area;
    auto place = [&](std::vector<Entry>& es) {
      std::vector<uint32_t> offs;
      for (auto& e : es) {
        if (e.data.size() > 4) {
          offs.push_back(data + uint32_t(area.size()));
          area.insert(area.end(), e.data.begin(), e.data.end());
          if (area.size() % 2) area.push_back(0);
        } else {
          offs.push_back(0);
        }
      }
      return offs;
    };
    e0.back().data = u32(exifOffset);
    auto o0 = place(e0);
    auto ox = place(exififd);
    auto o1 = place(e1);
    thumbOffset = data + uint32_t(area.size());
    if (hasFirst && !thumbnail.empty()) {
      e1[e1.size() - 2].data = u32(thumbOffset);
      area.insert(area.end(), thumbnail.begin(), thumbnail.end());
    }
    Bytes tiff;
    const Bytes order = little_ ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    append(tiff, order);
    append(tiff, u16(42));
    append(tiff, u32(ifd0Offset));
    tiff.resize(ifd0Offset, 0);
    writeifd(tiff, e0, o0, firstOffset);
    firstLinkPos = ifd0Offset + size0 - 4;
    writeifd(tiff, exififd, ox, 0);
    if (hasFirst) writeifd(tiff, e1, o1, 0);
    append(tiff, area);
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    append(payload, tiff);
    return payload;
  }

 private:
  static void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
  void writeifd(Bytes& t, const std::vector<Entry>& es, const std::vector<uint32_t>& offs,
                uint32_t link) {
    append(t, u16(uint32_t(es.size())));
    for (size_t i = 0; i < es.size(); i++) {
      const Entry& e = es[i];
      append(t, u16(e.tag));
      append(t, u16(e.type));
      append(t, u32(e.count));
      if (e.data.size() > 4) {
        append(t, u32(offs[i]));
      } else {
        Bytes v = e.data;
        v.resize(4, 0);
        append(t, v);
      }
    }
    append(t, u32(link));
  }
  bool little_;
};

// Value of a 16/32-bit field of a TIFF structure (payload offsets count from the TIFF header,
// which starts 6 bytes into the payload).
inline uint32_t tiff32(const Bytes& p, uint32_t off, bool little) {
  const uint8_t* b = p.data() + 6 + off;
  return little ? (b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24)
                : (uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
}
inline uint32_t tiff16(const Bytes& p, uint32_t off, bool little) {
  const uint8_t* b = p.data() + 6 + off;
  return little ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
}

// A JPEG made with libjpeg in memory from an RGB pixel function.
struct JpegLayout {
  int width = 16, height = 16;
  int components = 3;  // 1 grey, 3 colour, 4 CMYK (the pixel function fills 4 bytes)
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space when not the default
  int hsamp = 1, vsamp = 1;
  int quality = 90;
  bool progressive = false;
  bool arithmetic = false;  // arithmetic coding instead of Huffman tables
  bool optimize = false;    // Huffman tables optimised for the picture
};

template <typename Pixel>
Bytes makejpeg(const JpegLayout& s, Pixel pixel) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outsize = 0;
  jpeg_mem_dest(&c, &out, &outsize);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 4 ? JCS_CMYK : s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  if (s.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, s.stored);
  jpeg_set_quality(&c, s.quality, TRUE);
  c.comp_info[0].h_samp_factor = s.hsamp;
  c.comp_info[0].v_samp_factor = s.vsamp;
  if (s.progressive) jpeg_simple_progression(&c);
  c.arith_code = s.arithmetic ? TRUE : FALSE;
  c.optimize_coding = s.optimize ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(s.width) * s.components);
  while (c.next_scanline < c.image_height) {
    const int y = int(c.next_scanline);
    for (int x = 0; x < s.width; x++) {
      uint8_t rgb[4] = {};
      pixel(x, y, rgb);
      for (int k = 0; k < s.components; k++) row[size_t(x) * s.components + k] = rgb[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + outsize);
  free(out);
  return b;
}

// Inserts a segment (marker code and payload) right after SOI.
inline Bytes insertsegment(const Bytes& jpeg, uint8_t code, const Bytes& payload) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  const size_t len = payload.size() + 2;
  out.push_back(0xFF);
  out.push_back(code);
  out.push_back(uint8_t(len >> 8));
  out.push_back(uint8_t(len));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Decoded pixels of a JPEG in memory (RGB or grey as stored), with its size.
struct Decoded {
  int width = 0, height = 0, components = 0;
  long warnings = 0;  // a misnumbered restart marker or a stray bit is only a warning
  Bytes pixels;
};

inline Decoded decodejpeg(const Bytes& jpeg) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  Decoded r;
  r.width = int(d.output_width);
  r.height = int(d.output_height);
  r.components = d.output_components;
  r.pixels.resize(size_t(r.width) * r.height * r.components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = r.pixels.data() + size_t(d.output_scanline) * r.width * r.components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  r.warnings = err.num_warnings;
  jpeg_destroy_decompress(&d);
  return r;
}

inline void writefile(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

inline Bytes readfile(const std::string& path) {
  Bytes b;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
  std::fclose(f);
  return b;
}

}  // namespace fixture
