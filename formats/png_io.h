// PNG saver, loader and header probe: joins the PNG module to planes, slots and the probe.
#pragma once

#include <cstdint>

#include "formats/planes.h"

// The ImageSaver for ".PNG": chooses a 1, 4 or 8-bit palette, the grey ramp, RGB or RGBA.
// 0 written; -2 no memory; -3 the PNG could not be written; 27 ESC (no file written).
int32_t pngsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency);
// Reads a PNG into four new planes: 0; -1 cannot open; 2 not a PNG; -2 the PNG could not be
// read; -3 no memory; 27 ESC. alpha is 255 when any pixel is not opaque.
int32_t loadpng(const char* path, int32_t* width, int32_t* height, PlaneBuf* r, PlaneBuf* g,
                PlaneBuf* b, PlaneBuf* a, uint8_t* inuse, uint8_t* alpha);
// The header probe's PNG entry: 0; -1 cannot open; 2 no signature; 3 no 13-byte IHDR first.
int32_t pnginfo(const char* path);
