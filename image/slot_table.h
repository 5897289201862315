// Slot table: the 256 image slots, their attributes, and the pixel readers and writers.
//
// Slot 0 holds the input image of the current run. Each slot in use owns four 8-bit planes
// R, G, B, A of width x height + 16 bytes (pixel (x, y) at x + y * width, top row first); the
// 16 bytes behind the last pixel belong to the plane so that whole-plane operations may run
// over them, but pixel access never reaches them. The accessors take a slot number that the
// caller keeps within 0..255; operations that take a number from a script check it first.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/planes.h"

constexpr int kSlotCount = 256;
constexpr int kSlotMaxNumber = 255;  // printed by the range messages
constexpr int kSlotKeyEntries = 16;  // key arrays per slot
constexpr int kSlotKeyMax = 15;      // keys ever in use at once
constexpr int kSlotKeyTolDefault = 8;
constexpr int kSlotFileNameSize = 260;
constexpr int kSlotLayerNameSize = 256;
// Limits on the image size a slot accepts, whatever a file or a script asks for: what one
// plane holds (formats/planes.h).
constexpr int64_t kSlotMaxSide = kPlaneMaxSide;
constexpr int64_t kSlotMaxPixels = kPlaneMaxPixels;

struct SlotTable {
  int32_t SlotWidth[kSlotCount] = {};
  int32_t SlotHeight[kSlotCount] = {};
  uint8_t SlotInUse[kSlotCount] = {};  // 255 in use, 0 empty
  PlaneBuf SlotPlaneR[kSlotCount];
  PlaneBuf SlotPlaneG[kSlotCount];
  PlaneBuf SlotPlaneB[kSlotCount];
  PlaneBuf SlotPlaneA[kSlotCount];
  uint8_t SlotBgR[kSlotCount] = {};
  uint8_t SlotBgG[kSlotCount] = {};
  uint8_t SlotBgB[kSlotCount] = {};
  uint8_t SlotBgA[kSlotCount] = {};
  // 0: alpha reads as 255; positive: as stored; negative: 255 - stored.
  int8_t SlotAlphaMode[kSlotCount] = {};
  int16_t SlotKeyCount[kSlotCount] = {};
  uint8_t SlotKeyR[kSlotCount][kSlotKeyEntries] = {};
  uint8_t SlotKeyG[kSlotCount][kSlotKeyEntries] = {};
  uint8_t SlotKeyB[kSlotCount][kSlotKeyEntries] = {};
  uint8_t SlotKeyTol[kSlotCount][kSlotKeyEntries] = {};
  uint8_t SlotKeyUsed[kSlotCount][kSlotKeyEntries] = {};
  // Cached plane statistics (slot_stats): 255 while the sum and mean of the plane are valid.
  uint8_t SlotStatValidR[kSlotCount] = {};
  uint8_t SlotStatValidG[kSlotCount] = {};
  uint8_t SlotStatValidB[kSlotCount] = {};
  uint8_t SlotStatValidA[kSlotCount] = {};
  float SlotSumR[kSlotCount] = {};
  float SlotSumG[kSlotCount] = {};
  float SlotSumB[kSlotCount] = {};
  float SlotSumA[kSlotCount] = {};
  float SlotMeanR[kSlotCount] = {};
  float SlotMeanG[kSlotCount] = {};
  float SlotMeanB[kSlotCount] = {};
  float SlotMeanA[kSlotCount] = {};
  // The file specification the slot was loaded from, exactly as given (with its fields).
  char SlotFileName[kSlotCount][kSlotFileNameSize] = {};
  uint8_t SlotFileNameSet[kSlotCount] = {};
  // Name of a layered-image layer, or the text of a text image.
  char SlotLayerName[kSlotCount][kSlotLayerNameSize] = {};
  int32_t SlotPosX[kSlotCount] = {};
  int32_t SlotPosY[kSlotCount] = {};
  uint8_t SlotOpacity[kSlotCount] = {};
  uint8_t SlotLayerFlags[kSlotCount] = {};
  int32_t SlotBlendKey[kSlotCount] = {};
  int32_t SlotIblr[kSlotCount] = {};
  int32_t SlotIbli[kSlotCount] = {};
  int32_t SlotIbla[kSlotCount] = {};
  int32_t SlotIbld[kSlotCount] = {};  // text images keep their ink width here
  int32_t SlotFrameDelay[kSlotCount] = {};  // ms between movie or animation frames

  // 255 once anything wrote into slot 0 (slotstatclear marks it with every write); the
  // input-file watch reads and clears it so that slot 0 is loaded again from the input file
  // before its next use.
  uint8_t SlotZeroDirty = 0;
  bool SlotInitDone = false;
  // The size of the run's input while it is read from its file row by row and never held in
  // slot 0 (stream-BMP input); 0 x 0 in every other run.
  int32_t StreamedInputWidth = 0;
  int32_t StreamedInputHeight = 0;

  SlotTable();
};

extern SlotTable g_slots;

// A slot's attributes besides its size, its pixels and the statistics cached from them: what a
// load, a creation and the script's attribute commands (alpha mode, colour keys, background)
// set.
struct SlotAttrs {
  uint8_t BgR = 0, BgG = 0, BgB = 0, BgA = 0;
  int8_t AlphaMode = 0;
  int16_t KeyCount = 0;
  uint8_t KeyR[kSlotKeyEntries] = {};
  uint8_t KeyG[kSlotKeyEntries] = {};
  uint8_t KeyB[kSlotKeyEntries] = {};
  uint8_t KeyTol[kSlotKeyEntries] = {};
  uint8_t KeyUsed[kSlotKeyEntries] = {};
  char FileName[kSlotFileNameSize] = {};
  uint8_t FileNameSet = 0;
  char LayerName[kSlotLayerNameSize] = {};
  int32_t PosX = 0, PosY = 0;
  uint8_t Opacity = 0;
  uint8_t LayerFlags = 0;
  int32_t BlendKey = 0;
  int32_t Iblr = 0, Ibli = 0, Ibla = 0, Ibld = 0;
  int32_t FrameDelay = 0;
};

// What one reading thread hands the pixel readers with every sample: the resamplers set it
// before each read. Each thread has its own, so that pixels sampled on several threads at once
// never see each other's settings.
struct SlotReadState {
  // ORed into every slot's alpha mode by all pixel readers.
  uint8_t AlphaModeOverride = 0;
  // While a render holds them (slotholdalphamodes), the alpha modes the colour program's TE sets
  // are this thread's own: HeldMode[n] stands for slot n's mode where ModeHeld[n] is set. A
  // thread of the render carries them from pixel to pixel as a single thread would, and the
  // render writes them back to the table once, at its end; the slots' modes are never written
  // while pixels are read on other threads.
  bool HoldModes = false;
  int8_t HeldMode[kSlotCount] = {};
  uint8_t ModeHeld[kSlotCount] = {};
  float SlotGammaTable[kSlotCount] = {};
  float SlotGammaCached = -1.0f;  // -1 so that the first build always runs
};

extern thread_local constinit SlotReadState g_slotread;

// ---- Plane allocation (planebytes and planealloc: formats/planes.h) ----
// Gives slot n planes for a w x h image: with reuse set, a slot in use of exactly that size
// keeps its planes; otherwise the old planes are freed, the size stored and four new planes
// allocated, every byte 0 (black, alpha 0). The slot ends in use when all four exist, else empty with no planes after
// printing "Memory Allocation %d FAILED.\n" (also for a size beyond the limits, after saying
// so). Returns 0, or -3 when the slot has no planes. Clears the four statistics flags.
int slotmakeplanes(int n, int64_t w, int64_t h, bool reuse);
// Frees the four planes of slot n and marks it empty, with no size: an empty slot has no
// pixels to describe.
void slotfreeplanes(int n);
// Sets the attributes an image gets when it is created (background r, g, b with alpha 0,
// alpha mode 1, no keys, no file name, no layer data).
void slotsetcreationattrs(int n, uint8_t r, uint8_t g, uint8_t b);
// Slot n's attributes, and slot n given attributes taken before: neither touches its size, its
// pixels or its statistics, nor marks the slot written.
SlotAttrs slotgetattrs(int n);
void slotsetattrs(int n, const SlotAttrs& a);
// The attributes slot n has at program start, which a slot keeps while empty until something
// sets them: its start background with alpha 0 (slot 0 black, the others white), alpha mode 0,
// no colour keys, no file name and no layer data.
SlotAttrs slotemptyattrs(int n);
// Sets the attributes a freshly loaded file gives the slot: the file name, empty layer data,
// background = top-left pixel with alpha 0, no keys, statistics cleared. The alpha mode is
// left to the loader.
void slotsetloadattrs(int n, const char* spec);

// Slot n no longer stands for the file it was loaded from: for slot 0, the input file is
// loaded again before its next use. Other slots need nothing. Every write of a slot's pixels
// marks it through slotstatclear; a caller marks it itself only for what is no write (a
// dropped file replacing the input).
void slotmarkdirty(int n);
// Whether slot 0 was marked since the last call; clears the mark (the input-file watch, and
// the run's own load of its input, after which slot 0 holds that input as loaded).
bool slottakezerodirty();
// The run's input is read from its file row by row (stream-BMP input) and never loaded: slot 0
// starts the run as it starts a fresh program that streams this input, whatever an earlier run
// left in it (its picture freed, its background, alpha mode and keys those of the program's
// start, the input's path as its name, as a load gives it), and until the run writes a picture
// into it slot 0 has the input's size (slotgetwidth). A run that streams no input calls
// slotstreamnone.
void slotstreaminput(const char* path, int32_t width, int32_t height);
void slotstreamnone();
// Program start: every slot's background as the table starts with it (slot 0 black, the others
// white, alpha 0) and no layer name.
void slotstartbackgrounds();

// Hands back the memory of rows y0 to y1 - 1 of slot n's planes (the whole 2 MB blocks among
// them, planedrop): for a reader that has passed those rows when nothing reads the slot again
// before it is freed or loaded anew. They read as zero afterwards.
void slotdroprows(int n, int64_t y0, int64_t y1);

// ---- Slot numbers from scripts ----
// True for 0..255.
bool slotnumok(int n);
// Prints "<prefix>Img. No. out of range (0<n<255). \n" and returns -4. The prefixes in use:
// "New ", "Dest. ", "Src. ", "" and "Loading ".
int slotrangeerror(const char* prefix);

// ---- Set-up and release ----
void slotinit();
void slotfreeall();
void slotfreeinput();
// Every writer of a slot's pixels calls one of these before it writes, whether it writes into
// the planes in place or gives the slot new ones (a load, a creation, a resize, a text image):
// the cached statistics of the planes written are stale, and the slot is marked written
// (slotmarkdirty), so that a slot 0 written since its input was loaded is never taken for that
// input. slotstatclearplane takes the plane by number: 0 R, 1 G, 2 B, 3 A.
void slotstatclear(int n);
void slotstatclearplane(int n, int plane);
// Returns the table to its program-start state (all slots empty, default backgrounds); for
// tests and a fresh start.
void slottablereset();

// ---- Gamma table of the resamplers ----
int slotgammaset(float g);
float slotgammaget(int i);

// ---- Attributes ----
int slotsetbg(int n, int r, int g, int b, int a);
int slotsetbgopaque(int n);
int slotclearkeys(int n);
int slotaddkey(int n, int r, int g, int b, int tol);
// The alpha mode slot n reads with on this thread: a mode held by a render, else the table's.
int slotgetalphamode(int n);
// Sets slot n's mode in the table.
void slotsetalphamode(int n, int mode);
// Sets slot n's mode as the colour program does while pixels are evaluated: held by this thread
// while a render holds the modes, else in the table.
void slotsetalphamodeeval(int n, int mode);
// A render begins: this thread holds the modes TE sets from now on, starting from the table's.
void slotholdalphamodes();
// A render ends: with keep set, the modes this thread holds go to the table (the render's last
// pixel leaves them so); the table is the readers' again either way.
void slotreleasealphamodes(bool keep);
void slotresetalphaall();
// Slot n's size as the commands and the built-ins see it: the size of the picture it holds, 0 x 0
// when empty; slot 0 holding no picture of its own while the run's input is streamed has that
// input's size, as a loaded input would. The planes' own layout is SlotWidth and SlotHeight.
int slotgetwidth(int n);
int slotgetheight(int n);
int slotinuse(int n);  // -1 in use, 0 empty

// ---- Pixel readers: out receives R, G, B, A; each returns 0 ----
int slotreadpixel(uint8_t* out, int n, int x, int y);
int slotreadpixelclamp(uint8_t* out, int n, int x, int y);
int slotreadpixelwrap(uint8_t* out, int n, int x, int y, uint8_t wrapx, uint8_t wrapy);
int slotreadoffset(uint8_t* out, int n, int64_t offset);
int slotreadr(int n, int x, int y);
int slotreadg(int n, int x, int y);
int slotreadb(int n, int x, int y);
int slotreada(int n, int x, int y);

// ---- Pixels read straight from the planes ----
// A reader's alpha mode m (the slot's ORed with the thread's override) applied to a stored
// alpha a: inverted when negative, opaque when 0, as stored otherwise.
inline uint8_t slotalphaof(int m, uint8_t a) {
  if (m < 0) return static_cast<uint8_t>(255 - a);
  if (m == 0) return 255;
  return a;
}
// The pixels of one slot inside its bounds, as the pixel readers give them, for kernels that
// read many pixels of a slot per sample: the same bytes without a call and the checks per
// pixel. Taken on the reading thread (the alpha mode is that thread's); valid while the slot's
// planes stay as they are. usable is false when the readers must be asked pixel by pixel: the
// slot is empty or has no pixel, has colour keys, or a colour plane has no storage.
// Pixel (x, y) is at x + y * width in each plane; its alpha is slotalphaof(alphamode, stored).
// planes and keyed tell the last two apart, for callers that apply the keys themselves.
struct SlotPixels {
  bool usable = false;
  bool planes = false;  // the slot has pixels and every colour plane its storage
  bool keyed = false;   // the slot has colour keys
  const uint8_t *r = nullptr, *g = nullptr, *b = nullptr;
  const uint8_t* a = nullptr;  // null: the alpha plane is uniform, every stored alpha is alpha
  uint8_t alpha = 0;
  int alphamode = 0;
  int32_t width = 0, height = 0;
};
SlotPixels slotpixels(int n);

// ---- Pixel writers: each returns 0 ----
int slotwritepixel(int n, int x, int y, const uint8_t* in);
int slotwriter(int n, int x, int y, int v);
int slotwriteg(int n, int x, int y, int v);
int slotwriteb(int n, int x, int y, int v);
int slotwritea(int n, int x, int y, int v);
