// Window and drawing commands (G drawing and settings, cursors, scroll requests, title, swap).
#include "executor/cmd_draw.h"

#include <cstring>
#include <string>

#include "display/win_blit.h"
#include "display/win_draw.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "display/win_text.h"
#include "engine/pixel_eval.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "platform/float_convert.h"
#include "platform/keys.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"

// G commands draw straight into the run's window target using the colour, size, position, text
// flags, face and angle held in g_drawstate. Each drawing command reads its points, sets
// ScriptDrewWindow and calls runensurewindow before drawing. Setting commands only write
// g_drawstate, which drawstatereset clears through the state-reset registration. Window commands
// mostly set request flags or positions in g_runframe, using 255 as "set". The point, angle and
// face readers here are also used by the display-list handlers.
DrawState g_drawstate;
LUMI_STATE_RESET("g_drawstate", drawstatereset);

void drawstatereset() { g_drawstate = DrawState{}; }

namespace {

constexpr double kVersionRecommendFont = 2.5666;  // GS and GA point to their GF forms
constexpr double kVersionSwapAlways = 2.32;       // SE swaps also without an image size
constexpr double kVersionTitleHash = 2.5414;      // CT expands '#' escapes too
// A text is read with length 255: the reader keeps one byte for its end, so 254 bytes.
constexpr int kTextLength = 255;
// The reader keeps one byte for the end, so the title text holds 253 bytes.
constexpr int kTitleLength = 254;                 // CT: a title of 253 bytes
constexpr int kFaceLength = 63;                   // GF, TF: a face name of 62 bytes
constexpr int kTextBlankLimit = 248;              // a longer text gets no trailing blank

float scale() { return runlevel().Scale; }


// A value made an integer by adding 0.1.
int32_t readint(float base) { return floattocount(cmdreadnumpct(base)); }

struct Box {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The two corners of a drawing command, echoed; the window is made ready for drawing.
Box readbox() {
  // Both corners are read and echoed before the window is flagged as drawn and made ready.
  Box b;
  cmdreadpoint(&b.x1, &b.y1);
  cmdreadpoint(&b.x2, &b.y2);
  cmdecho("%d,%d,%d,%d ", b.x1, b.y1, b.x2, b.y2);
  g_runframe.ScriptDrewWindow = 255;
  runensurewindow();
  return b;
}

int32_t target() { return g_runframe.DrawTarget; }
int32_t cr() { return g_drawstate.DrawColor[0]; }
int32_t cg() { return g_drawstate.DrawColor[1]; }
int32_t cb() { return g_drawstate.DrawColor[2]; }

// A flag request: echo, flag set.
int request(const char* echo, uint8_t* flag) {
  cmdmsg(echo);
  *flag = 255;
  return 0;
}

// An integer setting read with the given base and '+0.1', echoed.
int32_t intsetting(const char* echo, float base) {
  cmdmsg(echo);
  const int32_t n = readint(base);
  cmdecho("%d ", n);
  return n;
}

int32_t signedsetting(const char* echo) {
  cmdmsg(echo);
  const int32_t n = floattosignedcount(cmdreadnumpct(1.0f));
  cmdecho("%d ", n);
  return n;
}

int textsize(const char* echo, const char* recommend) {
  cmdmsg(echo);
  if (recommend != nullptr && cmdversion(kVersionRecommendFont)) cmdmsg(recommend);
  // Here '%' is always a share of the run scale, and any size below 1, negative ones included,
  // becomes 1.
  int32_t n = floatroundhalf(cmdreadnumpct(scale()));
  if (n < 1) n = 1;
  g_drawstate.DrawSize = n;
  cmdecho("%d ", n);
  return 0;
}

int textflags(const char* echo, const char* recommend) {
  cmdmsg(echo);
  if (recommend != nullptr && cmdversion(kVersionRecommendFont)) cmdmsg(recommend);
  g_drawstate.DrawTextFlags = readint(1.0f);
  cmdecho("%d ", g_drawstate.DrawTextFlags);
  return 0;
}

}  // namespace

void cmdreadpoint(int32_t* x, int32_t* y) {
  float v[2] = {};
  // Both coordinates are read together, each with '%' of the scale, and 0.4 is added to each
  // before conversion.
  cmdneed(scrreadnum2pct(v, scale()));
  *x = floattoint(static_cast<double>(v[0]) + 0.4);
  *y = floattoint(static_cast<double>(v[1]) + 0.4);
}

int32_t cmdreadangle() {
  // Angles are kept in tenths of a degree but echoed in whole degrees, so 12.34 is stored as 123
  // and echoed as 12.
  const int32_t tenths = cmdangletenths(cmdreadnumpct(1.0f));
  cmdecho("%d ", tenths / 10);
  return tenths;
}

void cmdreadface(char (&face)[64]) {
  char name[sizeof face] = {};
  if (scrreadstr(name, kFaceLength) < 0) cmdfail("\nFont name too long or nonterminated (>63).");
  // All 64 bytes are copied, so an empty name clears the previous face completely; an empty name
  // is not echoed.
  std::memcpy(face, name, sizeof name);
  if (name[0] != '\0') cmdecho("%s ", name);
}

int32_t cmdangletenths(float degrees) {
  const double t = static_cast<double>(degrees) * 10.0;
  int32_t n = floattoint(t);
  // The step away from zero is taken only when the part dropped by floattoint exceeds 0.49. If
  // 45.5 tenths (4.55 degrees) becomes 45, n ends as 46; -45.5 becomes -46 in the same way.
  if (t >= 0.0 && t - n > 0.49) ++n;
  if (t < 0.0 && n - t > 0.49) --n;
  return n;
}

// ---- Drawing ----

int cmdgb() {
  cmdmsg("B ");
  Box b = readbox();
  winframerect(target(), b.x1, b.y1, b.x2, b.y2, cr(), cg(), cb());
  return 0;
}

int cmdgbf() {
  cmdmsg("BF ");
  Box b = readbox();
  winfillrect(target(), b.x1, b.y1, b.x2, b.y2, cr(), cg(), cb());
  return 0;
}

int cmdgcf() {
  cmdmsg("CF ");
  Box b = readbox();
  winellipse(target(), b.x1, b.y1, b.x2, b.y2, cr(), cg(), cb());
  return 0;
}

int cmdgl() {
  cmdmsg("L ");
  Box b = readbox();
  winline(target(), b.x1, b.y1, b.x2, b.y2, cr(), cg(), cb());
  return 0;
}

int cmdgo() {
  cmdmsg("O ");
  Box b = readbox();
  // The corner radius is the current GS/GFS size.
  winroundrect(target(), b.x1, b.y1, b.x2, b.y2, g_drawstate.DrawSize, cr(), cg(), cb());
  return 0;
}

int cmdgof() {
  cmdmsg("OF ");
  Box b = readbox();
  winfillroundrect(target(), b.x1, b.y1, b.x2, b.y2, g_drawstate.DrawSize, cr(), cg(), cb());
  return 0;
}

int cmdgtf() {
  cmdmsg("TF ");
  int32_t p[6] = {};
  for (int i = 0; i < 6; i += 2) cmdreadpoint(&p[i], &p[i + 1]);
  cmdecho("%d,%d,%d,%d,%d,%d ", p[0], p[1], p[2], p[3], p[4], p[5]);
  g_runframe.ScriptDrewWindow = 255;
  runensurewindow();
  wintriangle(target(), p[0], p[1], p[2], p[3], p[4], p[5], cr(), cg(), cb());
  return 0;
}

int cmdgt() {
  cmdmsg("T ");
  char text[kTextLength];
  if (scrreadstr(text, kTextLength) < 0) cmdfail("\nText too long or nonterminated (>255).");
  char expanded[kTextLength + 1];
  // Unlike TT, GT always expands '#' escapes. After an error, the text is drawn without a trailing
  // blank.
  if (screxpandhash(expanded, text, kTextLength) < 0) {
    cmdmsg("(too long string or replacing error)");
  } else if (std::strlen(expanded) <= kTextBlankLimit) {
    std::strcat(expanded, " ");
  }
  cmdmsg(" ");
  g_runframe.ScriptDrewWindow = 255;
  runensurewindow();
  const DrawState& d = g_drawstate;
  wintext(target(), d.DrawPosX, d.DrawPosY, expanded, d.DrawSize, cr(), cg(), cb(), d.DrawTextFlags, d.DrawFace,
          d.DrawTextAngle);
  return 0;
}

int cmdgi() {
  cmdmsg("I ");
  Box b = readbox();
  const DrawState& d = g_drawstate;
  // The alpha is cut to its low byte. A nonzero result from winputslot is passed on to keyput.
  const int32_t key = winputslot(target(), d.DrawPosX, d.DrawPosY, g_runframe.CurrentSlot, b.x1, b.y1, b.x2, b.y2,
                                 d.SlotPutAlpha & 0xFF, d.SlotPutRotation, d.SlotPutMode, cr(), cg(), cb());
  if (key != 0) keyput(key);
  return 0;
}

int cmdgu() {
  cmdmsg("U ");
  winrepaint();
  return 0;
}

// ---- Drawing settings ----

int cmdgp() {
  cmdmsg("P ");
  cmdreadpoint(&g_drawstate.DrawPosX, &g_drawstate.DrawPosY);
  cmdecho("%d,%d ", g_drawstate.DrawPosX, g_drawstate.DrawPosY);
  return 0;
}

int cmdgs() { return textsize("S ", "(=GFS is recommended) "); }
int cmdgfs() { return textsize("FS ", nullptr); }
int cmdga() { return textflags("A ", "(=GFA is recommended) "); }
int cmdgfa() { return textflags("FA ", nullptr); }

int cmdgfr() {
  cmdmsg("FR ");
  g_drawstate.DrawTextAngle = cmdreadangle();
  return 0;
}

int cmdgf() {
  cmdmsg("F ");
  cmdreadface(g_drawstate.DrawFace);
  return 0;
}

int cmdgia() {
  g_drawstate.SlotPutAlpha = signedsetting("IA ");
  return 0;
}
int cmdgir() {
  g_drawstate.SlotPutRotation = signedsetting("IR ");
  return 0;
}
int cmdgiw() {
  g_drawstate.SlotPutMode = signedsetting("IW ");
  return 0;
}

int cmdgccolour() {
  cmdmsg("C ");
  float rgb[3] = {};
  cmdneed(scrreadcolor(rgb, runlevel().ColorGamma));
  for (int c = 0; c < 3; ++c) {
    // Each channel is converted with 0.1 added and only its low byte kept. cmdcolourrule below
    // still receives the unrounded values.
    g_drawstate.DrawColor[c] = static_cast<uint8_t>(floattoint(static_cast<double>(rgb[c]) + 0.1) & 0xFF);
  }
  cmdecho("%d,%d,%d ", cr(), cg(), cb());
  cmdcolourrule(rgb);
  return 0;
}

// ---- Window commands ----

int cmdccf() {
  cmdmsg("CF ");
  float v = 0.0f;
  // A missing number fails the command, as it does for CFB.
  if (scrreadnumpct(&v, 1.0f) != 0) cmdfail("\nNo cursor form No. assigned.");
  // The form is stored in the frame and applied to the window at once.
  g_runframe.CursorFormReq = floattocount(v);
  winsetdragcursor(g_runframe.CursorFormReq);
  winapplycursor();
  cmdecho("%d ", g_runframe.CursorFormReq);
  return 0;
}

int cmdccfb() {
  cmdmsg("CFB ");
  float v = 0.0f;
  if (scrreadnumpct(&v, 1.0f) != 0) cmdfail("\nNo cursor form No. assigned.");
  g_runframe.CursorFormBReq = floattocount(v);
  winsetcursorkind(g_runframe.CursorFormBReq);
  winapplycursor();
  cmdecho("%d ", g_runframe.CursorFormBReq);
  return 0;
}

int cmdmss() {
  // MSS and WSS both echo "SS"; their values use '%' of the scale.
  winsetscrollstep(intsetting("SS ", scale()));
  return 0;
}
int cmdwss() {
  winsetwheelstep(intsetting("SS ", scale()));
  return 0;
}

int cmdssb() {
  cmdmsg("SB ");
  g_runframe.WinHBarReq = g_runframe.WinVBarReq = 255;
  return 0;
}
int cmdssbx() { return request("SBX ", &g_runframe.WinHBarReq); }
int cmdssby() { return request("SBY ", &g_runframe.WinVBarReq); }

int cmdssp() {
  cmdmsg("SP ");
  RunFrame& f = g_runframe;
  // Each coordinate is read on its own with '%' of the scale, and then both scroll requests are
  // set.
  f.WinHScrollReqPos = readint(scale());
  f.WinVScrollReqPos = readint(scale());
  f.WinHScrollReq = f.WinVScrollReq = 255;
  cmdecho("%d,%d ", f.WinHScrollReqPos, f.WinVScrollReqPos);
  return 0;
}
int cmdsspx() {
  g_runframe.WinHScrollReqPos = intsetting("SPX ", scale());
  g_runframe.WinHScrollReq = 255;
  return 0;
}
int cmdsspy() {
  g_runframe.WinVScrollReqPos = intsetting("SPY ", scale());
  g_runframe.WinVScrollReq = 255;
  return 0;
}
int cmdssx() {
  g_runframe.WinHScrollBy = intsetting("SX ", scale());
  return 0;
}
int cmdssy() {
  g_runframe.WinVScrollBy = intsetting("SY ", scale());
  return 0;
}

int cmdsrr() { return request("RR ", &g_runframe.RedrawOnResize); }
int cmdsrrc() {
  cmdmsg("RRC ");
  // RRC clears ScriptWatchOn rather than setting a request.
  g_runframe.ScriptWatchOn = 0;
  return 0;
}
int cmdwe() { return request("E ", &g_runframe.WinFitReq); }
int cmdwt() {
  cmdmsg("T ");
  pixsetalphaoutput();
  return 0;
}
int cmdcs() { return request("S ", &g_runframe.ClearScreen); }

int cmdct() {
  cmdmsg("T ");
  char text[kTitleLength];
  if (scrreadstr(text, kTitleLength) < 0) cmdfail("\nTitle too long or nonterminated (>255).");
  // The variables are expanded into 254 bytes, so their values are cut to fit.
  char vars[kTitleLength + 1];  // the variables' values cut to 254 bytes
  strexpandvars(vars, sizeof vars, text, g_script.CCounter, g_script.VarStore);
  std::string title = vars;
  // '#' escapes are expanded after the variables, and only from kVersionTitleHash on.
  if (cmdversion(kVersionTitleHash)) {
    char expanded[kTitleLength];
    screxpandhash(expanded, vars, kTitleLength);
    title = expanded;
  }
  g_runframe.TitleText = title;
  g_runframe.TitleSet = 255;
  cmdmsg(" ");
  return 0;
}

int cmdse() {
  cmdmsg("E ");
  // Before kVersionSwapAlways, SE swaps only when the size came from the image. A swap of 640x480
  // gives 480x640, and the scale then becomes the new width, 480.
  if (!cmdversion(kVersionSwapAlways) && !g_run.SizeFromImage) return 0;
  std::swap(g_run.OutputSizeX, g_run.OutputSizeY);
  runlevel().Scale = g_run.OutputSizeX;
  return 0;
}
