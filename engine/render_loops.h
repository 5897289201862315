// Render loops: turn the op list into pixels row by row, into the display window (top to
// bottom, bottom to top, or coarse to fine) or into an image slot, stopping on keys and events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RenderLoopState {
  // One output row, 3 bytes a pixel in the order B, G, R, sized from the widest row rendered
  // (plus the 8 pixels a last block of the coarse passes may write past the last column).
  std::vector<uint8_t> RenderRowBuffer;
  // Set while the program runs without a display (no window could be made): nothing can stop
  // a render by going away then, and a render into a slot runs to its end.
  uint8_t BatchMode = 0;
};

extern RenderLoopState g_render;

// Into the window, step +1 from the bottom row up with a black lead band, -1 from the top down.
// Return 0 when every row was drawn, else the last key code taken.
int32_t renderwin(int32_t step);
// renderwin(+1), closing the input reader channel when it ends.
int32_t renderwinstream();
// Coarse to fine in square blocks, each pass three times finer; the title gets the block size.
int32_t renderwinprogressive(const std::string& title);
// The entry of the input-image branch of main.
int32_t renderwinprogressivewrap(const std::string& title);
// Into slot n at the output size (made black with alpha 0 when it differs): -1 when the slot
// cannot be made, 0 when every row was rendered, else the last key code taken.
int32_t renderslot(int32_t slot, int32_t step);
// Half the chord of a circle of radius r at vertical offset dy: 0 when |r| <= |dy|.
int32_t renderchordhalf(int32_t dy, int32_t r);
