// Slot statistics: colour-run scans, percentiles, extremes, and cached plane sums and means;
// also the resamplers' tiling factors.
//
// Everything reads the raw planes: alpha modes and colour keys do not apply, except that the
// run scans compare alpha when the slot's alpha mode (or the override) is non-zero.
#pragma once

#include <cstdint>

// One per thread: the resamplers set the tiling before each sample, and pixels may be sampled on
// several threads at once.
struct SlotStats {
  int32_t SlotHistogram[256] = {};  // rebuilt by every percentile call
  float TileFactorX = 0.0f;         // 0.0 = no tiling
  float TileFactorY = 0.0f;
};

extern thread_local constinit SlotStats g_slotstats;

// First column right of x (row y) whose colour differs by more than tol, or the width.
int slotscanright(int n, int x, int y, int tol);
// First column left of x that differs, or -1.
int slotscanleft(int n, int x, int y, int tol);
// First row below y that differs, or the height.
int slotscandown(int n, int x, int y, int tol);
// First row above y that differs, or -1.
int slotscanup(int n, int x, int y, int tol);

// The plane level at fraction p of the pixels (0..256; 0 for an empty slot).
int slothistr(int n, float p);
int slothistg(int n, float p);
int slothistb(int n, float p);
int slothista(int n, float p);

// Largest value of a plane, -1 for an empty slot; smallest, 257 for an empty slot.
int slotmaxr(int n);
int slotmaxg(int n);
int slotmaxb(int n);
int slotmaxa(int n);
int slotminr(int n);
int slotming(int n);
int slotminb(int n);
int slotmina(int n);

// Plane sums and means, cached until something writes the plane. Safe to call from several
// threads at once while no slot changes.
float slotsumr(int n);
float slotsumg(int n);
float slotsumb(int n);
float slotsuma(int n);
float slotavrr(int n);
float slotavrg(int n);
float slotavrb(int n);
float slotavra(int n);

void slotsettiling(float fx, float fy);
int slotresettiling();
