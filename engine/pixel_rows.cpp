// Row evaluation: a colour program of lights on level 0, run over a row of samples at a time.
// Built with the vectoriser on (CMakeLists.txt): the spans here are arrays of one channel each,
// written and read back by whole loops, which is what the vector code wants.
#include "engine/pixel_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/colour_math.h"
#include "engine/colour_ops.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "image/slot_stats.h"

// The span code is built three times, for the x86-64 base instructions, for AVX2 and for
// AVX-512, and the loader picks the widest the processor has: the runs of a program over a span
// and the end of its samples take the wider vectors, with every helper below inlined into each
// build. Every build rounds each + - * / and square root as IEEE says (nothing is contracted),
// and pow and the exp of the unsure samples stay the library's scalar calls, so the bytes are
// the same on any processor. The thread sanitizer instruments the loader's pick too, which runs
// before its run-time has started, and the program fell over before main: built with it, the span
// code is the base build alone.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define SPAN_HELPER [[gnu::always_inline]] inline
#define SPAN_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SPAN_HELPER inline
#define SPAN_CLONES
#endif

namespace {

// Samples per pass over the ops: the span's channels stay in the first-level cache.
constexpr int kSpan = 256;

// Ops that set only values every pixel of a level shares.
bool uniformop(OpFunc f) {
  return f == opsetbackground || f == opsetbasecolor || f == oplightsetpos ||
         f == opsetgamma || f == opsetaccgamma || f == opsetaspect || f == opsetaspectout ||
         f == opsetshear || f == opsetcentre || f == opsetas;
}

// Colour arithmetic on the accumulator alone, with the level's base colour.
bool colourop(OpFunc f) {
  return f == opaddcolor || f == opmulcolor || f == opabsdiff || f == oplimitupper ||
         f == oplimitlower || f == opnegate;
}

RowDistMode distmode(OpFunc f, bool& isdist) {
  isdist = true;
  if (f == oplightdist) return RowDistMode::Plain;
  if (f == oplightdistinv) return RowDistMode::Inverse;
  if (f == oplightdistover) return RowDistMode::Over;
  isdist = false;
  return RowDistMode::Plain;
}

// What differs from pixel to pixel on one level: its accumulator and horizontal position (a row
// program never moves a level's vertical position off the row's).
struct LevelSpan {
  float acc[4][kSpan];
  float px[kSpan];
  float py = 0.0f;
};

// The span's own state.
struct Span {
  std::vector<LevelSpan> levels;  // 0 to the deepest level the program opens
  float (*acc)[kSpan] = nullptr;  // the current level's
  float* px = nullptr;
  float py = 0.0f;
  float term[4][kSpan];
  float f[kSpan];  // a distribution's value
  float d[kSpan];  // a distance, then a power

  void at(int level) {
    LevelSpan& l = levels[static_cast<size_t>(level)];
    acc = l.acc;
    px = l.px;
    py = l.py;
  }
};

// x to the power n for every sample, the multiplications in the order of lightpowi.
SPAN_HELPER void powspan(float* x, float* r, int n, int32_t steep) {
  if (steep == 0) {
    for (int j = 0; j < n; ++j) r[j] = std::sqrt(x[j]);
    return;
  }
  if (steep == 1) {
    for (int j = 0; j < n; ++j) r[j] = x[j];
    return;
  }
  if (steep == 2) {
    for (int j = 0; j < n; ++j) r[j] = x[j] * x[j];
    return;
  }
  int32_t k = steep;
  if (k & 1) {
    for (int j = 0; j < n; ++j) r[j] = x[j];
  } else {
    for (int j = 0; j < n; ++j) r[j] = 1.0f;
  }
  k >>= 1;
  while (k > 0) {
    for (int j = 0; j < n; ++j) x[j] = x[j] * x[j];
    if (k & 1)
      for (int j = 0; j < n; ++j) r[j] = r[j] * x[j];
    k >>= 1;
  }
}

// exp(e), as the evaluator takes it (the library's exp of the exponent in double, rounded to
// float), for every sample of a span in vector loops: sure[j] says where out[j] is that value.
// The exponential is worked out in double to within a few units of its last place (Cody and
// Waite's reduction by ln 2, a Taylor polynomial to the 13th power, the power of two put in
// the exponent bits); rounding that to float gives the float the library's exp rounds to
// unless the double lies within a few of its units of halfway between two floats. Those
// samples, about one in ten million, and exponents outside -32 .. 0 are left unsure for the
// library's exp. The agreement holds for every float in -32 .. 0 (tried one by one; the
// evaluator's tests try a sample of them).
SPAN_HELPER void expspan(const float* e, float* out, int32_t* sure, int n) {
  // ln 2 in two parts, the first with its last 21 bits zero so that k times it is exact.
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  constexpr double kLog2e = 1.44269504088896338700e+00;
  // Added and taken away again, rounds to a whole number; its bits then hold that number.
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52
  constexpr uint64_t kShiftBits = 0x4338000000000000u;
  // Doubles that lie this many units or fewer from halfway between two floats are unsure: the
  // library's exp and this one each stay within a few units of the true value.
  constexpr int32_t kMargin = 64;
  double x[kSpan], k[kSpan], p[kSpan];
  uint64_t bits[kSpan];
  int32_t inside[kSpan];
  float inrange[kSpan];
  for (int j = 0; j < n; ++j) {
    // Exponents outside the range (a NaN too) are worked out as 0 and left unsure.
    const float v = e[j];
    inside[j] = (v >= -32.0f) & (v <= 0.0f);
    inrange[j] = inside[j] != 0 ? v : 0.0f;
  }
  for (int j = 0; j < n; ++j) {
    x[j] = static_cast<double>(inrange[j]);
    k[j] = x[j] * kLog2e + kShift;
  }
  std::memcpy(bits, k, sizeof(double) * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    const double kd = k[j] - kShift;
    const double r = (x[j] - kd * kLn2Hi) - kd * kLn2Lo;
    double q = 1.0 / 6227020800.0;  // 1 / 13!
    q = q * r + 1.0 / 479001600.0;
    q = q * r + 1.0 / 39916800.0;
    q = q * r + 1.0 / 3628800.0;
    q = q * r + 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    q = q * r + 1.0;
    p[j] = q * r + 1.0;
    // 2^k: k + 1023 into the exponent field.
    bits[j] = (bits[j] - kShiftBits + 1023u) << 52;
  }
  double scale[kSpan];
  std::memcpy(scale, bits, sizeof(double) * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) p[j] = p[j] * scale[j];
  // The low halves of the doubles (the machine is little-endian): the 29 bits a float drops
  // end there, and halfway is 2^28.
  static_assert(std::endian::native == std::endian::little);
  uint32_t words[2 * kSpan];
  std::memcpy(words, p, sizeof(double) * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) {
    const int32_t off = static_cast<int32_t>(words[2 * j] & 0x1FFFFFFFu) - 0x10000000;
    const int32_t near = (off >= -kMargin) & (off <= kMargin) ? 1 : 0;
    sure[j] = inside[j] & (near ^ 1);
    out[j] = static_cast<float>(p[j]);
  }
}

// exp(-power) where the exponent is at least the cut-off, else 0 (as the distributions take it);
// 1 where inner (when given) is set. The exponential is the library's, in double, one sample at
// a time, and only for the samples that need it: the selection runs over the whole span first.
SPAN_HELPER void exptailspan(const float* power, const float* inner, float* out, int n, float cutoff) {
  // out may be power itself: the exponents are kept apart.
  float e[kSpan];
  int32_t need[kSpan];
  for (int j = 0; j < n; ++j) e[j] = -power[j];
  if (inner != nullptr) {
    for (int j = 0; j < n; ++j) {
      const int32_t in = inner[j] != 0.0f ? 1 : 0;
      const int32_t below = e[j] < cutoff ? 1 : 0;
      need[j] = (in | below) ^ 1;
      out[j] = inner[j] != 0.0f ? 1.0f : 0.0f;
    }
  } else {
    for (int j = 0; j < n; ++j) {
      need[j] = !(e[j] < cutoff) ? 1 : 0;
      out[j] = 0.0f;
    }
  }
  int32_t any = 0;
  for (int j = 0; j < n; ++j) any |= need[j];
  if (any == 0) return;
  float v[kSpan];
  int32_t sure[kSpan];
  expspan(e, v, sure, n);
  int32_t unsure = 0;
  for (int j = 0; j < n; ++j) {
    out[j] = need[j] != 0 ? v[j] : out[j];
    unsure |= need[j] & (sure[j] ^ 1);
  }
  if (unsure == 0) return;
  for (int j = 0; j < n; ++j)
    if (need[j] != 0 && sure[j] == 0) out[j] = static_cast<float>(std::exp(static_cast<double>(e[j])));
}

// The shapes with a loop of their own: a circle around the light, neither periodic nor an
// ellipse, of the letters the common scenes use.
SPAN_HELPER bool fastshape(const RowStep& s) {
  const LightShape& sh = s.shape;
  if (sh.measure != LightMeasure::Circle || sh.periodic || sh.box) return false;
  if (sh.ellipse && s.values[1] > 0.0f) return false;
  switch (sh.letter) {
    case 'G': case 'E': case 'M': case 'H': case 'F':
      return true;
    default:
      return false;
  }
}

// The distribution of a step at every sample of the span into sp.f.
SPAN_HELPER void shapespan(const RowStep& s, Span& sp, float py, int n) {
  float dy = py - s.centre[1] - s.lightPos[1];
  const float ddx = dy * s.shear;
  dy = dy / s.aspect;
  if (!fastshape(s)) {
    const std::string_view name(s.name, static_cast<size_t>(s.nameLength));
    for (int j = 0; j < n; ++j) {
      const float dx = ddx + (sp.px[j] - s.centre[0] - s.lightPos[0]);
      sp.f[j] = lightevalshape(s.shape, name, dx, dy, s.values, s.scale);
    }
    return;
  }
  const float ay = std::fabs(dy);
  const float ay2 = ay * ay;
  float* d = sp.d;
  for (int j = 0; j < n; ++j) {
    const float ax = std::fabs(ddx + (sp.px[j] - s.centre[0] - s.lightPos[0]));
    d[j] = std::sqrt(ax * ax + ay2);
  }
  const float p0 = s.values[0], p1 = s.values[1];
  const int32_t steep = s.shape.steep;
  float* f = sp.f;
  switch (s.shape.letter) {
    case 'G':
    case 'E':
      for (int j = 0; j < n; ++j) d[j] = (d[j] < 0.0f ? 0.0f : d[j]) / p0;
      powspan(d, f, n, steep);
      exptailspan(f, nullptr, f, n, -24.0f);
      break;
    case 'F':
      for (int j = 0; j < n; ++j) d[j] = (d[j] < 0.0f ? 0.0f : d[j]) / p0;
      powspan(d, f, n, steep);
      // The + 0 of the evaluator's periodic term turns a -0 (a negative width) into +0.
      for (int j = 0; j < n; ++j) f[j] = 1.0f / (f[j] + 1.0f) + 0.0f;
      break;
    case 'M':
    case 'H': {
      // Inside the disc (M) or outside it (H) the value is 1; the power is taken everywhere and
      // used beyond.
      float inner[kSpan];
      if (s.shape.letter == 'M') {
        for (int j = 0; j < n; ++j) {
          inner[j] = d[j] <= p0 ? 1.0f : 0.0f;
          d[j] = (d[j] - p0) / p1;
        }
      } else {
        for (int j = 0; j < n; ++j) {
          inner[j] = d[j] >= p0 ? 1.0f : 0.0f;
          d[j] = (p0 - d[j]) / p1;
        }
      }
      powspan(d, f, n, steep);
      exptailspan(f, inner, f, n, -27.0f);
      break;
    }
    default:
      break;
  }
}

// How the span holds its pending term. After a light colour it is one colour for every sample;
// after a distribution of that colour it is the colour times each sample's value, kept as the
// two factors until it is added or scaled further (the product, when it is formed, is the same
// single multiplication the per-pixel evaluator makes).
enum class TermForm : uint8_t { Arrays, Uniform, Scaled };

struct Pending {
  TermForm form = TermForm::Uniform;
  float t[4] = {};  // Uniform and Scaled: the colour
  // Scaled: the values are in sp.f.
};

SPAN_HELPER void materialise(Span& sp, Pending& pt, int n) {
  if (pt.form == TermForm::Arrays) return;
  for (int c = 0; c < 4; ++c) {
    const float t = pt.t[c];
    if (pt.form == TermForm::Scaled) {
      for (int j = 0; j < n; ++j) sp.term[c][j] = t * sp.f[j];
    } else {
      for (int j = 0; j < n; ++j) sp.term[c][j] = t;
    }
  }
  pt.form = TermForm::Arrays;
}

// The pending term into the accumulator (levelcommit); the term itself is then replaced.
SPAN_HELPER void commitspan(Span& sp, const Pending& pt, int n) {
  if (pt.form == TermForm::Scaled) {
    // One pass for the four channels: each sample's value is read once.
    float* A0 = sp.acc[0];
    float* A1 = sp.acc[1];
    float* A2 = sp.acc[2];
    float* A3 = sp.acc[3];
    const float* f = sp.f;
    const float t0 = pt.t[0], t1 = pt.t[1], t2 = pt.t[2], t3 = pt.t[3];
    for (int j = 0; j < n; ++j) {
      const float v = f[j];
      A0[j] = A0[j] + t0 * v;
      A1[j] = A1[j] + t1 * v;
      A2[j] = A2[j] + t2 * v;
      A3[j] = A3[j] + t3 * v;
    }
    return;
  }
  for (int c = 0; c < 4; ++c) {
    float* A = sp.acc[c];
    const float t = pt.t[c];
    switch (pt.form) {
      case TermForm::Arrays:
        for (int j = 0; j < n; ++j) A[j] = A[j] + sp.term[c][j];
        break;
      case TermForm::Uniform:
        for (int j = 0; j < n; ++j) A[j] = A[j] + t;
        break;
      case TermForm::Scaled:
        for (int j = 0; j < n; ++j) A[j] = A[j] + t * sp.f[j];
        break;
    }
  }
}

// A distribution over a term held in arrays: a sample whose term is all zeros is left alone,
// whatever the distribution gives (it is scaled by 1 instead, which changes no bit of it).
SPAN_HELPER void distarrays(const RowStep& s, Span& sp, float py, int n) {
  float keep[kSpan];
  int any = 0;
  for (int j = 0; j < n; ++j) {
    const bool zero = sp.term[0][j] == 0.0f && sp.term[1][j] == 0.0f &&
                      sp.term[2][j] == 0.0f && sp.term[3][j] == 0.0f;
    keep[j] = zero ? 1.0f : 0.0f;
    any |= zero ? 0 : 1;
  }
  if (any == 0) return;
  shapespan(s, sp, py, n);
  float* f = sp.f;
  if (s.mode == RowDistMode::Inverse)
    for (int j = 0; j < n; ++j) f[j] = 1.0f - f[j];
  if (s.mode == RowDistMode::Over) {
    float g[kSpan];
    for (int j = 0; j < n; ++j) g[j] = keep[j] != 0.0f ? 1.0f : 1.0f - f[j];
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < n; ++j) sp.acc[c][j] = sp.acc[c][j] * g[j];
  }
  for (int j = 0; j < n; ++j) f[j] = keep[j] != 0.0f ? 1.0f : f[j];
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < n; ++j) sp.term[c][j] = sp.term[c][j] * f[j];
}

// A colour op over the span, its arithmetic in the order of its per-pixel form (colour_ops.cpp).
SPAN_HELPER void colourspan(const RowStep& s, Span& sp, Pending& pt, int n) {
  const float* K = s.colourK;
  const float* B = s.base;
  float(*A)[kSpan] = sp.acc;
  if (s.colour == opaddcolor) {
    // BU adds the term and the colour without a commit of its own.
    materialise(sp, pt, n);
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = sp.term[c][j] + K[c] + A[c][j];
    for (int j = 0; j < n; ++j) A[3][j] = A[3][j] + sp.term[3][j];
  } else {
    commitspan(sp, pt, n);
  }
  pt.form = TermForm::Uniform;
  for (float& t : pt.t) t = 0.0f;
  if (s.colour == opmulcolor) {
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = (A[c][j] + B[c]) * K[c] * kInv255 - B[c];
  } else if (s.colour == opabsdiff) {
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = std::fabs(A[c][j] + B[c] - K[c]) - B[c];
  } else if (s.colour == opnegate) {
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = (255.0f - (A[c][j] + B[c])) - B[c];
  } else if (s.colour == oplimitupper || s.colour == oplimitlower) {
    const bool upper = s.colour == oplimitupper;
    for (int c = 0; c < 3; ++c) {
      const float lim = K[c] - B[c];
      if (upper) {
        for (int j = 0; j < n; ++j) A[c][j] = lim < A[c][j] ? lim : A[c][j];
      } else {
        for (int j = 0; j < n; ++j) A[c][j] = lim > A[c][j] ? lim : A[c][j];
      }
    }
    // Alpha within -1..1 as oplimitrange(a, 0, 1) gives it: (a - 0) held to the range, then
    // added to 0 (which makes a -0 a +0).
    for (int j = 0; j < n; ++j) {
      float d = A[3][j] - 0.0f;
      d = d > 1.0f ? 1.0f : d;
      d = d < -1.0f ? -1.0f : d;
      A[3][j] = 0.0f + d;
    }
  }
}

// A new level over the current one L: the pending term goes into level L, the new level starts
// from nothing at level L's position seen through L's shear and aspect (oplevelpush).
SPAN_HELPER void pushspan(const RowStep& s, Span& sp, Pending& pt, int& level, int n) {
  commitspan(sp, pt, n);
  pt.form = TermForm::Uniform;
  for (float& t : pt.t) t = 0.0f;
  const LevelSpan& P = sp.levels[static_cast<size_t>(level)];
  LevelSpan& N = sp.levels[static_cast<size_t>(level) + 1];
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < n; ++j) N.acc[c][j] = 0.0f;
  const float qy = P.py;
  for (int j = 0; j < n; ++j) N.px[j] = (qy - s.centre[1]) * s.shear + P.px[j];
  N.py = (qy - s.centre[1]) / s.aspect + s.centre[1];
  sp.at(++level);
}

// The current level folded into the pending term, through its own gamma when that differs
// from its light gamma (oplevelpop).
SPAN_HELPER void popspan(const RowStep& s, Span& sp, Pending& pt, int& level, int n) {
  materialise(sp, pt, n);
  float(*A)[kSpan] = sp.acc;
  float(*T)[kSpan] = sp.term;
  const float* B = s.base;
  const float b = s.blend;
  if (s.accGamma != s.lightGamma) {
    const float r = s.accGamma / s.lightGamma;
    for (int c = 0; c < 3; ++c) {
      float base[kSpan];
      if (b == 1.0f) {
        for (int j = 0; j < n; ++j) base[j] = T[c][j] + A[c][j] + B[c];
      } else {
        for (int j = 0; j < n; ++j) base[j] = A[c][j] * b + T[c][j] + B[c];
      }
      for (int j = 0; j < n; ++j)
        T[c][j] = static_cast<float>(std::pow(static_cast<double>(base[j] * kInv255), r) * 255.0 -
                                     B[c]);
    }
    if (b == 1.0f) {
      for (int j = 0; j < n; ++j) T[3][j] = T[3][j] + A[3][j];
    } else {
      for (int j = 0; j < n; ++j) T[3][j] = A[3][j] * b + T[3][j];
    }
  } else if (b == 1.0f) {
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < n; ++j) T[c][j] = T[c][j] + A[c][j];
  } else {
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < n; ++j) T[c][j] = A[c][j] * b + T[c][j];
  }
  for (int j = 0; j < n; ++j) {
    const float a = std::fabs(T[3][j]);
    T[3][j] = a > 1.0f ? 1.0f : a;
  }
  sp.at(--level);
}

// The current level's position moved about its centre: zoomed by 1 / r (SS, M) or mirrored
// (RX, RY), in the order of the per-pixel ops.
SPAN_HELPER void movespan(const RowStep& s, Span& sp, int level, int n) {
  float* px = sp.px;
  float& py = sp.levels[static_cast<size_t>(level)].py;
  const float* c = s.centre;
  switch (s.move) {
    case RowMove::Zoom:
      for (int j = 0; j < n; ++j) px[j] = (px[j] - c[0]) / s.zoom + c[0];
      py = (py - c[1]) / s.zoom + c[1];
      break;
    case RowMove::MirrorX:
      for (int j = 0; j < n; ++j) px[j] = c[0] - (px[j] - c[0]);
      break;
    case RowMove::MirrorY:
      py = c[1] - (py - c[1]);
      break;
    case RowMove::Wrap:
      if (s.wrapAxes & 1)
        for (int j = 0; j < n; ++j) px[j] = levelwrapped(px[j], c[0], s.wrap[0], s.wrap[1]);
      if (s.wrapAxes & 2) py = levelwrapped(py, c[1], s.wrap[2], s.wrap[3]);
      break;
  }
  sp.py = py;
}

SPAN_CLONES void runspan(const RowProgram& prog, Span& sp, int n) {
  sp.at(0);
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < n; ++j) sp.acc[c][j] = prog.accStart;
  int level = 0;
  Pending pt;
  for (float& t : pt.t) t = prog.termStart;
  for (const RowStep& s : prog.steps) {
    switch (s.kind) {
      case RowStepKind::Commit:
      case RowStepKind::Light:
        commitspan(sp, pt, n);
        pt.form = TermForm::Uniform;
        for (int c = 0; c < 4; ++c) pt.t[c] = s.kind == RowStepKind::Light ? s.term[c] : 0.0f;
        break;
      case RowStepKind::Dist:
        if (pt.form == TermForm::Uniform) {
          // One colour everywhere: all zeros leave it alone, else every sample is scaled.
          if (pt.t[0] == 0.0f && pt.t[1] == 0.0f && pt.t[2] == 0.0f && pt.t[3] == 0.0f) break;
          shapespan(s, sp, sp.py, n);
          float* f = sp.f;
          if (s.mode == RowDistMode::Over) {
            for (int c = 0; c < 4; ++c)
              for (int j = 0; j < n; ++j) sp.acc[c][j] = sp.acc[c][j] * (1.0f - f[j]);
          } else if (s.mode == RowDistMode::Inverse) {
            for (int j = 0; j < n; ++j) f[j] = 1.0f - f[j];
          }
          pt.form = TermForm::Scaled;
          break;
        }
        materialise(sp, pt, n);
        distarrays(s, sp, sp.py, n);
        break;
      case RowStepKind::Colour:
        colourspan(s, sp, pt, n);
        break;
      case RowStepKind::Push:
        pushspan(s, sp, pt, level, n);
        break;
      case RowStepKind::Pop:
        popspan(s, sp, pt, level, n);
        break;
      case RowStepKind::Move:
        movespan(s, sp, level, n);
        break;
    }
  }
  materialise(sp, pt, n);
  // Only level 0 counts at the end, whatever levels were left open.
  sp.at(0);
}

// The end of every sample of the span as pixfinish takes it, the per-channel steps as whole
// loops; the output gamma, when it is not 1, goes through pixgamma sample by sample.
SPAN_CLONES void finishspan(const RowProgram& prog, Span& sp, int n, float* colours, bool forWindow,
                            bool alpha) {
  float(*A)[kSpan] = sp.acc;
  const float b = prog.blend;
  for (int c = 0; c < 4; ++c) {
    const float* T = sp.term[c];
    if (b == 1.0f) {
      for (int j = 0; j < n; ++j) A[c][j] = A[c][j] + T[j];
    } else {
      for (int j = 0; j < n; ++j) A[c][j] = b * T[j] + A[c][j];
    }
  }
  const float* D = prog.background;
  if (forWindow) {
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = A[c][j] + D[c];
  } else {
    for (int j = 0; j < n; ++j) A[3][j] = A[3][j] + D[3];
    if (alpha) {
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < n; ++j) {
          const float a = std::fabs(A[3][j]);
          A[c][j] = a > 0.0001f ? A[c][j] / a : A[c][j];
        }
    }
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < n; ++j) A[c][j] = A[c][j] + D[c];
  }
  for (int j = 0; j < n; ++j) A[3][j] = A[3][j] * 255.0f;
  // A NaN channel is black, anything above 255 is 255 (clampchannel).
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < n; ++j) {
      const float v = A[c][j];
      A[c][j] = !(v >= 0.0f) ? 0.0f : (v > 255.0f ? 255.0f : v);
    }
  const float g = prog.accGamma / prog.lightGamma / g_pixeval.PixelGamma;
  if (g == 1.0f) {
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < 4; ++c) colours[j * 4 + c] = A[c][j] + 0.5f;
    return;
  }
  // pixgamma's arithmetic, and like it the power taken again only where a channel's value
  // changes: the context's own memory of the last values is left to the row's last sample,
  // which sets it as a whole row of pixgamma would.
  float in[3] = {-1.0f, -1.0f, -1.0f}, out[3] = {};
  for (int j = 0; j < n; ++j) {
    for (int c = 0; c < 3; ++c) {
      const float v = A[c][j] * kInv255;
      if (v != in[c]) {
        in[c] = v;
        out[c] = pixgammalevel(v, g);
      }
      colours[j * 4 + c] = out[c];
    }
    colours[j * 4 + 3] = A[3][j] + 0.5f;
  }
}

}  // namespace

RowProgram pixrowcompile(const PictureSize& size) {
  RowProgram prog;
  // The program runs once on a context of its own to learn the values all pixels share; the
  // reset's clearing of the tile factors belongs to the pixels, not to this.
  const float tilex = g_slotstats.TileFactorX, tiley = g_slotstats.TileFactorY;
  auto ctx = std::make_unique<PixelContext>();
  ctx->OutputSize = size;
  oppixelreset(*ctx);
  slotsettiling(tilex, tiley);
  const RenderLevel& top = ctx->Levels[0];
  prog.scale = top.scale;
  prog.accStart = top.accumulator[0];
  prog.termStart = ctx->LightTerm[0];
  oplistreset(*ctx);
  while (oplistnext(*ctx) == 0) {
    const RenderOp& op = *ctx->CurrentOp;
    const RenderLevel& lv = ctx->Levels[ctx->CurLevel];
    if (op.function == nullptr) break;
    bool isdist = false;
    const RowDistMode mode = distmode(op.function, isdist);
    if (op.function == opsetlightcolor) {
      RowStep s;
      s.kind = RowStepKind::Light;
      for (int c = 0; c < 3; ++c) s.term[c] = op.values[c] - lv.baseColour[c];
      s.term[3] = 1.0f;
      prog.steps.push_back(s);
    } else if (colourop(op.function)) {
      RowStep s;
      s.kind = RowStepKind::Colour;
      s.colour = op.function;
      std::copy(op.values, op.values + 3, s.colourK);
      std::copy(lv.baseColour, lv.baseColour + 3, s.base);
      prog.steps.push_back(s);
    } else if (op.function == opcommit) {
      prog.steps.push_back(RowStep{});
    } else if (op.function == oplevelpush) {
      RowStep s;
      s.kind = RowStepKind::Push;
      s.centre[1] = lv.centre[1];
      s.shear = lv.shear;
      s.aspect = lv.aspect;
      prog.steps.push_back(s);
      prog.depth = std::max(prog.depth, ctx->CurLevel + 1);
    } else if (op.function == opsetscale || op.function == opmagnify ||
               op.function == opmirrorx || op.function == opmirrory) {
      RowStep s;
      s.kind = RowStepKind::Move;
      s.move = op.function == opmirrorx   ? RowMove::MirrorX
               : op.function == opmirrory ? RowMove::MirrorY
                                          : RowMove::Zoom;
      s.zoom = op.function == opsetscale ? op.values[0] / lv.scale : op.values[0];
      std::copy(lv.centre, lv.centre + 2, s.centre);
      prog.steps.push_back(s);
    } else if (op.function == opwrapxy || op.function == opwrapx || op.function == opwrapy) {
      RowStep s;
      s.kind = RowStepKind::Move;
      s.move = RowMove::Wrap;
      const float* v = op.values;
      // Each axis's frame as lo and width; one given the wrong way round is -lo .. lo.
      auto frame = [&s](int axis, float lo, float hi) {
        if (hi < lo) {
          hi = lo;
          lo = -lo;
        }
        s.wrap[axis * 2] = lo;
        s.wrap[axis * 2 + 1] = hi - lo;
        s.wrapAxes |= static_cast<uint8_t>(1 << axis);
      };
      if (op.function == opwrapxy) {
        frame(0, v[0], v[2]);
        frame(1, v[1], v[3]);
      } else {
        frame(op.function == opwrapx ? 0 : 1, v[0], v[1]);
      }
      std::copy(lv.centre, lv.centre + 2, s.centre);
      prog.steps.push_back(s);
    } else if (op.function == oplevelpop) {
      RowStep s;
      s.kind = RowStepKind::Pop;
      std::copy(lv.baseColour, lv.baseColour + 3, s.base);
      s.blend = lv.blend;
      s.accGamma = lv.accGamma;
      s.lightGamma = lv.lightGamma;
      prog.steps.push_back(s);
    } else if (isdist) {
      // An unknown function letter ends the program at its first pixel, as the evaluator says.
      if (!op.shape.known) return RowProgram{};
      RowStep s;
      s.kind = RowStepKind::Dist;
      s.mode = mode;
      std::copy(lv.centre, lv.centre + 2, s.centre);
      std::copy(lv.lightPos, lv.lightPos + 2, s.lightPos);
      s.shear = lv.shear;
      s.aspect = lv.aspect;
      s.scale = lv.scale;
      s.shape = op.shape;
      std::copy(op.values, op.values + 4, s.values);
      s.name = op.name;
      s.nameLength = op.nameLength;
      prog.steps.push_back(s);
      continue;
    } else if (!uniformop(op.function)) {
      return RowProgram{};
    }
    // The op's effect on the shared values. One that ends the run (a background above level
    // 0, a level too deep, a close without an open) is left to the per-pixel evaluator.
    if (oprun(*ctx) != 0) return RowProgram{};
  }
  prog.blend = top.blend;
  std::copy(ctx->Background, ctx->Background + 4, prog.background);
  prog.accGamma = top.accGamma;
  prog.lightGamma = top.lightGamma;
  prog.usable = true;
  return prog;
}

void pixrowevaluate(const RowProgram& prog, PixelContext& ctx, int32_t x0, int32_t dx, int32_t y,
                    int64_t n, float* colours, bool forWindow, bool alpha) {
  if (n <= 0) return;
  auto sp = std::make_unique<Span>();
  sp->levels.resize(static_cast<size_t>(prog.depth) + 1);
  LevelSpan& top = sp->levels[0];
  const int64_t spanned = n - 1;
  for (int64_t j0 = 0; j0 < spanned; j0 += kSpan) {
    const int m = static_cast<int>(std::min<int64_t>(kSpan, spanned - j0));
    // Both coordinates afresh: the program may have moved them for the span before.
    top.py = static_cast<float>(y) / prog.scale;
    for (int j = 0; j < m; ++j)
      top.px[j] = static_cast<float>(static_cast<int32_t>(x0 + (j0 + j) * dx)) / prog.scale;
    runspan(prog, *sp, m);
    finishspan(prog, *sp, m, colours + j0 * 4, forWindow, alpha);
  }
  const float xl = static_cast<float>(static_cast<int32_t>(x0 + spanned * dx));
  float* last = colours + spanned * 4;
  if (forWindow) {
    pixevaluatewin(ctx, xl, static_cast<float>(y), last);
  } else {
    pixevaluatealpha(ctx, xl, static_cast<float>(y), last, alpha);
  }
}

SPAN_CLONES void pixrowexp(const float* e, float* out, int64_t n) {
  for (int64_t j0 = 0; j0 < n; j0 += kSpan) {
    const int m = static_cast<int>(std::min<int64_t>(kSpan, n - j0));
    int32_t sure[kSpan];
    expspan(e + j0, out + j0, sure, m);
    for (int j = 0; j < m; ++j)
      if (sure[j] == 0) out[j0 + j] = static_cast<float>(std::exp(static_cast<double>(e[j0 + j])));
  }
}
