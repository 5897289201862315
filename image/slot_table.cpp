// Slot table: the 256 image slots, their attributes, and the pixel readers and writers.
#include "image/slot_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/slot_stream.h"
#include "platform/console.h"
#include "platform/state_reset.h"

SlotTable g_slots;
// Each thread has its own copy, initialised at compile time. Because SlotGammaCached starts at -1,
// the first slotgammaset on a thread builds its gamma table for any gamma other than -1.
thread_local constinit SlotReadState g_slotread;
LUMI_STATE_RESET("g_slots g_slotread", slottablereset);

namespace {

// Layer name, position, opacity, flags, blend key, script attributes and frame delay take
// their defaults (a new image that comes from no layer).
void clearlayerdata(int n) {
  // These are the same layer defaults that slotemptyattrs and the constructor give, including
  // opacity 255 rather than 0.
  g_slots.SlotLayerName[n][0] = '\0';
  g_slots.SlotPosX[n] = 0;
  g_slots.SlotPosY[n] = 0;
  g_slots.SlotOpacity[n] = 255;
  g_slots.SlotLayerFlags[n] = 0;
  g_slots.SlotBlendKey[n] = 0;
  g_slots.SlotIblr[n] = 0;
  g_slots.SlotIbli[n] = 0;
  g_slots.SlotIbla[n] = 0;
  g_slots.SlotIbld[n] = 0;
  g_slots.SlotFrameDelay[n] = 0;
}

// Saturates instead of wrapping: -5 gives 0, 300 gives 255 and 128 stays 128.
uint8_t clampbyte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Slot 0 (the input image) starts with a black background, the others with a white one.
uint8_t startbg(int n) { return n == 0 ? 0 : 255; }

// Program-start attributes of one slot, and no size.
void slotstartattrs(int n) {
  // Attributes come first, then the size. slotstatclear also marks slot 0 dirty, so a reset leaves
  // slot 0 flagged until the dirty flag is cleared.
  slotsetattrs(n, slotemptyattrs(n));
  g_slots.SlotWidth[n] = 0;
  g_slots.SlotHeight[n] = 0;
  slotstatclear(n);
}

// Registered once through std::atexit by slotinit.
void slotexithandler() { slotfreeall(); }

// The combined alpha mode every reader applies.
int alphamode(int n) {
  // The override is cast to int8_t so that an override of 255 becomes -1, and -1 ORed with any
  // mode stays -1 (inverted). An override of 1 turns mode 0 into 1 (alpha as stored); an override
  // of 0 leaves the slot's mode unchanged.
  return static_cast<int8_t>(g_slotread.AlphaModeOverride) | slotgetalphamode(n);
}

uint8_t applyalphamode(int n, uint8_t a) { return slotalphaof(alphamode(n), a); }

// The first matching colour key makes the pixel transparent.
void applykeys(int n, uint8_t* out) {
  // Channels are compared as ints, so the abs differences are never negative bytes. With key
  // (10,20,30) and tolerance 8, pixel (15,20,38) matches and its alpha becomes 0. Keys run after
  // the alpha mode, so a keyed pixel is transparent whatever the mode.
  int count = g_slots.SlotKeyCount[n];
  for (int k = 0; k < count; k++) {
    int tol = g_slots.SlotKeyTol[n][k];
    if (std::abs(g_slots.SlotKeyR[n][k] - out[0]) <= tol &&
        std::abs(g_slots.SlotKeyG[n][k] - out[1]) <= tol &&
        std::abs(g_slots.SlotKeyB[n][k] - out[2]) <= tol) {
      out[3] = 0;
      return;
    }
  }
}

void readbg(uint8_t* out, int n) {
  out[0] = g_slots.SlotBgR[n];
  out[1] = g_slots.SlotBgG[n];
  out[2] = g_slots.SlotBgB[n];
  out[3] = g_slots.SlotBgA[n];
}

// An empty slot counts as outside everywhere, so the readers give its background instead of
// touching missing planes.
bool inside(int n, int x, int y) {
  return g_slots.SlotInUse[n] && x >= 0 && y >= 0 && x < g_slots.SlotWidth[n] &&
         y < g_slots.SlotHeight[n];
}

// The multiply is done in size_t so that large planes do not overflow int. With width 1000, (3, 2)
// gives offset 2003.
size_t offsetof_(int n, int x, int y) {
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(g_slots.SlotWidth[n]);
}

void readraw(uint8_t* out, int n, size_t off) {
  // While slot 0 is streamed, the read waits for the row that holds the offset, for example 2003 /
  // 1000 = row 2. The max with 1 avoids dividing by zero when the width is 0.
  if (n == 0 && slotstreaming())
    slotwaitrow(0, static_cast<int64_t>(off / static_cast<size_t>(std::max(g_slots.SlotWidth[0], 1))));
  out[0] = g_slots.SlotPlaneR[n].at(off);
  out[1] = g_slots.SlotPlaneG[n].at(off);
  out[2] = g_slots.SlotPlaneB[n].at(off);
  out[3] = g_slots.SlotPlaneA[n].at(off);
}

// An in-use slot whose size leaves no pixel cannot be clamped into.
bool hasnopixel(int n) { return g_slots.SlotWidth[n] <= 0 || g_slots.SlotHeight[n] <= 0; }

// Only sets the flag, never resets it, so the caller starts it false and one flag can collect both
// axes. size must be positive (the callers check hasnopixel first); otherwise size - 1 would be
// -1.
int clampcoord(int v, int size, bool& clamped) {
  if (v < 0) {
    clamped = true;
    return 0;
  }
  if (v >= size) {
    clamped = true;
    return size - 1;
  }
  return v;
}

// Clamped read once the coordinates are final: a clamped read takes the edge colour with the
// background alpha and skips the alpha mode; the keys apply in both cases.
void readclamped(uint8_t* out, int n, int x, int y, bool clamped) {
  // Coordinates must already lie inside the planes. Only the alpha comes from the clamped flag;
  // the colour is always the stored edge pixel.
  readraw(out, n, offsetof_(n, x, y));
  if (clamped)
    out[3] = g_slots.SlotBgA[n];
  else
    out[3] = applyalphamode(n, out[3]);
  applykeys(n, out);
}

int readplane(const PlaneBuf* planes, const uint8_t* bg, int n, int x, int y) {
  // Outside, or in an empty slot, this gives the plane's background byte. Inside, slotwaitrow is
  // called for every slot, not only slot 0.
  if (!inside(n, x, y)) return bg[n];
  slotwaitrow(n, y);
  return planes[n].at(offsetof_(n, x, y));
}

int writeplane(PlaneBuf* planes, int plane, int n, int x, int y, int v) {
  // The write waits and invalidates this one plane's statistics (marking slot 0 dirty) even when
  // the coordinates fall outside and nothing is stored.
  if (n == 0) slotwaitwhole();
  slotstatclearplane(n, plane);
  if (inside(n, x, y)) planes[n][offsetof_(n, x, y)] = static_cast<uint8_t>(v);
  return 0;
}

}  // namespace

// SlotBgA stays 0 from its initialiser. Every key tolerance, used or not, gets the default, as
// slotclearkeys sets it.
SlotTable::SlotTable() {
  for (int n = 0; n < kSlotCount; n++) {
    uint8_t bg = startbg(n);
    SlotBgR[n] = SlotBgG[n] = SlotBgB[n] = bg;
    SlotOpacity[n] = 255;
    for (int k = 0; k < kSlotKeyEntries; k++) SlotKeyTol[n][k] = kSlotKeyTolDefault;
  }
}

namespace {

// Copies the attributes between slot n and a, towards the slot or towards a: one list of the
// fields serves both ways.
void moveattrs(int n, SlotAttrs& a, bool toslot) {
  // The static_assert ties each table field to its SlotAttrs field, so one memcpy moves a whole
  // array such as the 16 key bytes or a 260-char name. A size mismatch fails to compile instead of
  // copying short.
  auto move = [toslot](auto& slot, auto& kept) {
    static_assert(sizeof slot == sizeof kept);
    if (toslot)
      std::memcpy(&slot, &kept, sizeof slot);
    else
      std::memcpy(&kept, &slot, sizeof kept);
  };
  SlotTable& t = g_slots;
  move(t.SlotBgR[n], a.BgR);
  move(t.SlotBgG[n], a.BgG);
  move(t.SlotBgB[n], a.BgB);
  move(t.SlotBgA[n], a.BgA);
  move(t.SlotAlphaMode[n], a.AlphaMode);
  move(t.SlotKeyCount[n], a.KeyCount);
  move(t.SlotKeyR[n], a.KeyR);
  move(t.SlotKeyG[n], a.KeyG);
  move(t.SlotKeyB[n], a.KeyB);
  move(t.SlotKeyTol[n], a.KeyTol);
  move(t.SlotKeyUsed[n], a.KeyUsed);
  move(t.SlotFileName[n], a.FileName);
  move(t.SlotFileNameSet[n], a.FileNameSet);
  move(t.SlotLayerName[n], a.LayerName);
  move(t.SlotPosX[n], a.PosX);
  move(t.SlotPosY[n], a.PosY);
  move(t.SlotOpacity[n], a.Opacity);
  move(t.SlotLayerFlags[n], a.LayerFlags);
  move(t.SlotBlendKey[n], a.BlendKey);
  move(t.SlotIblr[n], a.Iblr);
  move(t.SlotIbli[n], a.Ibli);
  move(t.SlotIbla[n], a.Ibla);
  move(t.SlotIbld[n], a.Ibld);
  move(t.SlotFrameDelay[n], a.FrameDelay);
}

}  // namespace

SlotAttrs slotgetattrs(int n) {
  SlotAttrs a;
  moveattrs(n, a, false);
  return a;
}

void slotsetattrs(int n, const SlotAttrs& a) {
  // moveattrs takes a non-const reference for both directions, so the const argument is copied
  // first.
  SlotAttrs copy = a;
  moveattrs(n, copy, true);
}

SlotAttrs slotemptyattrs(int n) {
  SlotAttrs a;
  a.BgR = a.BgG = a.BgB = startbg(n);
  // Tolerances get the default, as after slotclearkeys; KeyCount 0 and AlphaMode 0 come from the
  // initialisers.
  for (uint8_t& tol : a.KeyTol) tol = kSlotKeyTolDefault;
  a.Opacity = 255;
  return a;
}

void slotfreeplanes(int n) {
  // Statistics are cleared before the planes go, which marks slot 0 dirty. The size is zeroed
  // together with the planes, so readers see an empty slot.
  if (n == 0) slotwaitwhole();
  slotstatclear(n);
  g_slots.SlotInUse[n] = 0;
  g_slots.SlotWidth[n] = 0;
  g_slots.SlotHeight[n] = 0;
  g_slots.SlotPlaneA[n].reset();
  g_slots.SlotPlaneR[n].reset();
  g_slots.SlotPlaneG[n].reset();
  g_slots.SlotPlaneB[n].reset();
}

int slotmakeplanes(int n, int64_t w, int64_t h, bool reuse) {
  if (n == 0) slotwaitwhole();
  slotstatclear(n);
  // Reuse requires all four planes to exist as well as an exact size match. The statistics were
  // already cleared above, so a reused slot is still counted as written.
  if (reuse && g_slots.SlotInUse[n] && g_slots.SlotWidth[n] == w && g_slots.SlotHeight[n] == h &&
      g_slots.SlotPlaneR[n] && g_slots.SlotPlaneG[n] && g_slots.SlotPlaneB[n] &&
      g_slots.SlotPlaneA[n])
    return 0;
  slotfreeplanes(n);
  // A negative byte count means the size is beyond the limits. The planes then stay null from
  // slotfreeplanes, and the check below reports the allocation failure as well.
  int64_t bytes = planebytes(w, h);
  if (bytes < 0) {
    conprintf("Image size %lld x %lld is beyond the limits.\n", static_cast<long long>(w),
              static_cast<long long>(h));
  } else {
    g_slots.SlotPlaneR[n] = planealloc(bytes);
    g_slots.SlotPlaneG[n] = planealloc(bytes);
    g_slots.SlotPlaneB[n] = planealloc(bytes);
    g_slots.SlotPlaneA[n] = planealloc(bytes);
  }
  // The size and the in-use flag are set only after all four allocations succeed. A partial
  // allocation is freed below, so a slot never ends with some planes but not others.
  if (g_slots.SlotPlaneR[n] && g_slots.SlotPlaneG[n] && g_slots.SlotPlaneB[n] &&
      g_slots.SlotPlaneA[n]) {
    // The size goes with the planes it describes.
    g_slots.SlotWidth[n] = static_cast<int32_t>(w);
    g_slots.SlotHeight[n] = static_cast<int32_t>(h);
    g_slots.SlotInUse[n] = 255;
    // The first successful allocation performs the one-time set-up (exit handler and gamma 1).
    slotinit();
    return 0;
  }
  conprintf("Memory Allocation %d FAILED.\n", n);
  slotfreeplanes(n);
  return -3;
}

void slotsetcreationattrs(int n, uint8_t r, uint8_t g, uint8_t b) {
  g_slots.SlotBgR[n] = r;
  g_slots.SlotBgG[n] = g;
  g_slots.SlotBgB[n] = b;
  g_slots.SlotBgA[n] = 0;
  // Mode 1 reads alpha as stored, unlike the mode 0 of an empty slot, which reads everything as
  // opaque.
  g_slots.SlotAlphaMode[n] = 1;
  slotclearkeys(n);
  g_slots.SlotFileNameSet[n] = 0;
  g_slots.SlotFileName[n][0] = '\0';
  clearlayerdata(n);
}

void slotsetloadattrs(int n, const char* spec) {
  g_slots.SlotFileNameSet[n] = 255;
  // strncpy plus the forced terminator cuts a spec longer than 259 characters instead of leaving
  // it unterminated.
  std::strncpy(g_slots.SlotFileName[n], spec, kSlotFileNameSize - 1);
  g_slots.SlotFileName[n][kSlotFileNameSize - 1] = '\0';
  clearlayerdata(n);
  // The background takes the top-left pixel only when the slot already has pixels; otherwise the
  // previous background RGB is kept.
  if (g_slots.SlotInUse[n] && !hasnopixel(n)) {
    g_slots.SlotBgR[n] = g_slots.SlotPlaneR[n][0];
    g_slots.SlotBgG[n] = g_slots.SlotPlaneG[n][0];
    g_slots.SlotBgB[n] = g_slots.SlotPlaneB[n][0];
  }
  g_slots.SlotBgA[n] = 0;
  slotclearkeys(n);
  slotstatclear(n);
}

void slotmarkdirty(int n) {
  // Only slot 0 has a mark; for every other slot this does nothing.
  if (n == 0 && g_slots.SlotZeroDirty == 0) g_slots.SlotZeroDirty = 255;
}

// Reads and clears in one step, so two calls after one write give true and then false.
bool slottakezerodirty() {
  const bool dirty = g_slots.SlotZeroDirty != 0;
  g_slots.SlotZeroDirty = 0;
  return dirty;
}

void slotstreaminput(const char* path, int32_t width, int32_t height) {
  // The planes are freed first, so the slot is empty when slotsetloadattrs runs and keeps the
  // start background (black) instead of taking a top-left pixel.
  slotfreeplanes(0);  // also the size and the statistics
  slotsetattrs(0, slotemptyattrs(0));
  // Named as a load of the input names it: every escape and text field that reads slot 0's
  // name gives what it gives without streaming, so outputs named after the input stay apart.
  slotsetloadattrs(0, path);
  g_slots.StreamedInputWidth = width;
  g_slots.StreamedInputHeight = height;
}

void slotstreamnone() {
  g_slots.StreamedInputWidth = 0;
  g_slots.StreamedInputHeight = 0;
}

void slotstartbackgrounds() {
  // Touches only layer names and backgrounds; alpha modes, keys and file names stay as they are.
  for (int n = 0; n < kSlotCount; ++n) {
    g_slots.SlotLayerName[n][0] = 0;
    const uint8_t bg = startbg(n);
    g_slots.SlotBgR[n] = g_slots.SlotBgG[n] = g_slots.SlotBgB[n] = bg;
    g_slots.SlotBgA[n] = 0;
  }
}

bool slotnumok(int n) { return n >= 0 && n <= kSlotMaxNumber; }

int slotrangeerror(const char* prefix) {
  // With kSlotMaxNumber 255 the message reads "(0<n<255)", although slotnumok accepts 0 through
  // 255.
  conprintf("%sImg. No. out of range (0<n<%d). \n", prefix, kSlotMaxNumber);
  return -4;
}

void slotinit() {
  // Idempotent: the flag keeps std::atexit from registering the handler more than once.
  if (g_slots.SlotInitDone) return;
  g_slots.SlotInitDone = true;
  std::atexit(slotexithandler);
  slotgammaset(1.0f);
}

void slotfreeall() {
  // Slots are freed from 255 down, so slot 0, the input, goes last.
  for (int n = kSlotCount - 1; n >= 0; n--) slotfreeplanes(n);
}

void slotfreeinput() { slotfreeplanes(0); }

void slotdroprows(int n, int64_t y0, int64_t y1) {
  if (!slotnumok(n) || g_slots.SlotInUse[n] == 0) return;
  const int64_t w = g_slots.SlotWidth[n], h = g_slots.SlotHeight[n];
  // Row bounds are clamped to the plane: with height 8, rows -5..10 become 0..8. Rows y0..y1 of
  // width 100 are bytes y0*100 to y1*100.
  y0 = std::max<int64_t>(y0, 0);
  y1 = std::min(y1, h);
  if (y1 <= y0) return;
  slotstatclear(n);  // the rows read as zero from now on
  for (PlaneBuf* p : {&g_slots.SlotPlaneR[n], &g_slots.SlotPlaneG[n], &g_slots.SlotPlaneB[n],
                      &g_slots.SlotPlaneA[n]})
    if (p->peek() != nullptr) planedrop(p->get(), y0 * w, y1 * w);
}


void slotstatclear(int n) {
  g_slots.SlotStatValidR[n] = 0;
  g_slots.SlotStatValidG[n] = 0;
  g_slots.SlotStatValidB[n] = 0;
  g_slots.SlotStatValidA[n] = 0;
  slotmarkdirty(n);
}

void slotstatclearplane(int n, int plane) {
  uint8_t* valid[] = {g_slots.SlotStatValidR, g_slots.SlotStatValidG, g_slots.SlotStatValidB,
                      g_slots.SlotStatValidA};
  // plane & 3 keeps the index inside the four flags, so plane 5 clears G.
  valid[plane & 3][n] = 0;
  slotmarkdirty(n);
}

void slottablereset() {
  // Freeing clears statistics and so marks slot 0 dirty. SlotZeroDirty is therefore reset only
  // after all slots are freed and set to their start state.
  slotfreeall();
  for (int n = 0; n < kSlotCount; n++) slotstartattrs(n);
  g_slotread.AlphaModeOverride = 0;
  // false discards any modes this thread holds instead of writing them to the table.
  slotreleasealphamodes(false);
  g_slots.SlotZeroDirty = 0;
  slotstreamnone();
}

int slotgammaset(float g) {
  // An equal gamma skips the rebuild. The table holds (i / 255)^g * 255: with g = 2, entry 128 is
  // about 64.25, and with g = 1 each entry equals its index.
  if (g == g_slotread.SlotGammaCached) return 0;
  g_slotread.SlotGammaCached = g;
  for (int i = 0; i < 256; i++)
    g_slotread.SlotGammaTable[i] = static_cast<float>(std::pow(i * (1.0 / 255), static_cast<double>(g)) * 255);
  return 0;
}

// The index wraps with & 255: 256 reads entry 0 and -1 reads entry 255.
float slotgammaget(int i) { return g_slotread.SlotGammaTable[i & 255]; }

int slotsetbg(int n, int r, int g, int b, int a) {
  g_slots.SlotBgR[n] = clampbyte(r);
  g_slots.SlotBgG[n] = clampbyte(g);
  g_slots.SlotBgB[n] = clampbyte(b);
  // Each component saturates, so an alpha of -1 becomes 0.
  g_slots.SlotBgA[n] = clampbyte(a);
  return 0;
}

int slotsetbgopaque(int n) {
  g_slots.SlotBgA[n] = 255;
  return 0;
}

int slotclearkeys(int n) {
  g_slots.SlotKeyCount[n] = 0;
  // All 16 entries are reset, not only the ones below the count, so a later slotaddkey starts from
  // zeroed rows.
  for (int k = 0; k < kSlotKeyEntries; k++) {
    g_slots.SlotKeyR[n][k] = 0;
    g_slots.SlotKeyG[n][k] = 0;
    g_slots.SlotKeyB[n][k] = 0;
    g_slots.SlotKeyUsed[n][k] = 0;
    g_slots.SlotKeyTol[n][k] = kSlotKeyTolDefault;
  }
  return 0;
}

int slotaddkey(int n, int r, int g, int b, int tol) {
  // Components are truncated to bytes, not clamped as in slotsetbg: 256 becomes 0.
  uint8_t rb = static_cast<uint8_t>(r), gb = static_cast<uint8_t>(g);
  uint8_t bb = static_cast<uint8_t>(b), tb = static_cast<uint8_t>(tol);
  int count = g_slots.SlotKeyCount[n];
  // An exact duplicate (colour and tolerance) returns 0 without adding anything. This check runs
  // before the limit, so a duplicate succeeds even when the list is full.
  for (int k = 0; k < count; k++)
    if (g_slots.SlotKeyR[n][k] == rb && g_slots.SlotKeyG[n][k] == gb &&
        g_slots.SlotKeyB[n][k] == bb && g_slots.SlotKeyTol[n][k] == tb)
      return 0;
  // At most 15 keys are used, leaving the 16th array entry unused; a new key beyond that returns
  // -1.
  if (count >= kSlotKeyMax) return -1;
  g_slots.SlotKeyR[n][count] = rb;
  g_slots.SlotKeyG[n][count] = gb;
  g_slots.SlotKeyB[n][count] = bb;
  g_slots.SlotKeyTol[n][count] = tb;
  g_slots.SlotKeyUsed[n][count] = 255;
  g_slots.SlotKeyCount[n] = static_cast<int16_t>(count + 1);
  return 0;
}

int slotgetalphamode(int n) {
  // The held mode wins only where this thread has set one during a render.
  return g_slotread.ModeHeld[n] != 0 ? g_slotread.HeldMode[n] : g_slots.SlotAlphaMode[n];
}

void slotsetalphamode(int n, int mode) { g_slots.SlotAlphaMode[n] = static_cast<int8_t>(mode); }

void slotsetalphamodeeval(int n, int mode) {
  // Outside a render, the mode goes straight to the table.
  if (!g_slotread.HoldModes) {
    slotsetalphamode(n, mode);
    return;
  }
  g_slotread.HeldMode[n] = static_cast<int8_t>(mode);
  g_slotread.ModeHeld[n] = 1;
}

void slotholdalphamodes() {
  g_slotread.HoldModes = true;
  // Nothing starts out held, so reads fall back to the table's modes until TE sets one.
  std::memset(g_slotread.ModeHeld, 0, sizeof g_slotread.ModeHeld);
}

void slotreleasealphamodes(bool keep) {
  for (int n = 0; n < kSlotCount; n++)
    if (keep && g_slotread.ModeHeld[n] != 0) g_slots.SlotAlphaMode[n] = g_slotread.HeldMode[n];
  std::memset(g_slotread.ModeHeld, 0, sizeof g_slotread.ModeHeld);
  g_slotread.HoldModes = false;
}

void slotresetalphaall() {
  for (int n = 0; n < kSlotCount; n++) {
    // Mode 0 makes every stored alpha read as 255.
    g_slots.SlotAlphaMode[n] = 0;
    slotclearkeys(n);
  }
}

int slotgetwidth(int n) {
  // The streamed size is used only while slot 0 holds no picture; once anything is allocated
  // there, its real size wins.
  return n == 0 && g_slots.SlotInUse[0] == 0 ? g_slots.StreamedInputWidth : g_slots.SlotWidth[n];
}

int slotgetheight(int n) {
  return n == 0 && g_slots.SlotInUse[0] == 0 ? g_slots.StreamedInputHeight : g_slots.SlotHeight[n];
}
// The int8_t cast turns 255 into -1.
int slotinuse(int n) { return static_cast<int8_t>(g_slots.SlotInUse[n]); }

int slotreadpixel(uint8_t* out, int n, int x, int y) {
  // Outside the image the whole background is returned, including its alpha, with neither the
  // alpha mode nor the keys applied.
  if (!inside(n, x, y)) {
    readbg(out, n);
    return 0;
  }
  readraw(out, n, offsetof_(n, x, y));
  out[3] = applyalphamode(n, out[3]);
  applykeys(n, out);
  return 0;
}

int slotreadpixelclamp(uint8_t* out, int n, int x, int y) {
  if (!g_slots.SlotInUse[n] || hasnopixel(n)) {
    readbg(out, n);
    return 0;
  }
  bool clamped = false;
  // Both axes share the flag. With width 10, x = -3 reads column 0 and the pixel takes the
  // background alpha.
  x = clampcoord(x, g_slots.SlotWidth[n], clamped);
  y = clampcoord(y, g_slots.SlotHeight[n], clamped);
  readclamped(out, n, x, y, clamped);
  return 0;
}

int slotreadpixelwrap(uint8_t* out, int n, int x, int y, uint8_t wrapx, uint8_t wrapy) {
  if (!g_slots.SlotInUse[n] || hasnopixel(n)) {
    readbg(out, n);
    return 0;
  }
  bool clamped = false;
  // A wrapped axis never sets the flag, so a read wrapped on both axes uses the alpha mode.
  // Clamping on the other axis still sets it.
  auto axis = [&clamped](int v, int size, uint8_t wrap) {
    if (wrap == 0) return clampcoord(v, size, clamped);
    if (v < 0 || v >= size) {
      // Only out-of-range values are reduced: -3 in size 10 gives -3 % 10 = -3, then 7; 23 gives
      // 3.
      v %= size;
      while (v < 0) v += size;
      while (v >= size) v -= size;
    }
    return v;
  };
  x = axis(x, g_slots.SlotWidth[n], wrapx);
  y = axis(y, g_slots.SlotHeight[n], wrapy);
  readclamped(out, n, x, y, clamped);
  return 0;
}

int slotreadoffset(uint8_t* out, int n, int64_t offset) {
  // For an empty slot or a stray offset, out is left unwritten, so the caller sees whatever it
  // held before.
  if (!g_slots.SlotInUse[n]) return 0;
  // The callers stay inside the plane (its 16 trailing bytes included); a stray offset reads
  // nothing rather than memory beyond it.
  int64_t bytes = static_cast<int64_t>(g_slots.SlotWidth[n]) * g_slots.SlotHeight[n] + kPlanePad;
  if (offset < 0 || offset >= bytes) return 0;
  readraw(out, n, static_cast<size_t>(offset));
  out[3] = applyalphamode(n, out[3]);
  applykeys(n, out);
  return 0;
}

SlotPixels slotpixels(int n) {
  // The planes are read straight: the caller waits for each row it takes (slotwaitrow).
  SlotPixels s;
  if (!g_slots.SlotInUse[n] || hasnopixel(n)) return s;
  s.r = g_slots.SlotPlaneR[n].peek();
  s.g = g_slots.SlotPlaneG[n].peek();
  s.b = g_slots.SlotPlaneB[n].peek();
  s.a = g_slots.SlotPlaneA[n].peek();
  // value() serves as the alpha of every pixel when the alpha plane is uniform and a is null.
  s.alpha = g_slots.SlotPlaneA[n].value();
  s.alphamode = alphamode(n);
  s.width = g_slots.SlotWidth[n];
  s.height = g_slots.SlotHeight[n];
  s.keyed = g_slots.SlotKeyCount[n] > 0;
  // The alpha plane may lack storage only if it is uniform; the colour planes always need storage.
  s.planes = s.r != nullptr && s.g != nullptr && s.b != nullptr &&
             (s.a != nullptr || g_slots.SlotPlaneA[n].uniform());
  s.usable = s.planes && !s.keyed;
  return s;
}

int slotreadr(int n, int x, int y) { return readplane(g_slots.SlotPlaneR, g_slots.SlotBgR, n, x, y); }
int slotreadg(int n, int x, int y) { return readplane(g_slots.SlotPlaneG, g_slots.SlotBgG, n, x, y); }
int slotreadb(int n, int x, int y) { return readplane(g_slots.SlotPlaneB, g_slots.SlotBgB, n, x, y); }

int slotreada(int n, int x, int y) {
  // Applies the alpha mode but not the colour keys, so this can differ from slotreadpixel's alpha
  // for keyed pixels.
  if (!inside(n, x, y)) return g_slots.SlotBgA[n];
  slotwaitrow(n, y);
  return applyalphamode(n, g_slots.SlotPlaneA[n].at(offsetof_(n, x, y)));
}

int slotwritepixel(int n, int x, int y, const uint8_t* in) {
  if (n == 0) slotwaitwhole();
  // The statistics are cleared (and slot 0 marked) before the bounds check, so even an outside
  // write counts as a write.
  slotstatclear(n);
  if (!inside(n, x, y)) return 0;
  size_t off = offsetof_(n, x, y);
  g_slots.SlotPlaneR[n][off] = in[0];
  g_slots.SlotPlaneG[n][off] = in[1];
  g_slots.SlotPlaneB[n][off] = in[2];
  g_slots.SlotPlaneA[n][off] = in[3];
  return 0;
}

int slotwriter(int n, int x, int y, int v) {
  // The plane numbers 0 to 3 match the order that slotstatclearplane expects: R, G, B, A.
  return writeplane(g_slots.SlotPlaneR, 0, n, x, y, v);
}
int slotwriteg(int n, int x, int y, int v) {
  return writeplane(g_slots.SlotPlaneG, 1, n, x, y, v);
}
int slotwriteb(int n, int x, int y, int v) {
  return writeplane(g_slots.SlotPlaneB, 2, n, x, y, v);
}
int slotwritea(int n, int x, int y, int v) {
  return writeplane(g_slots.SlotPlaneA, 3, n, x, y, v);
}
