// Dithering: per-channel quantisers and error diffusion over a ring of four error rows.
#include "image/dither.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/float_convert.h"
#include "platform/state_reset.h"

DitherState g_dither;
LUMI_STATE_RESET("g_dither", ditherreset);

void ditherreset() {
  // Made anew where it lies: a DitherState{} assigned would be built on the stack first.
  std::destroy_at(&g_dither);
  std::construct_at(&g_dither);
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

// Quantiser tables. The quantisers are monotonic in v (with a positive finite step and a finite
// bias, or no level count), so each level holds over one stretch of values; a table cell covers
// half a level of value and stores where in it the level changes.

// Floats in their order as whole numbers (the two zeros share 0), for searching by halves.
int32_t floatkey(float f) {
  const uint32_t b = std::bit_cast<uint32_t>(f);
  return (b & 0x80000000u) != 0 ? -static_cast<int32_t>(b & 0x7FFFFFFFu) : static_cast<int32_t>(b);
}

float keyfloat(int32_t k) {
  return k >= 0 ? std::bit_cast<float>(static_cast<uint32_t>(k))
                : std::bit_cast<float>(static_cast<uint32_t>(-k) | 0x80000000u);
}

// The first key in [lo, hi] whose float makes the (monotonic) test true; hi + 1 when none does.
template <class Test>
int32_t firstkey(int32_t lo, int32_t hi, Test test) {
  int64_t a = lo, b = int64_t{hi} + 1;
  while (a < b) {
    const int64_t mid = a + (b - a) / 2;
    if (test(keyfloat(static_cast<int32_t>(mid)))) b = mid;
    else a = mid + 1;
  }
  return static_cast<int32_t>(a);
}

// The value range the ditherer holds a channel to before quantising it.
constexpr float kValueLow = -0.49f;
constexpr float kValueHigh = 255.49f;

int cellof(float v) { return static_cast<int>(v * 2.0f); }

// The first key of every cell (and one past the last), the same for every quantiser.
struct CellStarts {
  int32_t key[kDitherCells + 1];
  CellStarts() {
    const int32_t lo = floatkey(kValueLow), hi = floatkey(kValueHigh);
    for (int i = 0; i <= kDitherCells; ++i)
      key[i] = firstkey(lo, hi, [i](float v) { return cellof(v) >= i; });
  }
};

// Fills one channel's cells; false when the quantiser is not one the cells can follow.
bool buildcells(float levels, float step, float bias, DitherCell* cells) {
  if (!(levels <= 0.1f) && !(std::isfinite(step) && step > 0.0f && std::isfinite(bias)))
    return false;
  static const CellStarts starts;
  const auto level = [&](float v) { return quantise(v, levels, step, bias); };
  for (int i = 0; i < kDitherCells; ++i) {
    const int32_t first = starts.key[i], last = starts.key[i + 1] - 1;
    DitherCell& c = cells[i];
    c = {INFINITY, {0, 0}};
    if (first > last) continue;  // no value lands here
    const int lo = level(keyfloat(first)), hi = level(keyfloat(last));
    if (lo < 0 || lo > 255 || hi < 0 || hi > 255) return false;
    c.level[0] = c.level[1] = static_cast<float>(lo);
    if (hi == lo) continue;
    const int32_t change = firstkey(first, last, [&](float v) { return level(v) != lo; });
    // A second change in the same cell would need a finer table.
    if (level(keyfloat(change)) != hi) return false;
    c.thr = keyfloat(change);
    c.level[1] = static_cast<float>(hi);
  }
  return true;
}

// The row ditherer's kernels: the taps, the divisor D of the carried error and the factor of
// the spread error, by kind (1 Jarvis-Judice-Ninke, 2 Stucki, 3 Burkes, else Floyd-Steinberg).
template <int Kind>
constexpr const auto& kerneltaps() {
  if constexpr (Kind == 1) return kJarvis;
  else if constexpr (Kind == 2) return kStucki;
  else if constexpr (Kind == 3) return kBurkes;
  else return kFloyd;
}
constexpr float kerneldivisor(int kind) { return kind == 1 ? 48.0f : kind == 2 ? 42.0f : 64.0f; }
constexpr float kernelfactor(int kind) { return kind == 1 || kind == 2 ? 1.0f : 4.0f; }

// The weights of a kernel times its factor, four to a vector (the lanes past the taps 0).
template <int Kind>
constexpr auto kernelweights() {
  constexpr const auto& taps = kerneltaps<Kind>();
  std::array<float, (std::size(taps) + 3) / 4 * 4> w{};
  for (size_t i = 0; i < std::size(taps); ++i)
    w[i] = static_cast<float>(taps[i].weight) * kernelfactor(Kind);
  return w;
}

// One channel of the row ditherer: its lines, and the shares already due to the next two
// columns of its own line, carried here rather than in the line.
struct RowChannel {
  int32_t* own;
  int32_t* next1;
  int32_t* next2;
  const DitherCell* cells;
  int32_t due1 = 0, due2 = 0;
};

// One tap's share s: into the carried shares for the own line, else into its line.
template <int Kind, size_t I>
[[gnu::always_inline]] inline void spreadtap(RowChannel& ch, int32_t x, int32_t s, int32_t& due1,
                                             int32_t& due2) {
  constexpr Tap t = kerneltaps<Kind>()[I];
  if constexpr (t.row == 0 && t.dx == 1) due1 += s;
  else if constexpr (t.row == 0) due2 += s;
  else if constexpr (t.row == 1) ch.next1[x + t.dx] += s;
  else ch.next2[x + t.dx] += s;
}

// The shares of error e, four taps at a time, as spread() takes them: weight times factor times
// e (the factor is a power of two, so weight * (e * factor) and (weight * factor) * e round
// alike), plus a half, rounded down. The value is held to the share limit before it is rounded
// down, which gives the same whole number (the limit is whole, and a NaN takes the lower
// limit, the second operand of the maximum), so that the rounding is a truncation with one
// correction. Without a gain the error is less than 256 and no share comes near the limit: the
// holding is left out then.
template <int Kind, bool Gained, size_t... I>
[[gnu::always_inline]] inline void spreadtaps(RowChannel& ch, int32_t x, float e, int32_t& due1,
                                              int32_t& due2, std::index_sequence<I...>) {
  static constexpr auto kWeights = kernelweights<Kind>();
  static_assert(kerneltaps<Kind>()[0].row == 0 && kerneltaps<Kind>()[0].dx == 1,
                "the share for the next column comes first, straight from its lane");
  alignas(16) int32_t shares[kWeights.size()];
  const __m128 ev = _mm_set1_ps(e);
  int32_t first = 0;
  for (size_t k = 0; k < kWeights.size(); k += 4) {
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&kWeights[k]), ev), _mm_set1_ps(0.5f));
    if constexpr (Gained) {
      v = _mm_max_ps(v, _mm_set1_ps(-kShareLimit));
      v = _mm_min_ps(v, _mm_set1_ps(kShareLimit));
    }
    __m128i t = _mm_cvttps_epi32(v);
    t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(t))));
    if (k == 0) first = _mm_cvtsi128_si32(t);
    _mm_store_si128(reinterpret_cast<__m128i*>(&shares[k]), t);
  }
  (spreadtap<Kind, I>(ch, x, I == 0 ? first : shares[I], due1, due2), ...);
}

// Dithers one channel of the sample at column x (2 <= x < kDitherRowLength - 2, where every tap
// lands in the lines); returns the level.
template <int Kind, bool Gained>
[[gnu::always_inline]] inline uint8_t rowstep(RowChannel& ch, float evaluated, int32_t x,
                                              float gain) {
  const int32_t carried = ch.own[x] + ch.due1;
  ch.own[x] = 0;
  float v = evaluated - 0.5f;
  v = v + static_cast<float>(carried) / kerneldivisor(Kind);
  v = v > -0.49f ? v : -0.49f;  // held as the pixel ditherer holds it, a NaN too
  v = v < 255.49f ? v : 255.49f;
  // The level is picked by an index, not a branch: the levels of a dithered picture alternate
  // from pixel to pixel, which no branch predicts.
  const DitherCell& cell = ch.cells[cellof(v)];
  const float q = cell.level[v >= cell.thr ? 1 : 0];
  // A gain of 0 multiplies by 1, which changes nothing: the multiplication is left out then.
  const float e = Gained ? (v - q) * gain : v - q;
  int32_t due1 = ch.due2, due2 = 0;
  spreadtaps<Kind, Gained>(ch, x, e, due1, due2,
                           std::make_index_sequence<std::size(kerneltaps<Kind>())>{});
  ch.due1 = due1;
  ch.due2 = due2;
  return static_cast<uint8_t>(q);
}

template <int Kind, bool Gained>
void rowlevels(const DitherRowTables& t, const float* colours, int64_t n, int32_t x0,
               const DitherLines* lines[3], float gain, uint8_t* out) {
  static constexpr DitherQuantFunc kQuant[3] = {ditherquantr, ditherquantg, ditherquantb};
  // Columns before 2 and from kDitherRowLength - 2 on are the pixel ditherer's (taps that fall
  // off the row, columns not diffused).
  const int64_t mid0 = std::clamp<int64_t>(2 - int64_t{x0}, 0, n);
  const int64_t mid1 = std::clamp<int64_t>(kDitherRowLength - 2 - int64_t{x0}, mid0, n);
  const auto edge = [&](int64_t j) {
    const int32_t x = static_cast<int32_t>(x0 + j);
    for (int c = 0; c < 3; ++c) {
      const float q = ditherdiffuseeval(kQuant[c], *lines[c], colours[j * 4 + c], x);
      out[j * 4 + c] = static_cast<uint8_t>(q < 0.0f ? 0.0f : (q > 255.0f ? 255.0f : q));
    }
  };
  for (int64_t j = 0; j < mid0; ++j) edge(j);
  if (mid0 < mid1) {
    RowChannel ch[3];
    for (int c = 0; c < 3; ++c)
      ch[c] = {lines[c]->row[0], lines[c]->row[1], lines[c]->row[2], t.cell[c]};
    for (int64_t j = mid0; j < mid1; ++j) {
      const int32_t x = static_cast<int32_t>(x0 + j);
      const float* c = colours + j * 4;
      uint8_t* o = out + j * 4;
      o[0] = rowstep<Kind, Gained>(ch[0], c[0], x, gain);
      o[1] = rowstep<Kind, Gained>(ch[1], c[1], x, gain);
      o[2] = rowstep<Kind, Gained>(ch[2], c[2], x, gain);
    }
    // The shares still carried go into the line for the columns after the stretch.
    const int32_t end = static_cast<int32_t>(x0 + mid1);
    for (RowChannel& c : ch) {
      c.own[end] += c.due1;
      c.own[end + 1] += c.due2;
    }
  }
  for (int64_t j = mid1; j < n; ++j) edge(j);
}

template <bool Gained>
void rowlevelsof(const DitherRowTables& t, const float* colours, int64_t n, int32_t x0,
                 const DitherLines* lines[3], float gain, uint8_t* out) {
  switch (g_dither.DitherKind) {
    case 1: rowlevels<1, Gained>(t, colours, n, x0, lines, gain, out); break;
    case 2: rowlevels<2, Gained>(t, colours, n, x0, lines, gain, out); break;
    case 3: rowlevels<3, Gained>(t, colours, n, x0, lines, gain, out); break;
    default: rowlevels<0, Gained>(t, colours, n, x0, lines, gain, out); break;
  }
}

}  // namespace

const DitherRowTables& ditherrowtables() {
  DitherRowTables& t = g_dither.RowTables;
  const float* q = g_dither.QuantLevels;
  const float* b = g_dither.QuantBias;
  const float from[9] = {q[1], q[2], q[3], q[5], q[6], q[7], b[0], b[1], b[2]};
  if (t.built && std::memcmp(from, t.from, sizeof from) == 0) return t;
  std::memcpy(t.from, from, sizeof from);
  t.built = true;
  t.usable = true;
  for (int c = 0; c < 3 && t.usable; ++c)
    t.usable = buildcells(from[c], from[3 + c], from[6 + c], t.cell[c]);
  return t;
}

bool ditherrowlevels(const DitherRowTables& tables, const float* colours, int64_t n, int32_t x0,
                     const DitherLines& r, const DitherLines& g, const DitherLines& b,
                     uint8_t* out) {
  const float gain = 1.0f + g_dither.DiffusionGain;
  // A gain that is not finite turns even an exact level's error of 0 into a NaN, which the
  // pixel path's shortcut for exact levels would not spread.
  if (!tables.usable || !std::isfinite(gain)) return false;
  const DitherLines* lines[3] = {&r, &g, &b};
  if (gain == 1.0f) rowlevelsof<false>(tables, colours, n, x0, lines, gain, out);
  else rowlevelsof<true>(tables, colours, n, x0, lines, gain, out);
  return true;
}

void ditherrunstart() {
  std::copy(std::begin(kStartLevels), std::end(kStartLevels), g_dither.QuantLevels);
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
  const float D = kerneldivisor(kind);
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
    case 3: spread(lines, kBurkes, x, e * kernelfactor(kind)); break;
    default: spread(lines, kFloyd, x, e * kernelfactor(kind)); break;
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
