// Image-slot commands: load and save slots, create, copy, fill and negate them, set their
// background colour and colour keys, and name the slot that receives the rendered picture.
#include "executor/cmd_slots.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "engine/file_watch.h"
#include "engine/pixel_eval.h"
#include "executor/cmd_draw.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/jpeg/jpeg_options.h"
#include "image/slot_bmp_write.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_load_why.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "platform/console.h"
#include "platform/file_dialog.h"
#include "platform/float_convert.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/save_file.h"
#include "platform/text_helpers.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/expr_eval.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/slot_builtins.h"
#include "script/source_reader.h"

namespace {

// From this version on GC sets the window drawing colour instead of copying a slot.
constexpr double kVersionGcColour = 2.56651;
// MCP reads a plain space after its alpha value in scripts older than this.
constexpr double kVersionMcpSpace = 2.56519;
constexpr int kFileTextMax = 256;    // a file text of up to 255 characters
constexpr int kExpandedMax = 254;    // the '%' expansion's limit
constexpr int kMaxSlotSide = 32767;  // MCP's size limit
// The copy and create commands pause briefly, as scripts have always seen them do.
constexpr auto kCopyPause = std::chrono::milliseconds(50);


// A script value as a count, slot number or flag: + 0.1, truncated toward zero. NaN and values
// beyond the int range saturate instead of reaching an index.
int32_t toint(float v, float add = 0.1f) {
  float x = v + add;
  if (x != x) return 0;
  if (x >= 2147483520.0f) return INT32_MAX;
  if (x <= -2147483520.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}

void need(int rc, const char* message) {
  if (rc != 0) cmdfail(message);
}

// Refuses a slot number beyond the table before anything indexes with it.
void requireslot(int32_t n) {
  if (n > kSlotMaxNumber) {
    conprintf("\nIllegal img. No. %d.", n);
    errcmd(1);
  }
}

// RestartState bit 0: a colour other than pure black and white was read.
void colourrule(const float* rgb) {
  for (int c = 0; c < 3; c++) {
    float v = rgb[c];
    if ((v >= 0.1f && v <= 254.9f) || v >= 255.1f) g_run.RestartState |= 1;
  }
}

// An image file of a kind the program does not read ends the program (exit code 1).
[[noreturn]] void unsupportedfatal(const std::string& file) {
  conprintf("\nUnspported image file format: %s\n", file.c_str());
  errunsupportedimage(file);
}

// Slot 0 is loaded from the input image before a command uses it empty.
void preload(int32_t n) {
  if (n != 0 || g_slots.SlotInUse[0]) return;
  if (slotpreloadinput(g_runloop.InputImagePath.c_str(), g_runloop.OutDir.c_str()) != 0) errcmd(1);
  factssetimageread(false);
  conprintf("\n ");
}

void copypause() { std::this_thread::sleep_for(kCopyPause); }

// Reads a file text: expanded '%' escapes, '/' turned into '\'. The name of a file the
// command writes must expand whole.
std::string readfiletext() { return cmdreadfiletext(kFileTextMax, kExpandedMax); }
std::string readsavename() { return cmdreadsavename(kFileTextMax, kExpandedMax); }

std::string field(const std::string& t, int n) {
  std::string f;
  if (strgetfield(f, t, n) != 0) f.clear();
  return f;
}

// The fields of t from the second on, each with its leading ';'.
std::string tailfields(const std::string& t) {
  std::string out, f;
  for (int i = 1; strgetfield(f, t, i) == 0; i++) out += ";" + f;
  return out;
}

// The file is there to be loaded: it opens for reading, or it is a name of another kind, which
// the load refuses with its reason (it is never opened here, so that a pipe cannot hold it).
bool readable(const std::string& path) {
  if (!osnotfile(path.c_str()).empty()) return true;
  FILE* f = osfopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The input-file lookup of FA: finds the directory of a relative name (the script's first,
// then the output directory) and makes sure the file exists. Returns the text to load.
std::string lookupinput(std::string t) {
  std::string second;
  std::string n = strgetfield(second, t, 1) == 0 ? field(t, 0) : t;
  if (!pathisabs(n)) {
    const std::string& outdir = g_runloop.OutDir;
    const CmdPlace place = cmdlookup(n, g_srcreader.ScriptDir, outdir, readable);
    if (!place.found && !outdir.empty()) {
      conprintf("\nCannot find image file (1) : %s", pathshown(n).c_str());
      cmdsaywhy(place.path);
      slotloadreport(place.path.c_str(), RESULT_CANNOT_OPEN);
      errcmd(1);
    }
    n = place.path;
    t = place.dir + t;
  }
  if (!cmdhasfile(n)) {
    conprintf("\nCannot find image file (2) : %s", pathshown(n).c_str());
    slotloadreport(n.c_str(), RESULT_CANNOT_OPEN);
    errcmd(1);
  }
  return t;
}

// The copy family's checks: the same slot twice, or an empty source.
void copychecks(int32_t s, int32_t d, const char* same, const char* unloaded) {
  if (s < 0) return;
  if (d == s) cmdfail(same);
  if (s > kSlotMaxNumber) return;  // the copy itself refuses it with its range message
  if (!g_slots.SlotInUse[s]) {
    conprintf(unloaded, s);
    errcmd(1);
  }
}

// GM's and the old GC's checks of their source, the reference slot. RI may name a reference
// beyond the table (256): it holds no image, so it is refused as an unloaded source.
void refchecks(int32_t cur, int32_t d, const char* same, const char* unloaded) {
  copychecks(cur, d, same, unloaded);
  if (cur > kSlotMaxNumber) {
    conprintf(unloaded, cur);
    errcmd(1);
  }
}

void backcolourfromslot0() {
  pixsetbackcolour(g_slots.SlotBgR[0], g_slots.SlotBgG[0], g_slots.SlotBgB[0], g_slots.SlotBgA[0]);
}

int copycmd(uint8_t bake) {
  int32_t s = cmdreadslot("\nNo src. img. No. assigned.");
  int32_t d = cmdreadslot("\nNo dest. img. No. assigned.");
  if (d < 0) return 0;
  conprintf("%d: ", d);
  preload(s);
  copychecks(s, d, "\nCannot assign same img. No.", "Source img. %d unloaded.");
  int rc = slotcopy(d, s, bake);
  copypause();
  if (rc == -3) conprintf("\nOut of memory for Img. No. %d.", d);
  cmdneed(rc);
  if (bake == 0 && d == 0) backcolourfromslot0();
  g_runframe.LastImageSlot = d;
  return 0;
}

// One plane fill: the slot number and one value of 0..255 ('%' of 255).
int fillplanecmd(int (*fill)(int, int)) {
  int32_t n = cmdreadslot("\nNo dest. img. No. assigned.");
  float v = 0.0f;
  need(scrreadnumpct(&v, 255.0f), "\nNo RGB value assigned.");
  if (n < 0) return 0;
  preload(n);
  cmdneed(fill(n, toint(v, 0.4f)));
  g_runframe.LastImageSlot = n;
  return 0;
}

}  // namespace

namespace {

// FA and FAD: load an image file into a slot; FAD asks for the file, starting from the name.
int loadslotfile(bool ask) {
  conprintf(ask ? "AD " : "A ");
  float v = -1.2f;
  scrreadnumopt(&v);
  int32_t n = floattoslot(v);
  if (n >= 0) conprintf("%d ", n);
  std::string t = readfiletext();
  if (n < 0 || n > kSlotMaxNumber) {
    conprintf("\nIllegal img. No. %d", n);
    errcmd(1);
  }
  // A pattern that names the current input image, with the fields that follow it.
  std::string first = field(t, 0);
  for (const char* key : {"*.*", "*.PSD", "*.GIF", "*.PNG", "*.JPG", "*.JFI", "*.JPE", "*.AVI"}) {
    if (strcmphead(first, key) == 0) {
      t = g_runloop.InputImagePath + tailfields(t);
      break;
    }
  }
  t = lookupinput(t);
  if (ask && !cmdaskopen(t, "image")) return 0;
  // A pipe, socket, device or folder is no picture: refused before anything opens it.
  const std::string notfile = osnotfile(field(t, 0).c_str());
  if (!notfile.empty()) {
    conprintf("\nCannot read the image %s: %s", pathshown(field(t, 0)).c_str(), notfile.c_str());
    errcmd(1);
  }
  slotinit();
  jpgbufatexit();
  int rc = slotload(n, t.c_str(), 1, g_runloop.OutDir.c_str(), runloadrules());
  if (rc != 0) slotloadreport(t.c_str(), rc);
  if (rc == RESULT_NOT_READABLE) unsupportedfatal(t);
  if (rc == RESULT_CANNOT_OPEN) conprintf("\nCannot find image file (3) : %s", pathshown(t).c_str());
  if (rc == RESULT_FILE_ENDED) conprintf("\nUnsupported image file : %s", t.c_str());
  if (rc == RESULT_NO_MEMORY) conprintf("\nOut of memory for image file : %s", t.c_str());
  cmdneed(rc);
  g_runframe.CurrentSlot = n;
  if (n == 0) backcolourfromslot0();
  conprintf(" ");
  return 0;
}

// MIS and MISD: save a slot; MISD asks for the name, starting from the one given.
int saveslotfile(bool ask) {
  conprintf(ask ? "ISD " : "IS ");
  float v = 0.0f;
  scrreadnumopt(&v);
  int32_t n = floattoslot(v);
  if (n > 0) conprintf("%d ", n);
  std::string t = readsavename();
  float tv = -1.2f;
  scrreadnumopt(&tv);
  int32_t trans = floattosignedcount(tv);
  if (n < 0 || n > kSlotMaxNumber) {
    conprintf("\nIllegal img. No. %d.", n);
    errcmd(1);
  }
  std::string second;
  bool fields = strgetfield(second, t, 1) == 0;
  if (fields) conprintf("(archive) ");
  // Output-file placement: ".bmp" for a name without extension, the output directory (else
  // the script's) for a relative name.
  std::string name = fields ? field(t, 0) : t;
  std::string ext;
  if (pathgetfileext(ext, name) == 0) {
    name += ".bmp";
    t = name + tailfields(t);
  }
  if (!pathisabs(name)) {
    const std::string& d = g_runloop.OutDir.empty() ? g_srcreader.ScriptDir : g_runloop.OutDir;
    t = d + t;
  }
  if (ask) {
    std::string chosen;
    if (dlgsavefile(&chosen, kDlgImages, t) != 0) {
      conprintf(" (Save canceled.) ");
      return 0;
    }
    t = chosen;
  }
  int rc = slotsave(t.c_str(), n, static_cast<int8_t>(trans), runsaveoptions());
  if (rc == -1) {
    conprintf("\nCannot open (WR) : %s", pathshown(t).c_str());
    // The save said why on a line of its own; the line that ends the script says it too.
    if (const std::string why = savelastwhy(); !why.empty()) conprintf(" (%s)", why.c_str());
  }
  // A write that failed gives -2 as well: the save has said why, and the slot holds its image.
  if (rc == -2 && slotinuse(n) == 0) conprintf("\nNo img. %d found ", n);
  cmdneed(rc);
  conprintf(" ");
  return 0;
}

}  // namespace

int cmdfa() { return loadslotfile(false); }
int cmdfad() { return loadslotfile(true); }
int cmdmis() { return saveslotfile(false); }
int cmdmisd() { return saveslotfile(true); }

int cmdmbi() {
  conprintf("BI ");
  int32_t n = cmdreadslot("\nImg. No. not found.");
  float wh[2] = {};
  cmdneed(scrreadnum2pct(wh, runlevel().Scale));
  if (n < 0) return 0;
  cmdneed(slotnewblack(n, toint(wh[0], 0.4f), toint(wh[1], 0.4f)));
  g_runframe.LastImageSlot = n;
  return 0;
}

int cmdmcp() {
  conprintf("CP ");
  int32_t n = cmdreadslot("\nImg. No. not found.");
  float wh[2] = {};
  cmdneed(scrreadnum2pct(wh, runlevel().Scale));
  float rgb[3] = {};
  cmdneed(scrreadcolor(rgb, runlevel().ColorGamma));
  scrskiplistsep();
  float a = 0.0f;
  need(exprevaluate(&a), "\n4th parameter not found.");
  if (scrpeekc() == '%') {
    scrgetc();
    a *= 2.55f;
  }
  if (static_cast<double>(g_script.ScriptVersion) < kVersionMcpSpace) scrskipspace();
  int32_t w = toint(wh[0], 0.4f), h = toint(wh[1], 0.4f);
  if (w < 0 || w > kMaxSlotSide) cmdfail("\nIllegal img. size X.");
  if (h < 0 || h > kMaxSlotSide) cmdfail("\nIllegal img. size Y.");
  if (n >= 0) {
    cmdneed(slotnew(n, w, h, toint(rgb[0]), toint(rgb[1]), toint(rgb[2]), toint(a)));
    g_runframe.LastImageSlot = n;
  }
  conprintf("%g,%g,%g,%g ", rgb[0], rgb[1], rgb[2], a);
  colourrule(rgb);
  return 0;
}

int cmdgm() {
  conprintf("M ");
  int32_t n = cmdreadslot("\nNo img. No. assigned.");
  if (n < 0) return 0;
  conprintf("%d: ", n);
  int32_t cur = g_runframe.CurrentSlot;
  preload(cur);
  refchecks(cur, n, "\nCannot assign same img. No.", "\nSource img. %d unloaded.");
  int w = slotnumok(cur) ? g_slots.SlotWidth[cur] : 0;
  int h = slotnumok(cur) ? g_slots.SlotHeight[cur] : 0;
  int rc = slotnewwhite(n, w, h);
  copypause();
  if (rc == -3) {
    const char* file = slotnumok(cur) && g_slots.SlotFileNameSet[cur] ? g_slots.SlotFileName[cur] : "";
    conprintf("\nOut of memory for Img. file: %s", file);
  }
  cmdneed(rc);
  g_runframe.LastImageSlot = n;
  return 0;
}

int cmdgcslot() {
  conprintf("C ");
  int32_t n = cmdreadslot("\nNo img. No. assigned.");
  if (n < 0) return 0;
  conprintf("%d: ", n);
  int32_t cur = g_runframe.CurrentSlot;
  preload(cur);
  refchecks(cur, n, "Cannot assign same img. No.", "Source img. %d unloaded.");
  int rc = slotcopy(n, cur, 0);
  copypause();
  if (rc == -3) conprintf("\nOut of memory for Img. No.%d. ", n);
  cmdneed(rc);
  g_runframe.LastImageSlot = n;
  return 0;
}

int cmdgc() {
  if (static_cast<double>(g_script.ScriptVersion) < kVersionGcColour) return cmdgcslot();
  return cmdgccolour();
}

int cmdic() {
  conprintf("C ");
  return copycmd(0);
}

int cmditc() {
  conprintf("TC ");
  return copycmd(1);
}

int cmdmpf() {
  conprintf("PF ");
  int32_t n = cmdreadslot("\nNo dest. img. No. assigned.");
  float v[4] = {};
  for (float& c : v) need(scrreadnumpct(&c, 255.0f), "\nNo RGB value assigned.");
  if (n < 0) return 0;
  conprintf("%d: ", n);
  preload(n);
  // A slot beyond the table holds no image either.
  if (!slotnumok(n) || !g_slots.SlotInUse[n]) {
    conprintf("Img. mem. %d unloaded.", n);
    errcmd(1);
  }
  cmdneed(slotfill(n, toint(v[0], 0.4f), toint(v[1], 0.4f), toint(v[2], 0.4f), toint(v[3], 0.4f)));
  g_runframe.LastImageSlot = n;
  return 0;
}

int cmdmpfr() {
  conprintf("PFR ");
  return fillplanecmd(slotfillr);
}
int cmdmpfg() {
  conprintf("PFG ");
  return fillplanecmd(slotfillg);
}
int cmdmpfb() {
  conprintf("PFB ");
  return fillplanecmd(slotfillb);
}
int cmdmpfa() {
  conprintf("PFA ");
  return fillplanecmd(slotfilla);
}
int cmdmpft() {
  conprintf("PFT ");
  return fillplanecmd(slotfilla);
}

int cmdnmi() {
  conprintf("MI ");
  int32_t n = cmdreadslot("\nNo img. No. assigned.");
  if (n < 0) return 0;
  preload(n);
  if (slotnumok(n) && !g_slots.SlotInUse[n]) {
    conprintf("Source img. %d unloaded.", n);
    errcmd(1);
  }
  cmdneed(slotnegate(n));
  g_runframe.LastImageSlot = n;
  return 0;
}

int cmdfc() {
  conprintf("C ");
  int32_t n = 0;
  float rgb[4] = {};
  cmdneed(scrreadnumcolor(&n, rgb, 1.0f));
  if (n >= 0) conprintf("%d ", n);
  conprintf("%g,%g,%g ", rgb[0], rgb[1], rgb[2]);
  colourrule(rgb);
  requireslot(n);
  if (n == 0) pixsetbackcolour(rgb[0], rgb[1], rgb[2], 255.0f);
  if (n >= 0) slotsetbg(n, toint(rgb[0], 0.4f), toint(rgb[1], 0.4f), toint(rgb[2], 0.4f), 255);
  return 0;
}

int cmdfe() {
  conprintf("E ");
  float v = -2.0f;
  scrreadnumopt(&v);
  int32_t n = floattoslot(v);
  if (n >= 0) conprintf("%d", n);
  conprintf(" ");
  requireslot(n);
  if (n >= 0) slotsetbgopaque(n);
  return 0;
}

int cmdfit() {
  conprintf("IT ");
  errunknowncmd();
}

int cmdfitc() {
  conprintf("ITC ");
  int32_t n = cmdreadslot("\nNo img. No. assigned.");
  float rgb[3] = {};
  cmdneed(scrreadcolor(rgb, 1.0f));
  float tol = 8.0f;
  scrreadnumopt(&tol);
  if (n >= 0) conprintf("%d ", n);
  conprintf("%g,%g,%g ", rgb[0], rgb[1], rgb[2]);
  if (tol != 8.0f) conprintf("(adm %g) ", tol);
  requireslot(n);
  // A full key table leaves the command without effect.
  if (n >= 0)
    slotaddkey(n, toint(rgb[0], 0.4f), toint(rgb[1], 0.4f), toint(rgb[2], 0.4f), toint(tol, 0.4f));
  return 0;
}

int cmdfitcr() {
  conprintf("ITCR ");
  int32_t n = cmdreadslot("\nNo img. No. assigned.");
  if (n >= 0) conprintf("%d,", n);
  requireslot(n);
  if (n >= 0) slotclearkeys(n);
  return 0;
}

int cmdmo() {
  conprintf("O ");
  float v = 0.0f;
  if (scrreadnumopt(&v) != 0) cmdfail("\nImg. No. not found.");
  int32_t n = floattoslot(v);
  conprintf("%d ", n);
  if (n < 0 || n > kSlotMaxNumber) {
    conprintf("\nIllegal img. No. %d.", n);
    errcmd(1);
  }
  g_runframe.MovieOutSlot = n;
  g_runframe.CurrentSlot = n;
  return 0;
}

void cmdpreloadslot(int n) { preload(n); }

int slotpreloadinput(const char* path, const char* options) {
  // A streamed input sized the run and is read row by row: it is never held in slot 0.
  if (g_run.SizeFromImage && g_startup.StreamBmpMode) return 0;
  if (path == nullptr || path[0] == '\0' || watchchkinput(path, g_script.CCounter) == 0) return 0;
  conprintf("Preloading image ... ");
  const int rc = slotload(0, path, 1, options, runinputrules());
  // Slot 0 now holds the input as loaded: the load's own write is no reason to load it again.
  if (rc == 0) slottakezerodirty();
  if (rc != 0) slotloadreport(path, rc);
  if (rc == RESULT_NOT_READABLE) unsupportedfatal(path);
  if (rc != 0) conprintf("\nErrCode=%d", rc);
  return rc;
}
