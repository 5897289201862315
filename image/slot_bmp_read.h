// Slot BMP reader: decodes a BMP file of any header kind, depth and compression into a slot.
#pragma once

#include <cstdint>

// From this script version on, an image read under a plain 40-byte BMP header (or whose
// header globals say so) is opaque: alpha mode 1 becomes 0 after the load.
constexpr double kVersionOpaque40 = 2.56673;

// Continues on the RD channel after slotload has read the leading "B" at file offset macbin
// (0, or 128 behind a MacBinary header) of file, and loads the image into slot n; spec is the
// whole specification the slot remembers. Returns 0, 2 not a BMP, 5 file header cut short,
// 6 unsupported header size, 10 unsupported compression, 11 / 14 info header cut short,
// 15 unsupported depth, -1 the file cannot be reopened, -2 the file ends before or inside the
// pixel data, -3 no planes, 27 ESC stopped it (the rows read so far stay). scriptversion is
// the loading script's: from 2.56 on a 40-byte header's alpha is not taken as transparency.
int slotbmpread(int n, const char* spec, const char* file, int32_t macbin, float scriptversion);
