// An op that paints the picture's size as level 0 starts every pixel, so that a test sees
// which size a render or a direct evaluation was handed.
#pragma once

#include "engine/pixel_context.h"

// Red = the width (level 0's scale), green = the height (level 0's centre is half the height
// less one, in units of the width), blue 7, opaque.
inline int picturesizeop(PixelContext& ctx) {
  RenderLevel& lv = ctx.Levels[0];
  lv.accumulator[0] = lv.scale;
  lv.accumulator[1] = lv.centre[1] * 2.0f * lv.scale + 1.0f;
  lv.accumulator[2] = 7.0f;
  lv.accumulator[3] = 1.0f;
  return 0;
}
