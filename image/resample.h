// Resamplers: one RGBA colour from an image slot at a fractional position over a footprint,
// through nearest, soft bilinear, area and elliptical kernels, with tiling and image gamma.
//
// Positions handed to the entry points are in slot pixels relative to the slot's centre; the
// kernels take slot pixel coordinates (pixel centres at integers). Results are four floats
// R, G, B, A on the scale 0..255.
#pragma once

#include <cmath>
#include <cstdint>

#include "image/slot_stats.h"
#include "image/slot_table.h"

// Mode bits.
constexpr uint8_t kResampleGammaTable = 0x01;  // linearise every pixel through the slot table
constexpr uint8_t kResampleFlatDisc = 0x02;    // weight shapes of the elliptical kernels
constexpr uint8_t kResampleCone = 0x04;
constexpr uint8_t kResampleSmoothWeight = 0x08;
constexpr uint8_t kResampleSmoothstep = 0x10;  // smoothstep in the soft kernel

struct ResampleState {
  float ResampleSoftness[2] = {0.175f, 0.175f};  // as last handed to an entry point
  uint8_t ResampleMode = 0;
  uint8_t ResampleUseGammaTable = 0;  // 0xFF while mode bit 0 is set
};

// One per thread: every entry point sets it for the sample it takes.
extern thread_local constinit ResampleState g_resample;
// Puts the state back as the program starts with it (tests start from here).
void resamplereset();

// Everything the samples of one thread carry from one to the next: the pixel readers' settings,
// the entry point's last arguments and the tiling. A pool thread takes over the calling
// thread's, so that it samples as that thread would.
struct ResampleThreadState {
  SlotReadState read;
  ResampleState resample;
  SlotStats stats;
};
ResampleThreadState resamplethreadsave();
void resamplethreadload(const ResampleThreadState& s);

// v to the power gamma in double, as the image gamma is applied. Gamma 1 (an image taken as it
// is, the common case) gives v exactly as the power would, without its cost per channel.
inline double resamplegammapow(double v, float gamma) {
  return gamma == 1.0f ? v : std::pow(v, static_cast<double>(gamma));
}

// ---- Entry points ----
int resamplepixel(float* out, int slot, float x, float y, float fx, float fy, float softx,
                  float softy, float gamma, uint8_t mode, uint8_t transparency, uint8_t da);
// The same with the footprint skewed: a sample offset (dx, dy) is read at dx + dy * ky,
// dy + dx * kx.
int resamplepixelex(float* out, int slot, float x, float y, float fx, float fy, float kx,
                    float ky, float softx, float softy, float gamma, uint8_t mode,
                    uint8_t transparency, uint8_t da);

// ---- Kernels (slot pixel coordinates) ----
int resamplenearest(float* out, int slot, float x, float y);
int resamplesoft(float* out, int slot, float x, float y);
int resamplesoftsmooth(float* out, int slot, float x, float y);
int resamplebilinear(float* out, int slot, float x, float y);
int resamplearea(float* out, int slot, float x, float y, float fx, float fy);
int resampleellipse(float* out, int slot, float x, float y, float fx, float fy);
int resampleshear(float* out, int slot, float x, float y, float fx, float fy, float kx, float ky);
// Soft bilinear with clamped reads, no tiling and no gamma table (slot resizing).
int resamplesoftclamp(float* out, int slot, float x, float y);
// resamplesoftclamp in two steps, for callers that sample a grid and work each column and row
// out once: the pixel at or before slot coordinate c and the fraction towards the next, after
// the softness; then the colour from the four pixels (i, j), (i + 1, j), (i, j + 1),
// (i + 1, j + 1) as the clamped reader gives them, at fractions u, v (with both 0, p[0] alone).
struct ResampleSoftAxis {
  int i;
  float u;
};
ResampleSoftAxis resamplesoftaxis(float c, float softness);
void resamplesoftmix(float* out, const uint8_t (*p)[4], float u, float v);

// ---- What an entry point reads, without reading it ----
// Where resamplepixel with these arguments, tile factors of 0 and no gamma table, takes its colour
// from: small when the soft kernel serves it; then (ix, iy) is the pixel at or before the
// position, and alonex (aloney) tells that no fraction towards the next column (row) is left,
// so that with both the colour is pixel (ix, iy) read alone.
struct ResampleAlone {
  bool small = false;
  int ix = 0, iy = 0;
  bool alonex = false, aloney = false;
};
ResampleAlone resamplealone(int slot, float x, float y, float fx, float fy, float softx,
                            float softy, uint8_t mode, uint8_t da);
// A channel value 0..255 through the entry points' image gamma (without the gamma table).
float resamplegammaof(float c, float gamma);
