// Image-slot paste commands: a rectangle of one slot composited onto another (or a rectangle
// filled with a colour) through the slot store's paste, one blend mode per command.
#include "executor/cmd_paste.h"

#include <algorithm>
#include <cstdint>

#include "executor/cmd_slots.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/slot_paste.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/error_report.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// The weight of a full-strength mix: readmix turns a ratio of 1.0 into 256, and mixmode chooses a
// command's full mode only when the weight equals it.
constexpr int32_t kFullMix = 256;

// Which slot the guard protects: D checks the destination, S the source (whose destination
// may be created by the paste).
enum class Group { kDest, kSource };
// Which number the echo shows after the source.
enum class EchoOf { kDest, kSource, kNone };

// Every value the slot store's paste takes. A command that reads none of them passes these
// defaults: the plain copy mode, v of 255, and zero colour and offset values.
struct Request {
  int32_t dest = 0, dx = 0, dy = 0, src = 0, sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0, rot = 0;
  int32_t mode = kPasteCopy, v = 255, PR = 0, PG = 0, PB = 0, PA = 0;
};

// Adds the bias in double before floattoint converts, so a coordinate just under a whole number is
// lifted by the 0.4 that readpair and level add.
int32_t plus(float v, double add) { return floattoint(static_cast<double>(v) + add); }
int32_t clampint(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// A coordinate pair, scaled by the current level's Scale, with each number biased by 0.4; cmdneed
// takes over when the pair is missing.
void readpair(int32_t& x, int32_t& y) {
  float v[2] = {};
  cmdneed(scrreadnum2pct(v, cmdlevel().Scale));
  x = plus(v[0], 0.4);
  y = plus(v[1], 0.4);
}

// A required number read through the given reader. On failure the missing text, when one is given,
// is printed before errcmd(1).
float readrequired(int (*reader)(float*), const char* missing) {
  float v = 0.0f;
  if (reader(&v) != 0) {
    if (missing) conprintf("%s", missing);
    errcmd(1);
  }
  return v;
}

// The mix ratio as a weight 0..256.
int32_t readmix() {
  // Worked: a ratio of 0.5 gives 128 and 1.2 gives 307, which is clamped to 256; a negative ratio
  // gives 0.
  const float r = readrequired(scrreadnum, "\nNo mixing ratio assigned.");
  return clampint(floatroundhalf(r * 256.0f), 0, kFullMix);
}

int32_t level(float v) { return plus(v, 0.4); }

// Up to four optional offsets R, G, B, A; the first absent one ends the list.
void readoffsets(Request& q) {
  // The offsets are filled in R, G, B, A order. Those after the first absent one keep the
  // Request's default of 0.
  int32_t* slots[4] = {&q.PR, &q.PG, &q.PB, &q.PA};
  for (int32_t* p : slots) {
    float v = 0.0f;
    if (scrreadoptlevel(&v, 1.0f) != 0) return;
    *p = level(v);
  }
}

// A required colour; the alpha value PA is left as it was.
void readcolour(Request& q) {
  float rgb[3] = {};
  cmdneed(scrreadcolor(rgb, 1.0f));
  q.PR = level(rgb[0]);
  q.PG = level(rgb[1]);
  q.PB = level(rgb[2]);
}

// The guard of the group, then the paste. Returns without pasting where the group's slot is
// negative.
void act(Group g, const Request& q, bool sametest) {
  // Only a negative value in the slot that is not guarded skips the paste. A negative guarded slot
  // skips only the checks below and still reaches slotpaste.
  const int32_t guarded = g == Group::kDest ? q.dest : q.src;
  const int32_t other = g == Group::kDest ? q.src : q.dest;
  if (other < 0) return;
  // Slot 0, when guarded and not in use, is preloaded first, so the unloaded test below passes for
  // it.
  if (guarded == 0 && !g_slots.SlotInUse[0]) cmdpreloadslot(0);
  if (guarded >= 0) {
    // The same slot as source and destination is refused only when the destination point differs
    // from the source corner. cmdpra sets both equal and also passes sametest false.
    if (sametest && q.src == q.dest && (q.dx != q.sx0 || q.dy != q.sy0)) {
      cmdfail("\nCannot assign same img. No.");
    }
    // A number past the table is left to the paste, which refuses it with its range message.
    if (slotnumok(guarded) && !g_slots.SlotInUse[guarded]) {
      conprintf("Source img. %d unloaded.", guarded);
      errcmd(1);
    }
  }
  // The script version goes to the paste with the rest. LastImageSlot is set to dest only after
  // slotpaste returns 0.
  if (slotpaste(q.dest, q.dx, q.dy, q.src, q.sx0, q.sy0, q.sx1, q.sy1, q.rot, q.mode, q.v, q.PR,
                q.PG, q.PB, q.PA, g_script.ScriptVersion) != 0)
    errcmd(1);
  g_runframe.LastImageSlot = q.dest;
}

// The shared skeleton: echo, the common parameters, the command's own values (extra), the
// guard and the paste.
template <class Extra>
int pastecmd(const char* echo, Group g, EchoOf e, bool rectlikerot, Extra&& extra) {
  // The parameters are read in script order: destination, point, source, source corner, second
  // pair, rotation, then the command's extras.
  conprintf("%s", echo);
  Request q;
  q.dest = cmdreadslot("\nNo dest. img. No. assigned.");
  readpair(q.dx, q.dy);
  q.src = cmdreadslot("\nNo src. img. No. assigned.");
  const int32_t shown = e == EchoOf::kDest ? q.dest : q.src;
  if (e != EchoOf::kNone && shown >= 0) conprintf("%d: ", shown);
  readpair(q.sx0, q.sy0);
  // Quantise commands read the second pair unbiased, as signed counts, rather than as a biased
  // coordinate.
  if (rectlikerot) {
    float v[2] = {};
    cmdneed(scrreadnum2pct(v, cmdlevel().Scale));
    q.sx1 = floattosignedcount(v[0]);
    q.sy1 = floattosignedcount(v[1]);
  } else {
    readpair(q.sx1, q.sy1);
  }
  // The rotation is read unscaled and kept as a signed count.
  float rot = 0.0f;
  cmdneed(scrreadnumpct(&rot, 1.0f));
  q.rot = floattosignedcount(rot);
  extra(q);
  act(g, q, true);
  return 0;
}

auto fixed(int32_t mode) {
  return [mode](Request& q) { q.mode = mode; };
}

int copymode(const char* echo, int32_t mode) { return pastecmd(echo, Group::kDest, EchoOf::kDest, false, fixed(mode)); }
int quantmode(const char* echo, int32_t mode) { return pastecmd(echo, Group::kDest, EchoOf::kDest, true, fixed(mode)); }

// Screen commands: v is a required unscaled number, and PR, PG are then read as a scaled, biased
// pair.
int screenmode(const char* echo, int32_t mode) {
  return pastecmd(echo, Group::kDest, EchoOf::kDest, false, [mode](Request& q) {
    q.mode = mode;
    q.v = floattosignedcount(readrequired([](float* v) { return scrreadnumpct(v, 1.0f); }, nullptr));
    readpair(q.PR, q.PG);
  });
}

// A mixing command: the first mode at full strength, the second below it.
template <class After>
int mixmode(const char* echo, Group g, EchoOf e, int32_t full, int32_t partial, After&& after) {
  // Worked: a ratio of 1.0 gives a weight of 256 and the full mode; 0.75 gives 192 and the partial
  // mode. after runs once the mode is set, so it can read further values.
  return pastecmd(echo, g, e, false, [&](Request& q) {
    q.v = readmix();
    q.mode = q.v == kFullMix ? full : partial;
    after(q);
  });
}

void nothing(Request&) {}

// MITC's tolerance follows the colour after blanks only.
bool startsvalue(int c) {
  // These are the characters that may begin a value. Any other character after the blanks leaves
  // PA at 0, with no tolerance read.
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == '$' || c == '(';
}

}  // namespace

int cmdci() { return copymode("I ", kPasteCopy); }
int cmdcit() { return copymode("IT ", kPasteAlphaToAlpha); }
int cmdcitc() { return copymode("ITC ", kPasteAlphaToGrey); }
int cmdcict() { return copymode("ICT ", kPasteGreyToAlpha); }
int cmdcti() { return copymode("TI ", kPasteKeyed); }
int cmdcpgi() { return copymode("PGI ", kPasteOutGamma); }
int cmdcqfi() { return quantmode("QFI ", kPasteQuantise); }
int cmdcqfir() { return quantmode("QFIR ", kPasteQuantiseR); }
int cmdcqfig() { return quantmode("QFIG ", kPasteQuantiseG); }
int cmdcqfib() { return quantmode("QFIB ", kPasteQuantiseB); }
int cmdcqfit() { return quantmode("QFIT ", kPasteQuantiseA); }
int cmdcqfia() { return quantmode("QFIA ", kPasteQuantiseA); }
int cmdcsti() { return screenmode("STI ", kPasteScreen); }
int cmdcstir() { return screenmode("STIR ", kPasteScreenR); }
int cmdcstig() { return screenmode("STIG ", kPasteScreenG); }
int cmdcstib() { return screenmode("STIB ", kPasteScreenB); }
int cmdcstit() { return screenmode("STIT ", kPasteScreenA); }
int cmdcstia() { return screenmode("STIA ", kPasteScreenA); }

int cmdcrmi() {
  return pastecmd("RMI ", Group::kDest, EchoOf::kDest, false, [](Request& q) {
    q.mode = kPasteGreyMix;
    static const char* const missing[3] = {"\nNo R-color expansion ratio assigned. (CTI)",
                                           "\nNo G-color expansion ratio assigned. (CTI)",
                                           "\nNo B-color expansion ratio assigned. (CTI)"};
    int32_t* w[3] = {&q.PR, &q.PG, &q.PB};
    // The weights travel whole: a full weight of 256 stays 256 instead of wrapping to 0.
    for (int c = 0; c < 3; ++c) *w[c] = clampint(floatroundhalf(readrequired(scrreadnum, missing[c])), 0, kFullMix);
    float off = 0.0f;
    cmdneed(scrreadlevel(&off, 1.0f));
    q.PA = clampint(floatroundhalf(off), -256, 511);
  });
}

// At full weight AI adds the offsets read after the ratio. MI uses the same modes with the offsets
// set to 255.
int cmdai() { return mixmode("I ", Group::kDest, EchoOf::kDest, kPasteAddOffset, kPasteMix, readoffsets); }

int cmdmi() {
  return mixmode("I ", Group::kDest, EchoOf::kDest, kPasteAddOffset, kPasteMix, [](Request& q) {
    q.PR = q.PG = q.PB = 255;
  });
}

// Fills a rectangle of the destination with a colour. The source is set to the destination and its
// corner to the point, so the paste reads no other slot.
int cmdpra() {
  conprintf("RA ");
  Request q;
  q.dest = cmdreadslot("\nNo dest. img. No. assigned.");
  readpair(q.dx, q.dy);
  q.src = q.dest;
  q.sx0 = q.dx;
  q.sy0 = q.dy;
  readpair(q.sx1, q.sy1);
  static const char* const missing[3] = {"\nNo R-color assigned. (PRA)", "\nNo G-color assigned. (PRA)",
                                         "\nNo B-color assigned. (PRA)"};
  int32_t* c[3] = {&q.PR, &q.PG, &q.PB};
  // Each colour channel is required and clamped to 0..255; a missing alpha fails with its own
  // text.
  for (int i = 0; i < 3; ++i) *c[i] = clampint(floatroundhalf(readrequired(scrreadnum, missing[i])), 0, 255);
  float a = 0.0f;
  if (scrreadlevel(&a, 1.0f) != 0) cmdfail("\nNo A-color assigned. (PRA)");
  q.PA = clampint(floatroundhalf(a), 0, 255);
  q.mode = kPasteFillRect;
  act(Group::kDest, q, false);
  return 0;
}

// AIT and SIT use one mode at every weight; the weight only travels in v.
int cmdait() { return mixmode("IT ", Group::kSource, EchoOf::kDest, kPasteAlphaAdd, kPasteAlphaAdd, readoffsets); }
int cmdsit() { return mixmode("IT ", Group::kSource, EchoOf::kDest, kPasteAlphaSub, kPasteAlphaSub, readoffsets); }
int cmdmit() { return mixmode("IT ", Group::kSource, EchoOf::kDest, kPasteAlpha, kPasteAlphaMix, nothing); }

int cmdmitc() {
  return mixmode("ITC ", Group::kSource, EchoOf::kSource, kPasteKeyCopy, kPasteKeyMix, [](Request& q) {
    readcolour(q);
    scrskipblank();
    if (startsvalue(scrpeekc())) {
      float tol = 0.0f;
      cmdneed(exprevaluate(&tol));
      q.PA = level(tol);
    }
  });
}

int cmdmmi() { return mixmode("MI ", Group::kSource, EchoOf::kDest, kPasteMultiply, kPasteMultiply, nothing); }
int cmddmi() { return mixmode("MI ", Group::kSource, EchoOf::kDest, kPasteDivide, kPasteDivide, nothing); }

int cmdmmicp() {
  return pastecmd("MICP ", Group::kSource, EchoOf::kSource, false, [](Request& q) {
    readcolour(q);
    q.mode = kPasteGreenOverColour;
  });
}

int cmdmocp() {
  return pastecmd("OCP ", Group::kSource, EchoOf::kSource, false, [](Request& q) {
    readcolour(q);
    float a = 255.0f;
    // The alpha is optional and defaults to 255. Only a value that converts to exactly 255 selects
    // the opaque mode.
    if (scrreadnumoptpct(&a, 1.0f) != 0) a = 255.0f;
    q.PA = floattocount(a);
    q.mode = q.PA == 255 ? kPasteOverColourOpaque : kPasteOverColour;
  });
}
