// Flood fill and area masks: filling a connected area of a slot chosen by the colours of a
// reference slot, and growing, locking and normalising a graded area mask.
#include "image/flood_fill.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/state_reset.h"

FillState g_fill;
LUMI_STATE_RESET("g_fill", fillreset);

void fillreset() {
  g_fill = FillState{};
}

void fillrunstart() {
  fillsettol(8);
  fillsetwidth(2);
}

namespace {

int& bx0() { return g_fill.FillBox[0]; }
int& by0() { return g_fill.FillBox[1]; }
int& bx1() { return g_fill.FillBox[2]; }
int& by1() { return g_fill.FillBox[3]; }

bool inbox(int x, int y) { return x >= bx0() && x <= bx1() && y >= by0() && y <= by1(); }

// Pixels painted by the running fill. A fill ends because painted pixels fail the target test
// (R = 0); where painting cannot make them fail (a colour with R above 0) this record does, so
// that no fill can go round for ever.
struct PaintRecord {
  bool on = false;
  int x0 = 0, y0 = 0, w = 0;
  std::vector<bool> bits;
  bool get(int x, int y) const {
    if (!on || x < x0 || y < y0 || x >= x0 + w) return false;
    const size_t i = static_cast<size_t>(y - y0) * static_cast<size_t>(w) + static_cast<size_t>(x - x0);
    return i < bits.size() && bits[i];
  }
  void set(int x, int y) {
    if (!on || x < x0 || y < y0 || x >= x0 + w) return;
    const size_t i = static_cast<size_t>(y - y0) * static_cast<size_t>(w) + static_cast<size_t>(x - x0);
    if (i < bits.size()) bits[i] = true;
  }
};

PaintRecord g_painted;
LUMI_STATE_RESET("g_painted", [] { g_painted = PaintRecord{}; });

// Is there an n x n block holding (x, y) whose every pixel passes the boxed colour test? Counts
// over the (2n - 1)-square window around the point through running sums, so the cost grows
// with n squared rather than n to the fourth.
bool blockfits(int x, int y, int n) {
  if (static_cast<int64_t>(n) > static_cast<int64_t>(bx1()) - bx0() + 1 ||
      static_cast<int64_t>(n) > static_cast<int64_t>(by1()) - by0() + 1)
    return false;
  const int wx0 = std::max(x - (n - 1), bx0()), wx1 = std::min(x + (n - 1), bx1());
  const int wy0 = std::max(y - (n - 1), by0()), wy1 = std::min(y + (n - 1), by1());
  if (wx1 < wx0 || wy1 < wy0) return false;
  const int ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
  // sum[(j) * (ww + 1) + i]: passing pixels in the window's first j rows and i columns.
  std::vector<int> sum(static_cast<size_t>(ww + 1) * static_cast<size_t>(wh + 1), 0);
  auto at = [&](int i, int j) -> int& { return sum[static_cast<size_t>(j) * (ww + 1) + i]; };
  for (int j = 0; j < wh; ++j)
    for (int i = 0; i < ww; ++i)
      at(i + 1, j + 1) = at(i, j + 1) + at(i + 1, j) - at(i, j) +
                         (filltestbox(wx0 + i, wy0 + j) == 0 ? 1 : 0);
  const int need = n * n;
  for (int left = x - (n - 1); left <= x; ++left) {
    if (left < wx0 || left + n - 1 > wx1) continue;
    for (int top = y - (n - 1); top <= y; ++top) {
      if (top < wy0 || top + n - 1 > wy1) continue;
      const int i0 = left - wx0, j0 = top - wy0;
      if (at(i0 + n, j0 + n) - at(i0, j0 + n) - at(i0 + n, j0) + at(i0, j0) == need) return true;
    }
  }
  return false;
}

bool pass(int x, int y) { return filltestwidth(x, y) == 0; }

// The left end of the passing run that holds x (x passes), not below the box.
int runleft(int x, int y) {
  while (x > bx0() && pass(x - 1, y)) --x;
  return x;
}

// Offset of a pixel in slot n's planes, by that slot's own width.
size_t off(int n, int x, int y) {
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(g_slots.SlotWidth[n]);
}

// The part of the box that lies inside the target image (and the reference image when asked):
// the mask operations address planes directly and must not leave them.
struct Area {
  int x0, y0, x1, y1;
  bool empty() const { return x1 < x0 || y1 < y0; }
};

Area maskarea(bool withref) {
  Area a{bx0(), by0(), bx1(), by1()};
  auto cut = [&a](int n) {
    if (!g_slots.SlotInUse[n]) {
      a.x1 = a.x0 - 1;
      return;
    }
    a.x0 = std::max(a.x0, 0);
    a.y0 = std::max(a.y0, 0);
    a.x1 = std::min(a.x1, g_slots.SlotWidth[n] - 1);
    a.y1 = std::min(a.y1, g_slots.SlotHeight[n] - 1);
  };
  cut(g_fill.FillTargetSlot);
  if (withref) cut(g_fill.FillRefSlot);
  return a;
}

// Writes B over the area from the mask value of each pixel.
template <class F>
void maskscale(F&& f) {
  const int t = g_fill.FillTargetSlot;
  const Area a = maskarea(false);
  slotstatclearplane(t, 2);
  if (a.empty()) return;
  for (int y = a.y0; y <= a.y1; ++y)
    for (int x = a.x0; x <= a.x1; ++x)
      g_slots.SlotPlaneB[t][off(t, x, y)] = static_cast<uint8_t>(f(x, y, maskget(x, y)));
}

int ratio255(int v, int m) {
  return std::min(255, static_cast<int>((static_cast<unsigned>(v) * 255u + static_cast<unsigned>(m) / 2u) /
                                        static_cast<unsigned>(m)));
}

}  // namespace

void fillsetref(int slot, const uint8_t* rgb) {
  g_fill.FillRefSlot = slot;
  for (int c = 0; c < 3; ++c) g_fill.FillSeed[c] = rgb[c];
}

void fillsettarget(int slot, const uint8_t* rgb) {
  g_fill.FillTargetSlot = slot;
  for (int c = 0; c < 3; ++c) g_fill.FillColour[c] = rgb[c];
}

void fillsetbox(int x0, int y0, int x1, int y1) {
  g_fill.FillBox[0] = x0;
  g_fill.FillBox[1] = y0;
  g_fill.FillBox[2] = x1;
  g_fill.FillBox[3] = y1;
}

void fillsettol(int t) { g_fill.FillTolerance = t; }
int fillgettol() { return g_fill.FillTolerance; }
void fillsetwidth(int w) { g_fill.FillWidth = w; }

int filltestcol(int x, int y) {
  uint8_t px[4];
  slotreadpixel(px, g_fill.FillRefSlot, x, y);
  const int tol = g_fill.FillTolerance;
  for (int c = 0; c < 3; ++c)
    if (std::abs(px[c] - g_fill.FillSeed[c]) > tol) return -1;
  return 0;
}

int filltestbox(int x, int y) { return inbox(x, y) ? filltestcol(x, y) : -1; }

int filltest(int x, int y) {
  if (slotreadr(g_fill.FillTargetSlot, x, y) == 0) return -1;
  if (g_painted.get(x, y)) return -1;
  return filltestcol(x, y);
}

int filltestwidth(int x, int y) {
  if (filltest(x, y) != 0) return -1;
  const int n = g_fill.FillWidth;
  if (n < 2) return 0;
  if (n >= 3) return blockfits(x, y, n) ? 0 : -1;
  // Two by two: some corner square of the pixel must pass; neighbours beyond the box count as
  // passing, the diagonal pixel is always tested.
  const bool left = x > bx0() ? filltestcol(x - 1, y) == 0 : true;
  const bool below = y < by1() ? filltestcol(x, y + 1) == 0 : true;
  const bool right = x < bx1() ? filltestcol(x + 1, y) == 0 : true;
  const bool above = y > by0() ? filltestcol(x, y - 1) == 0 : true;
  if (left && below && filltestcol(x - 1, y + 1) == 0) return 0;
  if (below && right && filltestcol(x + 1, y + 1) == 0) return 0;
  if (right && above && filltestcol(x + 1, y - 1) == 0) return 0;
  if (above && left && filltestcol(x - 1, y - 1) == 0) return 0;
  return -1;
}

int filltest8(int x, int y) {
  const int g = x & ~7;
  int bits = 0;
  for (int i = 0; i < 8; ++i)
    if (!pass(g + i, y)) bits |= 0x80 >> i;
  return bits;
}

int fillspanright(int x, int y) {
  if (!pass(x, y)) return -1;
  while (x < bx1() && pass(x + 1, y)) ++x;
  return x;
}

int fillspanleft(int x, int y, int lim) {
  if (pass(x, y)) return runleft(x, y);
  for (int p = x - 1; p >= lim; --p)
    if (pass(p, y)) return runleft(p, y);
  return -1;
}

int fillpush(int x, int y) {
  if (g_fill.FillStackCount >= kFillStackMax) return -1;
  g_fill.FillStack[g_fill.FillStackCount][0] = x;
  g_fill.FillStack[g_fill.FillStackCount][1] = y;
  ++g_fill.FillStackCount;
  return 0;
}

int fillpop(int32_t* x, int32_t* y) {
  if (g_fill.FillStackCount <= 0) return 0;
  --g_fill.FillStackCount;
  *x = g_fill.FillStack[g_fill.FillStackCount][0];
  *y = g_fill.FillStack[g_fill.FillStackCount][1];
  return -1;
}

int fillspan(int x0, int x1, int y) {
  const int t = g_fill.FillTargetSlot;
  for (int x = x0; x <= x1; ++x) {
    slotwritepixel(t, x, y, g_fill.FillColour);
    g_painted.set(x, y);
  }
  slotstatclear(t);
  return 0;
}

int fillflood(int target, int ref, int x, int y, const uint8_t* rgb) {
  if (slotreadr(target, x, y) == 0) return 0;
  uint8_t seed[4];
  slotreadpixel(seed, ref, x, y);
  g_fill.FillStackCount = 0;
  fillsetref(ref, seed);
  fillsettarget(target, rgb);

  // The fill works inside the target's pixels: outside them nothing can be painted, and an
  // area there would never close. A seed outside them therefore fills nothing: the background
  // there may pass every test, and the spans grown from it would be pushed again for ever.
  const int saved[4] = {bx0(), by0(), bx1(), by1()};
  const Area a = maskarea(false);
  const bool inimage = x >= 0 && y >= 0 && x < slotgetwidth(target) && y < slotgetheight(target);
  int result = 0;
  if (!a.empty() && inimage) {
    fillsetbox(a.x0, a.y0, a.x1, a.y1);
    g_painted = PaintRecord{};
    if (rgb[0] != 0) {
      g_painted.on = true;
      g_painted.x0 = a.x0;
      g_painted.y0 = a.y0;
      g_painted.w = a.x1 - a.x0 + 1;
      g_painted.bits.assign(static_cast<size_t>(g_painted.w) * static_cast<size_t>(a.y1 - a.y0 + 1), false);
    }
    const int sx = fillspanleft(x, y, bx0());
    if (sx >= 0) {
      fillpush(sx, y);
      int prev = y;
      int32_t px, py;
      while (fillpop(&px, &py)) {
        if (!pass(px, py)) continue;
        const int l = fillspanleft(px, py, bx0());
        const int r = fillspanright(px, py);
        const int before = prev;
        prev = py;
        fillspan(l, r, py);
        const int d = py > before ? 1 : -1;
        for (const int ny : {py + d, py - d}) {
          if (ny < by0() || ny > by1()) continue;
          for (int xs = r; xs >= l;) {
            const int s = fillspanleft(xs, ny, l);
            if (s == -1) break;
            if (fillpush(s, ny) != 0) result = -1;
            xs = s - 1;
          }
        }
      }
    }
    g_painted = PaintRecord{};
  }
  fillsetbox(saved[0], saved[1], saved[2], saved[3]);
  return result;
}

int maskgrowpass(int level) {
  const int t = g_fill.FillTargetSlot, rf = g_fill.FillRefSlot;
  const int tol = g_fill.FillTolerance;
  const int step = std::max(1, (tol + 1) >> 1);
  const Area a = maskarea(true);
  int count = 0;
  if (!a.empty()) {
    uint8_t* TR = g_slots.SlotPlaneR[t].get();
    uint8_t* TG = g_slots.SlotPlaneG[t].get();
    uint8_t* TB = g_slots.SlotPlaneB[t].get();
    const uint8_t* RR = g_slots.SlotPlaneR[rf].get();
    const uint8_t* RG = g_slots.SlotPlaneG[rf].get();
    const uint8_t* RB = g_slots.SlotPlaneB[rf].get();
    const uint8_t* seed = g_fill.FillSeed;
    for (int y = a.y0; y <= a.y1; ++y) {
      for (int x = a.x0; x <= a.x1; ++x) {
        const size_t p = off(t, x, y);
        if (TR[p] != 255) continue;
        struct Cand {
          int x, y;
        } cand[4];
        int nc = 0;
        auto consider = [&](bool ok, int cx, int cy) {
          if (ok && TR[off(t, cx, cy)] < level) cand[nc++] = {cx, cy};
        };
        consider(x > a.x0, x - 1, y);
        consider(y > a.y0, x, y - 1);
        consider(x < a.x1, x + 1, y);
        consider(y < a.y1, x, y + 1);
        if (nc == 0) continue;
        const size_t rp = off(rf, x, y);
        const int d = std::max({0, std::abs(RR[rp] - seed[0]) - tol, std::abs(RG[rp] - seed[1]) - tol,
                                std::abs(RB[rp] - seed[2]) - tol});
        if (d > 254) continue;
        for (int k = 0; k < nc; ++k) {
          const size_t q = off(t, cand[k].x, cand[k].y);
          const size_t rq = off(rf, cand[k].x, cand[k].y);
          if (TG[q] <= d && RR[rq] + step > RR[rp] && RG[rq] + step > RG[rp] &&
              RB[rq] + step > RB[rp]) {
            TR[p] = static_cast<uint8_t>(level);
            TG[p] = TB[p] = static_cast<uint8_t>(d);
            ++count;
            break;
          }
        }
      }
    }
  }
  slotstatclear(t);
  return count;
}

int masklockarea(int target, int ref, int passes) {
  const uint8_t white[3] = {255, 255, 255};
  const uint8_t black[3] = {0, 0, 0};
  fillsetref(ref, white);
  fillsettarget(target, black);
  long total = 0;
  for (int level = 1; level <= passes; ++level) {
    const int c = maskgrowpass(level);
    total += c;
    conprintf("\r %ld  pixels (%d) ... ", total, level);
    if (c == 0) break;
    keypoll();
  }
  masklock();
  return 0;
}

int masklock() {
  const int t = g_fill.FillTargetSlot;
  const Area a = maskarea(false);
  if (!a.empty()) {
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = a.x0; x <= a.x1; ++x) {
        const size_t p = off(t, x, y);
        const uint8_t g = g_slots.SlotPlaneG[t][p];
        g_slots.SlotPlaneR[t][p] = g == 255 ? 254 : g;
      }
  }
  conprintf("(%d,%d)-(%d,%d) area locked.\n", bx0(), by0(), bx1(), by1());
  slotstatclearplane(t, 0);
  slotstatclearplane(t, 1);
  return 0;
}

int maskget(int x, int y) { return slotreadg(g_fill.FillTargetSlot, x, y); }

int masklocalmax(int x, int y) {
  const int64_t r = std::max<int64_t>(1, static_cast<int64_t>(g_fill.FillWidth) - 1);
  // Only offsets whose point lies in the box count: the walk stays within the box, and the
  // squares are taken in 64 bits, so that a very wide disc neither overflows nor runs on.
  const int64_t j0 = std::max<int64_t>(-r, static_cast<int64_t>(by0()) - y);
  const int64_t j1 = std::min<int64_t>(r, static_cast<int64_t>(by1()) - y);
  const int64_t i0 = std::max<int64_t>(-r, static_cast<int64_t>(bx0()) - x);
  const int64_t i1 = std::min<int64_t>(r, static_cast<int64_t>(bx1()) - x);
  int best = 0;
  for (int64_t j = j0; j <= j1; ++j)
    for (int64_t i = i0; i <= i1; ++i) {
      if (i * i + j * j > r * r) continue;
      int v = maskget(static_cast<int>(x + i), static_cast<int>(y + j));
      if (v == 255) v = 0;
      best = std::max(best, v);
    }
  return best;
}

int maskthreshold(int t) {
  maskscale([t](int, int, int v) { return v >= t ? 255 : ratio255(v, t); });
  return 0;
}

int masknormalize() {
  const Area a = maskarea(false);
  int m = 0;
  if (!a.empty())
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = a.x0; x <= a.x1; ++x) {
        const int v = maskget(x, y);
        if (v < 255) m = std::max(m, v);
      }
  conprintf(" Max Mask Conc. %d.\n", m);
  if (m == 0) return 1;
  maskscale([m](int, int, int v) { return ratio255(v, m); });
  return 0;
}

int masklocalnorm() {
  maskscale([](int x, int y, int v) {
    if (v == 0) return 0;
    const int M = masklocalmax(x, y);
    return v >= M ? 255 : ratio255(v, M);
  });
  return 0;
}

int maskcopy() {
  const int t = g_fill.FillTargetSlot;
  const Area a = maskarea(false);
  if (!a.empty())
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = a.x0; x <= a.x1; ++x) {
        const size_t p = off(t, x, y);
        g_slots.SlotPlaneR[t][p] = g_slots.SlotPlaneG[t][p] = g_slots.SlotPlaneB[t][p];
      }
  slotstatclearplane(t, 0);
  slotstatclearplane(t, 1);
  return 0;
}
