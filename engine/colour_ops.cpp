// Colour and mask operations: the colour arithmetic of the per-pixel program.
// Per-pixel code is kept scalar (the build says so, CMakeLists.txt): vector loads of fresh
// single-channel stores stall.
#include "engine/colour_ops.h"

#include <cmath>

#include "engine/colour_math.h"
#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "image/dither.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"

namespace {

// The record of the level being evaluated; every operation below reads and writes only this
// level's accumulator and base.
RenderLevel& level(PixelContext& ctx) { return ctx.Levels[ctx.CurLevel]; }

// What an operation against a given colour works on: accumulator, base and the op's colour K.
struct ColourArgs {
  float* A;
  const float* B;
  const float* K;
};

// Takes the three arrays without folding the pending term, for operations that must see the
// pending term on its own.
ColourArgs args(PixelContext& ctx) {
  RenderLevel& lv = level(ctx);
  return {lv.accumulator, lv.baseColour, ctx.CurrentOp->values};
}

// Most operations first fold the pending term into the accumulator.
ColourArgs committed(PixelContext& ctx) {
  levelcommit(ctx);
  return args(ctx);
}

// LL and LB: each channel cut at K - B from above or below; alpha kept within -1..1.
void limit(PixelContext& ctx, bool upper) {
  // lim = K - B, so the cut holds the channel's full colour A + B at K. For example, K 200 and B
  // 150 with an upper cut leave A at most 50.
  const auto [A, B, K] = committed(ctx);
  for (int c = 0; c < 3; ++c) {
    const float lim = K[c] - B[c];
    if (upper ? lim < A[c] : lim > A[c]) A[c] = lim;
  }
  // The result is b plus a - b, cut to |c - b|. For example, a 5, b 1, c 3 gives 3, and a -5 gives
  // -1.
  A[3] = oplimitrange(A[3], 0.0f, 1.0f);
}

// Clears alpha too, so a cleared accumulator or pending term adds nothing when it is later folded
// in.
void clearall(float* v) {
  for (int i = 0; i < 4; ++i) v[i] = 0.0f;
}

// Every channel of the colour (pending term or accumulator, plus base) lies within d of K.
bool near(const float* v, const float* base, const float* K, float d) {
  for (int c = 0; c < 3; ++c) {
    // Written as !(... <= d) so that a NaN channel counts as not near.
    if (!(std::fabs(v[c] + base[c] - K[c]) <= d)) return false;
  }
  return true;
}

}  // namespace

float oplimitrange(float a, float b, float c) {
  const float lim = std::fabs(c - b);
  float d = a - b;
  if (d > lim) d = lim;
  if (d < -lim) d = -lim;
  return b + d;
}

int opsetbasecolor(PixelContext& ctx) {
  float* B = level(ctx).baseColour;
  const float* K = ctx.CurrentOp->values;
  B[0] = K[0];
  B[1] = K[1];
  B[2] = K[2];
  B[3] = 0.0f;
  return 0;
}

int opsetbackground(PixelContext& ctx) {
  // The background colour is shared by all levels, so only level 0 may set it; the base is set
  // along with it so the current level starts from the same colour.
  if (ctx.CurLevel > 0) return -1;
  float* B = level(ctx).baseColour;
  float* D = ctx.Background;
  const float* K = ctx.CurrentOp->values;
  for (int c = 0; c < 3; ++c) {
    D[c] = K[c];
    B[c] = K[c];
  }
  D[3] = 0.0f;
  B[3] = 0.0f;
  return 0;
}

int opaddcolor(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  float* T = ctx.LightTerm;
  const float* K = ctx.CurrentOp->values;
  // The pending term is folded in here together with K, and cleared below so that it is never
  // counted twice.
  for (int c = 0; c < 3; ++c) A[c] = T[c] + K[c] + A[c];
  A[3] = A[3] + T[3];
  clearall(T);
  return 0;
}

int opmulcolor(PixelContext& ctx) {
  const auto [A, B, K] = committed(ctx);
  // The stored values are offsets from the base. For example, A 50, B 100 and K 128 give (150 ×
  // 128 / 255) - 100 ≈ -24.7, which is a colour of about 75.3.
  for (int c = 0; c < 3; ++c) A[c] = (A[c] + B[c]) * K[c] * kInv255 - B[c];
  return 0;
}

int opabsdiff(PixelContext& ctx) {
  const auto [A, B, K] = committed(ctx);
  for (int c = 0; c < 3; ++c) A[c] = std::fabs(A[c] + B[c] - K[c]) - B[c];
  return 0;
}

int oplimitupper(PixelContext& ctx) {
  limit(ctx, true);
  return 0;
}

int oplimitlower(PixelContext& ctx) {
  limit(ctx, false);
  return 0;
}

int opthreshold(PixelContext& ctx) {
  const auto [A, B, K] = committed(ctx);
  for (int c = 0; c < 3; ++c) {
    // If any one channel falls below its threshold |K - B|, the whole accumulator is cleared,
    // alpha included.
    if (std::fabs(A[c]) < std::fabs(K[c] - B[c])) {
      clearall(A);
      break;
    }
  }
  return 0;
}

int opnegate(PixelContext& ctx) {
  levelcommit(ctx);
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  // For example, A 0 and B 55 are a colour of 55; it becomes 200 and is stored as 145.
  for (int c = 0; c < 3; ++c) A[c] = (255.0f - (A[c] + B[c])) - B[c];
  return 0;
}

int opcolorize(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  float* T = ctx.LightTerm;
  const float* K = ctx.CurrentOp->values;
  float s = 0.0f;
  for (int c = 0; c < 3; ++c) s = s + (A[c] + T[c] + B[c]);
  // The pending alpha stays pending.
  for (int c = 0; c < 3; ++c) T[c] = 0.0f;
  // s is the mean of the full colour on a 0..1 scale. For example, (60, 120, 180) gives 120 / 255
  // ≈ 0.47, so a K of (255, 0, 0) gives a colour of about (120, 0, 0).
  s = s / 3.0f / 255.0f;
  for (int c = 0; c < 3; ++c) A[c] = s * K[c] - B[c];
  A[3] = std::fabs(A[3]);
  if (A[3] > 1.0f) A[3] = 1.0f;
  return 0;
}

int opcolorex(PixelContext& ctx) {
  const auto [A, B, K] = committed(ctx);
  float e[3] = {K[0] - B[0], K[1] - B[1], K[2] - B[2]};
  const float L = static_cast<float>(
      std::sqrt(static_cast<double>(e[0] * e[0] + e[1] * e[1] + e[2] * e[2])));
  // When K nearly equals the base there is no direction to follow, and the accumulator is left as
  // it is.
  if (L < 0.1f) return 0;
  for (float& v : e) v = v / L;
  const float p0 = A[0] * e[0] + A[1] * e[1] + A[2] * e[2];
  float across[3];
  for (int c = 0; c < 3; ++c) across[c] = A[c] - p0 * e[c];
  float t = 0.0f;
  for (int c = 0; c < 3; ++c) {
    // t starts at 0, and only channels with a clear slope along e can raise it.
    if (std::fabs(e[c]) > 0.01f && -across[c] / e[c] > t) t = -across[c] / e[c];
  }
  const float p = p0 - t;
  for (int c = 0; c < 3; ++c) A[c] = e[c] * p;
  A[3] = p / L;
  return 0;
}

int opwhitelevel(PixelContext& ctx) {
  levelcommit(ctx);
  float* A = level(ctx).accumulator;
  float* B = level(ctx).baseColour;
  const float* K = ctx.CurrentOp->values;
  for (int c = 0; c < 3; ++c) {
    // For example, K 200 gives f = 1.275, so a colour of 200 becomes 255. Scaling the base as well
    // keeps A + B consistent.
    const float f = 255.0f / K[c];
    A[c] = A[c] * f;
    B[c] = B[c] * f;
    if (ctx.CurLevel == 0) ctx.Background[c] = ctx.Background[c] * f;
  }
  return 0;
}

int opposterize(PixelContext& ctx) {
  levelcommit(ctx);
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  // Each full colour is quantised by the dither channel's own function and then stored back
  // relative to the base.
  A[0] = static_cast<float>(ditherquantr(A[0] + B[0])) - B[0];
  A[1] = static_cast<float>(ditherquantg(A[1] + B[1])) - B[1];
  A[2] = static_cast<float>(ditherquantb(A[2] + B[2])) - B[2];
  return 0;
}

int opresetalpha(PixelContext& ctx) {
  levelcommit(ctx);
  level(ctx).accumulator[3] = 0.0f;
  return 0;
}

int opalphafromcolor(PixelContext& ctx) {
  levelcommit(ctx);
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  float t = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float target = A[c] >= 0.0f ? 255.0f : 0.0f;
    float q;
    if (std::fabs(A[c]) < 0.1f) {
      // A channel that is nearly unchanged still gives a small positive share, so t is never left
      // at 0 by it.
      q = 0.00012f;
    } else {
      // This is the fraction of the way from the base towards white (or black, for a negative
      // offset). For example, B 100 and A 78 give 78 / 155 ≈ 0.5.
      q = A[c] / (target - B[c]);
    }
    if (q < 0.0f) conprintf("Internal Error T%d<0.\n", c);
    // A negative q is reported above but never wins here, because t starts at 0.
    if (q > t) t = q;
  }
  A[3] = t - B[3];
  return 0;
}

int opdivpending(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  float* T = ctx.LightTerm;
  for (int c = 0; c < 3; ++c) {
    float den = T[c] + B[c];
    // The floor of 1 caps the gain at 255 when the pending colour is near black, and avoids
    // dividing by zero.
    if (den < 1.0f) den = 1.0f;
    A[c] = A[c] * (255.0f / den);
  }
  clearall(T);
  return 0;
}

int opmulpending(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  const float* B = level(ctx).baseColour;
  float* T = ctx.LightTerm;
  float u[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = (T[c] + B[c]) * kInv255;
    A[c] = A[c] * u[c];
  }
  // Alpha is scaled by the mean of the three channel factors, computed in double and narrowed back
  // to float.
  A[3] = static_cast<float>(A[3] * ((u[0] + u[1] + u[2]) * 0.3333333432674408));
  clearall(T);
  return 0;
}

int opdiffmask(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  float* T = ctx.LightTerm;
  float m = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float d = std::fabs(T[c] - A[c]);
    if (d > m) m = d;
  }
  // When the largest channel difference is at most the limit values[0], the accumulator is
  // cleared. The pending term is cleared either way.
  if (m <= ctx.CurrentOp->values[0]) clearall(A);
  clearall(T);
  return 0;
}

int opmaskalpha(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  float* T = ctx.LightTerm;
  const float a = T[3];
  // All four values are scaled by the pending alpha, colour and alpha alike.
  for (int i = 0; i < 4; ++i) A[i] = A[i] * a;
  clearall(T);
  return 0;
}

int opmaskalphainv(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  float* T = ctx.LightTerm;
  const float a = 1.0f - T[3];
  for (int i = 0; i < 4; ++i) A[i] = A[i] * a;
  clearall(T);
  return 0;
}

int opmaskalphainvkeep(PixelContext& ctx) {
  float* A = level(ctx).accumulator;
  const float a = 1.0f - ctx.LightTerm[3];
  // Unlike NM, this one leaves the pending term in place for later operations.
  for (int i = 0; i < 4; ++i) A[i] = A[i] * a;
  return 0;
}

int opremovecolor(PixelContext& ctx) {
  const auto [A, B, K] = args(ctx);
  // Nothing is committed first. When the colour is within K[3] of K, the accumulator is cleared;
  // otherwise the pending term is cleared. Exactly one of the two is cleared.
  if (near(A, B, K, K[3])) {
    clearall(A);
  } else {
    clearall(ctx.LightTerm);
  }
  return 0;
}

int opextractcolor(PixelContext& ctx) {
  const float* B = level(ctx).baseColour;
  const float* K = ctx.CurrentOp->values;
  float* T = ctx.LightTerm;
  for (int c = 0; c < 3; ++c) {
    // The pending term is kept only if every channel lies within K[3] of K.
    if (std::fabs(T[c] + B[c] - K[c]) > K[3]) {
      clearall(T);
      break;
    }
  }
  return 0;
}

int opexcludecolor(PixelContext& ctx) {
  const float* B = level(ctx).baseColour;
  const float* K = ctx.CurrentOp->values;
  // This is the opposite of ED: a pending colour near K is dropped.
  if (near(ctx.LightTerm, B, K, K[3])) clearall(ctx.LightTerm);
  return 0;
}

int opscalepending(PixelContext& ctx) {
  const float a = ctx.CurrentOp->values[0];
  // Alpha is scaled too, so a negative a also flips the sign of alpha.
  for (float& t : ctx.LightTerm) t = t * a;
  return 0;
}

int opscalependingold(PixelContext& ctx) {
  const float a = ctx.CurrentOp->values[0];
  float* T = ctx.LightTerm;
  for (int c = 0; c < 3; ++c) T[c] = T[c] * a;
  // Alpha takes |a|, so a negative factor cannot flip its sign.
  T[3] = T[3] * std::fabs(a);
  return 0;
}

int opsettransparency(PixelContext& ctx) {
  const float* v = ctx.CurrentOp->values;
  const int32_t slot = floattoslot(v[0]);
  // A negative slot sets this level's flag instead. Slots at or above kSlotCount are ignored.
  if (slot < 0) {
    level(ctx).teFlag = 1;
  } else if (slot < kSlotCount) {
    // Repeats at every pixel what the command set at once, so image reads see it. During a
    // render the mode is the evaluating thread's own: a value all threads shared would let one
    // thread's pixel change what another's reads see.
    slotsetalphamodeeval(slot, floattosignedcount(v[1]));
  }
  return 0;
}
