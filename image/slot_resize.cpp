// Slot resizing: a scaled copy of one slot in another, filtered (slotrescale) or fast
// (slotresize), by one ratio on both axes from an offset into the source.
#include "image/slot_resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "image/resample.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"

namespace {

// Ratios whose reduction is still averaged: below them a pixel would stand for thousands.
constexpr float kBoxMinRatio = 1.0f / 4096.0f;
constexpr float kAreaMinRatio = 1.0f / 256.0f;
constexpr int kFix = 256;  // fixed point of the area path: 8 fraction bits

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

// Box average: opaque pixels decide the colour when there are any; alpha is the plain mean.
void boxreduce(NewPlanes& d, int src, float u, float v) {
  if (d.w == 0 || d.h == 0) return;  // a ratio that leaves no pixel: nothing to average
  const int sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  const int64_t ox = floattoint(u), oy = floattoint(v);
  std::vector<int64_t> col(static_cast<size_t>(d.w) + 1);
  for (int i = 0; i <= d.w; ++i) col[i] = ((ox + i) * sw) / d.w;
  const uint8_t* S[4] = {splane(src, 0), splane(src, 1), splane(src, 2), splane(src, 3)};
  for (int j = 0; j < d.h; ++j) {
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

void areareduce(NewPlanes& d, int src, float m, float u, float v, float dx, float dy) {
  const int64_t hx = floattoint(kFix * dx * 0.5f), hy = floattoint(kFix * dy * 0.5f);
  for (int j = 0; j < d.h; ++j) {
    const float sy = (v + static_cast<float>(j)) / m;
    const int64_t cy = floattoint(kFix * sy + 0.5f);
    const int64_t y0 = cy - hy, y1 = cy + hy;
    for (int i = 0; i < d.w; ++i) {
      const float sx = (u + static_cast<float>(i)) / m;
      const int64_t cx = floattoint(kFix * sx + 0.5f);
      const int64_t x0 = cx - hx, x1 = cx + hx;
      int64_t W = 0, Aw = 0, Tw = 0, s[3] = {}, t[3] = {};
      uint8_t px[4] = {};
      for (int64_t py = floordiv(y0, kFix); py * kFix <= y1 + kFix - 1; ++py) {
        const int64_t rw = tentweight(py * kFix, y0, y1);
        for (int64_t qx = floordiv(x0, kFix); qx * kFix <= x1 + kFix - 1; ++qx) {
          const int64_t cw = tentweight(qx * kFix, x0, x1);
          const int64_t w = cw == kFix ? rw : (rw * cw + 128) >> 8;
          slotreadpixelclamp(px, src, static_cast<int>(clamp64(qx, -1, INT32_MAX / 2)),
                             static_cast<int>(clamp64(py, -1, INT32_MAX / 2)));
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
      }
      const size_t o = idx(i, j, d.w);
      int64_t out[4];
      if (W == 0) {
        for (int c = 0; c < 3; ++c) out[c] = px[c];
        out[3] = 0;
      } else if (Aw == 0) {
        const int64_t div = Tw >= 1 ? Tw : 1;
        for (int c = 0; c < 3; ++c) out[c] = t[c] / div;
        out[3] = 0;
      } else {
        out[3] = (W / 2 + 255 * Aw) / W;
        for (int c = 0; c < 3; ++c) out[c] = (Aw / 2 + s[c]) / Aw;
      }
      for (int c = 0; c < 4; ++c) d.at(c)[o] = static_cast<uint8_t>(clamp64(out[c], 0, 255));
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
  g_slots.SlotWidth[dest] = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
  g_slots.SlotHeight[dest] = static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
  slotstatclear(dest);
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

int slotresize(int dest, int src, float m, float u, float v) {
  return resizeframe(dest, src, m, 0.9, [&](NewPlanes& d, float f) {
    if (f > kBoxMinRatio && f < 1.0f) {
      boxreduce(d, src, u, v);
      return Kind::kFiltered;
    }
    if (f > 1.0f) {
      nearestenlarge(d, src, f, u, v);
      return Kind::kUnfiltered;
    }
    copyplanes(d, src);
    return Kind::kCopy;
  });
}

int slotrescale(int dest, int src, float m, float u, float v, float kx, float ky) {
  return resizeframe(dest, src, m, 0.99, [&](NewPlanes& d, float f) {
    const float dx = std::max(1.0f / f - kx, 0.0f), dy = std::max(1.0f / f - ky, 0.0f);
    if (f > kAreaMinRatio && dx >= 1.0f && dy >= 1.0f) {
      areareduce(d, src, f, u, v, dx, dy);
      return Kind::kFiltered;
    }
    if (f >= 0.99997f && f <= 1.00003f) {
      copyplanes(d, src);
      return Kind::kCopy;
    }
    softenlarge(d, src, f, u, v);
    return Kind::kFiltered;
  });
}
