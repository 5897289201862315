// Picture size limits: the largest picture, page, work plane or slot the program makes.
//
// Each side up to 65535 pixels and at most 2^28 pixels in all (a plane of 256 MB, four of them
// 1 GB): sizes and pixel offsets then never overflow 32 bits, and a script or a file header
// that asks for more is refused with a message before anything is allocated, instead of the
// program being ended by the system for want of memory. A BMP rendered row by row straight
// into its file needs no planes: only its sides are limited (and its size by the BMP header's
// 32-bit field).
#pragma once

#include <cstdint>

constexpr int64_t kPictureMaxSide = 65535;
constexpr int64_t kPictureMaxPixels = int64_t{1} << 28;

// True when w x h fits the side limit (and, with planes, the pixel limit too). Sizes of 0 or
// below fit: they are refused where a picture must have pixels.
bool sizefits(int64_t w, int64_t h, bool planes);
// The refusal of a picture of w x h that does not fit, on the console and stderr:
// "<what> of W x H pixels is refused: the limit is 65535 pixels a side and 268435456 pixels in all".
void sizerefuse(const char* what, int64_t w, int64_t h);
