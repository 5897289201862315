// Image fills: ops that read an image slot (or the input image's pixel) at the pixel's position
// on the current level, and the ops that set how later image reads behave.
#pragma once

#include "engine/pixel_context.h"

// ---- Settings of image reads on the current level ----
int opimgsetscale(PixelContext& ctx);    // FS v: softness x and y
int opimgsetscalex(PixelContext& ctx);   // FSX v
int opimgsetscaley(PixelContext& ctx);   // FSY v
int opimgsetmode(PixelContext& ctx);     // IM v: sampling mode
int opsetda(PixelContext& ctx);          // DA, ADA v: nearest pixel for small footprints
int opimgsetopacity(PixelContext& ctx);  // MR v
int opimgsetgamma(PixelContext& ctx);    // FG g
int opimgsettile(PixelContext& ctx);     // FW x, y: tiling factors

// ---- Fills; the first value is the slot (below 0: the input image's pixel) ----
int opfillimg(PixelContext& ctx);     // FI s: the image into the pending term
int opfillimgfb(PixelContext& ctx);   // FB s: the image's colour as the base colour
int opfillimgfl(PixelContext& ctx);   // FL s: the accumulator limited by the image
int opfillimgwl(PixelContext& ctx);   // FWL s: the image's colour maps to white
int opfillimgfis(PixelContext& ctx);  // FIS s, a, c: the image smeared toward the centre

// ---- Shared with the projected planes ----
// Where a fill on level lv samples its slot: the position relative to the slot's centre in
// slot pixels, and the footprint of one output pixel across and down.
struct ImgSamplePoint {
  float x, y, fx, fy;
};
ImgSamplePoint imgsamplepoint(const RenderLevel& lv);
// The slot number a fill's first value names: below 0 the input image's pixel.
int imgslotof(float s);
// The input image's pixel through the level's image gamma: R, G, B 0..255, A 0..1.
void imginputsample(const PixelContext& ctx, float* out);
// One channel of the input image's pixel (0..255) through an image gamma.
float imginputchannel(float v, float gamma);
// The pending term from a colour (0..255) and an alpha (0..1), weighted by the level's
// opacity and relative to its base colour.
void imgsetpending(PixelContext& ctx, const float* rgb, float alpha);
