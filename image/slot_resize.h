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
