// CMYK and Lab to RGB for the layered-image readers: 17 x 17 x 17 node tables, trilinear
// interpolation, and for CMYK a cubic blend across four black levels. All integer.
#pragma once

#include <cstdint>

constexpr int PSD_COLOR_NODES = 17 * 17 * 17;

// Four black slices (k = 256, 176, 80, 0) of R, G, B blocks: block = slice * 3 + channel. Node
// (C, M, Y) on the 16-step grid at (Y / 16) * 289 + (M / 16) * 17 + C / 16. Unclamped levels.
extern const int16_t PsdCmykTable[12][PSD_COLOR_NODES];
// R, G, B blocks; node (L, a, b) at (b / 16) * 289 + (a / 16) * 17 + L / 16.
extern const int16_t PsdLabTable[3][PSD_COLOR_NODES];

// Stored bytes (255 = no ink) to R, G, B in 0..255. Returns 0.
int psdcmyktorgb(int* r, int* g, int* b, int c, int m, int y, int k);
// Stored bytes (L 0..255, a and b with 128 neutral) to R, G, B in 0..255. Returns 0.
int psdlabtorgb(int* r, int* g, int* b, int l, int a, int bb);

// The black step on its own: the four slice weights of a stored K (they sum to 10,813,440),
// and one node's black-blended R, G, B under them.
struct PsdCmykWeights {
  int64_t W[4] = {};
};
PsdCmykWeights psdcmykprep(int k);
void psdcmyklookup(const PsdCmykWeights& w, int* r, int* g, int* b, int c, int m, int y);
