// Dithering: per-channel quantisers and error diffusion over a ring of four error rows.
#pragma once

#include <cstdint>

constexpr int kDitherRowLength = 32772;  // entries of one error row
constexpr int kDitherRing = 4;           // rows in the ring; row y uses entry y AND 3

using DitherRows = int32_t[kDitherRing][kDitherRowLength];
using DitherQuantFunc = int (*)(float v);

// One cell of a quantiser table: the channel values v with (int)(2 v) equal to the cell's index
// quantise to level[0] below thr and to level[1] from thr on.
struct DitherCell {
  float thr;
  float level[2];  // whole numbers 0 to 255
};
constexpr int kDitherCells = 511;  // values -0.49 to 255.49, the range the ditherer holds them to

// The quantisers of R, G and B as tables, for the row ditherer: a look-up and one comparison in
// place of two divisions and two roundings per channel, giving the very levels the quantisers
// give. Rebuilt whenever the levels, steps or biases they were made from change.
struct DitherRowTables {
  float from[9] = {};  // levels, steps and biases of R, G, B they were built from (bit for bit)
  bool built = false;
  bool usable = false;  // false: a quantiser the tables cannot follow (the pixel ditherer runs)
  DitherCell cell[3][kDitherCells] = {};
};

// [0] largest level count in use (0: no dithering), [1]-[4] level counts of R, G, B, alpha,
// [5]-[8] their steps, as every run starts.
inline constexpr float kStartLevels[9] = {32.0f, 32.0f, 64.0f, 32.0f, 32.0f, 8.0f, 4.0f, 8.0f, 8.0f};

// Megabytes of error rows: only the one instance, never a temporary on a stack.
struct DitherState {
  float QuantLevels[9] = {kStartLevels[0], kStartLevels[1], kStartLevels[2], kStartLevels[3],
                          kStartLevels[4], kStartLevels[5], kStartLevels[6], kStartLevels[7],
                          kStartLevels[8]};
  float QuantBias[3] = {};     // R, G, B; alpha has none
  float DiffusionGain = 0.0f;  // errors are spread times 1 + gain
  uint8_t DitherKind = 0;      // 1 Jarvis-Judice-Ninke, 2 Stucki, 3 Burkes, else Floyd-Steinberg
  // Accumulated error in units of 1/D of a level, D being the kernel's divisor.
  DitherRows DitherErrR = {};
  DitherRows DitherErrG = {};
  DitherRows DitherErrB = {};
  DitherRows DitherErrA = {};
  DitherRowTables RowTables;
};

extern DitherState g_dither;
// Puts the state back as the program starts with it (tests start from here).
void ditherreset();
// Run start (after the script test): the default quantisation levels and steps, no diffusion
// gain, Floyd-Steinberg, no bias. The error rows are left as they are.
void ditherrunstart();

int dithersetkind(int kind);
// QLR, QLG, QLB, QLT: channel 0..3 (R, G, B, alpha) quantised to n levels; the largest count in
// use rises to it.
void dithersetlevels(int channel, float n);
// QL: R, G, B and alpha all quantised to n levels. The largest count in use becomes that of R,
// G and B; with onlyraise (older scripts) it only ever rises, and alpha's count is not compared.
void dithersetlevelsall(float n, bool onlyraise);
// The quantisers' bias of channels from..to (0 R, 1 G, 2 B).
void dithersetbias(int from, int to, float b);
// Errors are spread times 1 + gain.
void dithersetgain(float g);
int ditherquantr(float v);
int ditherquantg(float v);
int ditherquantb(float v);
int ditherquanta(float v);
// True when the quantisers of R, G and B give every whole level back as it is (no level count
// in use for them).
bool ditherkeepswhole();
// The error rows one pixel row dithers with: [0] its own, [1] and [2] the rows its kernel
// spreads into one and two rows on. Each holds kDitherRowLength entries indexed by column.
struct DitherLines {
  int32_t* row[3];
};
// The lines of row y in a table's ring of four.
DitherLines ditherlinesof(DitherRows& table, int y);
// The lines of row y in the shared rows of channel 0..3 (R, G, B, alpha).
DitherLines ditherrowlines(int channel, int y);
// Columns from..to - 1 of ring row (row AND 3) of channel 0..3's shared rows take the entries
// of src at the same columns (a row dithered apart hands back what it spread).
void dithersetrow(int channel, int row, int from, int to, const int32_t* src);
// Quantises v at column x of a row and spreads its error into the row's lines; returns the
// level.
float ditherdiffuselines(DitherQuantFunc quantiser, const DitherLines& lines, float v, int x);
// Quantises v at pixel (x, y) and spreads its error into the channel's rows; returns the level.
float ditherdiffuse(DitherQuantFunc quantiser, DitherRows& table, float v, int x, int y);
// The same for a colour straight from a pixel evaluator, which carries +0.5 for the caller's
// truncation: that half is taken off first, or a flat field would gain half a level of error at
// every pixel and break out in specks of the next level.
float ditherdiffuseeval(DitherQuantFunc quantiser, const DitherLines& lines, float evaluated,
                        int x);
float ditherdiffuseeval(DitherQuantFunc quantiser, DitherRows& table, float evaluated, int x,
                        int y);
// The row ditherer's tables, brought up to date with the quantisers first. Call it on the thread
// that owns the state, before rows are dithered on other threads with the tables.
const DitherRowTables& ditherrowtables();
// Dithers n colours straight from a pixel evaluator (4 floats each, R G B A; alpha is left
// alone) of one row, sample j at column x0 + j, into the error lines of R, G and B, exactly as
// ditherdiffuseeval does pixel by pixel, and writes the levels of R, G and B to out[4 j] to
// out[4 j + 2]. False, with nothing done, where the tables cannot follow the quantisers or the
// diffusion gain is not a finite number: the caller then dithers pixel by pixel.
bool ditherrowlevels(const DitherRowTables& tables, const float* colours, int64_t n, int32_t x0,
                     const DitherLines& r, const DitherLines& g, const DitherLines& b,
                     uint8_t* out);
// Zeroes ring row (row AND 3) of all four tables from column from to column to + 2.
int ditherclearrow(int row, int from, int to);
