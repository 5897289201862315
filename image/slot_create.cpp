// Creating, filling, copying and negating whole slots.
#include "image/slot_create.h"

#include <cstring>

#include "image/slot_table.h"

namespace {

// Clamps to 0..255, so 300 stores 255 and -7 stores 0; the same clamped value goes into the planes
// and into the creation attributes.
uint8_t clampbyte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Multiplies width by height in size_t, so 40000 x 40000 does not overflow int, then adds
// kPlanePad; every fill, copy and negate covers these trailing bytes too.
size_t planesize(int n) {
  return static_cast<size_t>(g_slots.SlotWidth[n]) * static_cast<size_t>(g_slots.SlotHeight[n]) +
         kPlanePad;
}

// Fills one plane over its whole size, the trailing bytes included.
void fillplane(PlaneBuf& plane, size_t bytes, int v) { std::memset(plane.get(), clampbyte(v), bytes); }

// 0, 1 and 2 pick R, G and B; any other value, negative ones included, picks alpha.
PlaneBuf* planeof(int p) {
  switch (p) {
    case 0: return g_slots.SlotPlaneR;
    case 1: return g_slots.SlotPlaneG;
    case 2: return g_slots.SlotPlaneB;
    default: return g_slots.SlotPlaneA;
  }
}

// The plane's stats are cleared before anything else. A slot without that plane, or not in use, is
// left untouched and still gives 0, so filling an empty slot is not an error.
int fillone(int n, int p, int v) {
  if (!slotnumok(n)) return slotrangeerror("New ");
  PlaneBuf* planes = planeof(p);
  slotstatclearplane(n, p);
  if (!planes[n]) return 0;
  if (g_slots.SlotInUse[n]) fillplane(planes[n], planesize(n), v);
  return 0;
}

// True only when all four planes are allocated.
bool allplanes(int n) {
  return g_slots.SlotPlaneR[n] && g_slots.SlotPlaneG[n] && g_slots.SlotPlaneB[n] &&
         g_slots.SlotPlaneA[n];
}

// Copies the whole attribute set except the planes and size. The file name is copied only when src
// has one; otherwise dest's is emptied. dest keeps its own alpha mode unless that mode is 0.
void copyattrs(int dest, int src) {
  SlotTable& s = g_slots;
  s.SlotBgR[dest] = s.SlotBgR[src];
  s.SlotBgG[dest] = s.SlotBgG[src];
  s.SlotBgB[dest] = s.SlotBgB[src];
  s.SlotBgA[dest] = s.SlotBgA[src];
  s.SlotKeyCount[dest] = s.SlotKeyCount[src];
  for (int k = 0; k < kSlotKeyEntries; k++) {
    s.SlotKeyTol[dest][k] = s.SlotKeyTol[src][k];
    s.SlotKeyR[dest][k] = s.SlotKeyR[src][k];
    s.SlotKeyG[dest][k] = s.SlotKeyG[src][k];
    s.SlotKeyB[dest][k] = s.SlotKeyB[src][k];
    s.SlotKeyUsed[dest][k] = s.SlotKeyUsed[src][k];
  }
  s.SlotFileNameSet[dest] = s.SlotFileNameSet[src];
  if (s.SlotFileNameSet[src])
    std::memcpy(s.SlotFileName[dest], s.SlotFileName[src], kSlotFileNameSize);
  else
    s.SlotFileName[dest][0] = '\0';
  std::memcpy(s.SlotLayerName[dest], s.SlotLayerName[src], kSlotLayerNameSize);
  s.SlotPosX[dest] = s.SlotPosX[src];
  s.SlotPosY[dest] = s.SlotPosY[src];
  s.SlotOpacity[dest] = s.SlotOpacity[src];
  s.SlotLayerFlags[dest] = s.SlotLayerFlags[src];
  s.SlotBlendKey[dest] = s.SlotBlendKey[src];
  s.SlotIblr[dest] = s.SlotIblr[src];
  s.SlotIbli[dest] = s.SlotIbli[src];
  s.SlotIbla[dest] = s.SlotIbla[src];
  s.SlotIbld[dest] = s.SlotIbld[src];
  s.SlotFrameDelay[dest] = s.SlotFrameDelay[src];
  if (s.SlotAlphaMode[dest] == 0) s.SlotAlphaMode[dest] = s.SlotAlphaMode[src];
}

}  // namespace

// The result of slotmakeplanes is not checked here; a missing plane is caught by allplanes and
// gives -3. The creation attributes take the clamped colour without alpha.
int slotnew(int n, int w, int h, int r, int g, int b, int a) {
  if (!slotnumok(n)) return slotrangeerror("New ");
  slotmakeplanes(n, w, h, true);
  if (!allplanes(n)) return -3;
  size_t bytes = planesize(n);
  fillplane(g_slots.SlotPlaneR[n], bytes, r);
  fillplane(g_slots.SlotPlaneG[n], bytes, g);
  fillplane(g_slots.SlotPlaneB[n], bytes, b);
  fillplane(g_slots.SlotPlaneA[n], bytes, a);
  slotsetcreationattrs(n, clampbyte(r), clampbyte(g), clampbyte(b));
  return 0;
}

int slotnewwhite(int n, int w, int h) { return slotnew(n, w, h, 255, 255, 255, 255); }
int slotnewblack(int n, int w, int h) { return slotnew(n, w, h, 0, 0, 0, 0); }

// Unlike slotnew, missing planes or an unused slot give 0, and the slot's stats are cleared either
// way.
int slotfill(int n, int r, int g, int b, int a) {
  if (!slotnumok(n)) return slotrangeerror("New ");
  slotstatclear(n);
  if (!allplanes(n)) return 0;
  if (!g_slots.SlotInUse[n]) return 0;
  size_t bytes = planesize(n);
  fillplane(g_slots.SlotPlaneR[n], bytes, r);
  fillplane(g_slots.SlotPlaneG[n], bytes, g);
  fillplane(g_slots.SlotPlaneB[n], bytes, b);
  fillplane(g_slots.SlotPlaneA[n], bytes, a);
  return 0;
}

int slotfillr(int n, int v) { return fillone(n, 0, v); }
int slotfillg(int n, int v) { return fillone(n, 1, v); }
int slotfillb(int n, int v) { return fillone(n, 2, v); }
int slotfilla(int n, int v) { return fillone(n, 3, v); }

// src must be in use (-5). A copy onto itself without bake only clears dest's stats.
int slotcopy(int dest, int src, uint8_t bake) {
  if (!slotnumok(dest)) return slotrangeerror("Dest. ");
  if (!slotnumok(src)) return slotrangeerror("Src. ");
  if (!g_slots.SlotInUse[src]) return -5;
  slotstatclear(dest);
  if (dest != src) {
    // dest's planes are made at src's size before anything is copied; failure gives -3 and leaves
    // dest's attributes as they were.
    if (slotmakeplanes(dest, g_slots.SlotWidth[src], g_slots.SlotHeight[src], true) != 0) return -3;
    size_t bytes = planesize(src);
    if (bake == 0) {
      std::memcpy(g_slots.SlotPlaneR[dest].get(), g_slots.SlotPlaneR[src].get(), bytes);
      std::memcpy(g_slots.SlotPlaneG[dest].get(), g_slots.SlotPlaneG[src].get(), bytes);
      std::memcpy(g_slots.SlotPlaneB[dest].get(), g_slots.SlotPlaneB[src].get(), bytes);
      std::memcpy(g_slots.SlotPlaneA[dest].get(), g_slots.SlotPlaneA[src].get(), bytes);
    }
  }
  // Runs over planesize(src), pad included, taking each pixel as slotreadoffset reads it. dest has
  // src's size here, or is src itself.
  if (bake != 0) {
    // Read before writing at every offset, so a copy onto itself bakes in place.
    size_t bytes = planesize(src);
    for (size_t o = 0; o < bytes; o++) {
      uint8_t px[4];
      slotreadoffset(px, src, static_cast<int64_t>(o));
      g_slots.SlotPlaneR[dest][o] = px[0];
      g_slots.SlotPlaneG[dest][o] = px[1];
      g_slots.SlotPlaneB[dest][o] = px[2];
      g_slots.SlotPlaneA[dest][o] = px[3];
    }
  }
  // Attributes move only between different slots; a slot baked in place keeps its own.
  if (dest != src) copyattrs(dest, src);
  return 0;
}

// Each byte becomes 255 - v, so 200 becomes 55. Alpha is left as it is.
int slotnegate(int n) {
  if (!slotnumok(n)) return slotrangeerror("");
  if (!g_slots.SlotInUse[n]) return -5;
  slotstatclear(n);
  if (!allplanes(n)) return -3;
  size_t bytes = planesize(n);
  for (PlaneBuf* planes : {g_slots.SlotPlaneR, g_slots.SlotPlaneG, g_slots.SlotPlaneB}) {
    uint8_t* p = planes[n].get();
    for (size_t i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(255 - p[i]);
  }
  g_slots.SlotBgR[n] = static_cast<uint8_t>(255 - g_slots.SlotBgR[n]);
  g_slots.SlotBgG[n] = static_cast<uint8_t>(255 - g_slots.SlotBgG[n]);
  g_slots.SlotBgB[n] = static_cast<uint8_t>(255 - g_slots.SlotBgB[n]);
  // All key entries are inverted, used or not, so each key still matches the inverted pixels of
  // its colour.
  for (int k = 0; k < kSlotKeyEntries; k++) {
    g_slots.SlotKeyR[n][k] = static_cast<uint8_t>(255 - g_slots.SlotKeyR[n][k]);
    g_slots.SlotKeyG[n][k] = static_cast<uint8_t>(255 - g_slots.SlotKeyG[n][k]);
    g_slots.SlotKeyB[n][k] = static_cast<uint8_t>(255 - g_slots.SlotKeyB[n][k]);
  }
  return 0;
}
