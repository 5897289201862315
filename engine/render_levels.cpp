// Render levels: the per-pixel reset, push and pop, and the ops that move a level's coordinates.
// Per-pixel code is kept scalar (the build says so, CMakeLists.txt): vector loads of fresh
// single-channel stores stall.
#include "engine/render_levels.h"

#include <cmath>
#include <cstring>

#include "engine/colour_math.h"
#include "engine/op_list.h"
#include "image/slot_stats.h"
#include "platform/state_reset.h"

// Holds the RenderDefaults table that oppixelreset reads for every pixel; levelsreset registers
// here as this state's reset, and pixels only ever change their own PixelContext copy of these
// values.
RenderLevelState g_levels;
LUMI_STATE_RESET("g_levels", levelsreset);

void levelsreset() {
  g_levels = RenderLevelState{};
}

void levelsrunstart() {
  // Only entries 0 to 2, the background's R, G and B, are zeroed here; entry 3 is left as it
  // stands.
  for (int i = 0; i < 3; ++i) g_levels.RenderDefaults[i] = 0.0f;
}

namespace {

// Wraps one axis of the level's position into the frame lo..hi around the centre. A frame given
// the wrong way round (hi below lo) is taken as -lo..lo.
void wrapaxis(RenderLevel& lv, int axis, float lo, float hi) {
  // A reversed frame becomes symmetric about the centre: lo 0.3 and hi 0.1 give the frame -0.3 to
  // 0.3, width 0.6.
  if (hi < lo) {
    hi = lo;
    lo = -lo;
  }
  // Example: centre 0.5, frame -0.25 to 0.25, position 0.9: d is 0.65, q 1.3, t 1, d 0.15, and the
  // result is 0.4, the offset 0.4 less one width.
  lv.position[axis] = levelwrapped(lv.position[axis], lv.centre[axis], lo, hi - lo);
}

// A new scale, the position's offset from the centre divided by the zoom factor r.
void zoomabout(RenderLevel& lv, float scale, float r) {
  lv.scale = scale;
  // Only the offset from the centre is divided, so the centre stays fixed: position 0.7, centre
  // 0.5, r 2 gives 0.6.
  for (int a = 0; a < 2; ++a) lv.position[a] = (lv.position[a] - lv.centre[a]) / r + lv.centre[a];
}

// values[0] and values[1] act as c and s of a turn about the level's centre; the level's current
// position is not used, so earlier moves on it are discarded.
void rotate(PixelContext& ctx, bool withShear) {
  const int L = ctx.CurLevel;
  RenderLevel& lv = ctx.Levels[L];
  const float c = ctx.CurrentOp->values[0];
  const float s = ctx.CurrentOp->values[1];
  float dx, dy;
  if (L == 0) {
    // Level 0 rotates the raw pixel coordinate: earlier transforms on level 0 are discarded.
    const float k = ctx.OutputSize.x / lv.scale;
    // Centre times OutputSize.x / scale puts the centre, kept in width units, in the pixel's
    // units: W 100, scale 100, pixel x 60, centre 0.495 gives dx 0.105.
    dx = ctx.PixelInput.x / lv.scale - lv.centre[0] * k;
    dy = ctx.PixelInput.y / lv.scale - lv.centre[1] * k;
  } else {
    // Deeper levels restart from the parent's position.
    const RenderLevel& parent = ctx.Levels[L - 1];
    // The parent's offset from this level's centre, rescaled from the parent's units into this
    // level's.
    const float k = parent.scale / lv.scale;
    dx = (parent.position[0] - lv.centre[0]) * k;
    dy = (parent.position[1] - lv.centre[1]) * k;
    if (withShear) {
      // dx takes dy before the aspect divides it; swapping the two lines would shear by the
      // already-divided dy.
      dx = dy * parent.shear + dx;
      dy = dy / parent.aspect;
    }
  }
  lv.position[0] = dy * s + dx * c + lv.centre[0];
  lv.position[1] = dy * c - dx * s + lv.centre[1];
}

int push(PixelContext& ctx, bool staleCentre) {
  const int L = ctx.CurLevel;
  // At the deepest level the push is refused with -1, before the commit, so nothing changes.
  if (L >= kLevelCount - 1) return -1;
  // The pending term goes into the parent's accumulator and is cleared, so the new level starts
  // with nothing pending.
  levelcommit(ctx);
  const int N = L + 1;
  RenderLevel& parent = ctx.Levels[L];
  RenderLevel& lv = ctx.Levels[N];
  ctx.CurLevel = N;
  for (float& a : lv.accumulator) a = 0.0f;
  // Old scripts transformed with whatever centre level N held before and only then took the
  // parent's centre.
  if (!staleCentre) std::memcpy(lv.centre, parent.centre, sizeof lv.centre);
  const float qx = parent.position[0];
  const float qy = parent.position[1];
  lv.position[0] = (qy - lv.centre[1]) * parent.shear + qx;
  // The parent's shear and aspect are applied here once and the new level's are reset: aspect 2,
  // qy 0.7, centre 0.5 gives 0.6.
  lv.position[1] = (qy - lv.centre[1]) / parent.aspect + lv.centre[1];
  lv.aspect = 1.0f;
  lv.shear = 0.0f;
  if (staleCentre) std::memcpy(lv.centre, parent.centre, sizeof lv.centre);
  std::memcpy(lv.baseColour, parent.baseColour, sizeof lv.baseColour);
  lv.scale = parent.scale;
  lv.sampleScale = parent.sampleScale;
  std::memcpy(lv.lightPos, parent.lightPos, sizeof lv.lightPos);
  std::memcpy(lv.tiling, parent.tiling, sizeof lv.tiling);
  std::memcpy(lv.plane, parent.plane, sizeof lv.plane);
  lv.lightGamma = parent.lightGamma;
  lv.imageGamma = parent.imageGamma;
  std::memcpy(lv.imageScale, parent.imageScale, sizeof lv.imageScale);
  lv.imageSampleMode = parent.imageSampleMode;
  lv.teFlag = parent.teFlag;
  lv.daMode = parent.daMode;
  lv.opacity = parent.opacity;
  // accGamma starts at the parent's lightGamma, equal to the lightGamma copied above, so pop takes
  // the plain path unless AG changes it on this level.
  lv.accGamma = parent.lightGamma;
  lv.blend = 1.0f;
  return 0;
}

int pop(PixelContext& ctx, bool oldPower) {
  const int L = ctx.CurLevel;
  // Level 0 cannot be popped: -1 and no change.
  if (L <= 0) return -1;
  const RenderLevel& lv = ctx.Levels[L];
  const float* A = lv.accumulator;
  const float* B = lv.baseColour;
  const float b = lv.blend;
  float* T = ctx.LightTerm;
  // The level is folded into LightTerm, which after CurLevel drops is the parent's pending term
  // and reaches its accumulator at the next commit.
  if (lv.accGamma != lv.lightGamma) {
    const float r = lv.accGamma / lv.lightGamma;
    for (int c = 0; c < 3; ++c) {
      if (oldPower) {
        // Old scripts raised the level's own accumulator alone.
        const double p = std::pow(static_cast<double>(A[c] * kInv255), r) * 255.0;
        T[c] = b == 1.0f ? static_cast<float>(p + T[c]) : static_cast<float>(p * b + T[c]);
      } else {
        // The b == 1 forms add in another order than the scaled ones and may round differently, so
        // both must be kept as they are.
        const float base = b == 1.0f ? T[c] + A[c] + B[c] : A[c] * b + T[c] + B[c];
        T[c] = static_cast<float>(std::pow(static_cast<double>(base * kInv255), r) * 255.0 - B[c]);
      }
    }
    // Alpha is folded without the gamma.
    T[3] = b == 1.0f ? T[3] + A[3] : A[3] * b + T[3];
  } else if (b == 1.0f) {
    for (int i = 0; i < 4; ++i) T[i] = T[i] + A[i];
  } else {
    for (int i = 0; i < 4; ++i) T[i] = A[i] * b + T[i];
  }
  // The folded alpha is made non-negative and capped: -1.5 becomes 1.
  T[3] = std::fabs(T[3]);
  if (T[3] > 1.0f) T[3] = 1.0f;
  ctx.CurLevel = L - 1;
  return 0;
}

}  // namespace

void oppixelreset(PixelContext& ctx) {
  const float* d = g_levels.RenderDefaults;
  const float W = ctx.OutputSize.x;
  const float H = ctx.OutputSize.y;
  // Each slot's tiling is reset for every pixel, before the level takes its own tiling from the
  // defaults.
  slotresettiling();
  for (int i = 0; i < 4; ++i) ctx.Background[i] = d[i];
  ctx.CurLevel = 0;
  RenderLevel& lv = ctx.Levels[0];
  lv.lightGamma = d[4];
  lv.accGamma = d[5];
  lv.imageGamma = d[6];
  lv.imageScale[0] = d[7];
  lv.imageScale[1] = d[8];
  lv.opacity = d[9];
  lv.blend = d[10];
  for (int i = 0; i < 4; ++i) {
    lv.accumulator[i] = d[11];
    ctx.LightTerm[i] = d[12];
    // The indices follow the RenderDefaults layout in the header: 11 to 13 seed every channel of
    // accumulator, pending term and base colour.
    lv.baseColour[i] = d[13];
  }
  lv.lightPos[0] = d[14];
  lv.lightPos[1] = d[15];
  lv.aspect = d[16];
  lv.shear = d[17];
  lv.tiling[0] = d[18];
  lv.tiling[1] = d[19];
  std::memcpy(lv.plane, d + 20, sizeof lv.plane);
  lv.imageSampleMode = 0;
  lv.daMode = 0;
  lv.teFlag = 0;
  lv.scale = W;
  lv.sampleScale = W;
  // Both coordinates are in units of the width.
  lv.centre[0] = (W - 1.0f) * 0.5f / W;
  // Both centres divide by W: W 100, H 50 gives (0.495, 0.245).
  lv.centre[1] = (H - 1.0f) * 0.5f / W;
  lv.position[0] = ctx.PixelInput.x / lv.scale;
  lv.position[1] = ctx.PixelInput.y / lv.scale;
}

void levelcommit(PixelContext& ctx) {
  float* A = ctx.Levels[ctx.CurLevel].accumulator;
  for (int i = 0; i < 4; ++i) {
    // Only the current level's accumulator takes the term; deeper levels reach it through pop.
    A[i] = A[i] + ctx.LightTerm[i];
    ctx.LightTerm[i] = 0.0f;
  }
}

int oplevelpush(PixelContext& ctx) { return push(ctx, false); }
int oplevelpushold(PixelContext& ctx) { return push(ctx, true); }
int oplevelpop(PixelContext& ctx) { return pop(ctx, false); }
int oplevelpopold(PixelContext& ctx) { return pop(ctx, true); }

int opcommit(PixelContext& ctx) {
  levelcommit(ctx);
  return 0;
}

int opsetaspect(PixelContext& ctx) {
  ctx.Levels[ctx.CurLevel].aspect = ctx.CurrentOp->values[0];
  return 0;
}

int opsetaspectout(PixelContext& ctx) {
  // Output height over width: 800 by 600 gives 0.75.
  ctx.Levels[ctx.CurLevel].aspect = ctx.OutputSize.y / ctx.OutputSize.x;
  return 0;
}

int opsetshear(PixelContext& ctx) {
  ctx.Levels[ctx.CurLevel].shear = ctx.CurrentOp->values[0];
  return 0;
}

int opsetscale(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float s = ctx.CurrentOp->values[0];
  // r is the new scale over the old: 100 to 200 gives r 2, halving every offset from the centre.
  zoomabout(lv, s, s / lv.scale);
  return 0;
}

int opmagnify(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float m = ctx.CurrentOp->values[0];
  // The scale grows by m and offsets shrink by m, so positions stay in step with the scale.
  zoomabout(lv, lv.scale * m, m);
  return 0;
}

int opsetas(PixelContext& ctx) {
  ctx.Levels[ctx.CurLevel].sampleScale = ctx.CurrentOp->values[0];
  return 0;
}

int opsetgamma(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float g = ctx.CurrentOp->values[0];
  // All three gammas become equal, so a later pop folds without pow; AG alone changes only
  // accGamma.
  lv.lightGamma = g;
  lv.accGamma = g;
  lv.imageGamma = g;
  return 0;
}

int opsetaccgamma(PixelContext& ctx) {
  ctx.Levels[ctx.CurLevel].accGamma = ctx.CurrentOp->values[0];
  return 0;
}

int opmirrorx(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  // Reflection about the centre: 0.7 with centre 0.5 becomes 0.3.
  lv.position[0] = lv.centre[0] - (lv.position[0] - lv.centre[0]);
  return 0;
}

int opmirrory(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  lv.position[1] = lv.centre[1] - (lv.position[1] - lv.centre[1]);
  return 0;
}

int opsetcentre(PixelContext& ctx) {
  const int L = ctx.CurLevel;
  RenderLevel& lv = ctx.Levels[L];
  const float dx = ctx.CurrentOp->values[0];
  const float dy = ctx.CurrentOp->values[1];
  // The level's position is not moved; only later ops that work about the centre see the change.
  if (L == 0) {
    // Level 0 accumulates: two C 0.1,0 move the centre by 0.2.
    lv.centre[0] = lv.centre[0] + dx - dy * lv.shear;
    lv.centre[1] = lv.centre[1] + dy * lv.aspect;
  } else {
    // Inside a level the centre is relative to the parent's.
    const float* q = ctx.Levels[L - 1].centre;
    // Inside a level each C replaces the centre, measured from the parent's, rather than adding to
    // it.
    lv.centre[0] = (q[0] + dx) - dy * lv.shear;
    lv.centre[1] = dy * lv.aspect + q[1];
  }
  return 0;
}

int oprotateold(PixelContext& ctx) {
  rotate(ctx, false);
  return 0;
}

int oprotate(PixelContext& ctx) {
  rotate(ctx, true);
  return 0;
}

int opwrapxy(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float* v = ctx.CurrentOp->values;
  // values 0 and 2 are x's lo and hi, 1 and 3 y's.
  wrapaxis(lv, 0, v[0], v[2]);
  wrapaxis(lv, 1, v[1], v[3]);
  return 0;
}

int opwrapx(PixelContext& ctx) {
  wrapaxis(ctx.Levels[ctx.CurLevel], 0, ctx.CurrentOp->values[0], ctx.CurrentOp->values[1]);
  return 0;
}

int opwrapy(PixelContext& ctx) {
  wrapaxis(ctx.Levels[ctx.CurLevel], 1, ctx.CurrentOp->values[0], ctx.CurrentOp->values[1]);
  return 0;
}

int opperspective(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  const float* p = ctx.CurrentOp->values;
  const float s = lv.scale;
  const float X = (lv.position[0] - lv.centre[0]) * s;
  const float Y = (lv.position[1] - lv.centre[1]) * s;
  // w is the depth along the viewing axis; p = {0, 0, 1, 0} gives w 1, q 1, sa and sb 1, and
  // leaves the position unchanged.
  const float w = p[1] * Y + p[0] * X + p[2];
  float Xp, Yp;
  // Points at or behind the viewer go to plus or minus 1e15 on each axis and fade the level out
  // entirely.
  if (w < p[2] * 1e-12) {
    // Behind the viewer: far away, and the level no longer counts.
    Xp = X < 0.0f ? -1e15f : 1e15f;
    Yp = Y < 0.0f ? -1e15f : 1e15f;
    lv.blend = 0.0f;
  } else {
    if (p[3] != 0.0f) {
      const float r = static_cast<float>(std::sqrt(static_cast<double>(Y * Y + X * X + p[2] * p[2])));
      const float t = p[3] * p[2] * r;
      // When the fade's exponent would exceed 24 in size, blend goes straight to zero without
      // calling exp.
      if (w * 24.0f < std::fabs(t)) {
        lv.blend = 0.0f;
      } else {
        lv.blend = static_cast<float>(lv.blend * std::exp(static_cast<double>(-t / w)));
      }
    }
    const float m = p[1] * p[1] + 1.0f;
    const float sb = static_cast<float>(std::sqrt(static_cast<double>(m)));
    const float sa = static_cast<float>(std::sqrt(static_cast<double>(p[0] * p[0] / m + 1.0f)));
    const float q = p[2] / w;
    Xp = sa * q * X;
    Yp = sb * q * Y + p[0] * p[1] * (q / sb) * X;
  }
  // Back to level units: the projected offset over the scale, around the centre.
  lv.position[0] = Xp / s + lv.centre[0];
  lv.position[1] = Yp / s + lv.centre[1];
  return 0;
}
