// Text renderers: a range of a text laid out with the current font, horizontally (with kerning)
// or in vertical Japanese columns, rendered into four 8-bit planes R, G, B, A that just hold its
// ink plus a one-pixel margin.
//
// Both renderers measure the whole text in a first pass and draw it in a second pass that
// repeats the same walk from the same start, so that every glyph lands where it was measured.
// Layout arithmetic is 26.6 fixed point with the pen origin of the first line at (0, 0), y
// downwards.
#pragma once

#include <cstdint>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "formats/planes.h"

// The planes a renderer replaces: the planes these pointers own are freed and replaced by
// planes of width x height + 16 bytes (pixel (x, y) at x + y * width, top row first).
struct FontCanvas {
  int32_t* width = nullptr;
  int32_t* height = nullptr;
  PlaneBuf* planes[4] = {};  // R, G, B, A
  uint8_t* allocated = nullptr;                // 255 once all four planes exist, else 0
  // An image beyond these limits is refused like one that cannot be allocated.
  int64_t maxside = 65535;
  int64_t maxpixels = int64_t{1} << 28;
};

// What a rendering reports beside the planes.
struct FontPlacement {
  uint8_t drawn = 0;      // 255 once the planes were allocated and cleared
  int32_t originx = 0;    // image position relative to the pen origin, in pixels
  int32_t originy = 0;
  int32_t inkwidth = 0;   // the unrounded ink box of the drawn range, in pixels
  int32_t inkheight = 0;
};

// Results of both renderers.
enum : int {
  kFontRenderOk = 0,
  kFontRenderEmptyRange = -1,  // from lies after to
  kFontRenderLoadError = 1,    // a glyph failed to load, or to render while drawing
  kFontRenderRenderError = 2,  // a glyph failed to render while measuring
  kFontRenderNoBox = 3,        // nothing drawable in the range
  kFontRenderNoMemory = -3,
};

// Renders code points from..to (0-based after decoding; a negative to is the last one) of the
// Shift-JIS text. antialias: 8-bit grey glyphs, else 1-bit. alignment selects the horizontal
// origin: negative the left edge, 0 the middle, positive the right edge. Prints the glyph
// trace and "box (%g,%g)-(%g,%g). \n". Results as above; -1, 1 and 2 from the measuring pass
// leave the canvas untouched, 3 and -3 leave it without planes.
int fontrenderhorz(const char* text, int from, int to, uint8_t antialias, int8_t alignment,
                   FontCanvas& canvas, FontPlacement& placement);
// The same in vertical columns, top to bottom and right to left; scriptversion selects the
// placement of the long dashes (from 2.64192 on they are kept on the axis and the pen line).
int fontrendervert(const char* text, int from, int to, uint8_t antialias, int8_t alignment,
                   float scriptversion, FontCanvas& canvas, FontPlacement& placement);

// Converts a glyph bitmap of another pixel mode (2- or 4-bit grey, colour, LCD) into out, an
// 8-bit bitmap of coverage 0..255 that the caller releases with FT_Bitmap_Done. 0 or
// FreeType's error.
FT_Error fontbitmap8(FT_Library lib, const FT_Bitmap& in, FT_Bitmap& out);

// Vertical offset of a glyph bitmap's ink from its middle row, in half pixels (positive below).
int fontcentroid(int width, int rows, const uint8_t* buffer, int pixelmode, int pitch);

// Character classes of vertical text, tested in this order on the glyph's own character code.
int fontvshiftpunct(int32_t c);   // 、。，．: mirrored right of the axis
int fontvshiftsmall(int32_t c);   // small kana: mirrored, raised, moved by the spacing
int fontvrotated(int32_t c);      // Latin, symbols, box drawing: turned a quarter clockwise
int fontvrotatedash(int32_t c);   // long dashes: transposed about their centre
int fontvmark(int32_t c);         // sound marks, degree: mirrored and lowered
int fontvopenbracket(int32_t c);  // 「『: turned
int fontvclosebracket(int32_t c); // 」』: turned
