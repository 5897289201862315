// Text images: a text rendered with the current outline font straight into an image slot.
#pragma once

#include <cstdint>

// Renders code points from..to (0-based; to -1 is the end) of the Shift-JIS text into slot n
// as a new image, horizontally (fonttexthorz) or in vertical columns (fonttextvert; the script
// version selects the placement of long dashes), prints an ASCII preview of its alpha plane
// and gives the slot the attributes of a text image: background in the text colour with alpha
// 0, the alpha plane as stored, no keys, no file name, the first whole characters of the text
// (at most 12 bytes) as layer name, the image's place relative to the pen origin as position
// and the ink width in SlotIbld. Returns 0; -4 for a slot number outside 0..255 (nothing
// changes); or the renderer's result after printing the failure line.
int fonttexthorz(int n, const char* text, uint8_t antialias, int8_t alignment, int from, int to);
int fonttextvert(int n, const char* text, uint8_t antialias, int8_t alignment, int from, int to,
                 float scriptversion);
