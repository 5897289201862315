// Output pixel pipeline: the start colour of a pixel, and the reduction of an evaluated colour to
// the 8-bit bytes that the window, the slots and the files receive.
#pragma once

#include <cstdint>

#include "image/dither.h"

// Start colour of output pixel (x, y): the input image's pixel (slot 0, alpha mode and colour
// keys applied), its 8-bit values as they are, where slot 0 has one, else BackColor.
void renderstartcolour(float colour[4], int32_t x, int32_t y);

// Reduces a colour from a pixel evaluator to bytes R, G, B, A: each channel truncated; when a
// quantisation level is in use, R, G and B dithered at (dx, dy) (the evaluator's half level of
// rounding is taken off first, so that flat colours stay flat); R, G and B then mapped through
// the output gamma table. Alpha is neither dithered nor mapped.
void renderoutbytes(const float colour[4], int32_t dx, int32_t dy, uint8_t out[4]);

// The same for n samples of one row: colours 4 floats and out 4 bytes each, sample j dithered
// at (dx0 + j, dy). The row's error lines are looked up once.
void renderoutrow(const float* colours, int64_t n, int32_t dx0, int32_t dy, uint8_t* out);

// The error lines of R, G and B for one dithered row.
struct RenderDitherLines {
  DitherLines r, g, b;
};
// The same reduction, always dithered, into the given error lines (a row dithered apart from
// the shared rows of the serial render).
void renderoutbytesdither(const float colour[4], const RenderDitherLines& lines, int32_t dx,
                          uint8_t out[4]);

// The same for n samples of one row, sample j at column dx0 + j, with the row ditherer's tables
// (taken on the calling thread before the rows go to other threads).
void renderoutrowdither(const float* colours, int64_t n, int32_t dx0,
                        const RenderDitherLines& lines, const DitherRowTables& tables,
                        uint8_t* out);

// The whole level n of an evaluated channel n + 0.5, or -1 for any other value.
int32_t renderwholelevel(float v);
// The bytes of a colour whose R, G and B are whole levels (each n + 0.5), as the ditherer gives
// them where no error reaches the pixel and the quantisers keep every whole level: the levels
// through the output gamma table, nothing spread. False (out untouched) for any other colour.
bool renderoutbyteswhole(const float colour[4], uint8_t out[4]);

// The same reduction without dithering (a single colour, such as the clear fill of the window,
// is not part of a dithered picture).
void renderoutbytesplain(const float colour[4], uint8_t out[4]);

// True while the renderers dither (a quantisation level is in use).
bool renderdithering();
// Clears the four error rows of the ditherer over columns left..right when dithering.
void renderditherbegin(int32_t left, int32_t right);
// Clears the error row of a finished row when dithering.
void renderditherendrow(int32_t row, int32_t left, int32_t right);
