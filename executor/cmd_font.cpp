// Outline-font commands: the font, its settings, and text images in slots.
#include "executor/cmd_font.h"

#include <cstdio>
#include <string>

#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "formats/jpeg/jpeg_options.h"
#include "image/slot_table.h"
#include "image/slot_text.h"
#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/float_convert.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "text/font.h"

namespace {

// Names and texts are read with length 255; the reader keeps one byte for the end, so either
// holds 254 bytes.
constexpr int kFileTextMax = 255;
constexpr int kExpandedMax = 254;   // the '%' expansion's limit
constexpr int kTextMax = 255;
constexpr int kTextExpandMax = 255; // the '#' expansion's limit
constexpr float kDefaultFontSize = 13.0f;
// From this version on the text commands take an optional character range.
constexpr double kVersionTextRange = 2.64192;

const char* const kUnsupportedFontJa =
    "\x96\xA2\x83\x54\x83\x7C\x81\x5B\x83\x67\x82\xCC\x8C\x60\x8E\xAE\x82\xCC\x83\x74\x83\x48"
    "\x83\x93\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC5\x82\xB7\x81\x46\r\n %s ";
const char* const kUnsupportedFontEn = "Unspported font file format:\r\n %s ";

// A value + 0.1, truncated toward zero and saturated.
int32_t plusone10th(float v) { return floattoint(static_cast<double>(v) + 0.1); }

// An installed font that a bare name stands for, as an internal path ("" when none).
std::string installedfont(const std::string& first) {
  std::string dir, osname, sjis;
  pathgetdir(dir, first);
  if (!dir.empty() || ospathconvert(osname, first) != 0) return {};
  const std::string found = fontfindinstalled(osname);
  if (found.empty() || osnametosjis(sjis, found) != 0) return {};
  return sjis;
}

// The font path of a name: beside the script, else in the output folder, else an installed
// font; the whole name with its fields, the directory in front when it was relative.
std::string locatefont(const std::string& name) {
  const std::string first = cmdfirstfield(name);
  const std::string tail = name.substr(first.size());
  if (cmdgivenabsolute(first)) return name;
  const CmdPlace place = cmdlookup(first, g_srcreader.ScriptDir, g_runloop.OutDir);
  if (!place.found) {
    const std::string installed = installedfont(first);
    if (!installed.empty()) return installed + tail;
    if (!g_runloop.OutDir.empty()) {
      conprintf("\nCannot find font file (1) : %s", pathshown(name).c_str());
      cmdsaywhy(place.path);
      errcmd(1);
    }
  }
  return place.dir + name;
}

// Reads the slot, the text and the range of a text command and renders it.
int textcmd(const char* echo, bool vertical, uint8_t antialias) {
  conprintf("%s", echo);
  if (antialias && scrpeekc() == 'A') scrgetc();  // a doubled A changes nothing
  // The slot is read as FA reads it: a number written below 0 names no slot and is refused,
  // never taken for slot 0, the input picture's slot.
  float v = -1.2f;
  scrreadnumopt(&v);
  const int32_t n = floattoslot(v);
  if (n >= 0) conprintf("%d ", n);
  if (n < 0 || n > kSlotMaxNumber) {
    conprintf("\nIllegal img. No. %d", n);
    errcmd(1);
  }
  char raw[kTextMax] = {};
  if (scrreadstr(raw, kTextMax) < 0) {
    conprintf("\nText too long or nonterminated (>255).");
    errcmd(1);
  }
  char text[kTextMax] = {};
  if (screxpandhash(text, raw, kTextExpandMax) < 0) {
    conprintf("(too long string or replacing error)");
  }
  float firstv = 1.0f, lastv = -1.2f;
  if (cmdversion(kVersionTextRange) && scrreadnumopt(&firstv) == 0) scrreadnumopt(&lastv);
  // Scripts count characters from 1, the renderers from 0.
  int32_t first = plusone10th(firstv), last = plusone10th(lastv);
  if (first >= 1) --first;
  if (last >= 1) --last;
  slotinit();
  jpgbufatexit();
  const int rc = vertical ? fonttextvert(n, text, antialias, -1, first, last, g_script.ScriptVersion)
                          : fonttexthorz(n, text, antialias, -1, first, last);
  switch (rc) {
    case 0: break;
    case 1: conprintf("\nFT_Load_Glyph error : %s", text); break;
    case 2: conprintf("\nFT_Render_Glyph( ) error : %s", text); break;
    case 3: conprintf(vertical ? "\nFont Width==0 : %s" : "\nFont Width==0: %s", text); break;
    case -3:
      conprintf(vertical ? "\nOut of memory for font image : %s" : "\nOut of memory for font image: %s",
                text);
      break;
    case -1: conprintf("\nFont started after the end of string: %s (%d-%d)", text, first, last); break;
    default: break;
  }
  cmdneed(rc);
  g_runframe.CurrentSlot = n;
  conprintf(" ");
  return 0;
}

// A pixel setting relative to the current font height: its '%' form is a percentage of it.
float readfontpx(const char* echo) {
  conprintf("%s", echo);
  const float v = cmdreadnumpct(fontgetsizef());
  conprintf("%g ", v);
  return v;
}

}  // namespace

namespace {

// GFF and GFFD: select the font file; GFFD lets the user choose it, starting from the name.
int selectfont(bool ask) {
  conprintf(ask ? "FFD " : "FF ");
  const std::string name =
      cmdreadfiletext(kFileTextMax, kExpandedMax, "\nCannot get font file name (len. over).");
  float size = kDefaultFontSize;
  scrreadnumopt(&size);
  // A size of nothing would leave every relative setting without a height to refer to.
  if (!(size > 0.0f) || fontsizefixed(size) <= 0) {
    conprintf("\nIllegal font size: %g", size);
    errcmd(1);
  }
  std::string path = locatefont(name);
  std::string found;
  if (pathfindfile(found, cmdfirstfield(path)) != 0) {
    conprintf("\nCannot find font file (2) : %s", pathshown(path).c_str());
    errcmd(1);
  }
  if (ask && !cmdaskopen(path, "font")) return 0;
  const int rc = fontselect(path.c_str(), 0.0f, size);
  if (rc == -1) {
    conprintf("\nUnspported font file format: %s\n", path.c_str());
    char ja[700], en[700];
    std::snprintf(ja, sizeof ja, kUnsupportedFontJa, path.c_str());
    std::snprintf(en, sizeof en, kUnsupportedFontEn, path.c_str());
    errfatalbox(1, ja, en);
  }
  if (rc == 1) conprintf("\nFT_New_Face( ) error : %s", path.c_str());
  if (rc == 2) conprintf("\nFT_Set_Char_Size( ) error : %s", path.c_str());
  cmdneed(rc);
  conprintf(" ");
  return 0;
}

}  // namespace

int cmdgff() { return selectfont(false); }
int cmdgffd() { return selectfont(true); }

int cmdgfc() {
  conprintf("FC ");
  float v[3];
  cmdneed(scrreadcolor(v, cmdlevel().ColorGamma));
  int32_t c[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t x = plusone10th(v[i]);
    c[i] = x < 0 ? 0 : x > 255 ? 255 : x;
  }
  fontsetcolor(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
  conprintf("%d,%d,%d ", c[0], c[1], c[2]);
  cmdcolourrule(v);
  return 0;
}

int cmdgflpd() {
  fontsetlinepitch(readfontpx("FLPD "));
  return 0;
}

int cmdgfpd() {
  fontsetpitch(readfontpx("FPD "));
  return 0;
}

int cmdgfscp() {
  conprintf("FSCP ");
  float v[2] = {};
  cmdneed(scrreadnum2pct(v, fontgetsizef()));
  fontsetspacing(v[0], v[1]);
  conprintf("%g,%g ", v[0], v[1]);
  return 0;
}

int cmdgfi() { return textcmd("FI ", false, 0); }
int cmdgfia() { return textcmd("FIA", false, 1); }
int cmdgfiv() { return textcmd("FIV ", true, 0); }
int cmdgfiva() { return textcmd("FIVA", true, 1); }
