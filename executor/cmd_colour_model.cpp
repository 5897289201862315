// Colour-model commands of picture geometry, lights and distributions.
#include "executor/cmd_colour_model.h"

#include <cmath>
#include <string>

#include "display/win_main.h"
#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/cmd_support.h"
#include "image/output_gamma.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// SF and SFX mark the size as taken from an image from this version on.
constexpr double kSizeFlagVersion = 2.32;
// Older scripts rotate without the parent's shear and aspect.
constexpr double kRotateVersion = 2.5251;
// From this version a distribution's direction and fourth letter are taken only when capitals.
constexpr double kDistNameVersion = 2.56519;

// Returns the current level's Scale, which is passed to the size, position and distance readers as
// their base value.
float scale() { return cmdlevel().Scale; }

void readsize(float* v, int count) {
  // A count of 2 reads two numbers into v[0] and v[1]; any other count reads one number into v[0].
  cmdneed(count == 2 ? scrreadnum2pct(v, scale()) : scrreadnumpct(v, scale()));
}

void printsize(const float* v, int count) {
  if (count == 2) {
    conprintf("%g,%g ", v[0], v[1]);
  } else {
    conprintf("%g ", v[0]);
  }
}

// Reads a slot number (absent: the default) and checks that a named slot holds an image.
// Negative numbers are refused unless allowNegative; numbers past the table always are.
int32_t readslot(const char* command, float absent, bool allowNegative) {
  float v = absent;
  scrreadnumopt(&v);
  const int32_t n = floattocount(v);
  // Valid slots run from 0 to kSlotCount - 1.
  if (n >= kSlotCount || (n < 0 && !allowNegative)) {
    conprintf("\nImage No. %d out of range (0-%d) for %s.", n, kSlotCount - 1, command);
    errcmd(1);
  }
  // Slot 0 is never checked for an image here. A higher slot must already hold one, and the
  // message asks for FA with that number first.
  if (n > 0 && slotinuse(n) == 0) {
    conprintf("\nFA%d should be placed before %s%d.", n, command, n);
    errcmd(1);
  }
  return n;
}

// Size of slot n, or for 0 of the input image, which counts only while the output size was
// taken from it.
bool imagesize(int32_t n, float& w, float& h) {
  if (n == 0) {
    // Callers return on false before they change the size or print anything. SC therefore does
    // nothing while the output size was not taken from the input image.
    if (g_run.SizeFromImage == 0) return false;
    w = static_cast<float>(g_run.ImgWidth);
    h = static_cast<float>(g_run.ImgHeight);
  } else {
    w = static_cast<float>(slotgetwidth(n));
    h = static_cast<float>(slotgetheight(n));
  }
  return true;
}

enum class SizeAxis { Both, Width, Height };

void sizefromimage(SizeAxis axis) {
  // The order of these echoes must match the order of SizeAxis, because the enum's value is the
  // index.
  static const char* const echoes[] = {"C ", "CX ", "CY "};
  conprintf("%s", echoes[static_cast<int>(axis)]);
  // All three name SC in their message, as AMX and AMY name AM.
  const int32_t n = readslot("SC", 0.0f, false);
  float w, h;
  if (!imagesize(n, w, h)) return;
  // SC sets both axes, SCX only the width and SCY only the height. The width also carries the
  // level's Scale, resets SizeRatio to 1 and, for a slot above 0, marks the size as taken from an
  // image. SCY leaves all of these as they were.
  if (axis != SizeAxis::Width) g_run.OutputSizeY = h;
  if (axis != SizeAxis::Height) {
    g_run.OutputSizeX = w;
    cmdlevel().Scale = w;
    g_run.SizeRatio = 1.0f;
    if (n > 0) g_run.SizeFromImage = 1;
  }
  conprintf("%d ", n);
}

enum class Fit { Smaller, Larger, Width, Height };

void magnifyfromimage(Fit fit, const char* command, const char* echo) {
  conprintf("%s", echo);
  const int32_t n = readslot(command, 0.0f, false);
  float w, h;
  if (!imagesize(n, w, h)) return;
  // The ratios of output to image decide the fit. For an 800x600 output and a 400x400 image, rx =
  // 2 and ry = 1.5. AM takes 1.5, so the whole image fits. ACM takes 2, so the image covers the
  // output.
  const float rx = g_run.OutputSizeX / w;
  const float ry = g_run.OutputSizeY / h;
  float m = rx;
  switch (fit) {
    case Fit::Smaller: m = ry < rx ? ry : rx; break;
    case Fit::Larger: m = ry > rx ? ry : rx; break;
    case Fit::Width: m = rx; break;
    case Fit::Height: m = ry; break;
  }
  // The result is divided by the ratio RS applied. After RS 0.5, AM's 1.5 becomes 3.
  m = m / g_run.SizeRatio;
  cmdappend(opmagnify, "", 1, &m);
  cmdchain(&LevelSetting::Scale, m);
  conprintf("%g ", m);
}

void distribution(OpFunc op, const char* echo) {
  const bool newnames = cmdversion(kDistNameVersion);
  scrskiplistsep();
  cmdskipoldopen();
  scrskiplistsep();
  std::string name;
  const int letter = scrgetc();
  // The name starts with one capital letter. Any lower-case letters after it are skipped.
  if (letter < 'A' || letter > 'Z') {
    conprintf("%s", "\nNo function type assigned.");
    errcmd(1);
  }
  name += static_cast<char>(letter);
  scrskiplower();
  scrskipblank();
  int c = scrgetc();
  if (c < '0' || c > '9') {
    conprintf("%s", "\nNo function number assigned.");
    errcmd(1);
  }
  name += static_cast<char>(c);
  while (scrpeekc() >= '0' && scrpeekc() <= '9') {
    name += static_cast<char>(scrgetc());
    // The check runs after each added digit, so the letter and the digits may total at most four
    // characters. One letter and three digits pass; a fourth digit fails.
    if (name.size() > 4) {
      conprintf("%s", "\nToo large function number.");
      errcmd(1);
    }
  }
  scrskipblank();
  // A direction letter is optional and becomes 'C' when absent. A fourth letter is taken only
  // right after the direction and its lower-case tail. With "A12", the name becomes "A12C".
  if (newnames) {
    const int d = scrpeekc();
    if (d >= 'A' && d <= 'Z') {
      name += static_cast<char>(scrgetc());
      scrskiplower();
      const int e = scrpeekc();
      if (e >= 'A' && e <= 'Z') {
        name += static_cast<char>(scrgetc());
        scrskiplower();
      }
    } else {
      name += 'C';
    }
  } else {
    // Old scripts always spent the next two characters on direction and fourth letter.
    for (int k = 0; k < 2; ++k) {
      const int d = scrgetc();
      // Values of 0 or below, such as the end of input, are not added to the name.
      if (d > 0) name += static_cast<char>(d);
      scrskiplower();
    }
  }
  scrskiplistsep();
  float v[4];
  const int count = scrreadnums4(v, scale());
  // At least one value must follow the name.
  if (count <= 0) errcmd(1);
  scrskipblank();
  cmdskipoldclose();
  conprintf("%s%s", echo, name.c_str());
  for (int i = 0; i < count; ++i) conprintf(",%g", v[i]);
  conprintf(" ");
  cmdappend(op, name.c_str(), count, v);
}

// AR and AA with a value: the level's aspect chained, the op appended, a x 100 printed.
void chainaspect(float a, const char* format) {
  cmdchain(&LevelSetting::Aspect, a);
  cmdappend(opsetaspect, "", 1, &a);
  // The format receives the aspect times 100. AR prints it as a percent, and AA prints it in
  // brackets.
  conprintf(format, a * 100.0);
}

float readgamma(const char* message) {
  float g;
  cmdneed(scrreadnum(&g));
  // Zero is refused as well as negative values.
  if (g <= 0.0f) {
    conprintf("%s", message);
    errcmd(1);
  }
  return g;
}

}  // namespace

void cmds() {
  conprintf(" ");
  float v[2];
  readsize(v, 2);
  // Once SF, SFX or an image has fixed the size, S is only echoed. Unlike SF, S also sets the
  // level's ImageBase.
  if (g_run.SizeFromImage == 0) {
    g_run.OutputSizeX = v[0];
    g_run.OutputSizeY = v[1];
    cmdlevel().Scale = v[0];
    cmdlevel().ImageBase = v[0];
  }
  printsize(v, 2);
}

void cmdsf() {
  conprintf("F ");
  float v[2];
  readsize(v, 2);
  g_run.OutputSizeX = v[0];
  g_run.OutputSizeY = v[1];
  cmdlevel().Scale = v[0];
  // From kSizeFlagVersion on, SF marks the size as fixed, so that a later S leaves it alone.
  if (cmdversion(kSizeFlagVersion)) g_run.SizeFromImage = 1;
  printsize(v, 2);
}

void cmdsfx() {
  conprintf("FX ");
  float v;
  readsize(&v, 1);
  g_run.OutputSizeX = v;
  cmdlevel().Scale = v;
  if (cmdversion(kSizeFlagVersion)) g_run.SizeFromImage = 1;
  printsize(&v, 1);
}

void cmdsfy() {
  conprintf("FY ");
  float v;
  readsize(&v, 1);
  // Only the height changes here; the level's Scale follows the width alone.
  g_run.OutputSizeY = v;
  printsize(&v, 1);
}

void cmdsi() {
  conprintf("I ");
  float v[2];
  readsize(v, 2);
  // The sizes grow by the given amounts, and the Scale stays unchanged.
  g_run.OutputSizeX += v[0];
  g_run.OutputSizeY += v[1];
  printsize(v, 2);
}

void cmdsix() {
  conprintf("IX ");
  float v;
  readsize(&v, 1);
  g_run.OutputSizeX += v;
  printsize(&v, 1);
}

void cmdsiy() {
  conprintf("IY ");
  float v;
  readsize(&v, 1);
  g_run.OutputSizeY += v;
  printsize(&v, 1);
}

namespace {

void limitwidth(float w) {
  // The limit only shrinks the size. With a width of 1000, SLX 800 gives 800, while SLX 1200
  // leaves 1000. Scale follows the width only when the width shrinks.
  if (g_run.OutputSizeX > w) {
    g_run.OutputSizeX = w;
    cmdlevel().Scale = w;
  }
}

void limitheight(float h) {
  if (g_run.OutputSizeY > h) g_run.OutputSizeY = h;
}

}  // namespace

void cmdsl() {
  conprintf("L ");
  float v[2];
  readsize(v, 2);
  limitwidth(v[0]);
  limitheight(v[1]);
  printsize(v, 2);
}

void cmdslx() {
  conprintf("LX ");
  float v;
  readsize(&v, 1);
  limitwidth(v);
  printsize(&v, 1);
}

void cmdsly() {
  conprintf("LY ");
  float v;
  readsize(&v, 1);
  limitheight(v);
  printsize(&v, 1);
}

void cmdsc() { sizefromimage(SizeAxis::Both); }
void cmdscx() { sizefromimage(SizeAxis::Width); }
void cmdscy() { sizefromimage(SizeAxis::Height); }

void cmdrs() {
  conprintf("S ");
  float v[2];
  cmdneed(scrreadnum2opt(v));
  // SizeRatio collects the width factors, which SS and AM later use. RS 0.5 on an 800x600 output
  // gives 400x300 and a SizeRatio of 0.5.
  g_run.OutputSizeX *= v[0];
  g_run.OutputSizeY *= v[1];
  g_run.SizeRatio *= v[0];
  cmdchain(&LevelSetting::Scale, v[0]);
  conprintf("%g%%,%g%% ", v[0] * 100.0, v[1] * 100.0);
}

void cmdss() {
  conprintf("S ");
  float s;
  cmdneed(scrreadnumpct(&s, scale()));
  // The scale is multiplied by SizeRatio and then set directly, not chained. After RS 0.5, SS 100
  // gives 50.
  s = s * g_run.SizeRatio;
  cmdappend(opsetscale, "", 1, &s);
  cmdlevel().Scale = s;
  conprintf("%g ", s);
}

void cmdm() {
  float f;
  cmdneed(scrreadnum(&f));
  cmdappend(opmagnify, "", 1, &f);
  // M chains its factor into the level's Scale, as RS and AM do, and prints the factor as a
  // percent.
  cmdchain(&LevelSetting::Scale, f);
  conprintf("%g%% ", f * 100.0);
}

void cmdam() { magnifyfromimage(Fit::Smaller, "AM", "M "); }
void cmdamx() { magnifyfromimage(Fit::Width, "AM", "MX "); }
void cmdamy() { magnifyfromimage(Fit::Height, "AM", "MY "); }
void cmdacm() { magnifyfromimage(Fit::Larger, "ACM", "CM "); }

void cmdaa() {
  conprintf("A ");
  // Absent reads as -2, which + 0.1 truncates to -1: the output's own aspect.
  const int32_t n = readslot("AA", -2.0f, true);
  // An absent or negative slot number stands for the output itself.
  if (n < 0) {
    // The output's aspect replaces level 0's rather than multiplying it.
    const float ratio = g_run.OutputSizeY / g_run.OutputSizeX;
    // At level 0 the ratio is assigned. In nested levels it is passed to cmdchain, as AR's value
    // is.
    if (g_run.NestLevel <= 0) {
      cmdlevel().Aspect = ratio;
    } else {
      cmdchain(&LevelSetting::Aspect, ratio);
    }
    cmdappend(opsetaspectout, "", 0, nullptr);
    return;
  }
  float a;
  if (n == 0) {
    // Slot 0 gives the input image's height over width while the size came from it, and the
    // output's aspect otherwise.
    a = g_run.SizeFromImage != 0
            ? static_cast<float>(g_run.ImgHeight) / static_cast<float>(g_run.ImgWidth)
            : g_run.OutputSizeY / g_run.OutputSizeX;
  } else {
    a = static_cast<float>(slotgetheight(n)) / static_cast<float>(slotgetwidth(n));
  }
  chainaspect(a, "(%g) ");
}

void cmdar() {
  conprintf("R ");
  float a;
  cmdneed(scrreadnum(&a));
  chainaspect(a, "%g%% ");
}

void cmdia() {
  conprintf("A ");
  float s;
  cmdneed(scrreadnum(&s));
  const int n = g_run.NestLevel;
  // A nested level adds s to the parent's shear divided by the parent's aspect. A parent shear of
  // 0.2 with aspect 0.5 and s = 0.1 gives 0.5. The op itself gets s unchanged.
  if (n <= 0) {
    cmdlevel().Shear = s;
  } else {
    const LevelSetting& parent = g_run.LevelSettings[n - 1];
    cmdlevel().Shear = parent.Shear / parent.Aspect + s;
  }
  cmdappend(opsetshear, "", 1, &s);
  conprintf("%g%% ", s * 100.0);
}

void cmdc() {
  float v[2];
  cmdneed(scrreadxy(v, scale()));
  cmdappend(opsetcentre, "", 2, v);
  conprintf(" %g,%g ", v[0], v[1]);
}

void cmdr() {
  conprintf(" ");
  float angle;
  cmdneed(scrreadnumpct(&angle, 180.0f));
  // Shift-JIS text writes a degree sign as the half-width sound mark 0xDF.
  if (scrpeekc() == 0xDF) scrgetc();
  scrskipblank();
  cmdskipoldclose();
  conprintf("%g ", angle);
  // Degrees become turns by dividing by 360. For 450 the value is 1.25, and the line below leaves
  // 0.25.
  float t = static_cast<float>(angle * 0.002777777777777778);
  t = t - std::trunc(t);  // whole turns drop out, the sign stays
  // Turns times 2π give radians. Here 0.25 turns give π/2, which yields cos 0 and sin 1. An angle
  // of -450 gives -0.25 turns and sin -1.
  const float rad = static_cast<float>(t * 6.2831854820251465);
  const float v[2] = {static_cast<float>(std::cos(static_cast<double>(rad))),
                      static_cast<float>(std::sin(static_cast<double>(rad)))};
  // Scripts below kRotateVersion get the older rotation op.
  cmdappend(cmdversion(kRotateVersion) ? oprotate : oprotateold, "", 2, v);
}

void cmdas() {
  conprintf("S ");
  float f;
  cmdneed(scrreadnumpct(&f, scale()));
  cmdappend(opsetas, "", 1, &f);
  conprintf("%g ", f);
}

void cmdbc() {
  float v[3];
  // cmdcolourop also hands back the colour it read, and the window's background is set to the same
  // values as counts.
  cmdcolourop(opsetbackground, "C ", v);
  winsetbgcol(floattocount(v[0]), floattocount(v[1]), floattocount(v[2]));
}

void cmdbl() { cmdcolourop(opsetbasecolor, "L "); }

void cmdlc() { cmdcolourop(opsetlightcolor, "C "); }

void cmdlp() {
  conprintf("P ");
  float v[2];
  cmdneed(scrreadxy(v, scale()));
  cmdappend(oplightsetpos, "", 2, v);
  conprintf("%g,%g ", v[0], v[1]);
}

void cmdd() { distribution(oplightdist, " "); }

void cmdid() { distribution(oplightdistinv, "D "); }

void cmdod() { distribution(oplightdistover, "D "); }

void cmdpd() {
  conprintf("D ");
  scrskiplistsep();
  cmdskipoldopen();
  scrskiplistsep();
  float v[3] = {0.0f, 0.0f, 0.0f};
  cmdneed(scrreadnumpct(&v[0], 1.0f));
  const int32_t count = floattocount(v[0]);
  // The count must be at least 1 and the first index at least 0.
  if (count <= 0) {
    conprintf("%s", "\nPD cyclenum under zero.");
    errcmd(1);
  }
  cmdneed(scrreadnumpct(&v[1], 1.0f));
  const int32_t first = floattocount(v[1]);
  if (first < 0) {
    conprintf("%s", "\nPD index under zero.");
    errcmd(1);
  }
  // The sum is taken in 64 bits so that large values cannot wrap past the check. first + count
  // must stay below kVarCount.
  if (static_cast<int64_t>(first) + count >= kVarCount) {
    conprintf("%s", "\nPD index+cyclenum over memory range.");
    errcmd(1);
  }
  // The third value is optional and stays 0 when absent.
  scrreadnumoptpct(&v[2], scale());
  scrskipblank();
  cmdskipoldclose();
  conprintf("%g,%g,%g ", v[0], v[1], v[2]);
  cmdappend(opangledistrib, "", 3, v);
}

void cmdog() {
  conprintf("G ");
  pixsetgamma(readgamma("\nOG under zero."));
  // Prints the gamma as pixsetgamma stored it.
  conprintf(" %g ", g_pixeval.PixelGamma);
}

void cmdpg() {
  conprintf("G ");
  gammaset(readgamma("\nPG under zero."));
  // Prints OutGamma as gammaset left it.
  conprintf(" %g ", g_gamma.OutGamma);
}
