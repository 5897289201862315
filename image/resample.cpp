// Resamplers: one RGBA colour from an image slot at a fractional position over a footprint,
// through nearest, soft bilinear, area and elliptical kernels, with tiling and image gamma.
#include "image/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "image/slot_stats.h"
#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "platform/state_reset.h"

thread_local constinit ResampleState g_resample;
LUMI_STATE_RESET("g_resample", resamplereset);

void resamplereset() {
  g_resample = ResampleState{};
}

ResampleThreadState resamplethreadsave() { return {g_slotread, g_resample, g_slotstats}; }

void resamplethreadload(const ResampleThreadState& s) {
  g_slotread = s.read;
  g_resample = s.resample;
  g_slotstats = s.stats;
}

namespace {

// Pixel coordinates far beyond any slot: a non-finite or huge position still reads as outside
// and never overflows an int.
constexpr float kCoordLimit = 1073741824.0f;  // 2^30
// Grid samples per axis of the elliptical kernels. A footprint wider than this covers the
// slot (or its tile period) many times over; its grid is thinned to this many samples so that
// a huge or infinite footprint cannot stall a render.
constexpr int kMaxGridSpan = 4096;
// Largest footprint in slot pixels: far more than any slot, small enough for exact float sums.
constexpr float kMaxFootprint = 1.0e7f;

int pixcoord(float v) {
  if (!(v > -kCoordLimit)) return -static_cast<int>(kCoordLimit);  // also a NaN
  if (v > kCoordLimit) return static_cast<int>(kCoordLimit);
  return static_cast<int>(v);
}

int ifloor(float v) { return pixcoord(std::floor(v)); }

// The gamma table the reads of this sample go through, or null for the colours as they are.
const float* colourtable() {
  return g_resample.ResampleUseGammaTable ? g_slotread.SlotGammaTable : nullptr;
}

inline float colourin(const float* table, uint8_t c) {
  return table != nullptr ? table[c] : static_cast<float>(c);
}

float colourof(uint8_t c) { return colourin(colourtable(), c); }

// Tiling of both coordinates by the tile factors; wrapx/wrapy tell the readers to wrap round
// an axis whose factor is exactly 1.
struct Tiled {
  float x, y;
  uint8_t wrapx, wrapy;
};

float tileaxis(float v, float t, int size, bool& staggered, float& period) {
  staggered = t < 0.0f;
  if (staggered) t = std::fabs(2.0f * t);
  float P = static_cast<float>(size) * t;
  if (!(P >= 1.0f)) P = 1.0f;
  period = P;
  v = v + 0.5f;
  v = v - std::floor(v / P) * P;
  return v - 0.5f;
}

Tiled tile(int n, float x, float y, bool dotile) {
  Tiled r{x, y, 0, 0};
  if (!dotile) return r;
  const float tx = g_slotstats.TileFactorX, ty = g_slotstats.TileFactorY;
  bool sx = false, sy = false;
  float px = 0.0f, py = 0.0f;
  if (tx != 0.0f) r.x = tileaxis(r.x, tx, g_slots.SlotWidth[n], sx, px);
  if (ty != 0.0f) r.y = tileaxis(r.y, ty, g_slots.SlotHeight[n], sy, py);
  if (sx && sy && r.y > py * 0.5f) {
    r.x = r.x - px * 0.5f;
    r.y = r.y - py * 0.5f;
  }
  r.wrapx = tx == 1.0f ? 1 : 0;
  r.wrapy = ty == 1.0f ? 1 : 0;
  return r;
}

bool tiling() { return g_slotstats.TileFactorX != 0.0f || g_slotstats.TileFactorY != 0.0f; }

// Remaps a fraction so that a pixel keeps its own colour over the softness s of its width.
void softremap(float s, int& i, float& u) {
  const float W = 1.0f - s;
  const float h = s / 2.0f;
  if (W < 0.01f) {
    if (u > 0.5f) ++i;
    u = 0.0f;
  } else if (u <= h) {
    u = 0.0f;
  } else if (u >= 1.0f - h) {
    ++i;
    u = 0.0f;
  } else {
    u = (u - h) / W;
  }
}

struct SoftKind {
  bool remap;      // softness applied
  bool oneread;    // a pixel centre is read alone
  bool smooth;     // smoothstep of the fractions
  bool tiled;      // tile factors apply, reads may wrap
  bool clampread;  // clamped reads instead of wrapping ones, no gamma table
};

// Where the soft kernel reads: the pixel at or before the position and the fractions towards
// the next, after tiling and, with remap, the softness.
struct SoftPick {
  Tiled t;
  int ix, iy;
  float u, v;
};

ResampleSoftAxis softaxis(float c, bool remap, float soft) {
  ResampleSoftAxis a{ifloor(c), c - std::floor(c)};
  if (!(a.u == a.u)) a.u = 0.0f;
  if (remap) softremap(soft, a.i, a.u);
  return a;
}

SoftPick softpick(int n, float x, float y, bool tiled, bool remap, float softx, float softy) {
  SoftPick s{tile(n, x, y, tiled), 0, 0, 0.0f, 0.0f};
  const ResampleSoftAxis ax = softaxis(s.t.x, remap, softx), ay = softaxis(s.t.y, remap, softy);
  s.ix = ax.i;
  s.u = ax.u;
  s.iy = ay.i;
  s.v = ay.u;
  return s;
}

// The four pixels' colour at fractions u, v (smoothed already where the kernel smooths): p holds
// (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1); col gives a stored colour as the kernel
// weighs it.
template <class Col>
void softmix(float* out, const uint8_t (*p)[4], float u, float v, Col col) {
  const float w[4] = {(1.0f - u) * (1.0f - v), u * (1.0f - v), (1.0f - u) * v, u * v};
  const bool opaque = p[0][3] == 255 && p[1][3] == 255 && p[2][3] == 255 && p[3][3] == 255;
  const bool clear = p[0][3] == 0 && p[1][3] == 0 && p[2][3] == 0 && p[3][3] == 0;
  if (opaque) {
    for (int c = 0; c < 3; ++c)
      out[c] = w[0] * col(p[0][c]) + w[1] * col(p[1][c]) + w[2] * col(p[2][c]) + w[3] * col(p[3][c]);
    out[3] = 255.0f;
    return;
  }
  if (clear) {
    for (int c = 0; c < 3; ++c) out[c] = col(p[0][c]);
    out[3] = 0.0f;
    return;
  }
  float wa[4], Aw = 0.0f;
  for (int i = 0; i < 4; ++i) {
    wa[i] = w[i] * static_cast<float>(p[i][3]);
    Aw += wa[i];
  }
  if (Aw < 0.001f) {
    for (int c = 0; c < 3; ++c) out[c] = col(p[0][c]);
  } else {
    for (int c = 0; c < 3; ++c)
      out[c] = (wa[0] * col(p[0][c]) + wa[1] * col(p[1][c]) + wa[2] * col(p[2][c]) +
                wa[3] * col(p[3][c])) / Aw;
  }
  out[3] = Aw;
}

// The colour of a pixel read alone.
template <class Col>
void softone(float* out, const uint8_t* px, Col col) {
  for (int c = 0; c < 3; ++c) out[c] = col(px[c]);
  out[3] = px[3];
}

void softkernel(float* out, int n, float x, float y, const SoftKind& k) {
  const SoftPick pick = softpick(n, x, y, k.tiled, k.remap, g_resample.ResampleSoftness[0],
                                 g_resample.ResampleSoftness[1]);
  const Tiled& t = pick.t;
  const int ix = pick.ix, iy = pick.iy;
  float u = pick.u, v = pick.v;
  auto read = [&](uint8_t* px, int rx, int ry) {
    if (k.clampread)
      slotreadpixelclamp(px, n, rx, ry);
    else
      slotreadpixelwrap(px, n, rx, ry, t.wrapx, t.wrapy);
  };
  auto col = [&](uint8_t c) { return k.clampread ? static_cast<float>(c) : colourof(c); };
  if (k.oneread && u == 0.0f && v == 0.0f) {
    uint8_t px[4];
    read(px, ix, iy);
    softone(out, px, col);
    return;
  }
  if (k.smooth) {
    u = u * u * (3.0f - 2.0f * u);
    v = v * v * (3.0f - 2.0f * v);
  }
  uint8_t p[4][4];
  read(p[0], ix, iy);
  read(p[1], ix + 1, iy);
  read(p[2], ix, iy + 1);
  read(p[3], ix + 1, iy + 1);
  softmix(out, p, u, v, col);
}

void background(float* out, int n) {
  out[0] = g_slots.SlotBgR[n];
  out[1] = g_slots.SlotBgG[n];
  out[2] = g_slots.SlotBgB[n];
  out[3] = g_slots.SlotBgA[n];
}

// ---- Area kernel weights ----
// One axis of the tent-filter area average over [c0, c1]: every pixel i gets the integral of a
// unit triangle centred on it over the interval. Pixels beyond the slot all read the edge
// pixel, so their weights are gathered into one entry per side (index -1 and size), which keeps
// the work within the slot's size whatever the footprint. An interval of length 0 takes the
// triangle's value at the point instead, the limit of the normalised integral.
struct AreaAxis {
  float c0, c1;
  bool point;
  int lo, hi;        // inside pixels
  float wlo, whi;    // gathered weights of the pixels before 0 and from size on
};

float tent(float c0, float c1, bool point, float i) {
  if (point) {
    const float d = std::fabs(c0 - i);
    return d < 1.0f ? 1.0f - d : 0.0f;
  }
  const float a = std::min(i - c0, 1.0f), b = std::min(c1 - i, 1.0f);
  if (a == 1.0f && b == 1.0f) return 1.0f;
  return a * (1.0f - std::fabs(a) / 2.0f) + b * (1.0f - std::fabs(b) / 2.0f);
}

// Sum of the triangles of all pixels i <= -1 at t, and its integral from -infinity.
double lowerdensity(double t) { return t <= -1.0 ? 1.0 : (t < 0.0 ? -t : 0.0); }
double lowerintegral(double t) { return t <= -1.0 ? t + 0.5 : (t < 0.0 ? -t * t / 2.0 : 0.0); }

AreaAxis areaaxis(float c, float f, int size) {
  AreaAxis a{};
  if (f > 0.0f) {
    a.c0 = c - f / 2.0f;
    a.c1 = c + f / 2.0f;
  } else {
    a.c0 = a.c1 = c;
  }
  a.point = !(a.c1 > a.c0);
  const int first = ifloor(a.c0), last = pixcoord(std::ceil(a.c1));
  a.lo = std::max(first, 0);
  a.hi = std::min(last, size - 1);
  // Gathered outside weights: the pixels i <= -1 and, mirrored, i >= size.
  const double c0 = a.c0, c1 = a.c1, top = static_cast<double>(size) - 1.0;
  if (a.point) {
    a.wlo = static_cast<float>(lowerdensity(c0));
    a.whi = static_cast<float>(lowerdensity(top - c0));
  } else {
    a.wlo = static_cast<float>(lowerintegral(c1) - lowerintegral(c0));
    a.whi = static_cast<float>(lowerintegral(top - c0) - lowerintegral(top - c1));
  }
  return a;
}

// Four floats worked on lane by lane, each lane rounded as the scalar operation rounds it.
typedef float Lanes4 __attribute__((vector_size(16)));

// The kernels' sums: the weights W, and the weighted colour and alpha sums R, G, B, Aw as one
// vector that stays in a register through the kernels' loops. A colour c weighted by aw adds
// (c * aw, 1 * aw): each lane rounds as the scalar sum would, and 1 * aw is aw.
struct Sums {
  Lanes4 v = {0.0f, 0.0f, 0.0f, 0.0f};
  float W = 0.0f;

  float Aw() const { return v[3]; }
  void add(float aw, float r, float g, float b) { v += Lanes4{r, g, b, 1.0f} * aw; }
};

// One pixel into the sums with weight w (not 0): its colour through the table and its alpha.
// The pixel comes as values so that the sums can stay in registers. An opaque pixel of weight 1
// adds its colour as it is: its alpha weight is exactly 1 (255 * 1 / 255).
inline void areaaccum(Sums& sm, const float* table, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                      float w) {
  sm.W += w;
  sm.add(static_cast<float>(a) * w / 255.0f, colourin(table, r), colourin(table, g),
         colourin(table, b));
}

void areaadd(Sums& sm, int n, int x, int y, float w) {
  if (!(w != 0.0f)) return;
  uint8_t px[4];
  slotreadpixelclamp(px, n, x, y);
  areaaccum(sm, colourtable(), px[0], px[1], px[2], px[3], w);
}

// A pixel's weight from its column's and its row's. The gathered weights beyond the edges
// multiply like single pixels: 1.0 only when both are exactly 1.
float areaweight(float wx, float wy) { return wy == 1.0f ? wx : (wx == 1.0f ? wy : wx * wy); }

// The inside pixels lo..hi of row y, read straight from the planes, with the tent weights tx of
// the columns and the row's weight wy, summed as areaaccum sums them. Compiled apart for the
// common reads (colours as they are, one alpha for the whole slot) so that their loop tests
// nothing.
template <bool Table, bool AlphaPlane>
void arearowof(Sums& sm, const SlotPixels& d, int y, int lo, int hi, const float* tx, float wy) {
  const float* table = Table ? colourtable() : nullptr;
  auto col = [table](uint8_t c) { return Table ? table[c] : static_cast<float>(c); };
  const float alpha = static_cast<float>(slotalphaof(d.alphamode, d.alpha));
  Sums acc = sm;
  const size_t base = static_cast<size_t>(y) * static_cast<size_t>(d.width);
  for (int i = lo; i <= hi; ++i) {
    const float w = areaweight(tx[i - lo], wy);
    if (!(w != 0.0f)) continue;
    const size_t at = base + static_cast<size_t>(i);
    const float a = AlphaPlane ? static_cast<float>(slotalphaof(d.alphamode, d.a[at])) : alpha;
    acc.W += w;
    acc.add(a * w / 255.0f, col(d.r[at]), col(d.g[at]), col(d.b[at]));
  }
  sm = acc;
}

void arearow(Sums& sm, const SlotPixels& d, int y, int lo, int hi, const float* tx, float wy) {
  const bool table = colourtable() != nullptr, plane = d.a != nullptr;
  if (table) {
    if (plane) arearowof<true, true>(sm, d, y, lo, hi, tx, wy);
    else arearowof<true, false>(sm, d, y, lo, hi, tx, wy);
  } else {
    if (plane) arearowof<false, true>(sm, d, y, lo, hi, tx, wy);
    else arearowof<false, false>(sm, d, y, lo, hi, tx, wy);
  }
}

// One axis of the area kernel with the tent weights of its inside pixels lo..hi, worked out
// once per sample rather than once per row (column), and again only when the position, the
// footprint or the slot's size on that axis change: the samples of a row share their rows'.
// Kept per thread, as samples run on several.
class AreaWeights {
 public:
  const AreaAxis& axis() const { return axis_; }
  const float* tents() const { return tents_.data(); }

  void set(float c, float f, int size) {
    const uint32_t cb = std::bit_cast<uint32_t>(c), fb = std::bit_cast<uint32_t>(f);
    if (valid_ && cb == c_ && fb == f_ && size == size_) return;
    axis_ = areaaxis(c, f, size);
    tents_.resize(static_cast<size_t>(std::max(axis_.hi - axis_.lo + 1, 0)));
    for (int i = axis_.lo; i <= axis_.hi; ++i)
      tents_[static_cast<size_t>(i - axis_.lo)] =
          tent(axis_.c0, axis_.c1, axis_.point, static_cast<float>(i));
    valid_ = true;
    c_ = cb;
    f_ = fb;
    size_ = size;
  }

 private:
  bool valid_ = false;
  uint32_t c_ = 0, f_ = 0;  // the key: position and footprint by their bits
  int size_ = 0;
  AreaAxis axis_{};
  std::vector<float> tents_;
};

// The column axes of the columns met last, one per entry of a table indexed by the whole part
// of the position: every row of a render samples the same columns again, each of which would
// otherwise work its tents out anew at every sample. Columns a pixel or more apart, as in any
// render no wider than the table that does not enlarge, never share an entry; an entry taken by
// another column is worked out again, to the same weights.
class AreaColumns {
 public:
  const AreaWeights& at(float c, float f, int size) {
    const bool inrange = c > -1e9f && c < 1e9f;  // false for a NaN
    const size_t i = inrange ? static_cast<size_t>(static_cast<int64_t>(c)) & (kSize - 1) : 0;
    table_[i].set(c, f, size);
    return table_[i];
  }

 private:
  static constexpr size_t kSize = 4096;
  std::vector<AreaWeights> table_ = std::vector<AreaWeights>(kSize);
};

void finish(float* out, const Sums& sm) {
  out[3] = sm.W > 1e-7f ? 255.0f * sm.Aw() / sm.W : 0.0f;
  const float Aw = std::fabs(sm.Aw()) < 1e-7f ? 1.0f : sm.Aw();
  for (int c = 0; c < 3; ++c) out[c] = sm.v[c] / Aw;
}

bool faroutside(int n, float x, float y, float mx, float my) {
  return x < -mx || x > static_cast<float>(g_slots.SlotWidth[n]) + mx || y < -my ||
         y > static_cast<float>(g_slots.SlotHeight[n]) + my;
}

// ---- Elliptical and skewed grids ----
struct Grid {
  float x0, x1, y0, y1;  // sample range
  float rx, ry;          // half-extents the weights are measured in
  float kx, ky;          // skew
  bool skewed;
  bool shaped;           // weights from the ellipse (else every sample weighs 1)
};

// The samples of one axis: count whole steps from c0 while below c1, one pixel apart. A span
// wider than kMaxGridSpan is walked in kMaxGridSpan longer steps instead, so that the samples
// still reach across the whole footprint.
struct GridAxis {
  int count;
  float step;
};

GridAxis gridaxis(float c0, float c1) {
  const double d = static_cast<double>(c1) - static_cast<double>(c0);
  if (!(d > 0.0)) return {0, 1.0f};
  if (std::ceil(d) <= kMaxGridSpan) return {static_cast<int>(std::ceil(d)), 1.0f};
  return {kMaxGridSpan, static_cast<float>(d / kMaxGridSpan)};
}

float shapeweight(float w) {
  const uint8_t m = g_resample.ResampleMode;
  if (m & kResampleFlatDisc) w = 1.0f;
  if (m & kResampleCone) w = 1.0f - std::sqrt(1.0f - w);
  if (m & kResampleSmoothWeight) w = w * w * (3.0f - 2.0f * w);
  return w;
}

void gridsample(Sums& sm, int n, const Grid& g, float x, float y, float sx, float sy, float frac) {
  float w = 1.0f;
  if (g.shaped) {
    const float p = (sy - y) / g.ry, q = (sx - x) / g.rx;
    w = 1.0f - (p * p + q * q);
    if (!(w > 0.0f)) return;
    w = shapeweight(w);
  }
  w *= frac;
  if (!(w > 0.0f)) return;
  float px[4];
  const float rx = g.skewed ? sx + (sy - y) * g.ky : sx;
  const float ry = g.skewed ? sy + (sx - x) * g.kx : sy;
  resamplebilinear(px, n, rx, ry);
  sm.W += w;
  sm.add(px[3] / 255.0f * w, px[0], px[1], px[2]);
}

void gridaverage(float* out, int n, float x, float y, const Grid& g) {
  Sums sm;
  const GridAxis ax = gridaxis(g.x0, g.x1), ay = gridaxis(g.y0, g.y1);
  // The sample after the last whole step weighs the part of a step that reaches x1 (y1).
  auto row = [&](float sy, float fy) {
    for (int i = 0; i < ax.count; ++i)
      gridsample(sm, n, g, x, y, g.x0 + static_cast<float>(i) * ax.step, sy, fy);
    const float sx = g.x0 + static_cast<float>(ax.count) * ax.step;
    gridsample(sm, n, g, x, y, sx, sy, fy * ((g.x1 - (sx - ax.step)) / ax.step));
  };
  for (int j = 0; j < ay.count; ++j) row(g.y0 + static_cast<float>(j) * ay.step, 1.0f);
  const float sy = g.y0 + static_cast<float>(ay.count) * ay.step;
  row(sy, (g.y1 - (sy - ay.step)) / ay.step);
  if (std::fabs(sm.Aw()) < 1e-7f) {
    const float cx[2] = {g.x0, g.x1}, cy[2] = {g.y0, g.y1};
    for (float py : cy)
      for (float qx : cx) {
        float px[4];
        const float rx = g.skewed ? qx + (py - y) * g.ky : qx;
        const float ry = g.skewed ? py + (qx - x) * g.kx : py;
        resamplebilinear(px, n, rx, ry);
        sm.W += 1.0f;
        sm.add(px[3] / 255.0f, px[0], px[1], px[2]);
      }
  }
  finish(out, sm);
}

void entrysetup(float softx, float softy, float gamma, uint8_t mode, uint8_t transparency) {
  g_slotread.AlphaModeOverride = transparency;
  g_resample.ResampleMode = mode;
  g_resample.ResampleSoftness[0] = softx;
  g_resample.ResampleSoftness[1] = softy;
  g_resample.ResampleUseGammaTable = (mode & kResampleGammaTable) ? 0xFF : 0;
  if (g_resample.ResampleUseGammaTable) slotgammaset(gamma);
}

// True when a footprint is small enough for the one- and four-pixel kernels.
bool smallfootprint(float fx, float fy, float softx, float softy) {
  return fx <= softx + 1.0f && fy <= softy + 1.0f;
}

bool smallkernel(float* out, int n, float x, float y, float fx, float fy, uint8_t da) {
  if (!smallfootprint(fx, fy, g_resample.ResampleSoftness[0], g_resample.ResampleSoftness[1]))
    return false;
  if (da != 0)
    resamplenearest(out, n, x, y);
  else if (g_resample.ResampleMode & kResampleSmoothstep)
    resamplesoftsmooth(out, n, x, y);
  else
    resamplesoft(out, n, x, y);
  return true;
}

float entrygamma(float c, float gamma) {
  return static_cast<float>(resamplegammapow(c * (1.0 / 255), gamma) * 255);
}

void entryfinish(float* out, float gamma) {
  if (g_resample.ResampleUseGammaTable) return;
  for (int c = 0; c < 3; ++c) out[c] = entrygamma(out[c], gamma);
}

// A finite, non-negative footprint: NaN counts as 0 and anything beyond kMaxFootprint as that,
// so that no kernel loop bound or weight is NaN or infinite.
float footprint(float f) {
  f = std::fabs(f);
  if (!(f == f)) return 0.0f;
  return std::min(f, kMaxFootprint);
}

bool slotok(float* out, int n) {
  if (n >= 0 && n < kSlotCount) return true;
  out[0] = out[1] = out[2] = out[3] = 0.0f;  // names no slot: nothing to show
  return false;
}

// Positions relative to the slot's centre to slot pixel coordinates.
void entrycentre(int n, float& x, float& y) {
  x = x + static_cast<float>(g_slots.SlotWidth[n] - 1) * 0.5f;
  y = y + static_cast<float>(g_slots.SlotHeight[n] - 1) * 0.5f;
}

// The common frame of both entry points; large(out, slot, x, y, fx, fy) serves the footprints
// the small kernels do not.
template <class L>
int resampleentry(float* out, int n, float x, float y, float fx, float fy, float softx, float softy,
                  float gamma, uint8_t mode, uint8_t transparency, uint8_t da, L&& large) {
  entrysetup(softx, softy, gamma, mode, transparency);
  if (!slotok(out, n)) return 0;
  fx = footprint(fx);
  fy = footprint(fy);
  entrycentre(n, x, y);
  if (!smallkernel(out, n, x, y, fx, fy, da)) large(out, n, x, y, fx, fy);
  entryfinish(out, gamma);
  return 0;
}

}  // namespace

int resamplenearest(float* out, int n, float x, float y) {
  const Tiled t = tile(n, x, y, true);
  uint8_t px[4];
  slotreadpixel(px, n, ifloor(t.x + 0.25f), ifloor(t.y + 0.25f));
  for (int c = 0; c < 3; ++c) out[c] = colourof(px[c]);
  out[3] = px[3];
  return 0;
}

int resamplesoft(float* out, int n, float x, float y) {
  softkernel(out, n, x, y, {true, true, false, true, false});
  return 0;
}

int resamplesoftsmooth(float* out, int n, float x, float y) {
  softkernel(out, n, x, y, {true, true, true, true, false});
  return 0;
}

int resamplebilinear(float* out, int n, float x, float y) {
  softkernel(out, n, x, y, {false, false, false, true, false});
  return 0;
}

int resamplesoftclamp(float* out, int n, float x, float y) {
  softkernel(out, n, x, y, {true, true, false, false, true});
  return 0;
}

ResampleSoftAxis resamplesoftaxis(float c, float softness) { return softaxis(c, true, softness); }

void resamplesoftmix(float* out, const uint8_t (*p)[4], float u, float v) {
  auto col = [](uint8_t c) { return static_cast<float>(c); };
  if (u == 0.0f && v == 0.0f)
    softone(out, p[0], col);
  else
    softmix(out, p, u, v, col);
}

int resamplearea(float* out, int n, float x, float y, float fx, float fy) {
  if (!g_slots.SlotInUse[n]) {
    background(out, n);
    return 0;
  }
  fx = fx - g_resample.ResampleSoftness[0];
  fy = fy - g_resample.ResampleSoftness[1];
  if (!tiling() && g_slots.SlotBgA[n] == 0 &&
      faroutside(n, x, y, std::fabs(fx) + 1.0f, std::fabs(fy) + 1.0f))
    return resamplenearest(out, n, x, y);
  const int w = g_slots.SlotWidth[n], h = g_slots.SlotHeight[n];
  thread_local AreaColumns columns;
  thread_local AreaWeights weightsy;
  const AreaWeights& weightsx = columns.at(x, fx, w);
  weightsy.set(y, fy, h);
  const AreaAxis &ax = weightsx.axis(), &ay = weightsy.axis();
  const float *tx = weightsx.tents(), *ty = weightsy.tents();
  // Rows inside the slot are read straight from its planes where the readers allow it; the
  // rows and columns beyond the edges (clamped reads) always go through the reader.
  const SlotPixels direct = slotpixels(n);
  Sums sm;
  auto addrow = [&](int py, float wy) {
    if (!(wy != 0.0f)) return;
    auto weight = [wy](float wx) { return areaweight(wx, wy); };
    areaadd(sm, n, -1, py, weight(ax.wlo));
    if (direct.usable && py >= 0 && py < h) {
      slotwaitrow(n, py);
      arearow(sm, direct, py, ax.lo, ax.hi, tx, wy);
    } else {
      for (int i = ax.lo; i <= ax.hi; ++i) areaadd(sm, n, i, py, weight(tx[i - ax.lo]));
    }
    areaadd(sm, n, w, py, weight(ax.whi));
  };
  addrow(-1, ay.wlo);
  for (int j = ay.lo; j <= ay.hi; ++j) addrow(j, ty[j - ay.lo]);
  addrow(h, ay.whi);
  finish(out, sm);
  return 0;
}

int resampleellipse(float* out, int n, float x, float y, float fx, float fy) {
  fx = fx - (g_resample.ResampleSoftness[0] + 1.0f);
  fy = fy - (g_resample.ResampleSoftness[1] + 1.0f);
  if (!tiling() && g_slots.SlotBgA[n] == 0 &&
      faroutside(n, x, y, std::fabs(fx) + 2.0f, std::fabs(fy) + 2.0f))
    return resamplenearest(out, n, x, y);
  Grid g{};
  g.shaped = true;
  auto axis = [](float c, float& f, float& c0, float& c1) {
    if (!(f > 0.0f)) {
      c0 = c1 = c;
      f = 1.0f;
    } else {
      c0 = c - f / 2.0f;
      c1 = c + f / 2.0f;
      if (f < 1.0f) f = 1.0f;
    }
  };
  axis(x, fx, g.x0, g.x1);
  axis(y, fy, g.y0, g.y1);
  g.rx = fx / 2.0f;
  g.ry = fy / 2.0f;
  gridaverage(out, n, x, y, g);
  return 0;
}

int resampleshear(float* out, int n, float x, float y, float fx, float fy, float kx, float ky) {
  fx = fx - (g_resample.ResampleSoftness[0] + 1.0f);
  fy = fy - (g_resample.ResampleSoftness[1] + 1.0f);
  if (!tiling() && g_slots.SlotBgA[n] == 0 &&
      faroutside(n, x, y, std::fabs(fx) + std::fabs(ky) * std::fabs(fy) + 2.0f,
                 std::fabs(fy) + std::fabs(kx) * std::fabs(fx) + 2.0f))
    return resamplenearest(out, n, x, y);
  Grid g{};
  g.skewed = true;
  g.kx = kx;
  g.ky = ky;
  g.shaped = (g_resample.ResampleMode & (kResampleFlatDisc | kResampleCone | kResampleSmoothWeight)) != 0;
  g.rx = std::max(fx / 2.0f, 0.5f);
  g.ry = std::max(fy / 2.0f, 0.5f);
  if (!(g.rx == g.rx)) g.rx = 0.5f;
  if (!(g.ry == g.ry)) g.ry = 0.5f;
  g.x0 = x - g.rx;
  g.x1 = x + g.rx;
  g.y0 = y - g.ry;
  g.y1 = y + g.ry;
  gridaverage(out, n, x, y, g);
  return 0;
}

int resamplepixel(float* out, int n, float x, float y, float fx, float fy, float softx,
                  float softy, float gamma, uint8_t mode, uint8_t transparency, uint8_t da) {
  return resampleentry(out, n, x, y, fx, fy, softx, softy, gamma, mode, transparency, da,
                       [mode](float* o, int s, float px, float py, float wx, float wy) {
                         if ((mode & (kResampleFlatDisc | kResampleCone | kResampleSmoothWeight)) ||
                             tiling())
                           resampleellipse(o, s, px, py, wx, wy);
                         else
                           resamplearea(o, s, px, py, wx, wy);
                       });
}

int resamplepixelex(float* out, int n, float x, float y, float fx, float fy, float kx, float ky,
                    float softx, float softy, float gamma, uint8_t mode, uint8_t transparency,
                    uint8_t da) {
  return resampleentry(out, n, x, y, fx, fy, softx, softy, gamma, mode, transparency, da,
                       [kx, ky](float* o, int s, float px, float py, float wx, float wy) {
                         resampleshear(o, s, px, py, wx, wy, kx, ky);
                       });
}

ResampleAlone resamplealone(int n, float x, float y, float fx, float fy, float softx, float softy,
                            uint8_t mode, uint8_t da) {
  ResampleAlone r;
  if (n < 0 || n >= kSlotCount || da != 0 || (mode & (kResampleGammaTable | kResampleSmoothstep)))
    return r;
  if (!smallfootprint(footprint(fx), footprint(fy), softx, softy)) return r;
  entrycentre(n, x, y);
  const SoftPick pick = softpick(n, x, y, false, true, softx, softy);
  r.small = true;
  r.ix = pick.ix;
  r.iy = pick.iy;
  r.alonex = pick.u == 0.0f;
  r.aloney = pick.v == 0.0f;
  return r;
}

float resamplegammaof(float c, float gamma) { return entrygamma(c, gamma); }
