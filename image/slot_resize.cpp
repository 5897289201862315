// Slot resizing: a scaled copy of one slot in another, filtered (slotrescale) or fast
// (slotresize), by one ratio on both axes from an offset into the source.
#include "image/slot_resize.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "image/resample.h"
#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/task_pool.h"

namespace {

// Ratios whose reduction is still averaged: below them a pixel would stand for thousands.
constexpr float kBoxMinRatio = 1.0f / 4096.0f;
constexpr float kAreaMinRatio = 1.0f / 256.0f;
constexpr int kFix = 256;  // fixed point of the area path: 8 fraction bits
// How far ahead of a footprint's rows the area path asks for the source bytes it reads next.
constexpr size_t kAheadBytes = 256;

struct NewPlanes {
  int w = 0, h = 0;
  PlaneBuf p[4];
  uint8_t* at(int c) { return p[c].get(); }
};

size_t idx(int x, int y, int w) { return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(w); }

const uint8_t* splane(int n, int c) {
  switch (c) {
    case 0: return g_slots.SlotPlaneR[n].get();
    case 1: return g_slots.SlotPlaneG[n].get();
    case 2: return g_slots.SlotPlaneB[n].get();
    default: return g_slots.SlotPlaneA[n].get();
  }
}

// The new size: the integer part of size x f + round, computed so that a huge or non-finite
// ratio gives a size the slot limits refuse rather than an overflow.
int64_t newside(int size, float f, double round) {
  const double v = static_cast<double>(static_cast<float>(size) * f) + round;
  if (!(v < 1e9)) return INT64_MAX / 4;
  return static_cast<int64_t>(v);
}

// Copy: the leading bytes of each plane when the new image is not larger than the source (as
// for a ratio of 1, or a tiny one); an image larger by a rounding pixel takes the nearest
// source pixel there rather than reading past the source's planes.
void copyplanes(NewPlanes& d, int src) {
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  if (d.w <= sw && d.h <= sh) {
    const size_t bytes = static_cast<size_t>(d.w) * static_cast<size_t>(d.h) + kPlanePad;
    for (int c = 0; c < 4; ++c) std::memcpy(d.at(c), splane(src, c), bytes);
    return;
  }
  for (int c = 0; c < 4; ++c) {
    const uint8_t* s = splane(src, c);
    uint8_t* o = d.at(c);
    for (int y = 0; y < d.h; ++y)
      for (int x = 0; x < d.w; ++x) o[idx(x, y, d.w)] = s[idx(std::min(x, sw - 1), std::min(y, sh - 1), sw)];
  }
}

bool keyed(int src, int r, int g, int b) {
  for (int k = 0; k < g_slots.SlotKeyCount[src]; ++k) {
    const int tol = g_slots.SlotKeyTol[src][k];
    if (std::abs(g_slots.SlotKeyR[src][k] - r) <= tol && std::abs(g_slots.SlotKeyG[src][k] - g) <= tol &&
        std::abs(g_slots.SlotKeyB[src][k] - b) <= tol)
      return true;
  }
  return false;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Taps (weight x pixel reads) below which a thread costs more than it saves.
constexpr int64_t kWorthThreads = int64_t{1} << 16;
// Most taps an axis table of the area path may hold: a footprint so large that it would not
// fit is left to the pixel-by-pixel path (which takes as long as ever over it).
constexpr int64_t kMaxAxisTaps = int64_t{1} << 22;

// Threads for a resize of rows rows: one a core, but no more than the cores the process may run
// on, and on a machine busy with other work only as many as there are free cores (a thread that
// waits for a core holds up the whole resize), unless LUMIVANE_THREADS sets the count.
int32_t resizethreads(int rows) {
  const int32_t most = cputhreadsfor(rows);
  if (std::getenv("LUMIVANE_THREADS") != nullptr) return most;
  return std::clamp(cpufree(), 1, most);  // most is within the allowed cores already
}

// Runs rows(j0, j1) over the destination rows 0..h-1, in bands on several threads when the
// work, cost taps a row, is worth them. The calling thread takes bands too; each thread takes
// the next band left, so that one slowed by the machine's other work holds up little.
template <class F>
void acrossrows(int h, int64_t cost, F&& rows) {
  const int32_t threads = cost * h >= kWorthThreads ? resizethreads(h) : 1;
  if (threads <= 1) {
    rows(0, h);
    return;
  }
  const int bands = static_cast<int>(std::min<int64_t>(h, int64_t{threads} * 4));
  std::atomic<int> next{0};
  auto take = [&] {
    for (int b = next.fetch_add(1); b < bands; b = next.fetch_add(1))
      rows(static_cast<int>(int64_t{h} * b / bands),
           static_cast<int>(int64_t{h} * (b + 1) / bands));
  };
  // A pool of one thread would run its task in submit, on this thread: two at least.
  TaskPool pool(std::max(threads - 1, 2), threads);
  for (int32_t t = 1; t < threads; ++t) pool.submit(take);
  take();
  pool.wait();
}

// How the rows of a path run: all on the calling thread (the pixel-by-pixel way, and what
// serves as the check of the other), or in bands across the cores.
struct SerialRows {
  template <class F>
  void operator()(int h, int64_t, F&& rows) const {
    rows(0, h);
  }
};
struct ThreadRows {
  template <class F>
  void operator()(int h, int64_t cost, F&& rows) const {
    acrossrows(h, cost, rows);
  }
};

void boxrows(NewPlanes& d, int src, const std::vector<int64_t>& col, const uint8_t* const* S,
             int64_t oy, int j0, int j1) {
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  for (int j = j0; j < j1; ++j) {
    const int64_t ry0 = clamp64(((j + oy) * sh) / d.h, 0, sh - 1);
    const int64_t ry1 = clamp64(((j + oy) * sh + sh) / d.h - 1, 0, sh - 1);
    for (int i = 0; i < d.w; ++i) {
      const int64_t rx0 = clamp64(col[i], 0, sw - 1), rx1 = clamp64(col[i + 1] - 1, 0, sw - 1);
      uint64_t sum[2][3] = {}, cnt[2] = {}, asum = 0, n = 0;
      for (int64_t y = ry0; y <= ry1; ++y)
        for (int64_t x = rx0; x <= rx1; ++x) {
          const size_t o = idx(static_cast<int>(x), static_cast<int>(y), sw);
          const int r = S[0][o], g = S[1][o], b = S[2][o];
          const int a = keyed(src, r, g, b) ? 0 : S[3][o];
          const int grp = a >= 128 ? 0 : 1;
          sum[grp][0] += r;
          sum[grp][1] += g;
          sum[grp][2] += b;
          ++cnt[grp];
          asum += a;
          ++n;
        }
      const int grp = cnt[0] ? 0 : 1;
      const size_t o = idx(i, j, d.w);
      for (int c = 0; c < 3; ++c)
        d.at(c)[o] = cnt[grp] ? static_cast<uint8_t>((sum[grp][c] + cnt[grp] / 2) / cnt[grp]) : 0;
      d.at(3)[o] = n ? static_cast<uint8_t>((asum + n / 2) / n) : 0;
    }
  }
}

// Box average: opaque pixels decide the colour when there are any; alpha is the plain mean.
// run(h, cost, rows) runs the rows (serialrows or acrossrows).
template <class Run>
void boxreduce(NewPlanes& d, int src, float u, float v, Run&& run) {
  if (d.w == 0 || d.h == 0) return;  // a ratio that leaves no pixel: nothing to average
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  const int64_t ox = floattoint(u), oy = floattoint(v);
  std::vector<int64_t> col(static_cast<size_t>(d.w) + 1);
  for (int i = 0; i <= d.w; ++i) col[i] = ((ox + i) * sw) / d.w;
  // Taken here: a uniform plane gets its storage on the calling thread.
  const uint8_t* S[4] = {splane(src, 0), splane(src, 1), splane(src, 2), splane(src, 3)};
  const int64_t cost = int64_t{sw} * std::max<int64_t>(sh / d.h, 1);
  run(d.h, cost, [&](int j0, int j1) { boxrows(d, src, col, S, oy, j0, j1); });
}

void nearestenlarge(NewPlanes& d, int src, float m, float u, float v) {
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  for (int j = 0; j < d.h; ++j) {
    bool cy = false;
    int64_t y = floattoint((v + static_cast<float>(j)) / m);
    if (y < 0 || y >= sh) cy = true, y = clamp64(y, 0, sh - 1);
    for (int i = 0; i < d.w; ++i) {
      bool cx = false;
      int64_t x = floattoint((u + static_cast<float>(i)) / m);
      if (x < 0 || x >= sw) cx = true, x = clamp64(x, 0, sw - 1);
      const size_t s = idx(static_cast<int>(x), static_cast<int>(y), sw), o = idx(i, j, d.w);
      for (int c = 0; c < 3; ++c) d.at(c)[o] = splane(src, c)[s];
      d.at(3)[o] = (cx || cy) ? 0 : splane(src, 3)[s];
    }
  }
}

// Tent weight of a source row or column at fixed-point position p over [lo, hi].
int64_t tentweight(int64_t p, int64_t lo, int64_t hi) {
  const int64_t a = std::min<int64_t>(p - lo, kFix), b = std::min<int64_t>(hi - p, kFix);
  if (a == kFix && b == kFix) return kFix;
  return (b * (2 * kFix - std::llabs(b)) + a * (2 * kFix - std::llabs(a)) + kFix) >> 9;
}

int64_t floordiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The sums of the area reduction over one footprint, and its result.
struct AreaSums {
  int64_t W = 0, Aw = 0, Tw = 0, s[3] = {}, t[3] = {};

  // A pixel px of weight w.
  void add(const uint8_t* px, int64_t w) {
    W += w;
    if (w == kFix && px[3] == 255) {
      for (int c = 0; c < 3; ++c) s[c] += kFix * px[c];
      Aw += kFix;
    } else if (px[3] == 0) {
      for (int c = 0; c < 3; ++c) t[c] += w * px[c];
      Tw += w;
    } else {
      const int64_t aw = (px[3] * w + 128) / 255;
      for (int c = 0; c < 3; ++c) s[c] += aw * px[c];
      Aw += aw;
    }
  }

  // R, G, B, A into out; last is the last pixel read (its colour serves when nothing weighed).
  void result(uint8_t* const* out, size_t o, const uint8_t* last) const {
    int64_t v[4];
    if (W == 0) {
      for (int c = 0; c < 3; ++c) v[c] = last[c];
      v[3] = 0;
    } else if (Aw == 0) {
      const int64_t div = Tw >= 1 ? Tw : 1;
      for (int c = 0; c < 3; ++c) v[c] = t[c] / div;
      v[3] = 0;
    } else {
      const int64_t top[4] = {Aw / 2 + s[0], Aw / 2 + s[1], Aw / 2 + s[2], W / 2 + 255 * Aw};
      const int64_t by[4] = {Aw, Aw, Aw, W};
      // Quotients of values within 0..2^32 - 1 as 32-bit divisions, which cost a fraction of
      // 64-bit ones and give the same whole parts.
      bool narrow = true;
      for (int c = 0; c < 4; ++c)
        narrow = narrow && top[c] >= 0 && top[c] <= UINT32_MAX && by[c] > 0 && by[c] <= UINT32_MAX;
      for (int c = 0; c < 4; ++c)
        v[c] = narrow ? static_cast<uint32_t>(top[c]) / static_cast<uint32_t>(by[c])
                      : top[c] / by[c];
    }
    for (int c = 0; c < 4; ++c) out[c][o] = static_cast<uint8_t>(clamp64(v[c], 0, 255));
  }
};

void areareduce(NewPlanes& d, int src, float m, float u, float v, float dx, float dy) {
  const int64_t hx = floattoint(kFix * dx * 0.5f), hy = floattoint(kFix * dy * 0.5f);
  uint8_t* const out[4] = {d.at(0), d.at(1), d.at(2), d.at(3)};
  for (int j = 0; j < d.h; ++j) {
    const float sy = (v + static_cast<float>(j)) / m;
    const int64_t cy = floattoint(kFix * sy + 0.5f);
    const int64_t y0 = cy - hy, y1 = cy + hy;
    for (int i = 0; i < d.w; ++i) {
      const float sx = (u + static_cast<float>(i)) / m;
      const int64_t cx = floattoint(kFix * sx + 0.5f);
      const int64_t x0 = cx - hx, x1 = cx + hx;
      AreaSums a;
      uint8_t px[4] = {};
      for (int64_t py = floordiv(y0, kFix); py * kFix <= y1 + kFix - 1; ++py) {
        const int64_t rw = tentweight(py * kFix, y0, y1);
        for (int64_t qx = floordiv(x0, kFix); qx * kFix <= x1 + kFix - 1; ++qx) {
          const int64_t cw = tentweight(qx * kFix, x0, x1);
          slotreadpixelclamp(px, src, static_cast<int>(clamp64(qx, -1, INT32_MAX / 2)),
                             static_cast<int>(clamp64(py, -1, INT32_MAX / 2)));
          a.add(px, cw == kFix ? rw : (rw * cw + 128) >> 8);
        }
      }
      a.result(out, idx(i, j, d.w), px);
    }
  }
}

void softenlarge(NewPlanes& d, int src, float m, float u, float v) {
  for (int j = 0; j < d.h; ++j)
    for (int i = 0; i < d.w; ++i) {
      float px[4];
      resamplesoftclamp(px, src, (u + static_cast<float>(i)) / m, (v + static_cast<float>(j)) / m);
      const size_t o = idx(i, j, d.w);
      for (int c = 0; c < 4; ++c)
        d.at(c)[o] = static_cast<uint8_t>(std::clamp(floattoint(px[c] + 0.5f), 0, 255));
    }
}

// ---- The same pixels, row by row across the cores ----
// The paths above state each destination pixel on its own. The ones below give the same bytes
// with what a pixel shares with its row and column worked out once (positions, weights, which
// reads fall outside the source), the source read straight from its planes, and the rows split
// among threads: every row depends on the source alone, so the threads change nothing but the
// time.

// The source as slotreadpixelclamp reads it, taken on the calling thread (its alpha mode
// override included), for reads on any thread. x, y are inside the source; clamped tells a read
// whose coordinates were clamped into it: it takes the background alpha.
struct Source {
  int n;
  SlotPixels px;
  uint8_t bga;
  uint8_t alpha;  // every inside pixel's alpha when the alpha plane is uniform

  explicit Source(int src) : n(src), px(slotpixels(src)), bga(g_slots.SlotBgA[src]) {
    alpha = slotalphaof(px.alphamode, px.alpha);
  }
  // The planes can be read straight (else the pixel-by-pixel path serves).
  bool direct() const { return px.planes; }
  size_t at(int x, int y) const { return idx(x, y, px.width); }
  // Waits until source row y can be read (slot 0 may still be loading).
  void waitrow(int y) const { slotwaitrow(n, y); }
  void read(uint8_t* out, size_t o, bool clamped) const {
    out[0] = px.r[o];
    out[1] = px.g[o];
    out[2] = px.b[o];
    out[3] = clamped ? bga : px.a ? slotalphaof(px.alphamode, px.a[o]) : alpha;
    if (px.keyed && keyed(n, out[0], out[1], out[2])) out[3] = 0;
  }
};

// One axis of the area reduction: for each destination column (row) the source columns (rows)
// its footprint covers, each with its tent weight, the column read (clamped into the source)
// and whether it had to be clamped. Destination index i owns taps first[i] to first[i + 1] - 1;
// inside[i] tells that none of them was clamped (they then read consecutive columns).
struct AreaTaps {
  std::vector<int64_t> first;
  std::vector<int32_t> weight, at;
  std::vector<uint8_t> outside, inside;
  bool bounded = true;  // every weight within 0..kFix
  int64_t most = 0;     // the most taps of one index
};

// False when the taps would exceed kMaxAxisTaps.
bool areataps(AreaTaps& t, int count, float start, float m, int64_t half, int size) {
  t.first.assign(1, 0);
  for (int i = 0; i < count; ++i) {
    const float s = (start + static_cast<float>(i)) / m;
    const int64_t c = floattoint(kFix * s + 0.5f);
    const int64_t lo = c - half, hi = c + half;
    bool inside = true;
    for (int64_t q = floordiv(lo, kFix); q * kFix <= hi + kFix - 1; ++q) {
      if (static_cast<int64_t>(t.weight.size()) >= kMaxAxisTaps) return false;
      const int64_t w = tentweight(q * kFix, lo, hi);
      t.bounded = t.bounded && w >= 0 && w <= kFix;
      t.weight.push_back(static_cast<int32_t>(w));
      const int64_t r = clamp64(q, -1, INT32_MAX / 2);
      const bool out = r < 0 || r >= size;
      inside = inside && !out;
      t.outside.push_back(out ? 1 : 0);
      t.at.push_back(static_cast<int32_t>(clamp64(r, 0, size - 1)));
    }
    t.most = std::max(t.most, static_cast<int64_t>(t.weight.size()) - t.first.back());
    t.first.push_back(static_cast<int64_t>(t.weight.size()));
    t.inside.push_back(inside ? 1 : 0);
  }
  return true;
}


// The column weights of the opaque inside pixels in lanes of eight 16-bit weights, chunks
// lanes a column, zero past the column's own taps: a zero weight adds nothing whatever byte it
// meets, so a chunk may read up to seven bytes past the footprint (into the next row or the
// plane's trailing bytes, never past them).
struct AreaLanes {
  int chunks = 0;
  std::vector<int16_t> w;
  std::vector<uint8_t> same;  // column i's weights are column i - 1's
  const int16_t* of(int i) const { return &w[static_cast<size_t>(i) * chunks * 8]; }
};

// Lanes only where every sum stays within 32 bits: 8-bit colours by weights up to kFix, over
// the most taps a pixel has.
bool arealanes(AreaLanes& l, const AreaTaps& tx, const AreaTaps& ty) {
  if (!tx.bounded || !ty.bounded) return false;
  const int64_t chunks = (tx.most + 7) / 8;
  if (chunks * 8 * ty.most > 32768) return false;
  l.chunks = static_cast<int>(chunks);
  const int count = static_cast<int>(tx.inside.size());
  l.w.assign(static_cast<size_t>(count) * static_cast<size_t>(chunks) * 8, 0);
  for (int i = 0; i < count; ++i)
    for (int64_t q = tx.first[i]; q < tx.first[i + 1]; ++q)
      l.w[static_cast<size_t>(i) * l.chunks * 8 + static_cast<size_t>(q - tx.first[i])] =
          static_cast<int16_t>(tx.weight[q]);
  const size_t laneset = static_cast<size_t>(l.chunks) * 8 * sizeof(int16_t);
  l.same.assign(static_cast<size_t>(count), 0);
  for (int i = 1; i < count; ++i) l.same[i] = std::memcmp(l.of(i), l.of(i - 1), laneset) == 0;
  return true;
}

// Sums of opaque pixels in 32-bit lanes: colours by weight, and the weights.
struct OpaqueLanes {
  __m128i r = _mm_setzero_si128(), g = _mm_setzero_si128(), b = _mm_setzero_si128(),
          w = _mm_setzero_si128();

  // One source row of a footprint from R, G, B on, with its row weight rw. Each pixel weighs
  // as in the general case, cw == kFix ? rw : (rw cw + 128) >> 8, which for weights within
  // 0..kFix fits 16 bits, and which is cw when rw is kFix. With a weight w >= 0, an alpha of
  // 255 weighs (255 w + 128) / 255 = w.
  void add(const uint8_t* R, const uint8_t* G, const uint8_t* B, const int16_t* cw, int chunks,
           int rw) {
    const __m128i ones = _mm_set1_epi16(1);
    for (int c = 0; c < chunks; ++c) {
      const __m128i wv = weights(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cw + 8 * c)), rw);
      colours(R, G, B, c, wv);
      w = _mm_add_epi32(w, _mm_madd_epi16(wv, ones));
    }
  }

  // The pixel weights of eight column weights cwv in a row of weight rw.
  static __m128i weights(__m128i cwv, int rw) {
    if (rw == kFix) return cwv;  // a whole row weight leaves the column weights as they are
    const __m128i rwv = _mm_set1_epi16(static_cast<int16_t>(rw));
    const __m128i full = _mm_set1_epi16(kFix), half = _mm_set1_epi16(128);
    const __m128i part = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(rwv, cwv), half), 8);
    const __m128i whole = _mm_cmpeq_epi16(cwv, full);
    return _mm_or_si128(_mm_and_si128(whole, rwv), _mm_andnot_si128(whole, part));
  }

  // Chunk c of a row's colours from R, G, B on by the pixel weights wv.
  void colours(const uint8_t* R, const uint8_t* G, const uint8_t* B, int c, __m128i wv) {
    const __m128i zero = _mm_setzero_si128();
    auto px = [&](const uint8_t* p) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * c));
      return _mm_unpacklo_epi8(bytes, zero);
    };
    r = _mm_add_epi32(r, _mm_madd_epi16(wv, px(R)));
    g = _mm_add_epi32(g, _mm_madd_epi16(wv, px(G)));
    b = _mm_add_epi32(b, _mm_madd_epi16(wv, px(B)));
  }

  // Into the general sums: every pixel here was opaque, so its weight went to W and Aw alike.
  void into(AreaSums& a) const {
    // The four sums' lanes added across at once: (r, g, b, w).
    const __m128i rg = _mm_add_epi32(_mm_unpacklo_epi32(r, g), _mm_unpackhi_epi32(r, g));
    const __m128i bw = _mm_add_epi32(_mm_unpacklo_epi32(b, w), _mm_unpackhi_epi32(b, w));
    const __m128i all = _mm_add_epi32(_mm_unpacklo_epi64(rg, bw), _mm_unpackhi_epi64(rg, bw));
    alignas(16) int32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), all);
    a.W += l[3];
    a.Aw += l[3];
    a.s[0] += l[0];
    a.s[1] += l[1];
    a.s[2] += l[2];
  }
};

// Exact quotients of 32-bit numbers by one divisor d >= 1, by a multiplication: with
// m = ceil(2^64 / d), floor(m n / 2^64) is floor(n / d) for every n below 2^32.
struct Divider {
  uint32_t d = 0;
  uint64_t m = 0;
  void set(uint32_t by) {
    if (by == d) return;
    d = by;
    m = by > 1 ? UINT64_MAX / by + 1 : 0;
  }
  uint32_t of(uint32_t n) const {
    if (d == 1) return n;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(m) * n) >> 64);
  }
};

// The result of an opaque footprint whose weights total k > 0 (W and Aw alike) and whose
// colour sums are s0, s1, s2, as AreaSums::result gives it.
// The alpha, (k / 2 + 255 k) / k, is 255 for every k > 0.
inline void opaqueresult(uint8_t* const* out, size_t o, int64_t s0, int64_t s1, int64_t s2,
                         int64_t k, Divider& div) {
  const int64_t t0 = k / 2 + s0, t1 = k / 2 + s1, t2 = k / 2 + s2;
  const auto fits = [](int64_t t) { return t >= 0 && t <= int64_t{UINT32_MAX}; };
  int64_t v0, v1, v2;
  if (k <= int64_t{UINT32_MAX} && fits(t0) && fits(t1) && fits(t2)) {
    div.set(static_cast<uint32_t>(k));
    v0 = div.of(static_cast<uint32_t>(t0));
    v1 = div.of(static_cast<uint32_t>(t1));
    v2 = div.of(static_cast<uint32_t>(t2));
  } else {
    v0 = t0 / k;
    v1 = t1 / k;
    v2 = t2 / k;
  }
  out[0][o] = static_cast<uint8_t>(clamp64(v0, 0, 255));
  out[1][o] = static_cast<uint8_t>(clamp64(v1, 0, 255));
  out[2][o] = static_cast<uint8_t>(clamp64(v2, 0, 255));
  out[3][o] = 255;
}

// lanes: the opaque inside pixels' weights, or null when the source is not all opaque inside
// (alpha plane, keys, an alpha mode that is not opaque) or the lanes cannot hold the sums.
void arearows(NewPlanes& d, const Source& s, const AreaTaps& tx, const AreaTaps& ty,
              const AreaLanes* lanes, int j0, int j1) {
  uint8_t* const out[4] = {d.at(0), d.at(1), d.at(2), d.at(3)};
  Divider div;  // the footprints of a row mostly weigh the same
  std::vector<int16_t> heldweights;  // eight a chunk
  for (int j = j0; j < j1; ++j) {
    const int64_t r0 = ty.first[j], r1 = ty.first[j + 1];
    s.waitrow(ty.at[r1 - 1]);  // the rows read only grow along the taps
    // Footprints inside the source whose column weights are those of the one before share its
    // pixel weights, row by row, and their total.
    const bool held = lanes != nullptr && ty.inside[j];
    const int16_t* heldof = nullptr;
    int heldat = -1;  // the last column that took the held weights
    int64_t heldtotal = 0;
    if (held) heldweights.resize(static_cast<size_t>((r1 - r0) * lanes->chunks) * 8);
    for (int i = 0; i < d.w; ++i) {
      const int64_t q0 = tx.first[i], q1 = tx.first[i + 1];
      if (held && tx.inside[i]) {
        const int16_t* cw = lanes->of(i);
        const size_t laneset = static_cast<size_t>(lanes->chunks) * 8 * sizeof(int16_t);
        const bool again = heldof != nullptr && ((heldat == i - 1 && lanes->same[i]) ||
                                                 std::memcmp(heldof, cw, laneset) == 0);
        heldat = i;
        if (!again) {
          heldof = cw;
          heldtotal = 0;
          for (int64_t r = r0; r < r1; ++r)
            for (int c = 0; c < lanes->chunks; ++c) {
              const __m128i wv = OpaqueLanes::weights(
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(cw + 8 * c)),
                  static_cast<int>(ty.weight[r]));
              int16_t* lane = &heldweights[static_cast<size_t>((r - r0) * lanes->chunks + c) * 8];
              _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), wv);
              for (int l = 0; l < 8; ++l) heldtotal += static_cast<uint16_t>(lane[l]);
            }
        }
        if (heldtotal > 0) {
          OpaqueLanes fast;
          const size_t x0 = static_cast<size_t>(tx.at[q0]);
          for (int64_t r = r0; r < r1; ++r) {
            const size_t o = s.at(0, ty.at[r]) + x0;
            _mm_prefetch(reinterpret_cast<const char*>(s.px.r + o + kAheadBytes), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(s.px.g + o + kAheadBytes), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(s.px.b + o + kAheadBytes), _MM_HINT_T0);
            const int16_t* wv = &heldweights[static_cast<size_t>((r - r0) * lanes->chunks) * 8];
            for (int c = 0; c < lanes->chunks; ++c)
              fast.colours(s.px.r + o, s.px.g + o, s.px.b + o, c,
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(wv + 8 * c)));
          }
          AreaSums a;
          fast.into(a);
          opaqueresult(out, idx(i, j, d.w), a.s[0], a.s[1], a.s[2], heldtotal, div);
          continue;
        }
      }
      AreaSums a;
      OpaqueLanes fast;
      uint8_t px[4] = {};
      for (int64_t r = r0; r < r1; ++r) {
        const int64_t rw = ty.weight[r];
        const int y = ty.at[r];
        const bool yout = ty.outside[r] != 0;
        if (lanes != nullptr && !yout && tx.inside[i]) {
          const size_t o = s.at(tx.at[q0], y);
          fast.add(s.px.r + o, s.px.g + o, s.px.b + o, lanes->of(i), lanes->chunks,
                   static_cast<int>(rw));
          continue;
        }
        for (int64_t q = q0; q < q1; ++q) {
          const int64_t cw = tx.weight[q];
          s.read(px, s.at(tx.at[q], y), yout || tx.outside[q] != 0);
          a.add(px, cw == kFix ? rw : (rw * cw + 128) >> 8);
        }
      }
      fast.into(a);
      if (a.W > 0 && a.Aw == a.W) {  // nothing translucent met
        opaqueresult(out, idx(i, j, d.w), a.s[0], a.s[1], a.s[2], a.W, div);
        continue;
      }
      if (a.W == 0)  // the colour of the last pixel read: the footprint's last row and column
        s.read(px, s.at(tx.at[q1 - 1], ty.at[r1 - 1]),
               ty.outside[r1 - 1] != 0 || tx.outside[q1 - 1] != 0);
      a.result(out, idx(i, j, d.w), px);
    }
  }
}

// areareduce by rows; false when it cannot serve (the caller then takes areareduce).
bool areareducerows(NewPlanes& d, int src, float m, float u, float v, float dx, float dy) {
  const Source s(src);
  if (!s.direct()) return false;
  const int64_t hx = floattoint(kFix * dx * 0.5f), hy = floattoint(kFix * dy * 0.5f);
  AreaTaps tx, ty;
  if (!areataps(tx, d.w, u, m, hx, s.px.width) || !areataps(ty, d.h, v, m, hy, s.px.height))
    return false;
  const int64_t cost = std::max<int64_t>(tx.first.back(), 1) *
                       std::max<int64_t>(ty.first.back() / std::max(d.h, 1), 1);
  AreaLanes lanes;
  const bool opaque = !s.px.keyed && s.px.a == nullptr && s.alpha == 255;
  const AreaLanes* fast = opaque && arealanes(lanes, tx, ty) ? &lanes : nullptr;
  acrossrows(d.h, cost, [&](int j0, int j1) { arearows(d, s, tx, ty, fast, j0, j1); });
  return true;
}

// One axis of the soft enlargement: per destination column (row), the two source columns
// (rows) read, clamped into the source, whether each was clamped, and the fraction.
struct SoftTaps {
  std::vector<int32_t> at0, at1;
  std::vector<uint8_t> out0, out1;
  std::vector<float> frac;
};

SoftTaps softtaps(int count, float start, float m, float softness, int size) {
  SoftTaps t;
  for (int i = 0; i < count; ++i) {
    const ResampleSoftAxis a = resamplesoftaxis((start + static_cast<float>(i)) / m, softness);
    const int64_t c0 = a.i, c1 = int64_t{a.i} + 1;
    t.at0.push_back(static_cast<int32_t>(clamp64(c0, 0, size - 1)));
    t.at1.push_back(static_cast<int32_t>(clamp64(c1, 0, size - 1)));
    t.out0.push_back(c0 < 0 || c0 >= size ? 1 : 0);
    t.out1.push_back(c1 < 0 || c1 >= size ? 1 : 0);
    t.frac.push_back(a.u);
  }
  return t;
}

void softrows(NewPlanes& d, const Source& s, const SoftTaps& tx, const SoftTaps& ty, int j0,
              int j1) {
  for (int j = j0; j < j1; ++j) {
    const int y0 = ty.at0[j], y1 = ty.at1[j];
    const bool yo0 = ty.out0[j] != 0, yo1 = ty.out1[j] != 0;
    const float fv = ty.frac[j];
    s.waitrow(std::max(y0, y1));
    for (int i = 0; i < d.w; ++i) {
      const float fu = tx.frac[i];
      uint8_t p[4][4];
      s.read(p[0], s.at(tx.at0[i], y0), yo0 || tx.out0[i]);
      if (fu != 0.0f || fv != 0.0f) {
        s.read(p[1], s.at(tx.at1[i], y0), yo0 || tx.out1[i]);
        s.read(p[2], s.at(tx.at0[i], y1), yo1 || tx.out0[i]);
        s.read(p[3], s.at(tx.at1[i], y1), yo1 || tx.out1[i]);
      }
      float px[4];
      resamplesoftmix(px, p, fu, fv);
      const size_t o = idx(i, j, d.w);
      for (int c = 0; c < 4; ++c)
        d.at(c)[o] = static_cast<uint8_t>(std::clamp(floattoint(px[c] + 0.5f), 0, 255));
    }
  }
}

// softenlarge by rows; false when it cannot serve.
bool softenlargerows(NewPlanes& d, int src, float m, float u, float v) {
  const Source s(src);
  if (!s.direct()) return false;
  // The softness the entry points last had, as the calling thread's readers see it.
  const SoftTaps tx = softtaps(d.w, u, m, g_resample.ResampleSoftness[0], s.px.width);
  const SoftTaps ty = softtaps(d.h, v, m, g_resample.ResampleSoftness[1], s.px.height);
  acrossrows(d.h, int64_t{d.w} * 4, [&](int j0, int j1) { softrows(d, s, tx, ty, j0, j1); });
  return true;
}

// nearestenlarge by rows: each column's and row's source pixel worked out once.
void nearestenlargerows(NewPlanes& d, int src, float m, float u, float v) {
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  auto axis = [m](int count, float start, int size, std::vector<int32_t>& at,
                  std::vector<uint8_t>& out) {
    for (int i = 0; i < count; ++i) {
      const int64_t c = floattoint((start + static_cast<float>(i)) / m);
      out.push_back(c < 0 || c >= size ? 1 : 0);
      at.push_back(static_cast<int32_t>(clamp64(c, 0, size - 1)));
    }
  };
  std::vector<int32_t> xs, ys;
  std::vector<uint8_t> xo, yo;
  axis(d.w, u, sw, xs, xo);
  axis(d.h, v, sh, ys, yo);
  // The planes' storage, made here for a uniform plane rather than on a thread.
  const uint8_t* S[4] = {splane(src, 0), splane(src, 1), splane(src, 2), splane(src, 3)};
  acrossrows(d.h, d.w, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      slotwaitrow(src, ys[j]);
      for (int i = 0; i < d.w; ++i) {
        const size_t s = idx(xs[i], ys[j], sw), o = idx(i, j, d.w);
        for (int c = 0; c < 3; ++c) d.at(c)[o] = S[c][s];
        d.at(3)[o] = (xo[i] || yo[j]) ? 0 : S[3][s];
      }
    }
  });
}

// Turns the image by 180 degrees: what a negative ratio asks for.
void halfturn(NewPlanes& d) {
  const size_t n = static_cast<size_t>(d.w) * static_cast<size_t>(d.h);
  for (int c = 0; c < 4; ++c) std::reverse(d.at(c), d.at(c) + n);
}

enum class Kind { kCopy, kFiltered, kUnfiltered };

// The frame both operations share: checks, the new size, the planes, the attributes and the
// tail. fill(planes, f) fills the new planes and says whether the result was filtered.
template <class F>
int resizeframe(int dest, int src, float m, double round, F&& fill) {
  if (!slotnumok(dest)) return slotrangeerror("Dest. ");
  if (!slotnumok(src)) return slotrangeerror("Src. ");
  if (!g_slots.SlotInUse[src]) return -5;
  const float f = std::fabs(m);
  const int64_t w = newside(g_slots.SlotWidth[src], f, round);
  const int64_t h = newside(g_slots.SlotHeight[src], f, round);
  // The new planes are filled before the destination gives up its own, so that a destination
  // equal to the source still reads intact pixels.
  NewPlanes d;
  const int64_t bytes = planebytes(w, h);
  if (bytes >= 0)
    for (auto& p : d.p) p = planealloc(bytes);
  const bool ok = bytes >= 0 && d.p[0] && d.p[1] && d.p[2] && d.p[3];
  Kind kind = Kind::kCopy;
  if (ok) {
    d.w = static_cast<int>(w);
    d.h = static_cast<int>(h);
    kind = fill(d, f);
    if (m < 0.0f) halfturn(d);
  }
  // What the tail takes from the source, read before the destination changes (it may be the
  // source itself).
  struct Keys {
    int16_t count;
    uint8_t tol[kSlotKeyEntries], r[kSlotKeyEntries], g[kSlotKeyEntries], b[kSlotKeyEntries],
        used[kSlotKeyEntries];
  } keys{};
  keys.count = g_slots.SlotKeyCount[src];
  for (int k = 0; k < kSlotKeyEntries; ++k) {
    keys.tol[k] = g_slots.SlotKeyTol[src][k];
    keys.r[k] = g_slots.SlotKeyR[src][k];
    keys.g[k] = g_slots.SlotKeyG[src][k];
    keys.b[k] = g_slots.SlotKeyB[src][k];
    keys.used[k] = g_slots.SlotKeyUsed[src][k];
  }
  slotfreeplanes(dest);
  g_slots.SlotFileNameSet[dest] = 0;
  g_slots.SlotFileName[dest][0] = '\0';
  const uint8_t bg[4] = {g_slots.SlotBgR[src], g_slots.SlotBgG[src], g_slots.SlotBgB[src], g_slots.SlotBgA[src]};
  const int8_t alphamode = g_slots.SlotAlphaMode[dest];
  const int8_t keepmode = g_slots.SlotAlphaMode[src];
  slotsetcreationattrs(dest, 0, 0, 0);  // layer data to its defaults
  g_slots.SlotAlphaMode[dest] = alphamode;
  if (!ok) {
    conprintf("Memory Allocation %d FAILED.\n", dest);
    return -3;
  }
  // The size goes with the planes it describes.
  g_slots.SlotWidth[dest] = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  g_slots.SlotHeight[dest] = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
  g_slots.SlotPlaneR[dest] = std::move(d.p[0]);
  g_slots.SlotPlaneG[dest] = std::move(d.p[1]);
  g_slots.SlotPlaneB[dest] = std::move(d.p[2]);
  g_slots.SlotPlaneA[dest] = std::move(d.p[3]);
  g_slots.SlotInUse[dest] = 255;
  slotinit();
  slotsetbg(dest, bg[0], bg[1], bg[2], bg[3]);
  slotclearkeys(dest);
  if (kind != Kind::kFiltered) {
    g_slots.SlotKeyCount[dest] = keys.count;
    for (int k = 0; k < kSlotKeyEntries; ++k) {
      g_slots.SlotKeyTol[dest][k] = keys.tol[k];
      g_slots.SlotKeyR[dest][k] = keys.r[k];
      g_slots.SlotKeyG[dest][k] = keys.g[k];
      g_slots.SlotKeyB[dest][k] = keys.b[k];
      g_slots.SlotKeyUsed[dest][k] = keys.used[k];
    }
  }
  if (g_slots.SlotAlphaMode[dest] == 0) g_slots.SlotAlphaMode[dest] = keepmode;
  return 0;
}

}  // namespace

int slotresizeby(ResizeWay way, int dest, int src, float m, float u, float v) {
  const bool rows = way == ResizeWay::kRows;
  return resizeframe(dest, src, m, 0.9, [&](NewPlanes& d, float f) {
    if (f > kBoxMinRatio && f < 1.0f) {
      if (rows) boxreduce(d, src, u, v, ThreadRows{});
      else boxreduce(d, src, u, v, SerialRows{});
      return Kind::kFiltered;
    }
    if (f > 1.0f) {
      if (rows) nearestenlargerows(d, src, f, u, v);
      else nearestenlarge(d, src, f, u, v);
      return Kind::kUnfiltered;
    }
    copyplanes(d, src);
    return Kind::kCopy;
  });
}

int slotrescaleby(ResizeWay way, int dest, int src, float m, float u, float v, float kx, float ky) {
  const bool rows = way == ResizeWay::kRows;
  return resizeframe(dest, src, m, 0.99, [&](NewPlanes& d, float f) {
    const float dx = std::max(1.0f / f - kx, 0.0f), dy = std::max(1.0f / f - ky, 0.0f);
    if (f > kAreaMinRatio && dx >= 1.0f && dy >= 1.0f) {
      if (!rows || !areareducerows(d, src, f, u, v, dx, dy)) areareduce(d, src, f, u, v, dx, dy);
      return Kind::kFiltered;
    }
    if (f >= 0.99997f && f <= 1.00003f) {
      copyplanes(d, src);
      return Kind::kCopy;
    }
    if (!rows || !softenlargerows(d, src, f, u, v)) softenlarge(d, src, f, u, v);
    return Kind::kFiltered;
  });
}

int slotresize(int dest, int src, float m, float u, float v) {
  return slotresizeby(ResizeWay::kRows, dest, src, m, u, v);
}

int slotrescale(int dest, int src, float m, float u, float v, float kx, float ky) {
  return slotrescaleby(ResizeWay::kRows, dest, src, m, u, v, kx, ky);
}
