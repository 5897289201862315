// Rasteriser of the display window: pixels, lines, polygons, ellipses and rectangles drawn into
// one RGB buffer, every primitive clipped to the buffer.
//
// Coordinates are the caller's (page pixels); a canvas maps them by its origin, so the screen
// canvas is the client area with the scroll position subtracted. Shapes follow the rules of the
// drawing platform the scripts were made for: a line includes both ends, a rectangle's right
// and bottom edges are given inclusively by the callers, an ellipse's box excludes its right
// and bottom edge. All arithmetic on caller coordinates is 64-bit, so no coordinate a script
// can give overflows or loops over more pixels than the buffer holds.
#pragma once

#include <cstdint>

struct RasterCanvas {
  uint8_t* pixels = nullptr;  // rows of width x 3 bytes R, G, B, top row first
  int32_t width = 0;
  int32_t height = 0;
  int64_t originx = 0;  // caller coordinate that lands on column 0
  int64_t originy = 0;  // caller coordinate that lands on row 0
};

struct RasterColour {
  uint8_t r, g, b;
};

// One pixel; nothing outside the buffer.
void rasterpixel(const RasterCanvas& c, int64_t x, int64_t y, RasterColour col);
// True with the colour when (x, y) lies in the buffer.
bool rasterread(const RasterCanvas& c, int64_t x, int64_t y, RasterColour* col);
// Horizontal run x1..x2 (inclusive, any order) on row y.
void rasterspan(const RasterCanvas& c, int64_t x1, int64_t x2, int64_t y, RasterColour col);
// Line from (x1, y1) to (x2, y2), both ends included.
void rasterline(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col);
// Filled rectangle x1..x2 by y1..y2 inclusive; nothing when x2 < x1 or y2 < y1.
void rasterfillrect(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col);
// 1-pixel outline of the same rectangle.
void rasterframerect(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col);
// Filled triangle: interior by pixel centres plus the three edges as lines.
void rastertriangle(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3,
                    int64_t y3, RasterColour col);
// Filled ellipse inscribed in the box (x1, y1)-(x2, y2), right and bottom edges outside the box;
// the corners are put in order first. Nothing for an empty box.
void rasterellipse(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, RasterColour col);
// Outline of that ellipse, only the pixels in the quadrant of the centre (cx, cy) chosen by the
// signs: left = x <= cx, else x >= cx; upper = y <= cy, else y >= cy.
void rasterellipsequarter(const RasterCanvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t cx,
                          int64_t cy, bool left, bool upper, RasterColour col);
// Blends the colour over (x, y) with coverage 0..255 (antialiased text).
void rasterblend(const RasterCanvas& c, int64_t x, int64_t y, RasterColour col, uint8_t coverage);
