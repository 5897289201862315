// Palette builder: the output colour table shared by the BMP, PSD and PNG writers, and the
// colour table of the image file being read.
#pragma once

#include <cstdint>

constexpr int kPaletteSize = 256;

struct PaletteState {
  // Output colour table: R, G, B and a spare byte per entry.
  uint8_t PaletteTable[kPaletteSize][4] = {};
  int32_t PaletteCount = 0;  // entries in use, 0..256
  uint8_t PaletteGrey = 0;   // 255 while the table is the grey ramp
  // Colour table of the file being read: R, G, B, A per entry (BMP reader, layered-image and
  // movie-frame readers).
  uint8_t ImgPalette[kPaletteSize][4] = {};
};

extern PaletteState g_palette;

// Count 0, grey flag 0, every entry i = (i, i, i).
void palclear();
// The 256-level grey ramp: count 256, grey flag set.
void palsetgrey();
// Index of the colour among the entries in use, appending it when it is new; -1 when the
// table is full.
int paladd(int r, int g, int b);
// Grey ramp: r when r = g = b, else -1. Otherwise the first entry in use with this colour,
// or -1.
int palfind(int r, int g, int b);
int palcount();
// -1 when every entry in use is grey (also for an empty table), else 0.
int palchkgrey();
// Black to entry 0 and white to the last entry in use, when both exist elsewhere. Returns -1.
int palsortbw();
