// Flood fill and area masks: filling a connected area of a slot chosen by the colours of a
// reference slot, and growing, locking and normalising a graded area mask.
//
// The target's planes carry the mask: R the ring level (255 = not yet in the area), G the mask
// value (the colour distance at which the pixel was reached), B the normalised mask.
#pragma once

#include <cstdint>

constexpr int kFillStackMax = 255;  // pending seeds of one fill

struct FillState {
  int32_t FillRefSlot = 0;
  uint8_t FillSeed[3] = {0, 0, 0};  // the colour compared against
  int32_t FillTargetSlot = 0;
  uint8_t FillColour[4] = {0, 0, 0, 255};
  int32_t FillBox[4] = {0, 0, 639, 399};  // x0, y0, x1, y1, inclusive
  int32_t FillTolerance = 8;
  int32_t FillWidth = 1;
  int32_t FillStack[kFillStackMax][2] = {};
  int32_t FillStackCount = 0;
};

extern FillState g_fill;
// Puts the state back as the program starts with it (tests start from here).
void fillreset();
// Run start (before the script test): tolerance 8, width 2.
void fillrunstart();

// ---- Settings ----
void fillsetref(int slot, const uint8_t* rgb);
void fillsettarget(int slot, const uint8_t* rgb);
void fillsetbox(int x0, int y0, int x1, int y1);
void fillsettol(int t);
int fillgettol();
void fillsetwidth(int w);

// ---- Pixel tests: 0 passes, -1 fails ----
int filltestcol(int x, int y);    // reference colour within the tolerance of the seed
int filltestbox(int x, int y);    // the colour test, inside the box
int filltest(int x, int y);       // target R not 0, and the colour test
int filltestwidth(int x, int y);  // the width rule
// The width rule for the aligned group of 8 pixels containing x: bit 7 for the group's first
// pixel, bit 0 for its last, each 1 where the rule fails.
int filltest8(int x, int y);

// ---- Spans and the seed stack ----
int fillspanleft(int x, int y, int lim);
int fillspanright(int x, int y);
int fillpush(int x, int y);         // -1 when the stack is full (the seed is dropped)
int fillpop(int32_t* x, int32_t* y);  // -1 when an entry was taken, 0 when empty
int fillspan(int x0, int x1, int y);

// Fills the area of target around (x, y) with rgb (alpha 255), the reference deciding which
// pixels belong. 0, or -1 when seeds were dropped because the stack was full.
int fillflood(int target, int ref, int x, int y, const uint8_t* rgb);

// ---- Area masks ----
int maskgrowpass(int level);
int masklockarea(int target, int ref, int passes);
int masklock();
int maskget(int x, int y);
int masklocalmax(int x, int y);
int maskthreshold(int t);
int masknormalize();  // 1 when the mask is empty
int masklocalnorm();
int maskcopy();
