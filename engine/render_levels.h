// Render levels: the per-pixel reset, push and pop, and the ops that move a level's coordinates.
#pragma once

#include <cmath>

#include "engine/pixel_context.h"

// RenderDefaults: 0-2 background R, G, B added at output, 3 background alpha, 4-6 lightGamma,
// accGamma, imageGamma, 7-8 imageScale, 9 opacity, 10 blend, 11 accumulator, 12 LightTerm,
// 13 baseColour, 14-15 lightPos, 16 aspect, 17 shear, 18-19 tiling, 20-35 plane.
constexpr int kRenderDefaultsCount = 36;

struct RenderLevelState {
  // Seeds of the per-pixel reset. Entries 0 to 3, the background, are cleared by the executor at
  // each run and set by a BC that opens the op list; pixels change only their own copy.
  float RenderDefaults[kRenderDefaultsCount] = {
      0.0f, 0.0f, 0.0f, 0.0f,            // background
      1.8f, 1.8f, 1.8f,                  // gammas
      0.175f, 0.175f,                    // image scale
      1.0f, 1.0f,                        // opacity, blend
      0.0f, 0.0f, 0.0f,                  // accumulator, pending term, base colour
      0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f,  // lightPos, aspect, shear, tiling
      1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1};  // plane
};

extern RenderLevelState g_levels;
// Puts the state back as the program starts with it (tests start from here).
void levelsreset();
// Run start (after the script test): the background colour back to black.
void levelsrunstart();

// A coordinate p wrapped into the frame lo .. lo + width around the centre c. The floor of the
// quotient is a truncation lowered by one where that exceeds it, kept in float so that an
// infinite or NaN quotient (a zero width) never goes through an integer conversion.
inline float levelwrapped(float p, float c, float lo, float width) {
  float d = (p - c) - lo;
  const float q = d / width;
  float t = std::trunc(q);
  t = t > q ? t - 1.0f : t;
  d = d - t * width;
  return d + c + lo;
}

// Per-pixel reset: level 0 to its reset values, CurLevel 0, LightTerm 0, level 0's position from
// ctx.PixelInput. Levels above 0 are not touched.
void oppixelreset(PixelContext& ctx);

// Commit: the pending term goes into the current level's accumulator and is cleared.
void levelcommit(PixelContext& ctx);

int oplevelpush(PixelContext& ctx);     // {
int oplevelpushold(PixelContext& ctx);  // { of old scripts: transform with the stale centre
int oplevelpop(PixelContext& ctx);      // }
int oplevelpopold(PixelContext& ctx);   // } of old scripts
int opcommit(PixelContext& ctx);
int opsetaspect(PixelContext& ctx);     // AR, AA with a value
int opsetaspectout(PixelContext& ctx);  // AA without a value
int opsetshear(PixelContext& ctx);      // IA
int opsetscale(PixelContext& ctx);      // SS
int opmagnify(PixelContext& ctx);       // M, AM, AMX, AMY, ACM
int opsetas(PixelContext& ctx);         // AS
int opsetgamma(PixelContext& ctx);      // G
int opsetaccgamma(PixelContext& ctx);   // AG
int opmirrorx(PixelContext& ctx);       // RX
int opmirrory(PixelContext& ctx);       // RY
int opsetcentre(PixelContext& ctx);     // C
int oprotateold(PixelContext& ctx);     // R of old scripts and of the settings file
int oprotate(PixelContext& ctx);        // R
int opwrapxy(PixelContext& ctx);        // CF
int opwrapx(PixelContext& ctx);         // CFX
int opwrapy(PixelContext& ctx);         // CFY
int opperspective(PixelContext& ctx);   // PP
