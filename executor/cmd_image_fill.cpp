// Colour-model commands that bring images into the per-pixel program: image fills, projected
// planes and the settings of image reads; and MWI, which makes a white image slot at once.
#include "executor/cmd_image_fill.h"

#include <cstdint>

#include "engine/image_fills.h"
#include "engine/image_planes.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

namespace {

// Slot values that stand for the input image's pixel when the command names no slot.
constexpr float kInputPixel = -1.2f;
// FB's default slot: FB adds 0.2 and truncates, so -2.0 becomes -1 and nothing is echoed, while a
// given slot 3 echoes as 3.
constexpr float kInputPixelBase = -2.0f;
// Version thresholds of the image commands.
constexpr double kFipVersion = 2.5707;
// From this version FS reads its value relative to ImageBase; below kFsHalfVersion the plain value
// is halved, and between the two it is taken as written.
constexpr double kFsRelVersion = 2.369;
constexpr double kFsHalfVersion = 2.279;
constexpr int kDegreeSign = 0xDF;  // the half-width degree sign

// Counts the listed values into a fixed array of eight and hands that count to cmdappend with an
// empty name; callers here pass at most five values (FIP).
void append(OpFunc op, std::initializer_list<float> v) {
  float values[8] = {};
  int n = 0;
  for (float x : v) values[n++] = x;
  cmdappend(op, "", n, values);
}

// Sets bit 0 of the restart state; the image fills and projected planes set it, while FB and the
// plane, scale and read settings do not.
void restartbit() { g_run.RestartState |= 1; }

// The slot of FI, FL, FWL and FB: absent, the input image's pixel, which main must render with.
float readinputslot(float absent) {
  float s = absent;
  // A missing slot puts the default back into s and marks that the input image is read, so the
  // per-pixel program has that image to sample.
  if (scrreadnumopt(&s) != 0) {
    s = absent;
    factssetimageread(true);
  }
  return s;
}

// The required slot of FIS, FIP and FIPS.
float readslot() {
  float s = 0.0f;
  // The '%' form is a percentage of 1; a missing slot ends the script.
  if (scrreadnumpct(&s, 1.0f) != 0) cmdfail("\nNo src. img. No. assigned.");
  return s;
}

void echoslot(float s) {
  // Negative counts, such as the input-pixel defaults, are not echoed.
  const int32_t n = floattocount(s);
  if (n >= 0) conprintf("%d,", n);
}

int inputfill(OpFunc op, const char* echo) {
  conprintf("%s", echo);
  append(op, {readinputslot(kInputPixel)});
  restartbit();
  return 0;
}

// both is 0 for FIPS and 1 for FIPST; the optional fog is read with '%' relative to 1/ImageBase
// and is 0 when absent.
int planefill(float both, const char* echo) {
  conprintf("%s", echo);
  const float s = readslot();
  float fog = 0.0f;
  if (scrreadnumoptpct(&fog, 1.0f / cmdlevel().ImageBase) != 0) fog = 0.0f;
  echoslot(s);
  conprintf("%g ", fog);
  append(opfillimgplane, {s, both, fog});
  restartbit();
  return 0;
}

int planevector(OpFunc op, const char* echo) {
  conprintf("%s", echo);
  float v[3] = {};
  cmdneed(scrreadvec3(v));
  conprintf("%g,%g,%g ", v[0], v[1], v[2]);
  append(op, {v[0], v[1], v[2]});
  return 0;
}

// factor scales only the echo: MR 0.5 prints "50%" but appends 0.5.
int onevalue(OpFunc op, const char* echo, const char* format, float factor) {
  conprintf("%s", echo);
  float v = 0.0f;
  cmdneed(scrreadnum(&v));
  conprintf(format, v * factor);
  append(op, {v});
  return 0;
}

int imagescale(OpFunc op, const char* echo, float LevelSetting::*field) {
  conprintf("%s", echo);
  float s = 0.0f;
  cmdneed(scrreadnumrel(&s, cmdlevel().ImageBase));
  conprintf("%g ", s);
  append(op, {s});
  // Also stores the scale into the level's own field, so later commands read the updated
  // ImageScaleX or ImageScaleY.
  cmdlevel().*field = s;
  return 0;
}

}  // namespace

int cmdfi() {
  conprintf("I");
  float s = readinputslot(kInputPixel);
  const int32_t n = floattocount(s);
  if (n >= 0) conprintf("%d", n);
  conprintf(" ");
  append(opfillimg, {s});
  restartbit();
  return 0;
}

int cmdfb() {
  conprintf("B");
  float s = readinputslot(kInputPixelBase);
  const int32_t n = floattoint(static_cast<double>(s) + 0.2);
  if (n > 0) conprintf("%d", n);
  conprintf(" ");
  append(opfillimgfb, {s});
  return 0;
}

int cmdfl() { return inputfill(opfillimgfl, "L "); }
int cmdfwl() { return inputfill(opfillimgwl, "WL "); }

int cmdfis() {
  conprintf("IS ");
  const float s = readslot();
  float a = 0.0f, c = 0.0f;
  cmdneed(scrreadnum(&a));
  if (scrreadnumoptpct(&c, 1.0f) != 0) c = 0.0f;
  echoslot(s);
  conprintf("%g,%g ", a, c);
  append(opfillimgfis, {s, a, c});
  restartbit();
  return 0;
}

int cmdfip() {
  conprintf("IP ");
  const float s = readslot();
  float a = 0.0f, b = 0.0f;
  cmdneed(scrreadnum(&a));
  cmdneed(scrreadnum(&b));
  // The version decides the base of c and d and which op is appended.
  const bool current = cmdversion(kFipVersion);
  const LevelSetting& lv = cmdlevel();
  const float cbase = current ? lv.ImageBase : lv.Scale;
  float c = 0.0f, d = 0.0f;
  // When c is absent it becomes its base and d is not read at all, staying 0; with ImageBase 2 in
  // the current form, "50%" for c gives 1.
  if (scrreadnumoptpct(&c, cbase) != 0) {
    c = cbase;
  } else if (scrreadnumoptpct(&d, current ? 1.0f / lv.ImageBase : 1.0f) != 0) {
    d = 0.0f;
  }
  echoslot(s);
  conprintf("%g,%g,%g,%g ", a, b, c, d);
  append(current ? opfillimgfip : opfillimgfipold, {s, a, b, c, d});
  restartbit();
  return 0;
}

int cmdfips() { return planefill(0.0f, "IPS "); }
int cmdfipst() { return planefill(1.0f, "IPST "); }

int cmdfipsc() {
  conprintf("IPSC ");
  float v[3] = {};
  cmdneed(scrreadxyz(v, cmdlevel().ImageBase));
  conprintf("%g,%g,%g ", v[0], v[1], v[2]);
  append(opplanesetcentre, {v[0], v[1], v[2]});
  return 0;
}

int cmdfipsvx() { return planevector(opplanesetxaxis, "IPSVX "); }
int cmdfipsvy() { return planevector(opplanesetyaxis, "IPSVY "); }
int cmdfipsvz() { return planevector(opplanesetnormal, "IPSVZ "); }
int cmdfipsm() { return onevalue(opplanesetmag, "IPSM ", "%g ", 1.0f); }
int cmdfipsmx() { return onevalue(opplanesetmagx, "IPSMX ", "%g ", 1.0f); }
int cmdfipsmy() { return onevalue(opplanesetmagy, "IPSMY ", "%g ", 1.0f); }

int cmdfipsr() {
  conprintf("IPSR ");
  float v = 0.0f;
  // '%' is taken of 180, so 50% gives 90 degrees; a trailing degree sign is then consumed.
  cmdneed(scrreadnumpct(&v, 180.0f));
  if (scrpeekc() == kDegreeSign) scrgetc();
  scrskipblank();
  conprintf("%g ", v);
  append(opplanesetfipsr, {v});
  return 0;
}

int cmdfs() {
  conprintf("S ");
  float s = 0.0f;
  if (cmdversion(kFsRelVersion)) {
    cmdneed(scrreadnumrel(&s, cmdlevel().ImageBase));
  } else {
    cmdneed(scrreadnum(&s));
    // Before kFsHalfVersion, FS 3 stores 1.5.
    if (!cmdversion(kFsHalfVersion)) s = s * 0.5f;
  }
  // The script's echo has a blank of its own before the value; the settings file's has none.
  conprintf(g_runframe.InSettings ? "%g " : " %g ", s);
  append(opimgsetscale, {s});
  cmdlevel().ImageScaleX = s;
  // FS sets both axes, where FSX and FSY set one each.
  cmdlevel().ImageScaleY = s;
  return 0;
}

int cmdfsx() { return imagescale(opimgsetscalex, "SX ", &LevelSetting::ImageScaleX); }
int cmdfsy() { return imagescale(opimgsetscaley, "SY ", &LevelSetting::ImageScaleY); }

int cmdfw() {
  conprintf("W ");
  float t[2] = {};
  cmdneed(scrreadnum2opt(t));
  // The two tile values are echoed as percentages but appended as fractions.
  conprintf("%g%%,%g%% ", t[0] * 100.0f, t[1] * 100.0f);
  append(opimgsettile, {t[0], t[1]});
  return 0;
}

int cmdfg() { return onevalue(opimgsetgamma, "G ", "%g ", 1.0f); }
int cmdim() { return onevalue(opimgsetmode, "M ", "%g ", 1.0f); }
int cmdmr() { return onevalue(opimgsetopacity, "R ", "%g%% ", 100.0f); }

int cmdda() {
  conprintf("A ");
  float d = 1.0f;
  // An absent value restores the default 1.
  if (scrreadnumopt(&d) != 0) d = 1.0f;
  conprintf("%g ", d);
  append(opsetda, {d});
  return 0;
}

int cmdada() {
  conprintf("DA ");
  const LevelSetting& lv = cmdlevel();
  // Nearest-pixel reads only while the level draws at the image's own scale, unstretched.
  const float r = lv.ImageBase / lv.Scale;
  // Example: ImageBase 100 and Scale 100 give r = 1 and d = 1; Scale 200 gives r = 0.5 and d = 0.
  const float d = (r >= 0.9999f && r <= 1.0001f && lv.Aspect == 1.0f && lv.Shear == 0.0f) ? 1.0f : 0.0f;
  conprintf("%g (d/p %g) ", d, r);
  append(opsetda, {d});
  return 0;
}

int cmdmwi() {
  conprintf("WI ");
  const int32_t n = cmdreadslot("\nNo img. No. assigned.");
  float wh[2] = {};
  // Width and height are read even when the slot is negative, so the parameters are consumed
  // before returning.
  cmdneed(scrreadnum2pct(wh, cmdlevel().Scale));
  if (n < 0) return 0;
  // Sizes round by adding 0.4 and truncating: 10.6 gives 11, 10.5 gives 10. A failure to create
  // the slot ends the script.
  if (slotnewwhite(n, floattoint(static_cast<double>(wh[0]) + 0.4),
                   floattoint(static_cast<double>(wh[1]) + 0.4)) != 0)
    errcmd(1);
  // The new slot becomes the last written slot, the target of the mask commands that follow.
  g_runframe.LastImageSlot = n;
  return 0;
}
