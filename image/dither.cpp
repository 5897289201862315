// Dithering: per-channel quantisers and error diffusion over a ring of four error rows.
#include "image/dither.h"

#include <cmath>

#include "platform/float_convert.h"
#include "platform/state_reset.h"

DitherState g_dither;
LUMI_STATE_RESET("g_dither", ditherreset);

void ditherreset() {
  g_dither = DitherState{};
}

namespace {

int quantise(float v, float levels, float step, float bias) {
  if (levels <= 0.1f) return floattoint(v + 0.5f);
  const float t = v / step + 0.5f + bias;
  const float n = std::floor(t);
  const float u = (n - bias) * step + 0.5f;
  float m = std::floor(u);
  // m <= step, not m < step: with the step exactly 8 the level 8 is never produced. A NaN lands
  // here too.
  if (!(m > step)) m = 0.0f;
  if (m > 255.0f) m = 255.0f;
  return static_cast<int>(m);
}

// Largest share added to one entry: about a dozen shares can meet in an entry, and their sum
// must stay far inside the int range whatever gain a script sets.
constexpr float kShareLimit = 67108864.0f;

struct Tap {
  int row;  // 0, 1, 2: r0, r1, r2
  int dx;
  int weight;
};

constexpr Tap kJarvis[] = {{0, 1, 7}, {1, 0, 7}, {0, 2, 5}, {1, -1, 5}, {1, 1, 5}, {2, 0, 5},
                           {1, -2, 3}, {1, 2, 3}, {2, -1, 3}, {2, 1, 3}, {2, -2, 1}, {2, 2, 1}};
constexpr Tap kStucki[] = {{0, 1, 8}, {1, 0, 8}, {0, 2, 4}, {1, -1, 4}, {1, 1, 4}, {2, 0, 4},
                           {1, -2, 2}, {1, 2, 2}, {2, -1, 2}, {2, 1, 2}, {2, -2, 1}, {2, 2, 1}};
constexpr Tap kBurkes[] = {{0, 1, 4}, {1, 0, 4}, {0, 2, 2}, {1, -1, 2}, {1, 1, 2}, {1, -2, 1},
                           {1, 2, 1}};
constexpr Tap kFloyd[] = {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}};

template <size_t N>
void spread(const DitherLines& lines, const Tap (&taps)[N], int x, float e) {
  for (const Tap& tap : taps) {
    const int col = x + tap.dx;
    if (col < 0) continue;  // nothing left of the row start
    float share = std::floor(static_cast<float>(tap.weight) * e + 0.5f);
    if (!(share > -kShareLimit)) share = -kShareLimit;  // also a NaN
    if (share > kShareLimit) share = kShareLimit;
    lines.row[tap.row][col] += static_cast<int>(share);
  }
}

// 256 / count when the level count given lies above 0 and at most 256; any other count
// quantises nothing (a step of 1).
float stepof(float n, float count) { return (n > 0.0f && n <= 256.0f) ? 256.0f / count : 1.0f; }

DitherRows& tableof(int channel) {
  switch (channel) {
    case 0: return g_dither.DitherErrR;
    case 1: return g_dither.DitherErrG;
    case 2: return g_dither.DitherErrB;
    default: return g_dither.DitherErrA;
  }
}

}  // namespace

void ditherrunstart() {
  const DitherState defaults;
  for (int i = 0; i < 9; ++i) g_dither.QuantLevels[i] = defaults.QuantLevels[i];
  g_dither.DiffusionGain = 0.0f;
  dithersetkind(0);
  for (float& b : g_dither.QuantBias) b = 0.0f;
}

int dithersetkind(int kind) {
  g_dither.DitherKind = static_cast<uint8_t>(kind);
  return kind;
}

void dithersetlevels(int channel, float n) {
  float* q = g_dither.QuantLevels;
  const float count = n + 0.01f;
  q[1 + channel] = count;
  if (q[0] < count) q[0] = count;
  q[5 + channel] = stepof(n, count);
}

void dithersetlevelsall(float n, bool onlyraise) {
  float* q = g_dither.QuantLevels;
  const float count = n + 0.01f;
  if (!onlyraise) q[0] = count;
  for (int i = 1; i <= 4; ++i) q[i] = count;
  if (onlyraise)
    for (int i = 1; i <= 3; ++i)
      if (q[0] < q[i]) q[0] = q[i];
  q[5] = stepof(n, q[1]);
  q[6] = q[5];
  q[7] = q[5];
}

void dithersetbias(int from, int to, float b) {
  for (int i = from; i <= to; ++i) g_dither.QuantBias[i] = b;
}

void dithersetgain(float g) { g_dither.DiffusionGain = g; }

int ditherquantr(float v) {
  const float* q = g_dither.QuantLevels;
  return quantise(v, q[1], q[5], g_dither.QuantBias[0]);
}

int ditherquantg(float v) {
  const float* q = g_dither.QuantLevels;
  return quantise(v, q[2], q[6], g_dither.QuantBias[1]);
}

int ditherquantb(float v) {
  const float* q = g_dither.QuantLevels;
  return quantise(v, q[3], q[7], g_dither.QuantBias[2]);
}

int ditherquanta(float v) {
  const float* q = g_dither.QuantLevels;
  return quantise(v, q[4], q[8], 0.0f);
}

bool ditherkeepswhole() {
  const float* q = g_dither.QuantLevels;
  return q[1] <= 0.1f && q[2] <= 0.1f && q[3] <= 0.1f;
}

DitherLines ditherlinesof(DitherRows& table, int y) {
  // The rows wrap every four; taken from y & 3 so that the last rows of the tallest picture
  // (y near the 32-bit limit) do not overflow.
  const int r = y & 3;
  return {{table[r], table[(r + 1) & 3], table[(r + 2) & 3]}};
}

DitherLines ditherrowlines(int channel, int y) { return ditherlinesof(tableof(channel), y); }

void dithersetrow(int channel, int row, int from, int to, const int32_t* src) {
  int32_t* dest = tableof(channel)[row & 3];
  for (int c = from; c < to; ++c) dest[c] = src[c];
}

float ditherdiffuselines(DitherQuantFunc quantiser, const DitherLines& lines, float v, int x) {
  const int kind = g_dither.DitherKind;
  const float D = kind == 1 ? 48.0f : kind == 2 ? 42.0f : 64.0f;
  // The kernels write up to x + 2: a column past the rows is quantised without diffusion.
  const bool inrow = x >= 0 && x < kDitherRowLength - 2;
  int32_t* own = lines.row[0];
  if (inrow) v = v + static_cast<float>(own[x]) / D;
  if (!(v >= -0.49f)) v = -0.49f;  // also a NaN
  if (v > 255.49f) v = 255.49f;
  const int q = quantiser(v);
  if (!inrow) return static_cast<float>(q);
  float e = (v - static_cast<float>(q)) * (1.0f + g_dither.DiffusionGain);
  // No error leaves nothing to spread (every share rounds to 0): an exact level, such as an
  // image copied without change, costs no more than the quantiser.
  if (e == 0.0f) {
    own[x] = 0;
    return static_cast<float>(q);
  }
  switch (kind) {
    case 1: spread(lines, kJarvis, x, e); break;
    case 2: spread(lines, kStucki, x, e); break;
    case 3: spread(lines, kBurkes, x, e * 4.0f); break;
    default: spread(lines, kFloyd, x, e * 4.0f); break;
  }
  own[x] = 0;
  return static_cast<float>(q);
}

float ditherdiffuse(DitherQuantFunc quantiser, DitherRows& table, float v, int x, int y) {
  return ditherdiffuselines(quantiser, ditherlinesof(table, y), v, x);
}

float ditherdiffuseeval(DitherQuantFunc quantiser, const DitherLines& lines, float evaluated,
                        int x) {
  return ditherdiffuselines(quantiser, lines, evaluated - 0.5f, x);
}

float ditherdiffuseeval(DitherQuantFunc quantiser, DitherRows& table, float evaluated, int x,
                        int y) {
  return ditherdiffuseeval(quantiser, ditherlinesof(table, y), evaluated, x);
}

int ditherclearrow(int row, int from, int to) {
  const int k = row & 3;
  int64_t count = static_cast<int64_t>(to) + 3 - from;
  if (count > 32765) count = 32765;
  int64_t start = from;
  int64_t end = start + count;  // one past the last entry
  if (start < 0) start = 0;
  if (end > kDitherRowLength) end = kDitherRowLength;
  for (int64_t i = start; i < end; ++i) {
    g_dither.DitherErrA[k][i] = 0;
    g_dither.DitherErrB[k][i] = 0;
    g_dither.DitherErrG[k][i] = 0;
    g_dither.DitherErrR[k][i] = 0;
  }
  return 0;
}
