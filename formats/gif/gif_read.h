// GIF reader and header probe: GIF87a/GIF89a files (animated, interlaced, transparent) into
// four 8-bit planes, composited on the logical screen or one image as recorded.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/img_probe.h"
#include "formats/planes.h"

// Alpha, R, G, B of 256 entries.
struct GifColorTable {
  uint8_t A[256] = {};
  uint8_t R[256] = {};
  uint8_t G[256] = {};
  uint8_t B[256] = {};
};

struct GifReader {
  GifColorTable GifGlobalTable;           // the file's global table; alpha always 255
  GifColorTable GifFrameTable;            // the table in force for the current image
  std::unique_ptr<uint8_t[]> GifLoadBuf;  // decoded indices, canvas pixels + 16
  int64_t GifLoadBufSize = 0;
};

extern GifReader g_gifread;

// The GIF readers' own results.
constexpr int GIF_NOT_GIF = 2;  // not a GIF, cut inside the header, or a screen or image
                                // larger than the file could fill
constexpr int GIF_BAD_BLOCK = 3;       // cut or bad inside a block
constexpr int GIF_TOO_FEW_IMAGES = 4;  // fewer than n images (as recorded)

// Reads picture n of a GIF file into the planes the caller owns (a slot's or the output
// stage's): n = 0 the first image when it covers the logical screen, else the composite of
// all images; n >= 1 the composite up to image n, or with `asrecorded` set image n alone at
// its own size and position. Frees the old planes, clears the in-use flag, allocates new
// planes and sets the flag to 255. Scripts older than 2.64192 lay every image that is not
// interlaced over the canvas whatever its disposal says. The record takes the size and position, the delay of the
// last graphic control extension, and an alpha flag of 255 when some pixel is not opaque.
// RESULT_OK; RESULT_CANNOT_OPEN; GIF_NOT_GIF; GIF_BAD_BLOCK; GIF_TOO_FEW_IMAGES (the planes
// stay as they were); RESULT_NO_MEMORY.
// After GIF_BAD_BLOCK the planes stay allocated with what was drawn: the record's width and
// height always give the size of the planes installed.
int loadgif(const char* path, int n, int asrecorded, float scriptversion, const PlaneTargets& to,
            DecodedPicture& out);

// The GIF branch of the header probe: screen size, depth, image count and whether the first
// image is transparent, into the header record info. RESULT_OK, RESULT_CANNOT_OPEN,
// GIF_NOT_GIF or GIF_BAD_BLOCK.
int gifinfo(const char* path, ImageInfo& info);

// Frees the index buffer (the output stage's exit handler calls it too).
void gifloadbuffree();
