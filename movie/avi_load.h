// AVI frame loading and header probe: one frame of a movie decoded into four 8-bit planes
// (uncompressed 1 to 32 bits per pixel, with or without bit-field masks, or RLE8 / RLE4).
#pragma once

#include <cstdint>
#include <memory>

#include "formats/planes.h"

using AviPlane = PlaneBuf;

struct AviLoadState {
  // Non-zero: a frame beyond the last is an error; 0: it is cut to the last frame.
  uint8_t AviStrictFrame = 255;
  // The colour table of the last frame read: R, G, B, A.
  uint8_t ImgPalette[256][4] = {};
};
extern AviLoadState g_aviload;

// Stores the low byte of value as the strictness; returns value.
int avisetstrict(int value);

// What a decoded frame reports.
struct AviFrameInfo {
  int32_t width = 0;   // the planes' size (the frame header's); set when planes are made
  int32_t height = 0;
  uint8_t alpha = 0;   // 1 for a 32-bit frame whose fourth byte counts as alpha
  int32_t frames = 0;  // the video stream's length, set as soon as the scan succeeds
  float fps = 0.0f;
};

// Decodes frame (from 0) of path into new planes of width x height + 16 bytes, freeing the old
// ones; ready is the owner's in-use flag (255 once all four exist). scriptversion decides
// whether a plain 32-bit frame's fourth byte counts as alpha (older scripts: yes). 0; 27 ESC;
// the scanner's result; -2 frame beyond the last (strict) or rows past the chunk or the file;
// -1 cannot open; -3 no memory; 3 compressed chunk; 5, 6, 10, 11, 13, 14, 15 header faults.
int aviframememload(AviFrameInfo& info, AviPlane* r, AviPlane* g, AviPlane* b, AviPlane* a,
                    uint8_t* ready, const char* path, int32_t frame, float scriptversion);

// The header values of frame 0 for the input-image probe.
struct AviProbe {
  int32_t width = 0, height = 0;
  int32_t frames = 0;
  float fps = 0.0f;
  int64_t framepos = 0, framesize = 0;
  int32_t biSize = 40, biPlanes = 1, biBitCount = 24, biCompression = 0, biSizeImage = 0;
  int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0, biClrUsed = 0, biClrImportant = 0;
};
// Scans path for frame 0: 0, or the scanner's result.
int aviprobe(const char* path, AviProbe& out);
