// Slot statistics: colour-run scans, percentiles, extremes, and cached plane sums and means;
// also the resamplers' tiling factors.
#include "image/slot_stats.h"

#include <cstdlib>
#include <mutex>

#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "platform/state_reset.h"

thread_local constinit SlotStats g_slotstats;
LUMI_STATE_RESET("g_slotstats", [] { g_slotstats = SlotStats{}; });

namespace {

enum Plane { kR, kG, kB, kA };

// A plane as the statistics read it: the stored bytes, or the one value of a uniform plane. It
// never makes storage, since render threads may ask at the same time as others read the slot.
struct PlaneView {
  const PlaneBuf* buf;
  uint8_t operator[](size_t i) const { return buf->at(static_cast<int64_t>(i)); }
  explicit operator bool() const { return static_cast<bool>(*buf); }
};

PlaneView planeof(int n, int p) {
  // Statistics take the whole plane: slot 0 must have finished loading.
  if (n == 0) slotwaitwhole();
  switch (p) {
    case kR: return {&g_slots.SlotPlaneR[n]};
    case kG: return {&g_slots.SlotPlaneG[n]};
    case kB: return {&g_slots.SlotPlaneB[n]};
    default: return {&g_slots.SlotPlaneA[n]};
  }
}

size_t pixelcount(int n) {
  return static_cast<size_t>(g_slots.SlotWidth[n]) * static_cast<size_t>(g_slots.SlotHeight[n]);
}

bool hasplanes(int n) { return g_slots.SlotInUse[n] && planeof(n, kA) && planeof(n, kR); }

// Steps from (x, y) by (dx, dy) while every compared channel stays within tol of the start
// pixel; the coordinate of the first pixel that fails, or the end value when the scan leaves
// the image.
int scan(int n, int x, int y, int tol, int dx, int dy) {
  int w = g_slots.SlotWidth[n], h = g_slots.SlotHeight[n];
  int start = dx != 0 ? x : y;
  if (!hasplanes(n) || x < 0 || y < 0 || x >= w || y >= h) return start;
  bool withalpha = (static_cast<int8_t>(g_slotread.AlphaModeOverride) | g_slots.SlotAlphaMode[n]) != 0;
  const PlaneView planes[4] = {planeof(n, kR), planeof(n, kG), planeof(n, kB), planeof(n, kA)};
  int channels = withalpha ? 4 : 3;
  size_t o0 = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
  // The bounds in 64 bits: the tolerance may be any int (the fill tolerance a script sets).
  int64_t ref[4];
  for (int c = 0; c < 4; c++) ref[c] = planes[c][o0];
  while (x >= 0 && y >= 0 && x < w && y < h) {
    size_t o = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
    for (int c = 0; c < channels; c++) {
      int64_t v = planes[c][o];
      if (v < ref[c] - tol || v > ref[c] + tol) return dx != 0 ? x : y;
    }
    x += dx;
    y += dy;
  }
  if (dx > 0) return w;
  if (dy > 0) return h;
  return -1;
}

int hist(int n, int p, float fraction) {
  // The target is computed in single precision and truncated toward zero.
  float t = static_cast<float>(static_cast<double>(g_slots.SlotWidth[n]) * g_slots.SlotHeight[n] * fraction - 0.5);
  int64_t target = 0;
  if (t != t || t <= 0.0f)
    target = 0;
  else if (t >= 9.0e18f)
    target = INT64_MAX;
  else
    target = static_cast<int64_t>(t);
  int32_t* counts = g_slotstats.SlotHistogram;
  for (int i = 0; i < 256; i++) counts[i] = 0;
  if (!hasplanes(n)) return 0;
  const PlaneView plane = planeof(n, p);
  size_t total = pixelcount(n);
  for (size_t i = 0; i < total; i++) counts[plane[i]]++;
  int level = 0;
  while (level < 256 && counts[level] == 0) level++;
  int64_t sum = 0;
  for (; level < 256; level++) {
    sum += counts[level];
    if (sum >= target) return level;
  }
  return 256;
}

int extreme(int n, int p, bool max) {
  int v = max ? -1 : 257;
  if (!hasplanes(n)) return v;
  const PlaneView plane = planeof(n, p);
  size_t total = pixelcount(n);
  for (size_t i = 0; i < total; i++) {
    int b = plane[i];
    if (max ? b > v : b < v) v = b;
  }
  return v;
}

struct StatCache {
  uint8_t* valid;
  float* sum;
  float* mean;
};

StatCache cacheof(int p) {
  switch (p) {
    case kR: return {g_slots.SlotStatValidR, g_slots.SlotSumR, g_slots.SlotMeanR};
    case kG: return {g_slots.SlotStatValidG, g_slots.SlotSumG, g_slots.SlotMeanG};
    case kB: return {g_slots.SlotStatValidB, g_slots.SlotSumB, g_slots.SlotMeanB};
    default: return {g_slots.SlotStatValidA, g_slots.SlotSumA, g_slots.SlotMeanA};
  }
}

// The cache is filled on first use, possibly by several render threads at once: one at a time.
std::mutex g_statlock;
LUMI_STATE_KEPT("g_statlock", "a lock holds no state of the run");

float sum(int n, int p) {
  std::lock_guard<std::mutex> hold(g_statlock);
  StatCache c = cacheof(p);
  if (c.valid[n]) return c.sum[n];
  float s = 0.0f, mean = 0.0f;
  if (hasplanes(n)) {
    const PlaneView plane = planeof(n, p);
    int w = g_slots.SlotWidth[n], h = g_slots.SlotHeight[n];
    for (int y = 0; y < h; y++) {
      int32_t row = 0;  // at most 65535 x 255 per row
      const size_t base = static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; x++) row += plane[base + static_cast<size_t>(x)];
      s += static_cast<float>(row);
    }
    if (w > 0 && h > 0) mean = s / static_cast<float>(h) / static_cast<float>(w);
  }
  c.sum[n] = s;
  c.mean[n] = mean;
  c.valid[n] = 255;
  return s;
}

float mean(int n, int p) {
  sum(n, p);
  std::lock_guard<std::mutex> hold(g_statlock);
  return cacheof(p).mean[n];
}

}  // namespace

int slotscanright(int n, int x, int y, int tol) { return scan(n, x, y, tol, 1, 0); }
int slotscanleft(int n, int x, int y, int tol) { return scan(n, x, y, tol, -1, 0); }
int slotscandown(int n, int x, int y, int tol) { return scan(n, x, y, tol, 0, 1); }
int slotscanup(int n, int x, int y, int tol) { return scan(n, x, y, tol, 0, -1); }

int slothistr(int n, float p) { return hist(n, kR, p); }
int slothistg(int n, float p) { return hist(n, kG, p); }
int slothistb(int n, float p) { return hist(n, kB, p); }
int slothista(int n, float p) { return hist(n, kA, p); }

int slotmaxr(int n) { return extreme(n, kR, true); }
int slotmaxg(int n) { return extreme(n, kG, true); }
int slotmaxb(int n) { return extreme(n, kB, true); }
int slotmaxa(int n) { return extreme(n, kA, true); }
int slotminr(int n) { return extreme(n, kR, false); }
int slotming(int n) { return extreme(n, kG, false); }
int slotminb(int n) { return extreme(n, kB, false); }
int slotmina(int n) { return extreme(n, kA, false); }

float slotsumr(int n) { return sum(n, kR); }
float slotsumg(int n) { return sum(n, kG); }
float slotsumb(int n) { return sum(n, kB); }
float slotsuma(int n) { return sum(n, kA); }
float slotavrr(int n) { return mean(n, kR); }
float slotavrg(int n) { return mean(n, kG); }
float slotavrb(int n) { return mean(n, kB); }
float slotavra(int n) { return mean(n, kA); }

void slotsettiling(float fx, float fy) {
  g_slotstats.TileFactorX = fx;
  g_slotstats.TileFactorY = fy;
}

int slotresettiling() {
  g_slotstats.TileFactorX = 0.0f;
  g_slotstats.TileFactorY = 0.0f;
  return 0;
}
