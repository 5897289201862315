// Creating, filling, copying and negating whole slots.
//
// All return 0 on success, -4 for a slot number outside 0..255 (after printing the range
// message), -3 when planes are missing or cannot be allocated, -5 when a slot that must hold
// an image is empty.
#pragma once

#include <cstdint>

// Creates slot n as a w x h image filled with r, g, b, a (each clamped to 0..255).
int slotnew(int n, int w, int h, int r, int g, int b, int a);
int slotnewwhite(int n, int w, int h);  // opaque white
int slotnewblack(int n, int w, int h);  // black, alpha 0
// Fills the four planes, or one plane, of slot n; attributes stay.
int slotfill(int n, int r, int g, int b, int a);
int slotfillr(int n, int v);
int slotfillg(int n, int v);
int slotfillb(int n, int v);
int slotfilla(int n, int v);
// Copies slot src with its attributes into dest; with bake set the copied alpha is the alpha
// as src reads (alpha mode, override and colour keys applied).
int slotcopy(int dest, int src, uint8_t bake);
// Inverts R, G, B of slot n, its background colour and its colour keys.
int slotnegate(int n);
