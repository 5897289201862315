// PNG saver, loader and header probe: joins the PNG module to planes, slots and the probe.
#pragma once

#include <cstdint>

#include <vector>

#include "formats/planes.h"
#include "formats/png_module.h"

// The ImageSaver for ".PNG": chooses a 1, 4 or 8-bit palette, the grey ramp, RGB or RGBA.
// 0 written; -2 no memory; -3 the PNG could not be written; 27 ESC (no file written).
int32_t pngsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency);
// The same saver taking a picture's rows as they are made, top row first, R, G, B, A each. It
// writes what pngsave writes of the whole picture: rows are held only until the type is
// certain (a mixed alpha when alpha is left to the values; more colours than a palette holds
// when no alpha is wanted), then compressed as they come; a picture whose type stays open to
// the end goes to pngsave whole.
class PngStreamSaver {
 public:
  PngStreamSaver(int32_t width, int32_t height, int8_t transparency);
  ~PngStreamSaver();
  PngStreamSaver(const PngStreamSaver&) = delete;
  PngStreamSaver& operator=(const PngStreamSaver&) = delete;
  void row(const uint8_t* rgba);
  // After the last row: pngsave's result and messages.
  int32_t finish(const char* path);

 private:
  void choose(bool trans);
  int32_t w_, h_;
  int8_t transparency_;
  bool decided_ = false, trans_ = false, ok_ = false;
  bool colours_ = true;  // every colour so far fits the palette
  AlphaBits alpha_;
  std::vector<uint8_t> heldr_, heldg_, heldb_, helda_;
  std::vector<uint8_t> line_;
  PngRowWriter out_;
};

// Reads a PNG into four new planes: 0; -1 cannot open; 2 not a PNG; -2 the PNG could not be
// read; -3 no memory; 27 ESC. alpha is 255 when any pixel is not opaque.
int32_t loadpng(const char* path, int32_t* width, int32_t* height, PlaneBuf* r, PlaneBuf* g,
                PlaneBuf* b, PlaneBuf* a, uint8_t* inuse, uint8_t* alpha);
// The header probe's PNG entry: 0; -1 cannot open; 2 no signature; 3 no 13-byte IHDR first.
int32_t pnginfo(const char* path);
