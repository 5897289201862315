// Control statements: levels, repeats, conditions, includes, sub-scripts, restarts, run flags.
#include "executor/cmd_control.h"

#include <string>

#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/cmd_soundcue.h"
#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/file_search.h"
#include "platform/float_convert.h"
#include "platform/path_helpers.h"
#include "platform/proc_launch.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// File names are read with length 255: the reader keeps one byte for the end, so 254 bytes.
constexpr int kNameRead = 255;
constexpr int kNameExpanded = 254;  // IS, IFE, IE, IFF, AMS, RMS: the names after expansion
constexpr int kScriptNameExpanded = 258;  // ES and ESP
// ESP's parameter text is read with length 258 (257 bytes).
constexpr int kParamRead = 258;
constexpr int kMaxIncludeLevel = 15;

// Reads a file name: the string, its '%' escapes expanded (to at most `limit` bytes) and its
// slashes turned into backslashes.
std::string readname(int limit) { return cmdreadfiletext(kNameRead, limit + 1); }


// IS, ES and ESP: the text handed on (the whole name, all fields, with the script's directory
// in front when its first field is relative), after the two existence checks.
std::string locatescript(const std::string& name, const char* what) {
  const std::string first = cmdfirstfield(name);
  const bool given = cmdgivenabsolute(first);
  const std::string path = given ? first : g_srcreader.ScriptDir + first;
  if (!cmdcanopen(path)) {
    conprintf("\nCannot find %s file (1) : %s", what, pathshown(name).c_str());
    cmdsaywhy(path);
    errcmd(1);
  }
  if (!cmdhasfile(path)) {
    conprintf("\nCannot find %s file (2) : %s", what, pathshown(name).c_str());
    errcmd(1);
  }
  return given ? name : g_srcreader.ScriptDir + name;
}

// A relative name is looked for beside the script, then in the output directory: false when
// neither has it. Without an output directory the place beside the script stands.
bool besidescript(const std::string& first, std::string& path) {
  const CmdPlace place = cmdlookup(first, g_srcreader.ScriptDir, g_runloop.OutDir);
  path = place.path;
  return place.found || g_runloop.OutDir.empty();
}

// IFE and IE: the file is found beside the script, or else in the output directory.
bool filetest(const std::string& name) {
  const std::string first = cmdfirstfield(name);
  std::string path = first;
  if (!cmdgivenabsolute(first) && !besidescript(first, path)) return false;
  return cmdhasfile(path);
}

// AMS and RMS: the WAV is found beside the script, or else in the output directory; a name
// that points into an archive is extracted into the output directory.
std::string locatesound(const std::string& name) {
  const std::string first = cmdfirstfield(name);
  std::string path = first;
  if (!cmdgivenabsolute(first) && !besidescript(first, path)) {
    conprintf("\nCannot find sound file (1) : %s", pathshown(name).c_str());
    cmdsaywhy(path);
    errcmd(1);
  }
  if (!cmdhasfile(path)) {
    conprintf("\nCannot find sound file (2) : %s", pathshown(name).c_str());
    errcmd(1);
  }
  return cmdsoundresolve(path + name.substr(first.size()), name);
}

int moviesound(bool replace) {
  cmdmsg("MS ");
  const std::string name = readname(kNameExpanded);
  RunFrame& f = g_runframe;
  f.AviSoundFile = name.empty() ? std::string() : locatesound(name);
  f.AviSoundReq = 255;
  if (replace) f.AviSoundReplace = 255;
  cmdmsg(" ");
  return 0;
}

// IFF: the input image's name against the pattern.
bool imagematch(const std::string& pattern) {
  const std::string first = cmdfirstfield(pattern);
  std::string name;
  if (pathfindfile(name, g_runloop.InputImagePath) != 0) name = g_runloop.InputImagePath;
  return pathwildmatch(name, first) == 0;
}

// A skipped block or statement whose end never comes: said on the console, and the run ends
// with the skipper's result.
int skipfailed(int r, const char* end) {
  conprintf("\nEnd of file reached while skipping to %s.", end);
  return r;
}

enum class Cond { Positive, NotPositive, Zero, FileE, FileIE, Image };

// Reads the operand of a condition, then ':' or '{'; a false condition skips its statement or
// block. 0, or the skipper's result when the file ended first.
int condition(Cond kind) {
  bool truth = false;
  if (kind == Cond::FileE || kind == Cond::FileIE || kind == Cond::Image) {
    scrskipspace();
    if (scrpeekc() == '(') scrgetc();
    const std::string name = readname(kNameExpanded);
    if (scrpeekc() == ')') scrgetc();
    truth = kind == Cond::Image ? imagematch(name) : filetest(name);
  } else {
    const float x = cmdreadnum();
    if (x != x) {
      truth = true;  // a value that is no number makes every numeric test true
    } else if (kind == Cond::Positive) {
      truth = x > 0.0f;
    } else if (kind == Cond::NotPositive) {
      truth = x <= 0.0f;
    } else {
      truth = x >= -0.5f && x < 0.5f;
    }
  }
  scrskipspace();
  const int c = scrpeekc();
  if (c != ':' && c != '{') cmdfail("\nSyntax in IF sentence.");
  if (c == ':') scrgetc();
  if (truth) return 0;
  if (c == ':') {
    const int r = scrskipto(';');
    if (r != 0) return skipfailed(r, "\";\"");
    cmdmsg("(skipped) ");
    return 0;
  }
  const int r = scrskipifblock();
  if (r != 0) return skipfailed(r, "\"}\"");
  if (oplistchklast(opcommit) != 0) {
    cmdappend(opcommit, "CM", 0, nullptr);
    cmdmsg("(clear and skipped) ");
  } else {
    cmdmsg("(skipped) ");
  }
  return 0;
}

int skipblock(uint8_t ends) {
  if (ends == kLoopEndsAt) {
    const int r = scrskiprepeatblock();
    return r != 0 ? skipfailed(r, "\"@\" or \"Z\"") : 0;
  }
  const int r = scrskiploopblock();
  return r != 0 ? skipfailed(r, "\"LO\"") : 0;
}

// RE and LI: a block repeated n times, skipped when n is 0 or less.
int repeatopen(uint8_t ends) {
  float x = 0.0f;
  cmdneed(scrreadnumpct(&x, runlevel().Scale));
  const int32_t n = floatroundhalf(x);
  if (n >= 1) {
    if (scrgetloopdepth() >= kLoopFrames) {
      conprintf("Cannot nest repeat over %d times.", kLoopFrames);
      errcmd(1);
    }
    if (markrepeat(g_run.NestLevel, n, ends) != 0)
      cmdfail(g_runframe.InSettings ? "Assert failure <markrepeat>.\n"
                                    : "Assert failure <markrepeat>.");
    return 0;
  }
  const int r = skipblock(ends);
  if (r != 0) return r;
  cmdmsg("(skipped) ");
  return 0;
}

int repeatclose(const char* format) {
  conprintf(format, static_cast<int>(scrgetloopdepth()), static_cast<long>(scrgetloopcount()));
  if (scrrepeatend(g_run.NestLevel) != 0) cmdfail("\nIllegal repeat end.");
  return 0;
}

// ES and ESP: a further instance of the program on the script, not waited for. A restart reads
// the script again; a sub-script its first pass started is not started a second time.
int subscript(bool withparams) {
  cmdmsg("S ");
  const std::string name = readname(kScriptNameExpanded);
  const std::string text = locatescript(name, "script");
  std::string params;
  if (withparams) {
    char raw[260];
    if (scrreadstr(raw, kParamRead) < 0) cmdfail("\nCannot get script exec. parameter (len. over).");
    char expanded[260];
    screxpandhash(expanded, raw, 259);
    params = expanded;
    pathslashes(params);
  }
  if (runeffectdone("ES")) {
    cmdmsg("(started before the restart) ");
  } else {
    const int r = procstartscript(text.c_str(), 1, g_runloop.OutDir.c_str(), params.c_str(),
                                      g_startup.ExePath, g_startup.ExeDir);
    if (r == -1) {
      conprintf("\nCannot find script file (3) : %s", pathshown(text).c_str());
      errcmd(1);
    }
    if (r != 0) errcmd(1);
    runeffectrecord("ES", text);
  }
  cmdmsg(" ");
  return 0;
}

}  // namespace

// ---- Levels ----

int cmdams() { return moviesound(false); }
int cmdrms() { return moviesound(true); }

int cmdlevelopen() {
  if (g_run.NestLevel > 62) cmdfail("\nLevel nesting over.");
  cmdappend(cmdversion(2.57) ? oplevelpush : oplevelpushold, "{", 0, nullptr);
  const int32_t n = g_run.NestLevel + 1;
  g_run.LevelSettings[n] = g_run.LevelSettings[n - 1];
  runsetnest(n);
  scrupdatemaxnest(n);
  scraddlayer();
  return 0;
}

int cmdlevelclose() {
  if (g_run.NestLevel <= 0) cmdfail("\nLevel under zero.");
  cmdappend(cmdversion(2.56142) ? oplevelpop : oplevelpopold, "}", 0, nullptr);
  runsetnest(g_run.NestLevel - 1);
  scrsetversion(runlevel().Version);
  return 0;
}

// ---- Repeat blocks ----

int cmdre() {
  cmdmsg("E ");
  return repeatopen(kLoopEndsAt);
}

int cmdli() {
  cmdmsg("I ");
  return repeatopen(kLoopEndsLO);
}

int cmdrepeatend() { return repeatclose(" (Re(%d) %ld)\n"); }

int cmdlo() { return repeatclose("O (Loop(%d) %ld)\n"); }

int cmdle() {
  cmdmsg("E ");
  const int32_t ends = scrgetloopends();
  if (scrrepeatexit(g_run.NestLevel) != 0) cmdfail("\nIllegal repeat exit.");
  const int r = skipblock(static_cast<uint8_t>(ends));
  if (r != 0) return r;
  cmdmsg("(skipped and exit) ");
  return 0;
}

int cmdrem() {
  cmdmsg("EM ");
  return 0;
}

// ---- Conditions ----

int cmdif() {
  cmdmsg("F ");
  return condition(Cond::Positive);
}

int cmdifn() {
  cmdmsg("FN ");
  return condition(Cond::NotPositive);
}

int cmdifz() {
  cmdmsg("FZ ");
  return condition(Cond::Zero);
}

int cmdife() {
  cmdmsg("FE ");
  return condition(Cond::FileE);
}

int cmdie() {
  cmdmsg("E ");
  return condition(Cond::FileIE);
}

int cmdiff() {
  cmdmsg("FF ");
  return condition(Cond::Image);
}

// ---- Includes, end and sub-scripts ----

int cmdis() { return cmdisin(g_runloop.OutDir.c_str()); }

int cmdisin(const char* folder) {
  cmdmsg("S ");
  const std::string name = readname(kNameExpanded);
  const std::string text = locatescript(name, "include");
  if (scrgetinclevel() >= kMaxIncludeLevel) {
    conprintf("\nCannot nest over %d include files : %s", static_cast<int>(scrgetinclevel()),
              name.c_str());
    errcmd(1);
  }
  const int r = scrpushfile(text.c_str(), true, folder);
  if (r == -1) conprintf("\nCannot find include file (3) : %s", pathshown(name).c_str());
  if (r != 0) errcmd(1);
  cmdmsg(" ");
  return 0;
}

int cmdend() {
  cmdmsg("ND ");
  if (scrgetinclevel() >= 1) {
    scrpopfile();
    return 0;
  }
  return kStmtEnd;
}

int cmdes() { return subscript(false); }

int cmdesp() { return subscript(true); }

int cmdesfr() {
  cmdmsg("SFR ");
  g_runframe.RedrawOnSubprocEnd = 255;
  return 0;
}

// ---- Gamma restarts ----

int cmdg() {
  const float x = cmdreadnum();
  conprintf(" %g ", static_cast<double>(x));
  cmdappend(opsetgamma, "G", 1, &x);
  if (x <= 0.0f) cmdfail("\nG under zero.");
  runlevel().ColorGamma = x;
  if (g_run.NestLevel == 0) pixdefaultgamma(x);
  // Colours read before the first G were converted with the default gamma: read them again.
  if (g_run.RestartState == 0x01 && runrestart(false) != 0) return -1;
  g_run.RestartState |= 0x0E;
  return 0;
}

int cmdag() {
  cmdmsg("G ");
  const float x = cmdreadnum();
  conprintf("%g ", static_cast<double>(x));
  cmdappend(opsetaccgamma, "AG", 1, &x);
  if (g_run.RestartState == 0x0F && runrestart(true) != 0) return -1;
  g_run.RestartState |= 0x70;
  return 0;
}

// ---- Versions and run flags ----

int cmdv() {
  cmdmsg(" ");
  const float x = cmdreadnum();
  conprintf(" %g ", static_cast<double>(x));
  scrsetversion(x);
  runlevel().Version = x;
  return 0;
}

int cmdvm() {
  cmdmsg("M ");
  factssettitleformat(floattocount(cmdreadnum()));
  conprintf("%d ", static_cast<int>(g_runfacts.TitleFormat));
  return 0;
}

int cmdvq() {
  cmdmsg("Q ");
  g_runframe.QuitAfterRun = 255;
  return 0;
}

int cmdiw() {
  cmdmsg("W ");
  const float x = cmdreadnum();
  conprintf("%g ", static_cast<double>(x));
  g_runframe.InitialWaitSeconds = floattocount(x);
  return 0;
}

int cmdkf() {
  cmdmsg("F ");
  g_runframe.KeyWaitOn = 255;
  return 0;
}

int cmdkre() {
  cmdmsg("RE ");
  const bool settings = g_runframe.InSettings != 0;
  if (settings) {
    scrskipblank();
  } else {
    scrskipstrsep();
  }
  int32_t code = 0;
  bool quoted = false;
  if (scrpeekc() == '"') {
    char key[8];
    if (scrreadstr(key, 8) < 0) cmdfail("\nCannot get key character (>8).");
    code = static_cast<int8_t>(key[0]);
    quoted = true;
  } else {
    float v = 0.0f;
    cmdneed(scrreadnumpct(&v, 1.0f));
    code = floattoint(static_cast<double>(v) + 0.4);
  }
  // The settings file's keys are taken by the start-up pre-scan; here they are only checked.
  if (settings) return 0;
  conprintf(quoted ? "(%d) " : "%d ", static_cast<int>(code));
  if (!runaddkey(code)) {
    conprintf("\nCannot assign more than %d keys.", kKeyListMax);
    errcmd(1);
  }
  return 0;
}

int cmdafsettings() {
  cmdmsg("F ");
  g_runframe.PageCount = 2;
  return 0;
}
