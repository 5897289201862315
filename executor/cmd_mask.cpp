// Mask and flood-fill commands: the processing area, the fill tolerance and width, the flood
// fill of the last written slot, and the area mask grown, locked and turned into a matte.
#include "executor/cmd_mask.h"

#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/flood_fill.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/state_reset.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

MaskCommandState g_maskcmd;
LUMI_STATE_RESET("g_maskcmd", cmdmaskreset);

namespace {

// From this version AF only asks for two display pages.
constexpr double kAfPagesVersion = 2.509;
constexpr int32_t kDefaultPasses = 253;
constexpr char kNoReference[] = "\nIllegal reference img. No. (or not assigned).";

int32_t ref() { return g_runframe.CurrentSlot; }

// The reference must name a slot: its size bounds every box.
void needref(const char* text) {
  if (ref() < 0 || ref() > kSlotMaxNumber) cmdfail(text);
}

// The target must name a slot before the store indexes with it.
int32_t target() {
  const int32_t t = g_runframe.LastImageSlot;
  if (!slotnumok(t)) {
    conprintf("\nIllegal target img. No. %d (or not assigned).", t);
    errcmd(1);
  }
  return t;
}

void readxy(int32_t& x, int32_t& y) {
  float v[2] = {};
  cmdneed(scrreadnum2pct(v, cmdlevel().Scale));
  x = floattocount(v[0]);
  y = floattocount(v[1]);
}

// The processing area as BP and OS use it: kept when it is a valid box (holding the seed for
// BP) and cut to the reference; otherwise the whole reference. Stored back and handed to the
// fill.
void areabox(bool seeded, int32_t x, int32_t y) {
  int32_t* a = g_maskcmd.ProcessArea;
  const int32_t W = slotgetwidth(ref()), H = slotgetheight(ref());
  bool valid = a[0] >= 0 && a[1] >= 0 && a[0] <= a[2] && a[1] <= a[3];
  if (seeded) valid = valid && a[0] <= x && x <= a[2] && a[1] <= y && y <= a[3];
  if (valid) {
    if (a[2] > W - 1) a[2] = W - 1;
    if (a[3] > H - 1) a[3] = H - 1;
  } else {
    a[0] = 0;
    a[1] = 0;
    a[2] = W - 1;
    a[3] = H - 1;
    conprintf("(PA Reset)  ");
  }
  fillsetbox(a[0], a[1], a[2], a[3]);
}

const uint8_t kBlack[4] = {0, 0, 0, 0};

// The fill colour of every command here: black (the store keeps its own alpha).
void blacktarget(int32_t t) { fillsettarget(t, kBlack); }

// AL, ML and the old AF: the whole reference as the box, the mask scaled into blue and copied
// into red and green, and an opaque black background.
void matte(const char* name, int32_t t, int (*scale)(int), int arg) {
  const int32_t W = slotgetwidth(ref()), H = slotgetheight(ref());
  conprintf("%s for (0,0)-(%d,%d)\n", name, W - 1, H - 1);
  fillsetbox(0, 0, W - 1, H - 1);
  blacktarget(t);
  scale(arg);
  maskcopy();
  slotsetbg(t, 0, 0, 0, 255);
}

int normalizeany(int) { return masknormalize(); }
int localnormany(int) { return masklocalnorm(); }

}  // namespace

void cmdmaskreset() { g_maskcmd = MaskCommandState{}; }

int cmdpa() {
  conprintf("A ");
  int32_t* a = g_maskcmd.ProcessArea;
  readxy(a[0], a[1]);
  scrskipblank();
  if (scrpeekc() == '-') scrgetc();
  scrskipblank();
  if (scrpeekc() == ',') scrgetc();
  readxy(a[2], a[3]);
  if (a[0] >= 0 && a[0] < a[2] && a[1] >= 0 && a[1] < a[3])
    conprintf("(%d,%d)-(%d,%d)  ", a[0], a[1], a[2], a[3]);
  return 0;
}

int cmdpar() {
  conprintf("AR ");
  cmdmaskreset();
  return 0;
}

int cmdpl() {
  conprintf("L ");
  float v = 0.0f;
  cmdneed(scrreadnumpct(&v, 255.4f));
  const int32_t t = floattocount(v);
  if (t >= 1) fillsettol(t);
  conprintf("%d ", t);
  return 0;
}

int cmdpr() {
  conprintf("R ");
  float v = 0.0f;
  cmdneed(scrreadnumpct(&v, cmdlevel().Scale));
  const int32_t w = floattocount(v);
  if (w >= 0) fillsetwidth(w);
  conprintf("%d ", w);
  return 0;
}

namespace {

// BP and the old form of PP: a black flood fill of the last written slot from a seed point,
// bounded by the processing area. Only BP insists on a reference with pixels.
void seedfill(bool needplane, const char* failformat) {
  int32_t x = 0, y = 0;
  readxy(x, y);
  needref(kNoReference);
  conprintf("%d,%d ", x, y);
  if (needplane && (slotgetwidth(ref()) == 0 || slotgetheight(ref()) == 0))
    cmdfail("\nFilling plane does not exist.");
  const int32_t t = target();
  areabox(true, x, y);
  const int rc = fillflood(t, ref(), x, y, kBlack);
  if (rc != 0) {
    conprintf(failformat, rc);
    errcmd(1);
  }
}

}  // namespace

int cmdbp() {
  conprintf("P ");
  seedfill(true, "\nBP filling error %d.");
  return 0;
}

int cmdppfill() {
  seedfill(false, "PP filling error %d.");
  return 0;
}

int cmdos() {
  conprintf("S ");
  float v = static_cast<float>(kDefaultPasses);
  if (scrreadnumopt(&v) != 0) v = static_cast<float>(kDefaultPasses);
  const int32_t p = floattocount(v);
  needref(kNoReference);
  const int32_t t = target();
  areabox(false, 0, 0);
  const int32_t* a = g_maskcmd.ProcessArea;
  conprintf("%d (%d,%d)-(%d,%d) \n", p, a[0], a[1], a[2], a[3]);
  blacktarget(t);
  const int rc = masklockarea(t, ref(), p);
  if (rc != 0) {
    conprintf("OS filling error %d.", rc);
    errcmd(1);
  }
  return 0;
}

int cmdal() {
  conprintf("L ");
  needref(kNoReference);
  if (slotgetwidth(ref()) == 0 || slotgetheight(ref()) == 0) {
    cmdfail("\nMask plane does not exist.");
  }
  matte("AL", target(), normalizeany, 0);
  return 0;
}

int cmdml() {
  conprintf("L ");
  float t = 0.0f;
  cmdneed(scrreadlevel(&t, cmdlevel().ColorGamma));
  needref("\nIllegal reference img. No. (or not assigned). (ML)");
  matte("ML", target(), maskthreshold, floattocount(t + 0.4f));
  conprintf("%g ", t);
  return 0;
}

int cmdaf() {
  conprintf("F ");
  if (cmdversion(kAfPagesVersion)) {
    g_runframe.PageCount = 2;
    return 0;
  }
  if (ref() < 0 || ref() > kSlotMaxNumber) {
    // Without a reference the old form has no box to work in: it asks for the pages and stops.
    conprintf("%s\n", kNoReference);
    g_runframe.PageCount = 2;
    return 0;
  }
  matte("AF", target(), localnormany, 0);
  return 0;
}
