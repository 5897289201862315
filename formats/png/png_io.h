// PNG saver, loader and header probe: joins the PNG module to planes, slots and the probe.
#pragma once

#include <cstdint>

#include <vector>

#include "formats/img_probe.h"
#include "formats/planes.h"
#include "formats/png/png_module.h"
#include "formats/save_options.h"

// The ImageSaver for ".PNG": chooses a 1, 4 or 8-bit palette, the grey ramp, RGB or RGBA.
// 0 written; -2 no memory; -3 the PNG could not be written; 27 ESC (no file written).
int32_t pngsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency,
                const SaveOptions& opt);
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

// The decoder gave up on the file (its header, a chunk or the pixels).
constexpr int32_t PNG_READ_FAILED = -2;
// The signature is not followed by a usable 13-byte IHDR chunk.
constexpr int32_t PNG_NO_IHDR = 3;

// Reads a PNG into four new planes: RESULT_OK; RESULT_CANNOT_OPEN; RESULT_NOT_READABLE (not a
// PNG); PNG_READ_FAILED; RESULT_NO_MEMORY; RESULT_ESC_STOPPED. alpha is 255 when any pixel is
// not opaque.
int32_t loadpng(const char* path, const PlaneTargets& to, DecodedPicture& out);
// loadpng in two steps: the file opened and its signature checked (RESULT_OK,
// RESULT_CANNOT_OPEN, RESULT_NOT_READABLE; through the RD channel), then the picture read (the
// rest of loadpng's results; RD is not used, so this may run on a thread of its own).
int32_t pngcheckfile(const char* path);
int32_t loadpngrows(const char* path, const PlaneTargets& to, DecodedPicture& out);
// The header probe's PNG entry, into the header record info: RESULT_OK; RESULT_CANNOT_OPEN;
// RESULT_NOT_READABLE (no signature); PNG_NO_IHDR.
int32_t pnginfo(const char* path, ImageInfo& info);
