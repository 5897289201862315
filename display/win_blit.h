// Slot-to-window blit: a rectangle of an image slot drawn into the display window, turned by a
// quarter turn, keyed or blended by the slot's alpha, revealed row by row, stopped by keys.
#pragma once

#include <cstdint>
#include <vector>

// Draws the slot's rectangle sx1,sy1-sx2,sy2 (corners inclusive, clipped to the slot) with its
// first pixel (after turning) at window point dx,dy, clipped to the page.
//   transparency (low byte, signed): 0 opaque; t > 0 skips pixels within t - 1 of the key
//     colour r, g, b in every channel; t < 0 takes the alpha plane (0 skipped, 255 opaque,
//     else blended over what the drawing lands on);
//   angle: clockwise on screen, any multiple of 90 (reduced modulo 360; others draw nothing);
//   reveal: the order in which rows appear (0 top to bottom; -1 centre out; -2 edges in;
//     -3 interlaced from the bottom; others interlaced from the top).
// Returns 0 when it drew everything (or the slot is empty or out of range), else the key that
// stopped it (0 when a drop, resize, click or the window closing stopped it).
int32_t winputslot(int32_t mode, int32_t dx, int32_t dy, int32_t slot, int32_t sx1, int32_t sy1, int32_t sx2,
                   int32_t sy2, int32_t transparency, int32_t angle, int32_t reveal, int32_t r, int32_t g,
                   int32_t b);

// One row of the fast path's order, and whether keys are polled before it.
struct RevealStep {
  int32_t row;
  bool poll;
};
// The order in which the fast path draws rows t..b for a reveal mode, every row once; keys are
// polled before every 128th step (a pair of rows is one step, a lone first row is drawn
// without a poll).
std::vector<RevealStep> winrevealorder(int32_t reveal, int32_t t, int32_t b);
