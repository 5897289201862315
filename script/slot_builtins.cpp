// Built-in image-slot functions: the $ values that look into the slots (pixels under the image
// and reference cursors, attributes, backgrounds, sizes, plane statistics, colour borders).
#include "script/slot_builtins.h"

#include "engine/pixel_eval.h"
#include "image/flood_fill.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/state_reset.h"
#include "script/builtins.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/run_facts.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "text/text_decode.h"

SlotCursors g_slotcursor;
LUMI_STATE_RESET("g_slotcursor", slotcursorreset);

void slotcursorreset() {
  g_slotcursor = SlotCursors{};
}

// 'i' or 'n' selects the slot and 'x' the X position; any other letter, 'y' included, sets the Y
// position. ref picks the cursor through the assignable conditional.
void slotcursormove(bool ref, int which, int32_t v) {
  SlotCursors& c = g_slotcursor;
  if (which == 'i' || which == 'n')
    (ref ? c.RefCursorSlot : c.ImgCursorSlot) = v;
  else if (which == 'x')
    (ref ? c.RefCursorX : c.ImgCursorX) = v;
  else
    (ref ? c.RefCursorY : c.ImgCursorY) = v;
}

namespace {

// Below this version the pixel values read backgrounds instead of pixels.
constexpr double kVersionPixelReads = 2.517;
// slotarg accepts slot numbers 0 to 255 and rejects this value and above, so the message and the
// check share one number.
constexpr int kSlotNumberLimit = 256;  // printed by the range message

// Every family returns through here: the value goes to *out, and 0 is the success code.
int yield(float* out, float v) {
  *out = v;
  return 0;
}

// A plain ASCII digit test; the -1 that scrpeekc gives at the end of the input is not a digit.
bool isdigit_(int c) { return c >= '0' && c <= '9'; }

// Slot n's width ('x') or height, as the slot table answers it for every reader (a slot 0 that
// stands for a streamed input has that input's size).
float slotsize(int32_t n, int axis) {
  return static_cast<float>(axis == 'x' ? slotgetwidth(n) : slotgetheight(n));
}

// The slot number written as digits right after the name, or the default (had: digits were
// there). The background family prints its range message without the line end.
struct SlotArg {
  int rc = 0;
  int32_t n = 0;
  bool had = false;
};

// Reads nothing unless the next character is a digit, so `$ir` followed by a space keeps the
// default with had false. On `$ir3`, n is 3 and had is true. On `$ir300` the message prints, rc is
// -3 and n keeps the default. A nonzero code from scrreadint comes back as it is, with had false.
SlotArg slotarg(int32_t def, bool nolf = false) {
  SlotArg a;
  a.n = def;
  if (!isdigit_(scrpeekc())) return a;
  int32_t v = 0;
  a.rc = scrreadint(&v);
  if (a.rc != 0) return a;
  a.had = true;
  if (v < 0 || v >= kSlotNumberLimit) {
    conprintf(nolf ? "Illegal img. No. (>%d)" : "Illegal img. No. (>%d)\n", kSlotNumberLimit);
    a.rc = -3;
    return a;
  }
  a.n = v;
  return a;
}

// The families that need something after their name fail at the end of the input.
int needmore() {
  // scrpeekc gives -1 once the input has ended. Any other character passes, digit or not, so this
  // rules out only an end right after the name.
  if (scrpeekc() >= 0) return 0;
  conprintf("EOF in number read.");
  return -1;
}

// Any letter other than 'r', 'g' or 'b' reads alpha; that is how both 't' and 'a' reach slotreada.
// bgchannel and backindex fall back the same way.
int readchannel(int n, int channel, int x, int y) {
  switch (channel) {
    case 'r': return slotreadr(n, x, y);
    case 'g': return slotreadg(n, x, y);
    case 'b': return slotreadb(n, x, y);
    default: return slotreada(n, x, y);
  }
}

int bgchannel(int n, int channel) {
  switch (channel) {
    case 'r': return g_slots.SlotBgR[n];
    case 'g': return g_slots.SlotBgG[n];
    case 'b': return g_slots.SlotBgB[n];
    default: return g_slots.SlotBgA[n];
  }
}

int backindex(int channel) {
  switch (channel) {
    case 'r': return 0;
    case 'g': return 1;
    case 'b': return 2;
    default: return 3;
  }
}

// The float version is widened to double before the compare, so a script at 2.5 takes the older
// reads.
bool oldpixelreads() { return static_cast<double>(g_script.ScriptVersion) < kVersionPixelReads; }

// A statistics family: E check, slot number (default: the image cursor's slot), value.
template <typename F>
int stat(float* out, F value) {
  // Shared by max, min and sum: the end-of-input check, then an optional slot number defaulting to
  // the image cursor's slot. value runs only once both have passed.
  int rc = needmore();
  if (rc) return rc;
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  return yield(out, value(n));
}

}  // namespace

int slotfnimagepixel(int channel, float* out) {
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  if (oldpixelreads()) {
    if (a.had) return yield(out, static_cast<float>(bgchannel(n, channel)));
    factssetimageread(true);
    return yield(out, g_pixeval.BackColor[backindex(channel)]);
  }
  return yield(out, static_cast<float>(readchannel(n, channel, g_slotcursor.ImgCursorX, g_slotcursor.ImgCursorY)));
}

int slotfnimageinuse(float* out) {
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  // Old versions without a number answer 0 and mark the input image as read; a written number
  // always asks the slot table.
  if (oldpixelreads() && !a.had) {
    factssetimageread(true);
    return yield(out, 0.0f);
  }
  return yield(out, slotinuse(n) ? 1.0f : 0.0f);
}

// A written slot number is consumed and range-checked but not used: the result is always the image
// cursor's slot, and the default 0 is never read.
int slotfnimageslot(float* out) {
  const SlotArg a = slotarg(0);
  if (a.rc) return a.rc;
  if (oldpixelreads() && !a.had) factssetimageread(true);
  return yield(out, static_cast<float>(g_slotcursor.ImgCursorSlot));
}

// Same shape as slotfnimageslot: any number is only consumed, and the cursor's X or Y comes back.
int slotfnimagepos(int axis, float* out) {
  const SlotArg a = slotarg(0);
  if (a.rc) return a.rc;
  if (oldpixelreads() && !a.had) factssetimageread(true);
  return yield(out, static_cast<float>(axis == 'x' ? g_slotcursor.ImgCursorX : g_slotcursor.ImgCursorY));
}

int slotfnrefpixel(int channel, float* out) {
  const SlotArg a = slotarg(g_slotcursor.RefCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  return yield(out, static_cast<float>(readchannel(n, channel, g_slotcursor.RefCursorX, g_slotcursor.RefCursorY)));
}

int slotfnrefinuse(float* out) {
  const SlotArg a = slotarg(g_slotcursor.RefCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  return yield(out, slotinuse(n) ? 1.0f : 0.0f);
}

// $rn reads nothing after its name. $ri consumes an optional number and discards its value, though
// an out-of-range one still fails with -3.
int slotfnrefslot(bool readsnumber, float* out) {
  if (readsnumber) {
    const SlotArg a = slotarg(0);
    if (a.rc) return a.rc;
  }
  return yield(out, static_cast<float>(g_slotcursor.RefCursorSlot));
}

int slotfnrefpos(int axis, float* out) {
  return yield(out, static_cast<float>(axis == 'x' ? g_slotcursor.RefCursorX : g_slotcursor.RefCursorY));
}

int slotfnattr(SlotAttr attr, bool ref, float* out) {
  // The default slot follows the cursor: the reference cursor's slot when ref is set, else the
  // image cursor's.
  const SlotArg a = slotarg(ref ? g_slotcursor.RefCursorSlot : g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  const SlotTable& s = g_slots;
  float v = 0.0f;
  switch (attr) {
    case SlotAttr::Dly: v = static_cast<float>(s.SlotFrameDelay[n]); break;
    case SlotAttr::Op: v = s.SlotOpacity[n]; break;
    case SlotAttr::Psx: v = static_cast<float>(s.SlotPosX[n]); break;
    case SlotAttr::Psy: v = static_cast<float>(s.SlotPosY[n]); break;
    // Sizes go through slotsize, so a slot 0 standing for a streamed input reports that input's
    // size.
    case SlotAttr::Sx: v = slotsize(n, 'x'); break;
    case SlotAttr::Sy: v = slotsize(n, 'y'); break;
    case SlotAttr::Vis: v = s.SlotLayerFlags[n]; break;
    case SlotAttr::Bm: v = static_cast<float>(s.SlotBlendKey[n]); break;
    case SlotAttr::Bla: v = static_cast<float>(s.SlotIbla[n]); break;
    case SlotAttr::Bld: v = static_cast<float>(s.SlotIbld[n]); break;
    case SlotAttr::Bli: v = static_cast<float>(s.SlotIbli[n]); break;
    case SlotAttr::Blr: v = static_cast<float>(s.SlotIblr[n]); break;
  }
  return yield(out, v);
}

int slotfnlayernamelen(float* out) {
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  return yield(out, static_cast<float>(fontdecodetext(g_slots.SlotLayerName[n])));
}

int slotfnbackground(int channel, float* out) {
  const SlotArg a = slotarg(0, true);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  if (a.had) return yield(out, static_cast<float>(bgchannel(n, channel)));
  factssetimageread(true);
  return yield(out, g_pixeval.BackColor[backindex(channel)]);
}

int slotfnsize(int axis, float* out) {
  int rc = needmore();
  if (rc) return rc;
  const SlotArg a = slotarg(0);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  // Without a written number the size is the output picture's, from builtinpicturesize, not slot
  // 0's.
  if (!a.had) return yield(out, axis == 'x' ? builtinpicturesize().x : builtinpicturesize().y);
  return yield(out, slotsize(n, axis));
}

int slotfnmax(int channel, float* out) {
  return stat(out, [channel](int n) {
    switch (channel) {
      case 'r': return static_cast<float>(slotmaxr(n));
      case 'g': return static_cast<float>(slotmaxg(n));
      case 'b': return static_cast<float>(slotmaxb(n));
      default: return static_cast<float>(slotmaxa(n));
    }
  });
}

// Requires some input after the name yet reads none of it; the value is the slot count itself.
int slotfnmaxi(float* out) {
  int rc = needmore();
  if (rc) return rc;
  return yield(out, static_cast<float>(kSlotCount));
}

int slotfnmin(int channel, float* out) {
  return stat(out, [channel](int n) {
    switch (channel) {
      case 'r': return static_cast<float>(slotminr(n));
      case 'g': return static_cast<float>(slotming(n));
      case 'b': return static_cast<float>(slotminb(n));
      default: return static_cast<float>(slotmina(n));
    }
  });
}

int slotfnsum(int channel, float* out) {
  return stat(out, [channel](int n) {
    switch (channel) {
      case 'r': return slotsumr(n);
      case 'g': return slotsumg(n);
      case 'b': return slotsumb(n);
      default: return slotsuma(n);
    }
  });
}

int slotfnavr(int channel, float* out) {
  int rc = needmore();
  if (rc) return rc;
  const SlotArg a = slotarg(0);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  // Max, min, sum and hist default to the image cursor's slot; an average without a written number
  // is 0.
  if (!a.had) return yield(out, 0.0f);
  switch (channel) {
    case 'r': return yield(out, slotavrr(n));
    case 'g': return yield(out, slotavrg(n));
    case 'b': return yield(out, slotavrb(n));
    default: return yield(out, slotavra(n));
  }
}

int slotfnhist(int channel, float* out) {
  int rc = needmore();
  if (rc) return rc;
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  // The fraction defaults to $p1. A parenthesised expression after the slot number replaces it, so
  // `$hstr2(0.5)` asks slot 2 with 0.5.
  float p = g_script.ParamVars[1];
  if (scrtake('(')) {
    rc = exprevaluate(&p);
    if (rc) return rc;
    if (!scrtake(')')) {
      conprintf("Parenthesis does not match in hist%cXX().", channel);
      return -1;
    }
  }
  switch (channel) {
    case 'r': return yield(out, static_cast<float>(slothistr(n, p)));
    case 'g': return yield(out, static_cast<float>(slothistg(n, p)));
    case 'b': return yield(out, static_cast<float>(slothistb(n, p)));
    default: return yield(out, static_cast<float>(slothista(n, p)));
  }
}

int slotfnborder(int direction, float* out) {
  int rc = needmore();
  if (rc) return rc;
  const SlotArg a = slotarg(g_slotcursor.ImgCursorSlot);
  if (a.rc) return a.rc;
  const int32_t n = a.n;
  // Without a written tolerance the flood fill's own one applies, so a scan agrees with the
  // area the next fill would take.
  int32_t tol = fillgettol();
  // The tolerance in the parentheses is read as a plain integer, not as an expression the way hist
  // reads its fraction.
  if (scrtake('(')) {
    rc = scrreadint(&tol);
    if (rc) return rc;
    if (!scrtake(')')) {
      conprintf("Parenthesis does not match in icbl().");
      return -1;
    }
  }
  // The scan starts at the image cursor's position even when a written number picks another slot.
  int x = g_slotcursor.ImgCursorX, y = g_slotcursor.ImgCursorY;
  switch (direction) {
    case 'l': return yield(out, static_cast<float>(slotscanright(n, x, y, tol)));
    case 'r': return yield(out, static_cast<float>(slotscanleft(n, x, y, tol)));
    case 't': return yield(out, static_cast<float>(slotscandown(n, x, y, tol)));
    default: return yield(out, static_cast<float>(slotscanup(n, x, y, tol)));
  }
}
