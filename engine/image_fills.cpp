// Image fills: ops that read an image slot (or the input image's pixel) at the pixel's position
// on the current level, and the ops that set how later image reads behave.
#include "engine/image_fills.h"

#include <cmath>

#include "engine/colour_ops.h"
#include "engine/op_list.h"
#include "engine/render_levels.h"
#include "image/resample.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "platform/float_convert.h"

namespace {

constexpr float kInv255 = 0.003921568859368563f;  // 1/255 in single precision

// Every op here works on the current level, ctx.CurLevel, and reads its arguments from the values
// of the op being run.
RenderLevel& level(PixelContext& ctx) { return ctx.Levels[ctx.CurLevel]; }
const float* values(const PixelContext& ctx) { return ctx.CurrentOp->values; }

// Byte-valued settings (sampling mode, DA mode) are converted the way imgslotof converts slot
// numbers: 0.1 is added before floattoint.
uint8_t bytevalue(float v) { return static_cast<uint8_t>(floattoint(v + 0.1f)); }

// The shared image sample: R, G, B on 0..255 and A on 0..1.
void sample(PixelContext& ctx, float s, float* out) {
  // A negative slot number takes the input image's pixel instead of a slot read.
  const int n = imgslotof(s);
  if (n < 0) {
    imginputsample(ctx, out);
    return;
  }
  const RenderLevel& lv = level(ctx);
  const ImgSamplePoint at = imgsamplepoint(lv);
  // The level's tiling factors go through slotsettiling before the read; they are not among
  // resamplepixel's arguments.
  slotsettiling(lv.tiling[0], lv.tiling[1]);
  resamplepixel(out, n, at.x, at.y, at.fx, at.fy, lv.imageScale[0], lv.imageScale[1],
                lv.imageGamma, lv.imageSampleMode, lv.teFlag, lv.daMode);
  // The read gives alpha on 0..255 like the colour, so it is scaled here to the 0..1 the fills
  // expect.
  out[3] = out[3] * kInv255;
}

}  // namespace

ImgSamplePoint imgsamplepoint(const RenderLevel& lv) {
  // The pixel's offset from the level's centre, less the light position, in output units.
  float dx = lv.position[0] - lv.centre[0] - lv.lightPos[0];
  float dy = lv.position[1] - lv.centre[1] - lv.lightPos[1];
  // Shear slides x by y before y is divided by aspect. For example, dx 3, dy 2, shear 0.5 and
  // aspect 2 give x 4 and y 1 before scaling by sampleScale.
  dx = dy * lv.shear + dx;
  dy = dy / lv.aspect;
  // One output pixel's footprint in slot pixels; down it is divided by aspect as dy was. For
  // example, sampleScale 2 and scale 4 give fx 0.5.
  const float foot = lv.sampleScale / lv.scale;
  return {dx * lv.sampleScale, dy * lv.sampleScale, foot, foot / lv.aspect};
}

// For example, 2.0 names slot 2, since the 0.1 offset is added before floattoint.
int imgslotof(float s) { return floattoint(s + 0.1f); }

float imginputchannel(float v, float gamma) {
  // The channel is taken to 0..1, raised through resamplegammapow in double precision, and scaled
  // back to 0..255.
  return static_cast<float>(resamplegammapow(static_cast<double>(v * kInv255), gamma) * 255);
}

void imginputsample(const PixelContext& ctx, float* out) {
  const RenderLevel& lv = ctx.Levels[ctx.CurLevel];
  for (int c = 0; c < 3; ++c) out[c] = imginputchannel(ctx.PixelInput.colour[c], lv.imageGamma);
  out[3] = ctx.PixelInput.colour[3] * kInv255;
  // With no transparency flag on the level and slot 0's alpha mode 0, the input pixel reads as
  // fully opaque whatever alpha it holds.
  if (lv.teFlag == 0 && slotgetalphamode(0) == 0) out[3] = 1.0f;
}

void imgsetpending(PixelContext& ctx, const float* rgb, float alpha) {
  const RenderLevel& lv = level(ctx);
  // The pending term is each channel's distance from the base colour times alpha times opacity,
  // and LightTerm[3] is that weight. For example, rgb 200, base 100, alpha 0.5 and opacity 1 give
  // 50 with a weight of 0.5.
  const float a = alpha * lv.opacity;
  for (int c = 0; c < 3; ++c) ctx.LightTerm[c] = (rgb[c] - lv.baseColour[c]) * a;
  ctx.LightTerm[3] = a;
}

int opimgsetscale(PixelContext& ctx) {
  level(ctx).imageScale[0] = level(ctx).imageScale[1] = values(ctx)[0];
  return 0;
}

int opimgsetscalex(PixelContext& ctx) {
  level(ctx).imageScale[0] = values(ctx)[0];
  return 0;
}

int opimgsetscaley(PixelContext& ctx) {
  level(ctx).imageScale[1] = values(ctx)[0];
  return 0;
}

int opimgsetmode(PixelContext& ctx) {
  level(ctx).imageSampleMode = bytevalue(values(ctx)[0]);
  return 0;
}

int opsetda(PixelContext& ctx) {
  level(ctx).daMode = bytevalue(values(ctx)[0]);
  return 0;
}

int opimgsetopacity(PixelContext& ctx) {
  level(ctx).opacity = values(ctx)[0];
  return 0;
}

int opimgsetgamma(PixelContext& ctx) {
  level(ctx).imageGamma = values(ctx)[0];
  return 0;
}

int opimgsettile(PixelContext& ctx) {
  level(ctx).tiling[0] = values(ctx)[0];
  level(ctx).tiling[1] = values(ctx)[1];
  return 0;
}

int opfillimg(PixelContext& ctx) {
  // levelcommit runs first, and then imgsetpending overwrites all four LightTerm values with this
  // sample.
  levelcommit(ctx);
  float s[4];
  sample(ctx, values(ctx)[0], s);
  imgsetpending(ctx, s, s[3]);
  return 0;
}

int opfillimgfb(PixelContext& ctx) {
  float s[4];
  // There is no commit here: only the base colour changes, its fourth value is cleared to 0, and
  // the pending term is left as it is.
  sample(ctx, values(ctx)[0], s);
  float* B = level(ctx).baseColour;
  B[0] = s[0];
  B[1] = s[1];
  B[2] = s[2];
  B[3] = 0.0f;
  return 0;
}

int opfillimgfl(PixelContext& ctx) {
  levelcommit(ctx);
  float s[4];
  sample(ctx, values(ctx)[0], s);
  RenderLevel& lv = level(ctx);
  for (int c = 0; c < 3; ++c)
    lv.accumulator[c] = oplimitrange(lv.accumulator[c], lv.baseColour[c], s[c] - lv.baseColour[c]);
  lv.accumulator[3] = oplimitrange(lv.accumulator[3], 0.0f, s[3]);
  return 0;
}

int opfillimgwl(PixelContext& ctx) {
  const float slot = values(ctx)[0];
  float s[4];
  sample(ctx, slot, s);
  RenderLevel& lv = level(ctx);
  // The darkest level a sample may have: it keeps the factors below finite.
  const float lo = imgslotof(slot) < 0
                       ? static_cast<float>(std::pow(1.0 / 255, static_cast<double>(lv.imageGamma)) * 255)
                       : slotgammaget(1);
  // The sample and the floor are taken before the commit. lv is a reference, so the loop below
  // sees the level as the commit leaves it.
  levelcommit(ctx);
  for (int c = 0; c < 3; ++c)
    if (s[c] < lo) s[c] = lo;
  const float A = s[3];
  // A fully transparent sample leaves the accumulator, base colour and background unchanged.
  if (A == 0.0f) return 0;
  for (int c = 0; c < 3; ++c) {
    // When opaque, the factor 255/s maps s to 255; partial alpha blends that factor toward 1. For
    // example, s 128 and A 0.5 give 1 - (1 - 1.992) * 0.5, about 1.496.
    const float f = A == 1.0f ? 255.0f / s[c] : 1.0f - (1.0f - 255.0f / s[c]) * A;
    lv.accumulator[c] *= f;
    lv.baseColour[c] *= f;
    // On level 0 the background is scaled by the same factor as the level.
    if (ctx.CurLevel == 0) ctx.Background[c] *= f;
  }
  return 0;
}

int opfillimgfis(PixelContext& ctx) {
  levelcommit(ctx);
  const float* v = values(ctx);
  const int n = imgslotof(v[0]);
  float s[4];
  // A slot number at or above kSlotCount gives a transparent black pending term; a negative one
  // gives the input pixel as FI reads it.
  if (n < 0 || n >= kSlotCount) {
    if (n < 0)
      imginputsample(ctx, s);
    else
      s[0] = s[1] = s[2] = s[3] = 0.0f;  // names no slot
    imgsetpending(ctx, s, s[3]);
    return 0;
  }
  const RenderLevel& lv = level(ctx);
  const float dx = lv.position[0] - lv.centre[0], dy = lv.position[1] - lv.centre[1];
  slotsettiling(lv.tiling[0], lv.tiling[1]);
  // r is the reciprocal of the second value; a magnitude of 1e10 or more gives 0.
  const float r = std::fabs(v[1]) < 1e10f ? 1.0f / v[1] : 0.0f;
  float X = dx * lv.sampleScale, Y = dy * lv.sampleScale;
  // (X1, Y1) is the position scaled by r, (px, py) is the midpoint between it and (X, Y), and |X|
  // g or |Y| g is the smear's length between them.
  float X1 = X * r, Y1 = Y * r;
  const float h = (r + 1.0f) * 0.5f, g = std::fabs(1.0f - r);
  float px = X * h, py = Y * h;
  float fx, fy, kx, ky;
  // The smear runs along the larger of |X| and |Y|. That axis's footprint grows by the smear
  // length, and the skew k is the other coordinate over it, taken as 0 when the larger one is
  // under 0.004.
  if (std::fabs(X) < std::fabs(Y)) {
    const float k = std::fabs(Y) < 0.004f ? 0.0f : X / Y;
    fx = lv.imageScale[0];
    fy = std::fabs(Y) * g + lv.imageScale[1];
    kx = -k;
    ky = k;
  } else {
    const float k = std::fabs(X) < 0.004f ? 0.0f : Y / X;
    fx = std::fabs(X) * g + lv.imageScale[1];
    fy = lv.imageScale[0];
    kx = k;
    ky = -k;
  }
  const float Lx = lv.lightPos[0] * lv.sampleScale, Ly = lv.lightPos[1] * lv.sampleScale;
  px -= Lx;
  py -= Ly;
  px += py * lv.shear;
  py /= lv.aspect;
  bool outside = false;
  // Unless both axes tile, the span from (X, Y) to (X1, Y1) is tested against the slot's half
  // extent plus a margin. When both ends lie beyond it on one side, the slot's background colour
  // is used instead of a read.
  if (!(lv.tiling[0] != 0.0f && lv.tiling[1] != 0.0f)) {
    X -= Lx;
    Y -= Ly;
    X1 -= Lx;
    Y1 -= Ly;
    X += Y * lv.shear;
    X1 += Y1 * lv.shear;
    const float m0 = (std::fabs(lv.imageScale[1]) + 2.0f) / lv.aspect + 2.0f;
    if (lv.tiling[1] == 0.0f) {
      Y /= lv.aspect;
      Y1 /= lv.aspect;
      // For example, slot height 100, softness 0 and aspect 1 give m0 4 and m 55.
      const float m = m0 + static_cast<float>(g_slots.SlotHeight[n] / 2 + 1);
      outside = (Y < -m && Y1 < -m) || (Y > m && Y1 > m);
    }
    if (!outside && lv.tiling[0] == 0.0f) {
      const float m = std::fabs(lv.imageScale[0]) + 2.0f + std::fabs(lv.shear) * m0 +
                      static_cast<float>(g_slots.SlotWidth[n] / 2 + 1);
      outside = (X < -m && X1 < -m) || (X > m && X1 > m);
    }
  }
  if (outside) {
    const uint8_t bg[3] = {g_slots.SlotBgR[n], g_slots.SlotBgG[n], g_slots.SlotBgB[n]};
    for (int c = 0; c < 3; ++c)
      s[c] = g_resample.ResampleUseGammaTable ? g_slotread.SlotGammaTable[bg[c]] : static_cast<float>(bg[c]);
    s[3] = g_slots.SlotBgA[n] / 255.0f;
  } else {
    // The read is centred on the smear's midpoint; the down footprint and the skew across are
    // divided by aspect as the y offsets were.
    resamplepixelex(s, n, px, py, fx, fy / lv.aspect, kx / lv.aspect, ky, 0.0f, 0.0f, lv.imageGamma,
                    lv.imageSampleMode, lv.teFlag, lv.daMode);
    s[3] = s[3] * kInv255;
  }
  imgsetpending(ctx, s, s[3]);
  return 0;
}
