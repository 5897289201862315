// Fill copies: which samples of a render are an image's pixels as they are.
//
// The program qualifies when it is nothing but gamma settings followed by one image fill, and
// the fill's level leaves every colour as read: nothing accumulated or pending, no base colour,
// background or opacity, no tiling, shear or stretch, no sampling mode, and gammas that give
// each 8-bit value back exactly. A sample then comes out of the evaluator as the colour of the
// one image pixel its read takes alone, plus the evaluator's half level, provided that pixel
// reads as opaque. Where the read would blend pixels, fall outside the image or see
// transparency, the sample is left to the evaluator. The pixels the reads take are found by the
// readers' own arithmetic, run once per column and once per row (without shear or tiling the
// position across depends only on the column and the position down only on the row).
#include "engine/fill_copy.h"

#include <memory>

#include "engine/colour_math.h"
#include "engine/image_fills.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/render_loops.h"
#include "engine/render_pixel.h"
#include "image/resample.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"

namespace {

// The gamma ops at the head of the program, then the fill: its index, or -1 when the program
// has another shape.
int fillindex() {
  int k = 0;
  while (k < OP_LIST_MAX && g_oplist.entry[k].function == opsetgamma) ++k;
  if (k >= OP_LIST_MAX || g_oplist.entry[k].function != opfillimg) return -1;
  if (k + 1 < OP_LIST_MAX + 1 && g_oplist.entry[k + 1].function != nullptr) return -1;
  return k;
}

// Runs the program's head (everything before the fill) for the pixel at (x, y): the fill's
// level as the fill finds it.
bool runhead(PixelContext& ctx, int32_t x, int32_t y, int fill) {
  ctx.PixelInput = PixelInputState{};
  ctx.PixelInput.x = static_cast<float>(x);
  ctx.PixelInput.y = static_cast<float>(y);
  oppixelreset(ctx);
  oplistreset(ctx);
  for (int k = 0; k < fill; ++k)
    if (oplistnext(ctx) != 0 || oprun(ctx) != 0) return false;
  return ctx.CurLevel == 0;
}

bool allzero(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (v[i] != 0.0f) return false;
  return true;
}

// True when the fill's level hands the read colour on unchanged.
bool levelcopies(const PixelContext& ctx, bool slotread) {
  const RenderLevel& lv = ctx.Levels[0];
  if (!allzero(lv.accumulator, 4) || !allzero(ctx.LightTerm, 4) || !allzero(lv.baseColour, 3) ||
      !allzero(ctx.Background, 4))
    return false;
  if (lv.opacity != 1.0f || lv.blend != 1.0f || lv.teFlag != 0) return false;
  // An opaque read's alpha, 255 scaled to 0..1, must be exactly 1.
  if (255.0f * kInv255 != 1.0f) return false;
  // The evaluator's output gamma, taken as it takes it.
  if (lv.accGamma / lv.lightGamma / g_pixeval.PixelGamma != 1.0f) return false;
  if (!slotread) return true;
  return lv.shear == 0.0f && lv.aspect == 1.0f && allzero(lv.tiling, 2) &&
         lv.imageSampleMode == 0 && lv.daMode == 0;
}

// The evaluated colour of each 8-bit value read, through the level's image gamma: the value
// plus the evaluator's half level. False when a value leaves 0..255 (the evaluator would clamp
// it).
bool buildlevels(const PixelContext& ctx, bool slotread, float* levels) {
  const float gamma = ctx.Levels[0].imageGamma;
  for (int c = 0; c < 256; ++c) {
    const float v = slotread ? resamplegammaof(static_cast<float>(c), gamma)
                             : imginputchannel(static_cast<float>(c), gamma);
    if (!(v >= 0.0f && v <= 255.0f)) return false;
    levels[c] = v + 0.5f;
  }
  return true;
}

// Where the fill on the level reads slot n: the pixel it takes alone across and down.
ResampleAlone readof(const PixelContext& ctx, int n) {
  const RenderLevel& lv = ctx.Levels[0];
  const ImgSamplePoint at = imgsamplepoint(lv);
  return resamplealone(n, at.x, at.y, at.fx, at.fy, lv.imageScale[0], lv.imageScale[1],
                       lv.imageSampleMode, lv.daMode);
}

}  // namespace

bool FillCopy::build(std::span<const int32_t> xs, std::span<const int32_t> ys,
                     std::span<const float> vars, const PictureSize& size) {
  if (g_render.NoFillCopy != 0 || xs.empty() || ys.empty()) return false;
  const int fill = fillindex();
  if (fill < 0) return false;
  const int slot = imgslotof(g_oplist.entry[fill].values[0]);
  const bool slotread = slot >= 0;
  // The input image's pixel is slot 0's, as the start colour reads it.
  const int n = slotread ? slot : 0;
  if (n >= kSlotCount || g_slots.SlotInUse[n] == 0 || g_slots.SlotWidth[n] <= 0 ||
      g_slots.SlotHeight[n] <= 0 || g_slots.SlotKeyCount[n] != 0)
    return false;
  const float tilex = g_slotstats.TileFactorX, tiley = g_slotstats.TileFactorY;
  auto ctx = std::make_unique<PixelContext>();
  ctx->Vars = vars;
  ctx->OutputSize = size;
  bool ok = runhead(*ctx, xs[0], ys[0], fill) && levelcopies(*ctx, slotread) &&
            buildlevels(*ctx, slotread, levels_);
  const int32_t w = g_slots.SlotWidth[n], h = g_slots.SlotHeight[n];
  cols_.assign(xs.size(), -1);
  rows_.assign(ys.size(), -1);
  // Column j reads column ix alone when no fraction is left across; row i likewise down.
  for (size_t j = 0; ok && j < xs.size(); ++j) {
    if (slotread) {
      ok = runhead(*ctx, xs[j], ys[0], fill);
      const ResampleAlone r = readof(*ctx, slot);
      if (r.small && r.alonex && r.ix >= 0 && r.ix < w) cols_[j] = r.ix;
    } else if (xs[j] >= 0 && xs[j] < w) {
      cols_[j] = xs[j];
    }
  }
  for (size_t i = 0; ok && i < ys.size(); ++i) {
    if (slotread) {
      ok = runhead(*ctx, xs[0], ys[i], fill);
      const ResampleAlone r = readof(*ctx, slot);
      if (r.small && r.aloney && r.iy >= 0 && r.iy < h) rows_[i] = r.iy;
    } else if (ys[i] >= 0 && ys[i] < h) {
      rows_[i] = ys[i];
    }
  }
  slotsettiling(tilex, tiley);
  if (!ok) return false;
  width_ = static_cast<size_t>(w);
  slot_ = n;
  r_ = g_slots.SlotPlaneR[n].get();
  g_ = g_slots.SlotPlaneG[n].get();
  b_ = g_slots.SlotPlaneB[n].get();
  a_ = g_slots.SlotPlaneA[n].peek();
  auniform_ = g_slots.SlotPlaneA[n].value();
  // The reads' alpha mode: a slot read sets the level's transparency flag (0 here) as the
  // override; the start colour keeps the one the thread holds.
  alphamode_ = slotread ? slotgetalphamode(n)
                        : static_cast<int8_t>(g_slotread.AlphaModeOverride) | slotgetalphamode(n);
  // Every sample is copied when every column and row reads one pixel alone and the alpha plane
  // is uniform with a value the copy takes.
  const bool opaque = alphamode_ > 0 ? auniform_ == 255 : (alphamode_ >= 0 || auniform_ == 0);
  whole_ = a_ == nullptr && opaque;
  for (const int32_t c : cols_) whole_ = whole_ && c >= 0;
  for (const int32_t r : rows_) whole_ = whole_ && r >= 0;
  for (const float v : levels_) whole_ = whole_ && renderwholelevel(v) >= 0;
  return true;
}
