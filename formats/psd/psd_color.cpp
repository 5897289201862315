// CMYK and Lab to RGB for the layered-image readers: 17 x 17 x 17 node tables, trilinear
// interpolation, and for CMYK a cubic blend across four black levels. All integer.
#include "formats/psd/psd_color.h"

namespace {

// The four slice weights sum to this (Lagrange basis through 0, 80, 176, 256, scaled to
// integers); the node sum is taken down by 4096 * 2640 of it.
constexpr int64_t kWeightShift = 12;
constexpr int64_t kWeightRest = 2640;

int clampbyte(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

int nodeindex(int a, int b, int c) { return (c >> 4) * 289 + (b >> 4) * 17 + (a >> 4); }

// The eight corners of (a, b, c) on the 16-step grid with their weights in 4096ths, handed to
// `corner` for the value of each; the result is rounded and clamped per channel.
template <typename Corner>
void trilinear(int* out, int a, int b, int c, Corner corner) {
  const int a0 = a & 0x1F0, b0 = b & 0x1F0, c0 = c & 0x1F0;
  const int fa = a - a0, fb = b - b0, fc = c - c0;
  int64_t sum[3] = {2048, 2048, 2048};
  for (int i = 0; i < 8; i++) {
    const int da = i & 1, db = (i >> 1) & 1, dc = (i >> 2) & 1;
    const int64_t w = static_cast<int64_t>(da ? fa : 16 - fa) * (db ? fb : 16 - fb) *
                      (dc ? fc : 16 - fc);
    if (w == 0) continue;
    int v[3];
    corner(v, a0 + 16 * da, b0 + 16 * db, c0 + 16 * dc);
    for (int ch = 0; ch < 3; ch++) sum[ch] += w * v[ch];
  }
  for (int ch = 0; ch < 3; ch++) out[ch] = clampbyte(sum[ch] >> 12);
}

}  // namespace

PsdCmykWeights psdcmykprep(int kstored) {
  const int64_t k = kstored == 0 ? 0 : kstored + 1;
  PsdCmykWeights w;
  // Slices in table order: k = 256, 176, 80, 0.
  w.W[0] = 3 * k * (80 - k) * (176 - k);
  w.W[1] = 8 * k * (256 - k) * (k - 80);
  w.W[2] = 8 * k * (256 - k) * (176 - k);
  w.W[3] = 3 * (80 - k) * (176 - k) * (256 - k);
  return w;
}

void psdcmyklookup(const PsdCmykWeights& w, int* r, int* g, int* b, int c, int m, int y) {
  const int node = nodeindex(c, m, y);
  int* out[3] = {r, g, b};
  for (int ch = 0; ch < 3; ch++) {
    int64_t sum = 0;
    for (int s = 0; s < 4; s++) sum += w.W[s] * PsdCmykTable[s * 3 + ch][node];
    *out[ch] = static_cast<int>((sum >> kWeightShift) / kWeightRest);
  }
}

int psdcmyktorgb(int* r, int* g, int* b, int c, int m, int y, int k) {
  const PsdCmykWeights w = psdcmykprep(k);
  int out[3];
  trilinear(out, c, m, y, [&w](int* v, int cc, int mm, int yy) {
    psdcmyklookup(w, &v[0], &v[1], &v[2], cc, mm, yy);
  });
  *r = out[0];
  *g = out[1];
  *b = out[2];
  return 0;
}

int psdlabtorgb(int* r, int* g, int* b, int l, int a, int bb) {
  int out[3];
  trilinear(out, l, a, bb, [](int* v, int ll, int aa, int b2) {
    const int node = nodeindex(ll, aa, b2);
    for (int ch = 0; ch < 3; ch++) v[ch] = PsdLabTable[ch][node];
  });
  *r = out[0];
  *g = out[1];
  *b = out[2];
  return 0;
}
