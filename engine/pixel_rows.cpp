// Row evaluation: a colour program of lights on level 0, run over a row of samples at a time.
// Built with the vectoriser on (CMakeLists.txt): the spans here are arrays of one channel each,
// written and read back by whole loops, which is what the vector code wants.
#include "engine/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "engine/colour_ops.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "image/slot_stats.h"

namespace {

// Samples per pass over the ops: the span's channels stay in the first-level cache.
constexpr int kSpan = 256;

// Ops that set only values every pixel shares (at level 0, where a row program stays).
bool uniformop(OpFunc f) {
  return f == opsetbackground || f == opsetbasecolor || f == oplightsetpos ||
         f == opsetgamma || f == opsetaccgamma || f == opsetaspect || f == opsetaspectout ||
         f == opsetshear;
}

RowDistMode distmode(OpFunc f, bool& isdist) {
  isdist = true;
  if (f == oplightdist) return RowDistMode::Plain;
  if (f == oplightdistinv) return RowDistMode::Inverse;
  if (f == oplightdistover) return RowDistMode::Over;
  isdist = false;
  return RowDistMode::Plain;
}

// The span's own state: the two sets of channels that differ from pixel to pixel.
struct Span {
  float acc[4][kSpan];
  float term[4][kSpan];
  float px[kSpan];  // level 0's horizontal position
  float f[kSpan];   // a distribution's value
  float d[kSpan];   // a distance, then a power
};

// x to the power n for every sample, the multiplications in the order of lightpowi.
void powspan(float* x, float* r, int n, int32_t steep) {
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

// exp(-power) where the exponent is at least the cut-off, else 0 (as the distributions take it).
// The exponential is the library's, in double, one sample at a time.
void exptailspan(const float* power, float* out, int n, float cutoff) {
  for (int j = 0; j < n; ++j) {
    const float e = -power[j];
    out[j] = e < cutoff ? 0.0f : static_cast<float>(std::exp(static_cast<double>(e)));
  }
}

// The shapes with a loop of their own: a circle around the light, neither periodic nor an
// ellipse, of the letters the common scenes use.
bool fastshape(const RowStep& s) {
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
void shapespan(const RowStep& s, Span& sp, float py, int n) {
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
      exptailspan(f, f, n, -24.0f);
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
      for (int j = 0; j < n; ++j) {
        if (inner[j] != 0.0f) {
          f[j] = 1.0f;
        } else {
          const float e = -f[j];
          f[j] = e < -27.0f ? 0.0f : static_cast<float>(std::exp(static_cast<double>(e)));
        }
      }
      break;
    }
    default:
      break;
  }
}

void runspan(const RowProgram& prog, Span& sp, float py, int n) {
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < n; ++j) {
      sp.acc[c][j] = prog.accStart;
      sp.term[c][j] = prog.termStart;
    }
  for (const RowStep& s : prog.steps) {
    switch (s.kind) {
      case RowStepKind::Commit:
        for (int c = 0; c < 4; ++c)
          for (int j = 0; j < n; ++j) {
            sp.acc[c][j] = sp.acc[c][j] + sp.term[c][j];
            sp.term[c][j] = 0.0f;
          }
        break;
      case RowStepKind::Light:
        for (int c = 0; c < 4; ++c) {
          const float t = s.term[c];
          for (int j = 0; j < n; ++j) {
            sp.acc[c][j] = sp.acc[c][j] + sp.term[c][j];
            sp.term[c][j] = t;
          }
        }
        break;
      case RowStepKind::Dist: {
        // A pending term of all zeros is left alone, whatever the distribution gives: such a
        // sample is scaled by 1 instead, which changes no bit of it.
        float keep[kSpan];
        int any = 0;
        for (int j = 0; j < n; ++j) {
          const bool zero = sp.term[0][j] == 0.0f && sp.term[1][j] == 0.0f &&
                            sp.term[2][j] == 0.0f && sp.term[3][j] == 0.0f;
          keep[j] = zero ? 1.0f : 0.0f;
          any |= zero ? 0 : 1;
        }
        if (any == 0) break;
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
        break;
      }
    }
  }
}

}  // namespace

RowProgram pixrowcompile() {
  RowProgram prog;
  // The program runs once on a context of its own to learn the values all pixels share; the
  // reset's clearing of the tile factors belongs to the pixels, not to this.
  const SlotStats stats = g_slotstats;
  auto ctx = std::make_unique<PixelContext>();
  oppixelreset(*ctx);
  g_slotstats = stats;
  const RenderLevel& lv = ctx->Levels[0];
  prog.scale = lv.scale;
  prog.accStart = lv.accumulator[0];
  prog.termStart = ctx->LightTerm[0];
  oplistreset(*ctx);
  while (oplistnext(*ctx) == 0) {
    const RenderOp& op = *ctx->CurrentOp;
    if (op.function == nullptr) break;
    bool isdist = false;
    const RowDistMode mode = distmode(op.function, isdist);
    if (op.function == opsetlightcolor) {
      RowStep s;
      s.kind = RowStepKind::Light;
      for (int c = 0; c < 3; ++c) s.term[c] = op.values[c] - lv.baseColour[c];
      s.term[3] = 1.0f;
      prog.steps.push_back(s);
    } else if (op.function == opcommit) {
      prog.steps.push_back(RowStep{});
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
    // The op's effect on the shared values; at level 0 none of these ends the run.
    if (oprun(*ctx) != 0) return RowProgram{};
  }
  prog.blend = lv.blend;
  std::copy(ctx->Background, ctx->Background + 4, prog.background);
  prog.accGamma = lv.accGamma;
  prog.lightGamma = lv.lightGamma;
  prog.usable = true;
  return prog;
}

void pixrowevaluate(const RowProgram& prog, PixelContext& ctx, int32_t x0, int32_t dx, int32_t y,
                    int64_t n, float* colours, bool forWindow) {
  if (n <= 0) return;
  Span sp;
  const float py = static_cast<float>(y) / prog.scale;
  const PixelLevelEnd end{prog.blend, prog.background, prog.accGamma, prog.lightGamma};
  const int64_t spanned = n - 1;
  for (int64_t j0 = 0; j0 < spanned; j0 += kSpan) {
    const int m = static_cast<int>(std::min<int64_t>(kSpan, spanned - j0));
    for (int j = 0; j < m; ++j)
      sp.px[j] = static_cast<float>(static_cast<int32_t>(x0 + (j0 + j) * dx)) / prog.scale;
    runspan(prog, sp, py, m);
    for (int j = 0; j < m; ++j) {
      float A[4], T[4];
      for (int c = 0; c < 4; ++c) {
        A[c] = sp.acc[c][j];
        T[c] = sp.term[c][j];
      }
      pixfinish(ctx, A, T, end, colours + (j0 + j) * 4, forWindow);
    }
  }
  const float xl = static_cast<float>(static_cast<int32_t>(x0 + spanned * dx));
  float* last = colours + spanned * 4;
  if (forWindow) {
    pixevaluatewin(ctx, xl, static_cast<float>(y), last);
  } else {
    pixevaluate(ctx, xl, static_cast<float>(y), last);
  }
}
