// AVI frame loading and header probe: one frame of a movie decoded into four 8-bit planes
// (uncompressed 1 to 32 bits per pixel, with or without bit-field masks, or RLE8 / RLE4).
#pragma once

#include <cstdint>
#include <memory>

#include "formats/planes.h"
#include "platform/result_codes.h"

using AviPlane = PlaneBuf;

struct AviLoadState {
  // The colour table of the last frame read: R, G, B, A.
  uint8_t ImgPalette[256][4] = {};
};
extern AviLoadState g_aviload;

// What a frame number beyond the last loads: an error, or the last frame (an input image's
// counter running past the movie's end).
enum class AviPastEnd { Fail, LastFrame };

// What a movie reports of its video stream besides the frame, as soon as the scan succeeds.
struct AviStreamFacts {
  int32_t Frames = 0;  // the video stream's length
  float Fps = 0.0f;
};

// The frame loader's own results, besides RESULT_OK, RESULT_CANNOT_OPEN, RESULT_NO_MEMORY,
// RESULT_FILE_ENDED (-2: a frame beyond the last when strict, a size no frame has, or rows past
// the chunk or the file), RESULT_ESC_STOPPED and the scanner's results, passed through.
constexpr int AVI_COMPRESSED = 3;           // the frame chunk holds compressed data
constexpr int AVI_HEADER_UNREACHABLE = 5;   // the frame header cannot be reached
constexpr int AVI_HEADER_KIND = 6;          // a header size other than 12, 40, 108 or 124
constexpr int AVI_COMPRESSION = 10;         // a compression other than 0 to 3
constexpr int AVI_HEADER_ENDED = 11;        // the file ended inside a 40-byte or larger header
constexpr int AVI_PLANES = 13;              // a plane count other than 1
constexpr int AVI_CORE_HEADER_ENDED = 14;   // the file ended inside a 12-byte header
constexpr int AVI_BIT_COUNT = 15;           // bits per pixel other than 1, 2, 4, 8, 16, 24, 32

// Decodes frame (from 0) of path into new planes of the targets (width x height + 16 bytes),
// freeing the old ones; the in-use flag is 0 while they are replaced and 255 once all four
// exist. The record takes the frame time as the delay (0 below 0.01 frames per second) once
// the scan succeeds, the size once the planes are made, and at the end an alpha flag of 1 for
// a 32-bit frame whose fourth byte counts as alpha (scriptversion decides for a plain 32-bit
// frame: older scripts take it as alpha); stream, when given, takes the stream's length and
// rate. 0; 27 ESC; the scanner's result; -2 frame beyond the last (AviPastEnd::Fail) or rows
// past the chunk or the file; -1 cannot open; -3 no memory; 3 compressed chunk; 5, 6, 10, 11,
// 13, 14, 15 header faults.
int aviframememload(const char* path, int32_t frame, float scriptversion, const PlaneTargets& to,
                    DecodedPicture& out, AviStreamFacts* stream = nullptr,
                    AviPastEnd pastend = AviPastEnd::Fail);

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
