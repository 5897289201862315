// Colour-model commands of colour arithmetic, masks, limits and coordinate wraps.
#include "executor/cmd_colour_model.h"

#include "engine/colour_ops.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/cmd_mask.h"
#include "executor/cmd_support.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/error_report.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

namespace {

// CD keeps the pending alpha positive below this version.
constexpr double kScaleSignVersion = 2.5173;
// Below this version the distance of ED, IED and RD is followed by spaces only.
constexpr double kDistanceBlankVersion = 2.56519;
// PP is a perspective from this version on; before, it flood-filled the last written image.
constexpr double kPerspectiveVersion = 2.5615;
// From this version PP takes a fourth value.
constexpr double kPerspectiveFogVersion = 2.5708;

void plain(OpFunc op, const char* echo) {
  cmdappend(op, "", 0, nullptr);
  conprintf("%s", echo);
}

void distance(OpFunc op, const char* echo) {
  float v[4];
  cmdneed(scrreadcolor(v, cmdlevel().ColorGamma));
  scrskiplistsep();
  if (exprevaluate(&v[3]) != 0) {
    conprintf("%s", "\n4th parameter not found.");
    errcmd(1);
  }
  scrskipblank();
  if (scrpeekc() == '%') {
    scrgetc();
    v[3] = v[3] * 2.55f;
  }
  if (!cmdversion(kDistanceBlankVersion)) scrskipspace();
  cmdappend(op, "", 4, v);
  conprintf("%s%g,%g,%g,%g ", echo, v[0], v[1], v[2], v[3]);
  cmdcolourrule(v);
}

// Up to four frame values of CFX, CFY and CF, with their echo; returns how many were read.
int readframe(float v[4]) {
  scrskiplistsep();
  cmdskipoldopen();
  const int k = scrreadnums4opt(v, cmdlevel().Scale);
  scrskipblank();
  cmdskipoldclose();
  for (int i = 0; i < k; ++i) conprintf(",%g", v[i]);
  return k;
}

// Half the picture's height in units of its width.
float halfheight() { return g_run.OutputSizeY * 0.5f / g_run.OutputSizeX; }

void requirewidth(float lo, float hi, const char* message) {
  if (lo == hi) {
    conprintf("%s", message);
    errcmd(1);
  }
}

void wrapaxis(OpFunc op, float half, const char* message) {
  float v[4];
  int k = readframe(v);
  if (k == 0) {
    v[0] = -half;
    v[1] = half;
    k = 2;
  } else if (k == 1) {
    const float w = v[0];
    v[0] = -w / 2.0f;
    v[1] = w / 2.0f;
    k = 2;
  }
  requirewidth(v[0], v[1], message);
  cmdappend(op, "", k, v);
}

}  // namespace

void cmdad() { cmdcolourop(opabsdiff, "D "); }
void cmdbu() { cmdcolourop(opaddcolor, "U "); }
void cmdcc() { cmdcolourop(opmulcolor, "C "); }
void cmdex() { cmdcolourop(opcolorex, "X "); }
void cmdlb() { cmdcolourop(oplimitlower, "B "); }
void cmdll() { cmdcolourop(oplimitupper, "L "); }
void cmdth() { cmdcolourop(opthreshold, "H "); }
void cmduc() { cmdcolourop(opcolorize, "C "); }
void cmdwl() { cmdcolourop(opwhitelevel, "L "); }

void cmdawl() {
  float v[3];
  cmdneed(scrreadcolor(v, cmdlevel().ColorGamma));
  for (int c = 0; c < 3; ++c) g_run.WhiteLevelColour[c] = v[c];
  g_run.WhiteLevelPending = 1;
  conprintf("WL %g,%g,%g ", v[0], v[1], v[2]);
  cmdcolourrule(v);
}

void cmdflushwhitelevel() {
  if (g_run.WhiteLevelPending == 0) return;
  cmdappend(opwhitelevel, "", 3, g_run.WhiteLevelColour);
  g_run.WhiteLevelPending = 0;
}

void cmdac() {
  float v[3];
  cmdneed(scrreadcolor(v, 1.0f));
  pixsetbackcolour(v[0], v[1], v[2], 255.0f);
  conprintf("C %g,%g,%g ", v[0], v[1], v[2]);
  cmdcolourrule(v);
}

void cmded() { distance(opextractcolor, "D "); }
void cmdied() { distance(opexcludecolor, "ED "); }
void cmdrd() { distance(opremovecolor, "D "); }

void cmdat() { plain(opalphafromcolor, "T "); }
void cmdmm() { plain(opmulpending, "M "); }
void cmdni() { plain(opnegate, "I "); }
void cmdnm() { plain(opmaskalphainv, "M "); }
void cmdrm() { plain(opmaskalphainv, "M "); }
void cmdow() { plain(opmaskalphainvkeep, "W "); }
void cmdpm() { plain(opmaskalpha, "M "); }
void cmdpq() { plain(opposterize, "Q "); }
void cmdrt() { plain(opresetalpha, "T "); }
void cmdrx() { plain(opmirrorx, "X "); }
void cmdry() { plain(opmirrory, "Y "); }
void cmdwlm() { plain(opdivpending, "LM "); }

void cmdcd() {
  conprintf("D ");
  float a;
  cmdneed(scrreadnum(&a));
  cmdappend(cmdversion(kScaleSignVersion) ? opscalepending : opscalependingold, "", 1, &a);
  conprintf("%g ", a);
}

void cmddm() {
  conprintf("M ");
  float limit = 0.9f;
  scrreadoptlevel(&limit, 1.0f);
  cmdappend(opdiffmask, "", 1, &limit);
}

void cmdcfx() {
  conprintf("FX ");
  wrapaxis(opwrapx, 0.5f, "\nFrame width X zero.");
}

void cmdcfy() {
  conprintf("FY ");
  wrapaxis(opwrapy, halfheight(), "\nFrame height Y zero.");
}

void cmdcf() {
  conprintf("F ");
  float v[4];
  int k = readframe(v);
  if (k == 0) {
    const float h = halfheight();
    v[0] = -0.5f;
    v[1] = -h;
    v[2] = 0.5f;
    v[3] = h;
  } else if (k == 1) {
    const float w = v[0];
    v[0] = v[1] = -w / 2.0f;
    v[2] = v[3] = w / 2.0f;
  } else if (k == 2) {
    const float w = v[0], h = v[1];
    v[0] = -w / 2.0f;
    v[1] = -h / 2.0f;
    v[2] = w / 2.0f;
    v[3] = h / 2.0f;
  }
  if (k < 3) k = 4;
  requirewidth(v[0], v[2], "\nFrame width X zero.");
  requirewidth(v[1], v[3], "\nFrame height Y zero.");
  cmdappend(opwrapxy, "", k, v);
}

void cmdpp() {
  // Old scripts used PP for the flood fill of the last written slot.
  if (!cmdversion(kPerspectiveVersion)) {
    cmdppfill();
    return;
  }
  conprintf("(pers) ");
  const float scale = cmdlevel().Scale;
  float v[4] = {0.0f, 0.0f, scale, 0.0f};
  cmdneed(scrreadnum(&v[0]));
  cmdneed(scrreadnum(&v[1]));
  if (scrreadnumoptpct(&v[2], scale) != 0) {
    v[2] = scale;
  } else if (cmdversion(kPerspectiveFogVersion)) {
    if (scrreadnumoptpct(&v[3], 1.0f / scale) != 0) v[3] = 0.0f;
  }
  conprintf("%g,%g,%g,%g ", v[0], v[1], v[2], v[3]);
  cmdappend(opperspective, "", 4, v);
}

void cmdte() {
  conprintf("E ");
  float v[2] = {-2.0f, 0.0f};
  if (scrreadnumopt(&v[0]) == 0) {
    v[1] = 1.0f;
    scrreadnumopt(&v[1]);
  }
  const int32_t slot = floattoslot(v[0]);
  // Set at once as well, so that image commands later in the script already see it.
  if (slot >= 0 && slot < kSlotCount) slotsetalphamode(slot, floattosignedcount(v[1]));
  cmdappend(opsettransparency, "", 2, v);
  if (v[0] >= 0.0f) conprintf("%g,%g ", v[0], v[1]);
}
