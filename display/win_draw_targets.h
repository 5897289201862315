// The canvases one drawing call of the display window reaches: the draw page and, while it is
// the shown page, the screen (scrolled), as the drawing mode selects them.
#pragma once

#include <cstdint>

#include "display/win_raster.h"

struct DrawTargets {
  RasterCanvas canvas[2];
  int count = 0;
  bool screen = false;  // the last canvas is the screen
};

// The targets of a drawing mode (only its low byte counts, signed); none without a window.
DrawTargets drawtargets(int32_t mode);
// Marks the screen as changed when the call drew on it.
void drawtargetsdone(const DrawTargets& t);
