// Display-list commands: entry settings and entries recorded for the players after the run.
#include "executor/cmd_displist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "display/disp_list.h"
#include "executor/cmd_draw.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "platform/float_convert.h"
#include "platform/state_reset.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

// Display-list handlers print their letters, read their parameters and then either store them in
// g_dispentry or append a DisplayEntry through cmddispentry. A new entry takes the draw target and
// text colour current at that moment, and text entries also copy position, face, size, flags,
// angle and delays then. Settings must therefore come before the entries that should use them.
// cmddispreset is registered with the state reset under "g_dispentry"; it empties the recorded
// list and restores the default settings. cmddispsethooks gives the players runflags as their
// source of run flags.
DispEntrySettings g_dispentry;
LUMI_STATE_RESET("g_dispentry", cmddispreset);

namespace {

// Each threshold is passed to cmdversion to pick the behaviour named beside it.
constexpr double kVersionRecommendFont = 2.5666;  // TS and TA point to their TF forms
constexpr double kVersionTextSizeScale = 2.54939;  // TS takes '%' of the scale, not of 13
constexpr double kVersionTextHash = 2.5613;        // TT expands '#' escapes
constexpr double kVersionRaiseEntry = 2.54139;     // PU raises the window instead of re-making it
// A text is read with length 255: the reader keeps one byte for its end, so 254 bytes.
constexpr int kTextLength = 255;
// Appending one blank to at most 248 bytes leaves the end byte well inside the 256-byte expanded
// buffer.
constexpr int kTextBlankLimit = 248;  // a longer text gets no trailing blank

// What the run tells the players and the blit.
DispRunFlags runflags() {
  // The flags are built fresh from g_runframe on every call and nothing is cached, so a reader
  // sees the values as they are at that moment.
  const RunFrame& f = g_runframe;
  DispRunFlags d;
  d.NoKeyStop = f.DispNoKeyStop;
  d.PlayThrough = f.DispPlayThrough;
  d.RedrawOnResize = f.RedrawOnResize;
  d.RedrawOnClick = f.RedrawOnClick;
  d.WinCloseKey = f.WinCloseKey;
  d.RoundAreaRadius = f.RoundAreaRadius;
  d.KeyList = f.KeyList;
  d.KeyListCount = f.KeyListCount;
  return d;
}

float scale() { return runlevel().Scale; }


}  // namespace

// A new entry of the kind with the run's draw target; a full list ends the script.
DisplayEntry& cmddispentry(uint8_t kind) {
  // A null from dispappend means the list is full; as the header states, errcmd(1) ends the script
  // at that point.
  DisplayEntry* e = dispappend();
  if (e == nullptr) {
    cmdecho("\nToo many text graphics (>%d).", kDispListLimitShown);
    errcmd(1);
  }
  e->kind = kind;
  // The entry keeps the target in force when it was appended, so later changes to DrawTarget do
  // not move earlier entries.
  e->mode = g_runframe.DrawTarget;
  const DispEntrySettings& s = g_dispentry;
  // Every kind gets the TC colour here, shapes included.
  e->r = s.DispTextColor[0];
  e->g = s.DispTextColor[1];
  e->b = s.DispTextColor[2];
  return *e;
}

namespace {

DisplayEntry& newentry(uint8_t kind) { return cmddispentry(kind); }

// A shape entry from two corners (echoed).
int shape(const char* echo, uint8_t kind, bool blank, bool radius) {
  cmdmsg(echo);
  int32_t c[4] = {};
  cmdreadpoint(&c[0], &c[1]);
  cmdreadpoint(&c[2], &c[3]);
  cmdecho("%d,%d,%d,%d ", c[0], c[1], c[2], c[3]);
  DisplayEntry& e = newentry(kind);
  e.x1 = c[0], e.y1 = c[1], e.x2 = c[2], e.y2 = c[3];
  // Only O and OF use the text size as their corner radius.
  if (radius) e.size = g_dispentry.DispTextSize;
  if (blank) cmdmsg(" ");
  return 0;
}

// A text entry with the run's text settings.
void textentry(const char* text) {
  DisplayEntry& e = newentry(DISP_TEXT);
  const DispEntrySettings& s = g_dispentry;
  // snprintf cuts the text to the entry's buffer and always ends it.
  std::snprintf(e.text, sizeof e.text, "%s", text);
  std::memcpy(e.face, s.DispTextFace, sizeof e.face);
  e.size = s.DispTextSize;
  e.param = s.DispTextFlags;
  e.angle = s.DispTextAngle;
  e.x1 = s.DispPosX;
  e.y1 = s.DispPosY;
  e.asciiDelay = s.DispCharDelay;
  e.wideDelay = s.DispWideCharDelay;
  e.asciiPunctDelay = s.DispPunctDelay;
  e.widePunctDelay = s.DispWidePunctDelay;
}

int textsize(const char* echo, bool recommend) {
  cmdmsg(echo);
  if (recommend && cmdversion(kVersionRecommendFont)) cmdmsg("(=TFS is recommended) ");
  // From kVersionTextSizeScale on, '%' is a share of the run scale; before that it is a share of
  // 13. For example, "50%" with scale 640 gives 320, while the older base gives 6.5, which rounds
  // to 7.
  const float base = cmdversion(kVersionTextSizeScale) ? scale() : 13.0f;
  // Rounded to the nearest whole size on either side of zero (-20 stays -20).
  const float v = cmdreadnumpct(base);
  int32_t n = floattoint(static_cast<double>(v) + (v < 0.0f ? -0.5 : 0.5));
  // A size of 0 becomes 1; negative sizes are kept as they are.
  if (n == 0) n = 1;
  g_dispentry.DispTextSize = n;
  cmdecho("%d ", n);
  return 0;
}

int textflags(const char* echo, bool recommend) {
  cmdmsg(echo);
  if (recommend && cmdversion(kVersionRecommendFont)) cmdmsg("(=TFA is recommended) ");
  g_dispentry.DispTextFlags = floattocount(cmdreadnumpct(1.0f));
  cmdecho("%d ", g_dispentry.DispTextFlags);
  return 0;
}

// This helper does not echo; callers echo after storing, so IA shows the value after it has been
// cut to a byte.
int32_t signedsetting(const char* echo) {
  cmdmsg(echo);
  const int32_t n = floattosignedcount(cmdreadnumpct(1.0f));
  return n;
}

int32_t delaysetting(const char* echo) {
  cmdmsg(echo);
  const int32_t n = floattocount(cmdreadnumpct(1.0f));
  cmdecho("%d ", n);
  return n;
}

// A wait of n ms ('%' of a second), rounded; appended when allowed.
int wait(const char* echo, uint8_t kind, bool zero) {
  cmdmsg(echo);
  // '%' is a share of a second, so "50%" gives 500 ms.
  const int32_t n = floatroundhalf(cmdreadnumpct(1000.0f));
  // W also records a zero wait, while D records only positive ones. A negative wait records
  // nothing and prints nothing.
  if (n > 0 || (zero && n == 0)) {
    DisplayEntry& e = newentry(kind);
    e.param = n;
    cmdecho("%d ", n);
  }
  return 0;
}

}  // namespace

void cmddispsethooks() { dispsetflagsource(runflags); }

void cmddispreset() {
  disprecclear();
  g_dispentry = DispEntrySettings{};
}

void cmdnumbertext(char* out, size_t size, float number, bool hasformat, float format, bool percent) {
  std::string text;
  char buf[400];
  if (!hasformat || format <= 0.0f) {
    std::snprintf(buf, sizeof buf, "%3d ", static_cast<int>(floattoint(static_cast<double>(number) + 0.49)));
  } else {
    // The 0.01 keeps a format such as 5.2, stored slightly below 5.2, from giving precision 1. So
    // 5.2 becomes f = 5.21, w = 5 and p = 2, which gives "%5.2f ".
    const float f = format + 0.01f;
    const int32_t w = floattoint(f);
    char fmt[] = "%3.0f ";
    // A width outside 1..9 leaves the whole format as "%3.0f ". A precision digit outside 0..9
    // leaves only the default precision 0.
    if (w >= 1 && w <= 9) {
      fmt[1] = static_cast<char>('0' + w);
      const int32_t p = floattoint((f - static_cast<float>(w)) * 10.0f);
      if (p >= 0 && p <= 9) fmt[3] = static_cast<char>('0' + p);
    }
    std::snprintf(buf, sizeof buf, fmt, static_cast<double>(number));
  }
  text = buf;
  // The '%' goes after the format's own blank, followed by one more blank; 42 with percent gives "
  // 42 % ".
  if (percent) text += "%";
  text += " ";
  std::snprintf(out, size, "%s", text.c_str());
}

// ---- Entry settings ----

int cmdtp() {
  cmdmsg("P ");
  cmdreadpoint(&g_dispentry.DispPosX, &g_dispentry.DispPosY);
  cmdecho("%d,%d ", g_dispentry.DispPosX, g_dispentry.DispPosY);
  return 0;
}

int cmdts() { return textsize("S ", true); }
int cmdtfs() { return textsize("FS ", false); }
int cmdta() { return textflags("A ", true); }
int cmdtfa() { return textflags("FA ", false); }

int cmdtfr() {
  cmdmsg("FR ");
  g_dispentry.DispTextAngle = cmdreadangle();
  return 0;
}

int cmdtf() {
  cmdmsg("F ");
  cmdreadface(g_dispentry.DispTextFace);
  return 0;
}

int cmdtc() {
  cmdmsg("C ");
  float rgb[3] = {};
  cmdneed(scrreadcolor(rgb, runlevel().ColorGamma));
  uint8_t* c = g_dispentry.DispTextColor;
  // Each channel gets 0.4 added before conversion, and only its low byte is kept.
  for (int i = 0; i < 3; ++i) c[i] = static_cast<uint8_t>(floattoint(static_cast<double>(rgb[i]) + 0.4) & 0xFF);
  // The display colour never asks for the two-pass restart.
  cmdecho("%d,%d,%d ", c[0], c[1], c[2]);
  return 0;
}

int cmdtia() {
  // The setting is cut to its low byte and stored signed, so 200 is kept and echoed as -56.
  g_dispentry.DispImgAlpha = static_cast<int8_t>(signedsetting("IA ") & 0xFF);
  cmdecho("%d ", g_dispentry.DispImgAlpha);
  return 0;
}
int cmdtir() {
  g_dispentry.DispImgRotation = signedsetting("IR ");
  cmdecho("%d ", g_dispentry.DispImgRotation);
  return 0;
}
int cmdtiw() {
  g_dispentry.DispImgMode = signedsetting("IW ");
  cmdecho("%d ", g_dispentry.DispImgMode);
  return 0;
}

int cmdtts() {
  const int32_t n = delaysetting("TS ");
  g_dispentry.DispCharDelay = n;
  // TS sets the wide-character delay to twice the value. A TSM must come after TS, or TS
  // overwrites it.
  g_dispentry.DispWideCharDelay = 2 * n;
  return 0;
}
int cmdttsm() {
  g_dispentry.DispWideCharDelay = delaysetting("TSM ");
  return 0;
}
int cmdttp() {
  const int32_t n = delaysetting("TP ");
  g_dispentry.DispPunctDelay = n;
  // TP doubles the value for wide punctuation in the same way; TPM after it overrides only that
  // wide value.
  g_dispentry.DispWidePunctDelay = 2 * n;
  return 0;
}
int cmdttpm() {
  g_dispentry.DispWidePunctDelay = delaysetting("TPM ");
  return 0;
}

// ---- Entries ----

int cmdtt() {
  cmdmsg("T ");
  char text[kTextLength];
  if (scrreadstr(text, kTextLength) < 0) cmdfail("\nText too long or nonterminated (>255).");
  char expanded[kTextLength + 1];
  // The copy makes the raw text the result whenever '#' expansion is not used, as in versions
  // before kVersionTextHash.
  std::memcpy(expanded, text, sizeof text);
  bool blank = true;
  if (cmdversion(kVersionTextHash) && screxpandhash(expanded, text, kTextLength) < 0) {
    cmdmsg("(too long string or replacing error)");
    // After an expansion error, no trailing blank is added.
    blank = false;
  }
  if (blank && std::strlen(expanded) <= kTextBlankLimit) std::strcat(expanded, " ");
  textentry(expanded);
  cmdmsg(" ");
  return 0;
}

int cmdtn() {
  cmdmsg("N ");
  float number = 0.0f;
  cmdneed(scrreadnumplain(&number));
  float format = 0.0f;
  // The format is optional; a result of 0 means one was read.
  const bool hasformat = scrreadnumopt(&format) == 0;
  // A '%' right after the number is consumed and shown in the text.
  const bool percent = scrpeekc() == '%';
  if (percent) scrgetc();
  char text[kTextLength];
  cmdnumbertext(text, sizeof text, number, hasformat, format, percent);
  textentry(text);
  cmdecho("%s ", text);
  return 0;
}

int cmdtb() { return shape("B ", DISP_FRAMERECT, false, false); }
int cmdtbf() { return shape("BF ", DISP_FILLRECT, false, false); }
int cmdtl() { return shape("L ", DISP_LINE, false, false); }
int cmdtcf() { return shape("CF ", DISP_FILLELLIPSE, true, false); }
int cmdto() { return shape("O ", DISP_ROUNDRECT, true, true); }
int cmdtof() { return shape("OF ", DISP_FILLROUNDRECT, true, true); }

int cmdttf() {
  cmdmsg("TF ");
  int32_t p[6] = {};
  for (int i = 0; i < 6; i += 2) cmdreadpoint(&p[i], &p[i + 1]);
  cmdecho("%d,%d,%d,%d,%d,%d ", p[0], p[1], p[2], p[3], p[4], p[5]);
  DisplayEntry& e = newentry(DISP_FILLTRIANGLE);
  e.x1 = p[0], e.y1 = p[1], e.x2 = p[2], e.y2 = p[3], e.x3 = p[4], e.y3 = p[5];
  cmdmsg(" ");
  return 0;
}

int cmdti() {
  cmdmsg("I ");
  int32_t c[4] = {};
  cmdreadpoint(&c[0], &c[1]);
  cmdreadpoint(&c[2], &c[3]);
  cmdecho("%d,%d,%d,%d ", c[0], c[1], c[2], c[3]);
  DisplayEntry& e = newentry(DISP_IMAGE);
  const DispEntrySettings& s = g_dispentry;
  e.x1 = c[0], e.y1 = c[1], e.x2 = c[2], e.y2 = c[3];
  // The image entry records the TP position in x3,y3 and the slot current when TI runs, along with
  // the IA, IR and IW settings.
  e.x3 = s.DispPosX;
  e.y3 = s.DispPosY;
  e.slot = g_runframe.CurrentSlot;
  e.transparency = s.DispImgAlpha;
  e.angle = s.DispImgRotation;
  e.reveal = s.DispImgMode;
  cmdmsg(" ");
  return 0;
}

int cmdtu() {
  cmdmsg("U ");
  newentry(DISP_REPAINT);
  return 0;
}

int cmdtw() { return wait("W ", DISP_WAIT, true); }
int cmdtd() { return wait("D ", DISP_WAITNEXT, false); }

int cmdpu() {
  cmdmsg("U ");
  // Before kVersionRaiseEntry, PU only asks for the window to be re-made and records nothing.
  if (!cmdversion(kVersionRaiseEntry)) {
    g_runframe.WinRecreateReq = 255;
    return 0;
  }
  newentry(DISP_RAISE);
  return 0;
}
