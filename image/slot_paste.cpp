// Paste: one rectangle of a slot turned by a quarter turn and combined into another slot under
// one of 33 blend modes.
#include "image/slot_paste.h"

#include <algorithm>
#include <cstdlib>

#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/keys.h"

namespace {

// Scripts older than this mix a coloured paste by adding the weighted source (the colour
// offset came later).
constexpr double kVersionMixOffset = 2.56519;

// Rank tables of the clustered-dot threshold matrices, one row of the matrix per line.
constexpr uint8_t kDot6[6 * 6] = {
    17, 11, 15, 19, 25, 21, 9,  1,  5,  27, 35, 31, 13, 3,  7,  23, 33, 29,
    20, 26, 22, 18, 12, 16, 28, 36, 32, 10, 2,  6,  24, 34, 30, 14, 4,  8};
constexpr uint8_t kDot8[8 * 8] = {
    17, 11, 15, 31, 47, 53, 49, 33, 9,  1,  5,  21, 55, 63, 59, 43, 13, 3,  7,  25, 51, 61,
    57, 39, 27, 19, 23, 29, 37, 45, 41, 35, 48, 54, 50, 34, 18, 12, 16, 32, 56, 64, 60, 44,
    10, 2,  6,  22, 52, 62, 58, 40, 14, 4,  8,  26, 38, 46, 42, 36, 28, 20, 24, 30};
constexpr uint8_t kDot10[10 * 10] = {
    49, 33, 23, 41, 47, 51, 67, 79, 59,  53, 39, 17, 11, 15, 31, 61, 85, 89, 83, 73,
    25, 9,  1,  5,  21, 81, 91, 99, 95,  77, 29, 13, 3,  7,  37, 69, 87, 97, 93, 65,
    45, 35, 19, 27, 43, 57, 63, 75, 71,  55, 52, 68, 80, 60, 54, 50, 34, 24, 42, 48,
    62, 86, 90, 84, 74, 40, 18, 12, 16,  32, 82, 92, 100, 96, 78, 26, 10, 2, 6,  22,
    70, 88, 98, 94, 66, 30, 14, 4,  8,   38, 58, 64, 76, 72, 56, 46, 36, 20, 28, 44};
constexpr uint8_t kDot12[12 * 12] = {
    71,  31,  23,  37,  45,  69,  73,  113, 121, 107, 99,  75,  39,  17,  11,  15,  29,  55,
    105, 127, 133, 129, 115, 89,  25,  9,   1,   5,   21,  51,  119, 135, 143, 139, 123, 93,
    33,  13,  3,   7,   35,  59,  111, 131, 141, 137, 109, 85,  47,  41,  19,  27,  43,  63,
    97,  103, 125, 117, 101, 81,  65,  57,  53,  49,  61,  67,  79,  87,  91,  95,  83,  77,
    74,  114, 122, 108, 100, 76,  72,  32,  24,  38,  46,  70,  106, 128, 134, 130, 116, 90,
    40,  18,  12,  16,  30,  56,  120, 136, 144, 140, 124, 94,  26,  10,  2,   6,   22,  52,
    112, 132, 142, 138, 110, 86,  34,  14,  4,   8,   36,  60,  98,  104, 126, 118, 102, 82,
    48,  42,  20,  28,  44,  64,  80,  88,  92,  96,  84,  78,  66,  58,  54,  50,  62,  68};
constexpr uint8_t kDot14[14 * 14] = {
    55,  69,  92,  100, 84,  61,  53,  75,  111, 131, 139, 123, 117, 81,
    63,  47,  31,  23,  37,  45,  67,  119, 149, 165, 173, 159, 151, 109,
    86,  39,  17,  11,  15,  29,  98,  125, 157, 179, 185, 181, 167, 137,
    102, 25,  9,   1,   3,   21,  106, 141, 171, 187, 195, 193, 175, 145,
    94,  33,  13,  5,   7,   35,  90,  133, 163, 183, 191, 189, 161, 129,
    71,  49,  41,  19,  27,  43,  59,  113, 147, 155, 177, 169, 153, 115,
    57,  65,  88,  104, 96,  73,  51,  77,  121, 127, 143, 135, 107, 79,
    76,  112, 132, 140, 124, 118, 82,  56,  70,  91,  99,  83,  62,  54,
    120, 150, 166, 174, 160, 152, 110, 64,  48,  32,  24,  38,  46,  68,
    126, 158, 180, 186, 182, 168, 138, 85,  40,  18,  12,  16,  30,  97,
    142, 172, 188, 196, 194, 176, 146, 101, 26,  10,  2,   4,   22,  105,
    134, 164, 184, 192, 190, 162, 130, 93,  34,  14,  6,   8,   36,  89,
    114, 148, 156, 178, 170, 154, 116, 72,  50,  42,  20,  28,  44,  60,
    78,  122, 128, 144, 136, 108, 80,  58,  66,  87,  103, 95,  74,  52};

constexpr int kKeypollRows = 32;  // the message pump runs before every 32nd destination row
constexpr int kFullWeight = 256;

int clampbyte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The destination block and how the source walk follows it: the source offset of the block's
// top-left pixel and the source offset steps for one pixel right and one row down.
struct Walk {
  int64_t bx0, by0, bw, bh;
  int64_t dw;
  int64_t s0, stepx, stepy;
};

struct NoRowEnd {
  void operator()(int64_t) const {}
};

// Rows top to bottom, pixels left to right; f(destoffset, srcoffset, x, y) per pixel.
template <class F, class R = NoRowEnd>
void walk(const Walk& w, F&& f, R&& rowend = R{}) {
  for (int64_t j = 0; j < w.bh; ++j) {
    const int64_t y = w.by0 + j;
    if (y % kKeypollRows == 0) keypoll();
    int64_t d = w.bx0 + y * w.dw;
    int64_t s = w.s0 + j * w.stepy;
    for (int64_t i = 0; i < w.bw; ++i, ++d, s += w.stepx)
      f(d, s, static_cast<int>(w.bx0 + i), static_cast<int>(y));
    rowend(y);
  }
}

struct Planes {
  uint8_t* p[4];
};

Planes planesof(int n) {
  return {{g_slots.SlotPlaneR[n].get(), g_slots.SlotPlaneG[n].get(), g_slots.SlotPlaneB[n].get(),
           g_slots.SlotPlaneA[n].get()}};
}

// The same formula on all four channels: f(d, s, c, source pixel) gives the new channel value.
// The source pixel is read whole before anything is written, which keeps a paste of a slot onto
// itself well defined.
template <class F>
void perchannel(const Walk& w, const Planes& D, const Planes& S, F&& f) {
  walk(w, [&](int64_t d, int64_t s, int, int) {
    const int sv[4] = {S.p[0][s], S.p[1][s], S.p[2][s], S.p[3][s]};
    for (int c = 0; c < 4; ++c) D.p[c][d] = static_cast<uint8_t>(f(D.p[c][d], sv[c], c, sv));
  });
}

// Alpha weight of the plain alpha blend: 256 for an opaque pixel, so that it copies exactly.
int fullalpha(int sA) { return sA >= 128 ? sA + 1 : sA; }
int scaledalpha(int sA, int v) { return (sA * v + 127) / 255; }
int blend(int d, int s, int a) { return (d * (kFullWeight - a) + s * a + 127) >> 8; }

// The threshold matrix of the ordered-dither modes, built for one paste.
struct DotMatrix {
  int n = 8;
  uint8_t M[14 * 14] = {};
};

DotMatrix buildmatrix(int v) {
  DotMatrix m;
  const int64_t size = std::llabs(static_cast<int64_t>(v));  // any int, the most negative too
  int n = size > 14 ? 0 : static_cast<int>(size);
  const uint8_t* table = kDot8;
  switch (n) {
    case 6: table = kDot6; break;
    case 10: table = kDot10; break;
    case 12: table = kDot12; break;
    case 14: table = kDot14; break;
    default: n = 8; break;
  }
  m.n = n;
  const int nn = n * n;
  for (int i = 0; i < nn; ++i) {
    const int t = table[i];
    const int k = v >= 0 ? nn - t : t - 1;
    m.M[i] = static_cast<uint8_t>((k * 254 + (nn - 1) / 2) / (nn - 1));
  }
  return m;
}

// Ordered dithering: source level t (from tf) becomes 255 where t + M reaches 255, else 0;
// out(d, o) stores the result. PR and PG are the matrix offsets.
template <class T, class O>
void screen(const Walk& w, const Planes& S, int v, int PR, int PG, T&& tf, O&& out) {
  const DotMatrix m = buildmatrix(v);
  int pr = PR & 255;
  if (v < 0) pr = static_cast<int>((pr + std::llabs(static_cast<int64_t>(v)) / 2) & 255);
  const int pg = PG & 255;
  const int n = m.n;
  int row = static_cast<int>((pg + w.by0) % n);
  int col = 0;
  walk(
      w,
      [&](int64_t d, int64_t s, int x, int) {
        if (x == w.bx0) col = static_cast<int>((pr + w.bx0) % n);
        const int sv[4] = {S.p[0][s], S.p[1][s], S.p[2][s], S.p[3][s]};
        const int t = tf(sv);
        out(d, t + m.M[row * n + col] >= 255 ? 255 : 0);
        if (++col == n) col = 0;
      },
      [&](int64_t) {
        if (++row == n) row = 0;
      });
}

// Error-diffusion quantisation of the channels in mask (bit c for channel c).
void quantise(const Walk& w, const Planes& D, const Planes& S, unsigned mask) {
  if (g_dither.QuantLevels[0] == 0.0f) return;
  const int left = static_cast<int>(w.bx0);
  const int right = static_cast<int>(w.bx0 + w.bw - 1);
  for (int r = 0; r < 4; ++r) ditherclearrow(r, left, right);
  DitherQuantFunc quant[4] = {ditherquantr, ditherquantg, ditherquantb, ditherquanta};
  DitherRows* rows[4] = {&g_dither.DitherErrR, &g_dither.DitherErrG, &g_dither.DitherErrB,
                         &g_dither.DitherErrA};
  walk(
      w,
      [&](int64_t d, int64_t s, int x, int y) {
        const int sv[4] = {S.p[0][s], S.p[1][s], S.p[2][s], S.p[3][s]};
        for (int c = 0; c < 4; ++c) {
          if (!(mask & (1u << c))) continue;
          const float q = ditherdiffuse(quant[c], *rows[c], static_cast<float>(sv[c]), x, y);
          D.p[c][d] = static_cast<uint8_t>(floattoint(q));
        }
      },
      [&](int64_t y) { ditherclearrow(static_cast<int>(y), left, right); });
}

// Gives an empty destination planes of the source's size; its background, alpha mode and keys
// stay. The new planes start at 0 in every channel (black, alpha 0): what the paste does not
// cover is that, never what the memory held before.
int createdest(int dest, int src) {
  if (slotmakeplanes(dest, g_slots.SlotWidth[src], g_slots.SlotHeight[src], false) != 0)
    return -3;
  const uint8_t r = g_slots.SlotBgR[dest], g = g_slots.SlotBgG[dest], b = g_slots.SlotBgB[dest];
  const uint8_t a = g_slots.SlotBgA[dest];
  const int8_t mode = g_slots.SlotAlphaMode[dest];
  int16_t keys = g_slots.SlotKeyCount[dest];
  uint8_t kr[kSlotKeyEntries], kg[kSlotKeyEntries], kb[kSlotKeyEntries], kt[kSlotKeyEntries],
      ku[kSlotKeyEntries];
  for (int k = 0; k < kSlotKeyEntries; ++k) {
    kr[k] = g_slots.SlotKeyR[dest][k];
    kg[k] = g_slots.SlotKeyG[dest][k];
    kb[k] = g_slots.SlotKeyB[dest][k];
    kt[k] = g_slots.SlotKeyTol[dest][k];
    ku[k] = g_slots.SlotKeyUsed[dest][k];
  }
  slotsetcreationattrs(dest, r, g, b);
  g_slots.SlotBgA[dest] = a;
  g_slots.SlotAlphaMode[dest] = mode;
  g_slots.SlotKeyCount[dest] = keys;
  for (int k = 0; k < kSlotKeyEntries; ++k) {
    g_slots.SlotKeyR[dest][k] = kr[k];
    g_slots.SlotKeyG[dest][k] = kg[k];
    g_slots.SlotKeyB[dest][k] = kb[k];
    g_slots.SlotKeyTol[dest][k] = kt[k];
    g_slots.SlotKeyUsed[dest][k] = ku[k];
  }
  return 0;
}

// Cuts the source rectangle to what lands inside the destination and lays out the walk.
// Returns false when nothing is painted.
bool layout(Walk& w, int dest, int src, int64_t dx, int64_t dy, int64_t sx0, int64_t sy0,
            int64_t sx1, int64_t sy1, int rot) {
  if (dx < 0) {
    switch (rot) {
      case 0: sx0 -= dx; break;
      case 90: sy1 += dx; break;
      case 180: sx1 += dx; break;
      default: sy0 -= dx; break;
    }
    dx = 0;
  }
  if (dy < 0) {
    switch (rot) {
      case 0: sy0 -= dy; break;
      case 90: sx0 -= dy; break;
      case 180: sy1 += dy; break;
      default: sx1 += dy; break;
    }
    dy = 0;
  }
  const int64_t sw = g_slots.SlotWidth[src], sh = g_slots.SlotHeight[src];
  sx0 = std::max<int64_t>(sx0, 0);
  sy0 = std::max<int64_t>(sy0, 0);
  sx1 = std::min<int64_t>(sx1, sw - 1);
  sy1 = std::min<int64_t>(sy1, sh - 1);
  if (sx1 < sx0 || sy1 < sy0) return false;
  const int64_t cw = sx1 - sx0 + 1, ch = sy1 - sy0 + 1;
  const bool quarter = rot == 90 || rot == 270;
  int64_t bw = quarter ? ch : cw;
  int64_t bh = quarter ? cw : ch;
  int64_t x0 = sx0, y0 = sy0, stepx = 1, stepy = sw;
  switch (rot) {
    case 90: x0 = sx0, y0 = sy1, stepx = -sw, stepy = 1; break;
    case 180: x0 = sx1, y0 = sy1, stepx = -1, stepy = -sw; break;
    case 270: x0 = sx1, y0 = sy0, stepx = sw, stepy = -1; break;
    default: break;
  }
  const int64_t dwid = g_slots.SlotWidth[dest], dhgt = g_slots.SlotHeight[dest];
  bw = std::min(bw, dwid - dx);
  bh = std::min(bh, dhgt - dy);
  if (bw <= 0 || bh <= 0) return false;
  w = Walk{dx, dy, bw, bh, dwid, x0 + y0 * sw, stepx, stepy};
  return true;
}

}  // namespace

int32_t pastequarterturn(int32_t rot) {
  int64_t r = static_cast<int64_t>(rot) % 360;
  if (r < 0) r += 360;
  return static_cast<int32_t>(((r + 45) / 90) % 4 * 90);
}

int slotpaste(int32_t dest, int32_t dx, int32_t dy, int32_t src, int32_t sx0, int32_t sy0,
              int32_t sx1, int32_t sy1, int32_t rot, int32_t mode, int32_t v, int32_t PR,
              int32_t PG, int32_t PB, int32_t PA, float scriptversion) {
  if (!slotnumok(dest)) return slotrangeerror("Dest. ");
  if (!slotnumok(src)) return slotrangeerror("Src. ");
  if (!g_slots.SlotInUse[src]) return -5;
  slotstatclear(dest);
  if (!g_slots.SlotInUse[dest] && createdest(dest, src) != 0) return -3;

  // The block geometry exists for quarter turns only; a turn between them takes the nearest.
  rot = pastequarterturn(rot);
  Walk w{};
  if (!layout(w, dest, src, dx, dy, sx0, sy0, sx1, sy1, rot)) return 0;

  const Planes D = planesof(dest);
  const Planes S = planesof(src);
  const int P[4] = {PR & 255, PG & 255, PB & 255, PA & 255};
  // The mixing formulas keep their results within a byte only for weights 0..256.
  const int vm = std::clamp(v, 0, kFullWeight);
  const int h = (vm + 1) >> 1;

  switch (mode) {
    case kPasteAddOffset:
      perchannel(w, D, S, [&](int d, int s, int c, const int*) { return clampbyte(d + s - P[c]); });
      break;
    case kPasteSubOffset:
      perchannel(w, D, S, [&](int d, int s, int c, const int*) { return clampbyte(d + P[c] - s); });
      break;
    case kPasteMix:
      if (P[0] == 255 && P[1] == 255 && P[2] == 255) {
        perchannel(w, D, S, [&](int d, int s, int c, const int*) {
          if (c == 3) return std::min(255, d + ((s * vm) >> 8));
          return clampbyte(d - (((255 - s) * vm) >> 8));
        });
      } else if (static_cast<double>(scriptversion) < kVersionMixOffset) {
        perchannel(w, D, S,
                   [&](int d, int s, int, const int*) { return std::min(255, d + ((s * vm) >> 8)); });
      } else {
        perchannel(w, D, S, [&](int d, int s, int c, const int*) {
          return clampbyte(d + (((s - P[c]) * h) >> 7));
        });
      }
      break;
    case kPasteMixSub:
      perchannel(w, D, S, [&](int d, int s, int c, const int*) {
        return clampbyte(d + (((P[c] - s) * h) >> 7));
      });
      break;
    case kPasteAlpha:
      perchannel(w, D, S,
                 [&](int d, int s, int, const int* sv) { return blend(d, s, fullalpha(sv[3])); });
      break;
    case kPasteAlphaMix:
      perchannel(w, D, S, [&](int d, int s, int, const int* sv) {
        return blend(d, s, scaledalpha(sv[3], vm));
      });
      break;
    case kPasteKeyCopy:
    case kPasteKeyMix: {
      const bool copy = mode == kPasteKeyCopy;
      walk(w, [&](int64_t d, int64_t s, int, int) {
        const int sv[4] = {S.p[0][s], S.p[1][s], S.p[2][s], S.p[3][s]};
        // The tolerance is the whole parameter: a key test is inclusive on every channel.
        if (std::abs(sv[0] - P[0]) <= PA && std::abs(sv[1] - P[1]) <= PA &&
            std::abs(sv[2] - P[2]) <= PA)
          return;
        for (int c = 0; c < 4; ++c)
          D.p[c][d] = static_cast<uint8_t>(copy ? sv[c] : blend(D.p[c][d], sv[c], vm));
      });
      break;
    }
    case kPasteMultiply:
      perchannel(w, D, S, [&](int d, int s, int, const int* sv) {
        const int a = scaledalpha(sv[3], vm);
        const int m = (s * d + 127) / 255;
        return (m * a + d * (kFullWeight - a) + 127) >> 8;
      });
      break;
    case kPasteAlphaAdd:
      perchannel(w, D, S, [&](int d, int s, int, const int* sv) {
        return std::min(255, d + ((s * scaledalpha(sv[3], vm)) >> 8));
      });
      break;
    case kPasteAlphaSub:
      perchannel(w, D, S, [&](int d, int s, int, const int* sv) {
        return std::max(0, d - ((s * scaledalpha(sv[3], vm)) >> 8));
      });
      break;
    case kPasteDivide:
      perchannel(w, D, S, [&](int d, int s, int, const int* sv) {
        const int a = scaledalpha(sv[3], vm);
        const int num = d * 255 + s / 2;
        const int q = num >= s * 256 ? 255 : num / s;  // s = 0 always takes the first branch
        return (q * a + d * (kFullWeight - a) + 127) >> 8;
      });
      break;
    case kPasteAlphaToAlpha:
      walk(w, [&](int64_t d, int64_t s, int, int) { D.p[3][d] = S.p[3][s]; });
      break;
    case kPasteAlphaToGrey:
      walk(w, [&](int64_t d, int64_t s, int, int) {
        const uint8_t a = S.p[3][s];
        D.p[0][d] = D.p[1][d] = D.p[2][d] = a;
        D.p[3][d] = 255;
      });
      break;
    case kPasteGreyToAlpha:
      walk(w, [&](int64_t d, int64_t s, int, int) {
        D.p[3][d] = static_cast<uint8_t>((S.p[0][s] + S.p[1][s] + S.p[2][s]) / 3);
      });
      break;
    case kPasteKeyed:
      walk(w, [&](int64_t d, int64_t s, int, int) {
        uint8_t px[4] = {D.p[0][d], D.p[1][d], D.p[2][d], D.p[3][d]};
        slotreadoffset(px, src, s);
        for (int c = 0; c < 4; ++c) D.p[c][d] = px[c];
      });
      break;
    case kPasteQuantise: quantise(w, D, S, 0x7); break;
    case kPasteQuantiseR: quantise(w, D, S, 0x1); break;
    case kPasteQuantiseG: quantise(w, D, S, 0x2); break;
    case kPasteQuantiseB: quantise(w, D, S, 0x4); break;
    case kPasteQuantiseA: quantise(w, D, S, 0x8); break;
    case kPasteOutGamma: {
      gammabuildtbl();
      const int* t = g_gamma.OutGammaTable;
      walk(w, [&](int64_t d, int64_t s, int, int) {
        for (int c = 0; c < 3; ++c) D.p[c][d] = static_cast<uint8_t>(t[S.p[c][s]]);
      });
      break;
    }
    case kPasteScreen:
    case kPasteScreenR:
    case kPasteScreenG:
    case kPasteScreenB: {
      auto grey = [&](int64_t d, int o) { D.p[0][d] = D.p[1][d] = D.p[2][d] = static_cast<uint8_t>(o); };
      if (mode == kPasteScreen)
        screen(w, S, v, PR, PG, [](const int* sv) { return (sv[0] + sv[1] + sv[2] + 1) / 3; }, grey);
      else {
        const int c = mode - kPasteScreenR;
        screen(w, S, v, PR, PG, [c](const int* sv) { return sv[c]; }, grey);
      }
      break;
    }
    case kPasteScreenA:
      screen(w, S, v, PR, PG, [](const int* sv) { return sv[3]; },
             [&](int64_t d, int o) { D.p[3][d] = static_cast<uint8_t>(o); });
      break;
    case kPasteGreyMix: {
      // Weights in 24ths; a weight of a full 256 counts as 256, and the sum is divided in 32 bits
      // so that strong weights do not wrap round to a wrong grey.
      const int64_t wr = PR, wg = PG, wb = PB, base = PA;
      walk(w, [&](int64_t d, int64_t s, int, int) {
        const int64_t sum = (S.p[0][s] - base) * wr + (S.p[1][s] - base) * wg + (S.p[2][s] - base) * wb;
        const int64_t o = (sum + 12) / 24 + base;
        D.p[0][d] = D.p[1][d] = D.p[2][d] =
            static_cast<uint8_t>(o < 0 ? 0 : (o > 255 ? 255 : o));
      });
      break;
    }
    case kPasteFillRect:
      walk(w, [&](int64_t d, int64_t, int, int) {
        for (int c = 0; c < 4; ++c) D.p[c][d] = static_cast<uint8_t>(P[c]);
      });
      break;
    case kPasteOverColour:
    case kPasteOverColourOpaque: {
      const bool opaque = mode == kPasteOverColourOpaque;
      const int64_t pa = PA;
      walk(w, [&](int64_t d, int64_t s, int, int) {
        const int sA = S.p[3][s];
        const int a = fullalpha(sA);
        for (int c = 0; c < 3; ++c) D.p[c][d] = static_cast<uint8_t>(blend(P[c], S.p[c][s], a));
        // The constant alpha is the whole parameter: the sum is kept within a byte instead of
        // wrapping round to a near-transparent value.
        const int64_t alpha = opaque ? 255 : ((pa * (kFullWeight - a) + 127) >> 8) + sA;
        D.p[3][d] = static_cast<uint8_t>(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha));
      });
      break;
    }
    case kPasteGreenOverColour:
      walk(w, [&](int64_t d, int64_t s, int, int) {
        const int a = fullalpha(S.p[3][s]);
        const int g = S.p[1][s] * a + 127;
        for (int c = 0; c < 3; ++c) D.p[c][d] = static_cast<uint8_t>((P[c] * (kFullWeight - a) + g) >> 8);
        D.p[3][d] = 255;
      });
      break;
    default:  // kPasteCopy, and any unknown mode
      walk(w, [&](int64_t d, int64_t s, int, int) {
        for (int c = 0; c < 4; ++c) D.p[c][d] = S.p[c][s];
      });
      break;
  }
  return 0;
}
