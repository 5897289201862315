// Executor run frame: one script run, its run-start resets, statement loop and end of script.
#include "executor/run_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "display/mci_play.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/cmd_colour_model.h"
#include "executor/cmd_control.h"
#include "executor/cmd_displist.h"
#include "executor/cmd_mask.h"
#include "executor/cmd_output.h"
#include "executor/cmd_reader.h"
#include "executor/cmd_vars.h"
#include "executor/settings_mode.h"
#include "formats/bmp/bmp_format.h"
#include "formats/jpeg/jpeg_options.h"
#include "image/dither.h"
#include "image/flood_fill.h"
#include "image/output_gamma.h"
#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/float_convert.h"
#include "platform/keys.h"
#include "platform/state_reset.h"
#include "sound/midi_out.h"
#include "platform/path_helpers.h"
#include "platform/sjis.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/lexer.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/slot_builtins.h"
#include "script/source_reader.h"

RunFrame g_runframe;
LUMI_STATE_RESET("g_runframe", runframereset);

void runframereset() {
  g_runframe = RunFrame{};
}

bool inkeylist(int32_t k, KeyZero zero) {
  return keyinlist(g_runframe.KeyList, std::min(g_runframe.KeyListCount, kKeyListMax), k, zero);
}

bool runaddkey(int32_t k) {
  RunFrame& f = g_runframe;
  if (f.KeyListCount >= kKeyListMax) return false;
  f.KeyList[f.KeyListCount++] = k;
  return true;
}

void runresetgiven() {
  g_runframe.PageCount = 1;
  g_runframe.DefaultScale = 640.0f;
}

void runsetdefaultscale(float scale) { g_runframe.DefaultScale = scale; }

void runsetoutname(const std::string& name) { g_runframe.OutName = name; }

void runcleartextout() {
  factssettextout("");
  g_runframe.TextOutExt.clear();
}

namespace {

// What G's restart puts back: the state right after the settings pass.
struct RunStartState {
  float OutputSizeX = 0.0f, OutputSizeY = 0.0f;
  int32_t PageCount = 1;
  float DefaultScale = 640.0f;
  uint8_t SizeFromImage = 0;
  int32_t NestLevel = 0;
  float Scale = 640.0f, ImageBase = 640.0f, ImageScaleX = 0.175f, ImageScaleY = 0.175f;
};
RunStartState g_runstart;    // after the settings pass: what G's restart puts back
RunStartState g_settingsstart;  // before the settings pass: a restart inside it starts here

// The variables at the start of a pass; a restart gives them back, so that the second pass
// computes what the first did instead of counting every step twice.
struct VarSnapshot {
  float VarStore[kVarCount] = {};
  float ParamVars[kParamCount] = {};
  int32_t CCounter = 0;
  uint32_t RandomState[kRandomStates] = {};
};
VarSnapshot g_varsnap;          // at the start of the script
VarSnapshot g_varsnapsettings;  // before the settings pass: a restart inside it starts here

// Outside effects of the current pass, and those of the passes before a restart.
struct EffectRecord {
  std::string key;
  std::string detail;
};
std::vector<EffectRecord> g_effectsnow;
std::vector<EffectRecord> g_effectsbefore;
LUMI_STATE_RESET("g_runstart g_settingsstart g_varsnap g_varsnapsettings g_effectsnow "
                 "g_effectsbefore",
                 [] {
                   g_runstart = g_settingsstart = RunStartState{};
                   g_varsnap = g_varsnapsettings = VarSnapshot{};
                   g_effectsnow.clear();
                   g_effectsbefore.clear();
                 });

std::string effectkey(const char* kind) {
  return std::string(kind) + '|' + scrgetpath() + '|' + std::to_string(g_errreport.CmdStartOffset);
}

void setscriptdir(const std::string& path) {
  std::string dir;
  pathgetdir(dir, path);
  scrsetdir(dir);
}

// The frame's own fields that every run starts from.
void framerunstart(RunStartPart part) {
  RunFrame& f = g_runframe;
  factsrunstart(part);
  if (part == RunStartPart::BeforeScript) {
    f.InitialWaitSeconds = 0;
    f.WinCloseKey = 0;
    f.FrameWaitSeconds = 0.0f;
    f.MovieOutSlot = -1;
    f.WinRecreateReq = 0;
    f.MidiUsed = 0;
    f.CurrentSlot = 0;
    f.DebugMode = 0;
    f.LastImageSlot = -1;
    f.KeyListCount = 0;
    for (int i = 0; i < 4; ++i) f.Values[i] = 0.0f;
    return;
  }
  f.RoundAreaRadius = 0;
  f.VarDumpReq = 0;
  f.VarDumpAll = 0;
  f.VarDumpFrom = 0;
  f.VarDumpTo = 0;
  f.VarDumpPath.clear();
  f.RenderRectOn = 0;
  f.NoRender = 0;
  f.ScriptDrewWindow = 0;
  f.RedrawOnClick = f.RedrawOnDrag = f.RedrawOnPress = f.RedrawOnSubprocEnd = 0;
  f.ScriptWatchOn = 255;
  f.RedrawOnResize = f.QuitAfterRun = f.KeyWaitOn = f.AutoSaveBmp = 0;
  f.OutNameSet = f.OutExtSet = 0;
  f.SaveDialogAlways = 0;
  f.TextOutNameSet = f.TextOutExtSet = 0;
  f.AviSoundReq = f.AviSoundReplace = 0;
  f.AviSoundFile.clear();
  f.AutoSaveWindow = f.ClearScreen = 0;
  f.TitleSet = 0;
  f.TitleText.clear();
  f.CursorFormReq = f.CursorFormBReq = 0;
  f.WinHScrollBy = f.WinVScrollBy = f.WinHScrollReqPos = f.WinVScrollReqPos = 0;
  f.WinHScrollReq = f.WinVScrollReq = f.WinHBarReq = f.WinVBarReq = f.WinFitReq = 0;
  f.DispNoRedraw = 0;
  f.DispPlayThrough = f.DispNoKeyStop = 0;
  f.SinglePageReq = 0;
  f.DrawTarget = 0;
}

// Run start, part one: before anything is opened. Each module puts back its own items; their
// order among themselves does not matter, only that all of them come before the script test.
void runstartone() {
  constexpr RunStartPart kPart = RunStartPart::BeforeScript;
  bmpoutrunstart(kPart);
  fillrunstart();
  runstaterunstart(kPart, g_runframe.DefaultScale, g_script.ScriptVersion);
  pixevalrunstart(kPart);
  winscrollrunstart();
  cmdmaskreset();
  cmdtextrunstart();
  framerunstart(kPart);
}

// Run start, part two: after the script was found, before the settings pass (so that the
// settings file can change what is put back here).
void runstarttwo() {
  constexpr RunStartPart kPart = RunStartPart::AfterScript;
  bmpoutrunstart(kPart);
  jpgoptionsrunstart();
  ditherrunstart();
  gammarunstart();
  if (static_cast<double>(g_script.ScriptVersion) < 2.549) slotresetalphaall();
  runsetnest(0);
  runstaterunstart(kPart, g_runframe.DefaultScale, g_script.ScriptVersion);
  levelsrunstart();
  pixevalrunstart(kPart);
  mciclearendkey();
  midiclearendkey();
  cmddispreset();
  framerunstart(kPart);
  scrsetvar(0, g_startup.Var0Preset);
  scrsampleclock();
}

void savevars(VarSnapshot& snap) {
  std::copy(std::begin(g_script.VarStore), std::end(g_script.VarStore), snap.VarStore);
  std::copy(std::begin(g_script.ParamVars), std::end(g_script.ParamVars), snap.ParamVars);
  snap.CCounter = g_script.CCounter;
  std::copy(std::begin(g_random.RandomState), std::end(g_random.RandomState), snap.RandomState);
}

void restorevars(const VarSnapshot& snap) {
  scrputvars(snap.VarStore, snap.ParamVars, snap.CCounter);
  rndrestore(snap.RandomState);
}

void saverunstart(RunStartState& s) {
  s.OutputSizeX = g_run.OutputSizeX;
  s.OutputSizeY = g_run.OutputSizeY;
  s.PageCount = g_runframe.PageCount;
  s.DefaultScale = g_runframe.DefaultScale;
  s.SizeFromImage = g_run.SizeFromImage;
  s.NestLevel = g_run.NestLevel;
  const LevelSetting& l = runlevel();
  s.Scale = l.Scale;
  s.ImageBase = l.ImageBase;
  s.ImageScaleX = l.ImageScaleX;
  s.ImageScaleY = l.ImageScaleY;
}

void putrunstartback(const RunStartState& s) {
  g_run.OutputSizeX = s.OutputSizeX;
  g_run.OutputSizeY = s.OutputSizeY;
  g_runframe.PageCount = s.PageCount;
  g_runframe.DefaultScale = s.DefaultScale;
  g_run.SizeFromImage = s.SizeFromImage;
  runsetnest(s.NestLevel);
  LevelSetting& l = runlevel();
  l.Scale = s.Scale;
  l.ImageBase = s.ImageBase;
  l.ImageScaleX = s.ImageScaleX;
  l.ImageScaleY = s.ImageScaleY;
}

// End of the script: the nesting checks, the summary and the closing op-list entry.
int endofscript() {
  cmdclosetextout();
  if (scrgetinclevel() >= 1) {
    cmdfail("\nInclude nest remaining at the end of script.");
  }
  if (g_run.NestLevel >= 1) {
    cmdfail("\nLevel nest remaining at EOF.");
  }
  pixdefaultgamma(g_run.LevelSettings[0].ColorGamma);
  scrcloseall();
  cmdflushwhitelevel();
  const float* bg = g_levels.RenderDefaults;
  winsetbgcol(floatroundhalf(bg[0]), floatroundhalf(bg[1]), floatroundhalf(bg[2]));
  conprintf(" \n(%d func, %d layer(s) (max %d lev, %d incl))\n", oplistcount(),
            scrgetlayercount(), scrgetmaxnest(), scrgetmaxinclevel());
  oplistappend(nullptr, "", 0, nullptr);
  return 0;
}

// The statement loop of the script.
int scriptloop() {
  for (;;) {
    const int c1 = runstmtstart();
    if (c1 == -1) {
      // The file ended inside a repeat block: its text ran once instead of its count.
      if (scrgetloopdepth() > 0) cmdfail("\nRepeat nest remaining at EOF.");
      return endofscript();
    }
    if (c1 == '/' && runskipslashcomment()) continue;
    conprintf("%c", c1);
    if (runisseparator(c1)) continue;
    keypoll();
    // Only the commands that may run while the input picture loads go on before its end
    // (cmddispatch tells them apart).
    if (!(c1 >= 'A' && c1 <= 'W')) slotwaitwhole();
    int rc = 0;
    if (c1 == '!') {
      cmdfail("\nAnimator file should be converted using LumAnim.exe.");
    } else if (c1 == '@' || c1 == 'Z') {
      rc = cmdrepeatend();
    } else if (c1 == '$') {
      rc = cmdassign();
    } else if (c1 == '{') {
      rc = cmdlevelopen();
    } else if (c1 == '}') {
      rc = cmdlevelclose();
    } else if (c1 >= 'A' && c1 <= 'W') {
      rc = cmddispatch(c1);
    } else if (c1 == '+' || c1 == '-' || c1 == '.' || (c1 >= '0' && c1 <= '9')) {
      cmdfail("\nUnexpected number description.");
    } else {
      errunknowncmd();
    }
    if (rc == kStmtEnd) return endofscript();
    if (rc != 0) return rc;
  }
}

}  // namespace

void runsetnest(int32_t level) {
  g_run.NestLevel = level;
  scrsetnest(level);
}

LevelSetting& runlevel() { return g_run.LevelSettings[g_run.NestLevel]; }

int runstmtstart() {
  for (;;) {
    errsetstmtstart(scrgetoffset());
    const int c1 = scrgetc();
    if (c1 == -1) {
      if (scrpopfile() == 0) continue;  // an include file ended; its parent goes on
      return -1;
    }
    cmdclearletters(c1);
    if (c1 == '\'' || c1 == '#') {
      scrskipline();
      continue;
    }
    if (c1 == 26) continue;
    if (c1 == 0x81 && scrpeekc() == 0x40) {  // the full-width space
      scrgetc();
      continue;
    }
    return c1;
  }
}

bool runisseparator(int c) {
  return c == '\r' || c == '\n' || c == ' ' || c == ':' || c == ';' || c == '\t';
}

int runskipslashcomment() {
  const int c = scrpeekc();
  if (c == '/') {
    scrskipline();
    return 1;
  }
  if (c != '*') return 0;
  scrgetc();
  int prev = '*';  // the opening '*' pairs with the first character: "/*/" is a whole comment
  for (;;) {
    int cur = scrgetc();
    if (cur == -1) {
      // The comment goes on in the including file; at the end of the main file it ends there.
      if (scrpopfile() != 0) return 1;
      continue;
    }
    if (prev >= 0 && prev < 0x100 && sjisislead(prev)) cur |= 0x300;  // a trail byte closes nothing
    if (prev == '*' && cur == '/') return 1;
    prev = cur;
  }
}

int runrestart(bool ag) {
  scrcloseall();
  cmdmsg("\nRestart reading ...\n");
  oplistreset();
  cmdtextrestart();
  // Inside the settings file the restart reads the settings file again; the script is read
  // after it as usual.
  const bool settings = g_runframe.InSettings != 0;
  const std::string path = settings ? g_startup.ExeDir + "vudodo.ini" : g_runframe.ScriptPath;
  if (scropen(path.c_str()) != 0) return -1;
  if (!settings) setscriptdir(g_runframe.ScriptPath);
  g_effectsbefore.insert(g_effectsbefore.end(), g_effectsnow.begin(), g_effectsnow.end());
  g_effectsnow.clear();
  restorevars(settings ? g_varsnapsettings : g_varsnap);
  // The script's entries are recorded again by the second reading: the first reading's go.
  cmddispreset();
  if (ag) {
    runsetnest(0);
    g_run.LevelSettings[0].Scale = g_runframe.DefaultScale;
    g_run.SizeRatio = 1.0f;
    return 0;
  }
  putrunstartback(settings ? g_settingsstart : g_runstart);
  return 0;
}

bool runeffectdone(const char* kind, std::string* detail) {
  const std::string key = effectkey(kind);
  for (auto it = g_effectsbefore.begin(); it != g_effectsbefore.end(); ++it) {
    if (it->key != key) continue;
    if (detail != nullptr) *detail = it->detail;
    g_effectsnow.push_back(*it);
    g_effectsbefore.erase(it);
    return true;
  }
  return false;
}

void runeffectrecord(const char* kind, const std::string& detail) {
  g_effectsnow.push_back({effectkey(kind), detail});
}

int screxecute(const char* scriptpath) {
  RunFrame& f = g_runframe;
  f.ScriptPath = scriptpath;
  f.InSettings = 0;
  runstartone();
  if (scropenquiet(scriptpath) != 0) {
    // A missing script was reported when the arguments were sorted, and a pipe that could not
    // be read has said why; one that is there but cannot be opened says it here.
    const int err = errno;
    if (err != 0 && err != ENOENT) {
      conerror("\nCannot open %s: %s\n", pathshown(scriptpath).c_str(), std::strerror(err));
    }
    return -1;
  }
  setscriptdir(f.ScriptPath);
  runstarttwo();
  g_effectsnow.clear();
  g_effectsbefore.clear();
  saverunstart(g_settingsstart);
  savevars(g_varsnapsettings);
  const std::string settings = g_startup.ExeDir + "vudodo.ini";
  const int opened = scropenquiet(settings.c_str());
  // Said already; the run does not go on without the settings it was given.
  if (opened == kScrNoMemory) return -1;
  if (opened == 0) {
    cmdmsg("Reading VUDODO.INI ... \n");
    errsetphase(0);
    f.InSettings = 255;
    int rc = settingsrun();
    f.InSettings = 0;
    if (rc != 0) return rc;
    scrcloseall();
    conprintf("\nReading %s ...\n", scriptpath);
  }
  saverunstart(g_runstart);
  savevars(g_varsnap);
  if (scropen(scriptpath) != 0) return -1;
  setscriptdir(f.ScriptPath);
  return scriptloop();
}

int32_t runoutputsize(float size) { return floattoint(static_cast<double>(size) + 0.01); }

WinOpenRequest runwinrequest() {
  const RunFrame& f = g_runframe;
  WinOpenRequest r;
  r.Width = runoutputsize(g_run.OutputSizeX);
  r.Height = runoutputsize(g_run.OutputSizeY);
  r.Pages = f.PageCount;
  r.FullScreen = g_runfacts.FullScreenReq != 0;
  r.HBar = f.WinHBarReq != 0;
  r.VBar = f.WinVBarReq != 0;
  r.Fit = f.WinFitReq != 0;
  r.HScroll = f.WinHScrollReq != 0;
  r.HScrollPos = f.WinHScrollReqPos;
  r.VScroll = f.WinVScrollReq != 0;
  r.VScrollPos = f.WinVScrollReqPos;
  r.DragCursor = f.CursorFormReq;
  r.CursorKind = f.CursorFormBReq;
  return r;
}

int32_t runopenwindow(const WinOpenRequest& req, bool* wasclosed) {
  bool closed = false;
  const int32_t r = winensureopen(req, &closed);
  if (wasclosed != nullptr) *wasclosed = closed;
  // Only a window that was made counts: the waits that time a shown window (the frame timer)
  // would otherwise idle through a run without a display.
  if (closed && wingetstate() != 0) drvwinopened();
  return r;
}

int32_t runensurewindow() { return runopenwindow(runwinrequest(), nullptr); }

SaveOptions runsaveoptions() {
  SaveOptions o;
  o.ScriptVersion = g_script.ScriptVersion;
  o.Counter = g_script.CCounter;
  o.MovieFps = g_runfacts.AviFps;
  return o;
}

LoadRules runloadrules() { return {g_script.ScriptVersion, g_script.CCounter}; }

LoadRules runinputrules() {
  LoadRules rules = runloadrules();
  rules.MoviePastEnd = AviPastEnd::LastFrame;
  return rules;
}
