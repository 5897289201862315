// Slot resizing: a scaled copy of one slot in another, filtered (slotrescale) or fast
// (slotresize), by one ratio on both axes from an offset into the source.
#pragma once

// dest, src: slot numbers; m: destination size / source size; u, v: offset into the source in
// destination pixels. A negative ratio gives the |m| copy turned by 180 degrees.
// Returns 0; -4 for a slot number outside 0..255; -5 when src is empty; -3 when the
// destination cannot be allocated (it is then empty, with the new size recorded).
int slotresize(int dest, int src, float m, float u, float v);
// The same with area averaging when reducing and the soft bilinear kernel when enlarging; kx, ky
// is the softness taken off the reduction footprint.
int slotrescale(int dest, int src, float m, float u, float v, float kx, float ky);

// How the new pixels are worked out. kRows, the usual way: what a row and a column share worked
// out once and the rows spread across the cores. kPerPixel: every pixel on its own, on the
// calling thread, the arithmetic as stated; the rows way gives the same bytes, and this way is
// what it is checked against and what serves the sources it leaves out.
enum class ResizeWay { kRows, kPerPixel };
int slotresizeby(ResizeWay way, int dest, int src, float m, float u, float v);
int slotrescaleby(ResizeWay way, int dest, int src, float m, float u, float v, float kx, float ky);
