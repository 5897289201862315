// Output, file and settings commands: output name and kind, the script's text output, the
// variable dump, file-format options and the run switches main reads after the run.
#include "executor/cmd_output.h"

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "executor/cmd_support.h"
#include "executor/run_frame.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/file_dialog.h"
#include "platform/file_channels.h"
#include "platform/float_convert.h"
#include "platform/host.h"
#include "platform/msgbox.h"
#include "platform/path_helpers.h"
#include "platform/prog_exit.h"
#include "platform/save_file.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "script/driver_state.h"
#include "script/error_report.h"
#include "script/escapes.h"
#include "script/lexer.h"
#include "script/param_read.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// The text outputs a run opened, kept for its restarts. A restart reads the script again and
// its statements write their text again: what an earlier pass wrote to a file stays there and
// is not written a second time, and what it still held unwritten is given up, to be written by
// the new pass. Nothing is ever cut from a file, so the lines other programs appended to it
// meanwhile stay. What is left out is counted in whole lines, not bytes: the new pass may make
// other text ($rnd, the time), and leaving out the first pass's byte count of it would leave
// the rest of a line standing as a line of its own. Only a line the file holds unfinished (one
// longer than the channel's bound, written in pieces) is counted in bytes too: the new pass
// writes the rest of it and its line end, so that what follows never lands on its end.
struct TextSpan {
  int64_t Lines = 0;  // whole lines, each up to its line end
  int64_t Tail = 0;   // bytes of the unfinished line after them
};
struct TextPasses {
  // Per text output opened in this run, in order: what of its text the file holds.
  std::vector<TextSpan> Written;
  int Open = -1;   // the entry of the open text output; -1 when none is open
  TextSpan Base;   // what earlier passes wrote of the open output before its open
  TextSpan Skip;   // text still to leave out: an earlier pass wrote it
};
TextPasses g_textpasses;
LUMI_STATE_RESET("g_textpasses", [] { g_textpasses = TextPasses{}; });

constexpr int kNameBuffer = 256;     // file texts: 255 characters and the terminator
constexpr int kNameExpanded = 254;   // a file text's escapes expand into 253 bytes
constexpr int kTextOutSearch = 9999;  // numbered names tried for a bare text-output name
constexpr int kSampleTextMax = 8;     // characters of a JPGS sampling text

// Reads the name of a file the run writes (the picture, the text output, the variable dump),
// expands its '%' escapes and turns its slashes into backslashes; `raw` receives the text as
// read (empty for an empty string).
std::string readfiletext(std::string* raw = nullptr) {
  return cmdreadsavename(kNameBuffer, kNameExpanded, "\nCannot get file name (len. over).", raw);
}

// A relative output name is placed in the directory given.
std::string place(const std::string& text, const std::string& dir) {
  return pathisabs(text) != 0 ? text : dir + text;
}

// The first of the table's prefixes (each also with a leading '*') that begins text; -1 none.
int kindprefix(const std::string& text, const char* const* prefixes, int count) {
  for (int i = 0; i < count; ++i) {
    if (strcmphead(text, prefixes[i]) == 0) return i;
    if (strcmphead(text, std::string("*") + prefixes[i]) == 0) return i;
  }
  return -1;
}

// An image kind named alone (".png", "*.png"): the extension output names of the kind get;
// nullptr when the text names none.
const char* imagekindprefix(const std::string& text) {
  int count = 0;
  const FormatRow* rows = formatrows(&count);
  for (int r = 0; r < count; ++r) {
    for (int i = 0; i < rows[r].ExtCount; ++i) {
      const FormatExt& e = rows[r].Exts[i];
      if (e.Written && kindprefix(text, &e.Key, 1) == 0) return e.Lower;
    }
  }
  return nullptr;
}

// The settings file may not name system and program files as its output.
bool forbiddenname(const std::string& text) {
  if (strcmphead(text, "AUTOEXEC.BAT") == 0 || strcmphead(text, "BOOT.INI") == 0) return true;
  std::string ext;
  pathgetfileext(ext, text);
  static const char* const kForbidden[] = {".COM", ".SYS", ".DLL", ".SCR", ".DRV",
                                           ".OCX", ".HLP", ".VXD", ".VBS", ".CHM",
                                           ".REG", ".SPI", ".LNK", ".ZIP", ".EXE"};
  for (const char* f : kForbidden)
    if (strcmphead(ext, f) == 0) return true;
  return false;
}

int outputname(bool dialog) {
  RunFrame& f = g_runframe;
  if (dialog) f.SaveDialogAlways = 255;
  cmdmsg(dialog ? "FND " : "FN ");
  const std::string text = readfiletext();
  if (const char* kind = imagekindprefix(text)) {
    f.OutExt = kind;
    f.OutExtSet = 255;
    cmdmsg(" ");
    return 0;
  }
  if (f.InSettings && forbiddenname(text)) cmdfail("\nFile writing error ");
  std::string ext;
  pathgetfileext(ext, text);
  if (!ext.empty()) {
    f.OutExt = ext;
    f.OutExtSet = 255;
  }
  f.OutName = place(text, g_runloop.OutDir.empty() ? g_srcreader.ScriptDir : g_runloop.OutDir);
  f.OutNameSet = 255;
  cmdmsg(" ");
  return 0;
}

// Whether something is under the name. A file the user may not read is no missing one; a name
// the system cannot look up (a folder on the way that may not be searched) is refused with the
// reason rather than taken for a free name, so that nothing there is created or cut.
bool exists(const std::string& path) {
  const int r = wsfchkexist(path.c_str());
  if (r == -2) {
    const std::string why = std::strerror(errno);
    conprintf("\nCannot open %s: %s", pathshown(path).c_str(), why.c_str());
    errcmd(1);
  }
  return r != 0;
}

// Opens the text output, once: the open is its own access test, so that nothing opens a pipe
// twice (its reader would take the first close for the end) and no other program's text is cut
// between a test and the open. Before it, the name is judged as every save judges one
// (savecheck), without opening it: a file of the kernel's, a new name in one of its folders (an
// open there would make a message queue), a socket, are refused as a save refuses them, before
// anything is made or changed. An A form appends, creating a missing file without cutting it,
// and may add to an append-only file. A failure says why on stderr, then asks the user to mend
// it (OK tries again) or gives up. A Fresh open finds the name taken (another program made the
// file since it was looked at): false, nothing opened.
bool textopen(const std::string& path, TextOpen how, bool existed) {
  const bool japanese = hostlanguage() == 1041;
  for (;;) {
    std::string refused;
    if (savecheck(path.c_str(), &refused, how == TextOpen::Append) == 0 &&
        wsftextopen(path.c_str(), how) == 0)
      return true;
    if (how == TextOpen::Fresh && errno == EEXIST) return false;
    // The reason follows the message: a folder that exists but may not be written is no
    // missing folder, and a file of the kernel's is no file that was locked.
    const std::string why = refused.empty() ? std::strerror(errno) : refused;
    conerroronly("Cannot save " + pathshown(path) + ": " + why + "\n");
    if (existed) {
      cmdmsg("(write protected) ");
      const std::string text =
          std::string(japanese ? "\x8F\x6F\x97\xCD\x90\xE6\x82\xCC\x8F\x91\x8D\x9E\x82\xDD\x8B\xD6"
                                 "\x8E\x7E\x82\xF0\x89\xF0\x8F\x9C\x82\xB5\x82\xC4\x89\xBA\x82\xB3"
                                 "\x82\xA2\x81\x46\r\n"
                               : "Unlock writing file access to:\r\n") +
          path + "\r\n(" + why + ")";
      if (msgbox(text, "Write Protected", MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST) != IDOK) {
        conprintf("\nWrite output failed: %s. (%s)\n", path.c_str(), why.c_str());
        progexit(1);
      }
    } else {
      cmdmsg("(cannot access) ");
      const std::string text =
          std::string(japanese ? "\x8F\x6F\x97\xCD\x90\xE6\x83\x74\x83\x48\x83\x8B\x83\x5F\x82\xAA"
                                 "\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1"
                                 "\x81\x46\r\n"
                               : "Cannot find folder path:\r\n") +
          path + "\r\n(" + why + ")";
      if (msgbox(text, "Access Failed", MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST) != IDOK) {
        conprintf("\nFolder path access failed: %s. (%s)", path.c_str(), why.c_str());
        errcmd(1);
      }
    }
  }
}

// A text the output could not take ends the script, with the system's reason after the
// channel's own message; the command that met it is named, or only the line at the script's end.
[[noreturn]] void textoutfailed(bool incommand) {
  const int err = wsferror();
  conprintf("Cannot write %s: %s", pathshown(g_runfacts.TextOutName).c_str(),
            err != 0 ? std::strerror(err) : "the text did not reach the file");
  if (incommand) errcmd(1);
  erraddpos(1);
}

// Notes what of the open output's text the file holds, once it is closed or given up.
void textpassend() {
  TextPasses& t = g_textpasses;
  if (t.Open >= 0) {
    // The first line end written since the open ends the line the earlier passes left open.
    const int64_t lines = wsfwrittenlines();
    t.Written[static_cast<size_t>(t.Open)] = {t.Base.Lines + lines,
                                              (lines > 0 ? 0 : t.Base.Tail) + wsfwrittentail()};
  }
  t.Open = -1;
  t.Skip = {};
}

void closetext(bool incommand) {
  if (wsfclosed() == 0 && wsfclose() != 0) textoutfailed(incommand);
  textpassend();
}

// The open output is a new entry of the run (skip 0), or the entry an earlier pass opened,
// whose text the file holds already up to what that pass wrote.
void textpassopen(int entry, bool append) {
  TextPasses& t = g_textpasses;
  if (entry < 0 || static_cast<size_t>(entry) >= t.Written.size()) {
    entry = static_cast<int>(t.Written.size());
    t.Written.emplace_back();
  }
  t.Open = entry;
  // An OTN output starts its file again: the new pass writes all of it. The program's own
  // output is never started again, so it is left out as an append's is.
  t.Base = append || wsfown() ? t.Written[static_cast<size_t>(entry)] : TextSpan{};
  t.Skip = t.Base;
}

// Bytes at the start of text that an earlier pass wrote already: the whole lines still to
// leave out, then the bytes of the line it left unfinished, up to its line end at most (a
// shorter line this time still gets its end).
size_t textpassskip(std::string_view text) {
  TextSpan& skip = g_textpasses.Skip;
  size_t left = 0;
  while (skip.Lines > 0 && left < text.size()) {
    const size_t end = text.find('\n', left);
    if (end == std::string_view::npos) return text.size();
    left = end + 1;
    --skip.Lines;
  }
  if (skip.Lines > 0 || skip.Tail == 0 || left == text.size()) return left;
  const size_t end = std::min(text.find('\n', left), text.size());
  const size_t n = static_cast<size_t>(std::min<int64_t>(skip.Tail, static_cast<int64_t>(end - left)));
  skip.Tail = end < text.size() ? 0 : skip.Tail - static_cast<int64_t>(n);
  return left + n;
}

// OTN and OTAN: open the script's text output; OTND and OTAND ask for the name first.
int textoutput(bool append, bool ask) {
  RunFrame& f = g_runframe;
  cmdmsg(append ? (ask ? "TAND " : "TAN ") : (ask ? "TND " : "TN "));
  std::string raw;
  std::string text = readfiletext(&raw);
  // The output open until now is closed first, while its name still names it.
  closetext(true);
  if (raw.empty()) {
    cmdmsg("(closed) ");
    return 0;
  }
  bool haddir = false;
  static const char* const kKinds[] = {".TXT", ".INI", ".LUM"};
  static const char* const kExts[] = {".txt", ".ini", ".lum"};
  const int kind = kindprefix(text, kKinds, 3);
  if (kind >= 0) {
    f.TextOutExt = kExts[kind];
    f.TextOutExtSet = 255;
  } else {
    std::string ext;
    pathgetfileext(ext, text);
    if (!ext.empty()) {
      f.TextOutExt = ext;
      f.TextOutExtSet = 255;
    }
    std::string dir;
    pathgetdir(dir, text);
    haddir = !dir.empty();
    const bool older = static_cast<double>(g_script.ScriptVersion) < 2.6099;
    factssettextout(place(text, older ? g_runloop.OutDir : g_srcreader.ScriptDir));
    f.TextOutNameSet = 255;
  }
  if (!f.TextOutNameSet)
    factssettextout(g_runloop.OutDir + "lumivane-created" +
                    (f.TextOutExtSet ? f.TextOutExt : ".txt"));

  // A restart reads this statement again: it goes on with the file its first pass chose,
  // instead of starting yet another one, and leaves out the text that pass wrote to it.
  std::string before;
  if (runeffectdone(append ? "OTAN" : "OTN", &before)) {
    const size_t cut = before.find('\n');
    factssettextout(before.substr(0, cut));
    cmdmsg("(again after the restart) ");
    textopen(g_runfacts.TextOutName, append ? TextOpen::Append : TextOpen::Truncate, true);
    textpassopen(std::atoi(before.c_str() + cut + 1), append);
    conprintf("(Start %s text: %s)", append ? "appending" : "writing", g_runfacts.TextOutName.c_str());
    runeffectrecord(append ? "OTAN" : "OTN", before);
    cmdmsg(" ");
    return 0;
  }

  if (ask) {
    std::string chosen;
    if (dlgsavefile(&chosen, kDlgScripts, g_runfacts.TextOutName) != 0) {
      cmdmsg(" (Save canceled.) ");
      return 0;
    }
    factssettextout(chosen);
  }
  bool existed = exists(g_runfacts.TextOutName);
  // A bare name is never overwritten: a file under it, or one another program makes before the
  // open, sends the text to the first free numbered name. That holds also where the name leads
  // to the program's own output (a link to it, the file the shell sent it to, a case twin or a
  // hard link of that file): the text gets a file of its own rather than going among the
  // console's lines. Only a name with a folder part keeps its file, and the own output is then
  // written through (see wsftextopen).
  bool opened = false;
  if (append) {
    cmdmsg(existed ? "(file append) " : "(new file) ");
  } else if (!existed) {
    cmdmsg("(new file) ");
    if (!haddir) {
      opened = textopen(g_runfacts.TextOutName, TextOpen::Fresh, false);
      existed = !opened;
    }
  } else if (haddir) {
    cmdmsg("(file overwrite) ");
  }
  if (!append && existed && !haddir) {
    std::string base;
    pathcutfileext(base, g_runfacts.TextOutName);
    const std::string ext = f.TextOutExtSet ? f.TextOutExt : ".txt";
    std::string name;
    // Each numbered name is taken by creating it, never by an open that could cut it: two
    // programs that find the same free number cannot both have it, and the later one goes on.
    for (int k = 1; k <= kTextOutSearch && !opened; ++k) {
      char number[16];
      std::snprintf(number, sizeof number, "-%04d", k);
      name = base + number + ext;
      opened = !exists(name) && textopen(name, TextOpen::Fresh, false);
    }
    // Every numbered name is taken: refuse rather than overwrite one of them.
    if (!opened) {
      conprintf("\nNo free name for the text output: %s", g_runfacts.TextOutName.c_str());
      errcmd(1);
    }
    factssettextout(name);
    existed = false;
    conprintf("(name changed to <%s>) ", name.c_str());
  }
  if (!opened)
    textopen(g_runfacts.TextOutName, append ? TextOpen::Append : TextOpen::Truncate, existed);
  textpassopen(-1, append);
  if (append && existed) {
    conprintf("(Start appending text: %s)", g_runfacts.TextOutName.c_str());
  } else {
    conprintf(append ? "(Start writing text: %s)" : "(Starting writing text: %s)",
              g_runfacts.TextOutName.c_str());
  }
  runeffectrecord(append ? "OTAN" : "OTN",
                  g_runfacts.TextOutName + '\n' + std::to_string(g_textpasses.Open));
  cmdmsg(" ");
  return 0;
}

// Why a dump's file was refused: the system's reason, and what it means where that alone does
// not say.
struct Refusal {
  int err = 0;
  std::string why;
};

// Whether the dump's save could open the file after the run (see savecheck): found out now,
// without making it, so that a name no save can write ends the script at SUV. False with no
// saying why.
bool writable(const std::string& path, Refusal& no) {
  if (savecheck(path.c_str(), &no.why) == 0) return true;
  no.err = errno;
  return false;
}

// A dump that cannot be written: the reason on stderr, then the command's own message.
[[noreturn]] void dumprefused(const char* message, const std::string& path, const Refusal& no) {
  conerroronly("Cannot save " + pathshown(path) + ": " +
               (no.why.empty() ? std::string(std::strerror(no.err)) : no.why) + "\n");
  conprintf(message, pathshown(path).c_str());
  errcmd(1);
}

int vardump(bool all) {
  RunFrame& f = g_runframe;
  const bool settings = f.InSettings != 0;
  cmdmsg(all ? "UVZ " : "UV ");
  f.VarDumpAll = (all && !settings) ? 255 : 0;
  f.VarDumpFrom = floattocount(cmdreadnumpct(1.0f));
  f.VarDumpTo = floattocount(cmdreadnumpct(1.0f));
  std::string path = readfiletext();
  // The settings file's request has failure numbers of its own.
  if (pathisabs(path) == 0) {
    Refusal beside;
    if (!g_srcreader.ScriptDir.empty() && writable(g_srcreader.ScriptDir + path, beside)) {
      path = g_srcreader.ScriptDir + path;
    } else {
      // The script's folder is the first place looked at: its reason is the one told.
      Refusal out;
      if (!writable(g_runloop.OutDir + path, out))
        dumprefused(settings ? "\nCannot open (WR)(1) : %s" : "\nCannot open (WR)(4) : %s",
                    path, g_srcreader.ScriptDir.empty() ? out : beside);
      path = g_runloop.OutDir + path;
    }
  }
  if (Refusal no; !writable(path, no))
    dumprefused(settings ? "\nCannot open (WR)(3) : %s" : "\nCannot open (WR)(5) : %s", path,
                no);
  f.VarDumpPath = path;
  f.VarDumpReq = 255;
  cmdmsg(" ");
  return 0;
}

int flag(const char* echo, uint8_t* target) {
  cmdmsg(echo);
  *target = 255;
  return 0;
}

}  // namespace

void cmdclosetextout() { closetext(false); }

void cmdtextrunstart() { g_textpasses = TextPasses{}; }

void cmdtextrestart() {
  if (wsfclosed() == 0) wsfdrop();
  textpassend();
}

int cmdofn() { return outputname(false); }
int cmdofnd() { return outputname(true); }
int cmdotn() { return textoutput(false, false); }
int cmdotan() { return textoutput(true, false); }
int cmdotnd() { return textoutput(false, true); }
int cmdotand() { return textoutput(true, true); }

int cmdot() {
  cmdmsg("T ");
  char text[kNameBuffer];
  if (scrreadstr(text, kNameBuffer) < 0) cmdfail("\nText too long or nonterminated (>255).");
  char expanded[520];
  if (screxpandhash(expanded, text, 516) < 0) cmdmsg("(too long string or replacing error)");
  if (wsfclosed() == 0) {
    // The channel takes at most CHANNEL_PUTS_MAX characters of one text; those an earlier pass
    // of a restarted run wrote already are left out.
    const std::string_view given(expanded, strnlen(expanded, CHANNEL_PUTS_MAX));
    const std::string rest(given.substr(textpassskip(given)));
    if (!rest.empty() && wsfputs(rest.c_str()) < 0 && wsffailed() != 0) textoutfailed(true);
  }
  cmdmsg(" ");
  return 0;
}

int cmdsuv() { return vardump(false); }
int cmdsuvz() { return vardump(true); }

int cmdbmpf() {
  cmdmsg("MPF ");
  const auto mode = static_cast<uint8_t>(cmdreadint("\nNo format type No. assigned.") & 0xFF);
  bmpoutsetalphamode(mode);
  conprintf("%d ", static_cast<int>(mode));
  return 0;
}

int cmddpi() {
  cmdmsg("PI ");
  const int32_t n = floattocount(cmdreadnumpct(1.0f));
  bmpoutsetdpi(n);
  conprintf("%ld ", static_cast<long>(n));
  return 0;
}

int cmdjpgq() {
  cmdmsg("PGQ ");
  float v = 0.0f;
  if (scrreadnumpct(&v, 100.0f) != 0) cmdfail("\nNo quality ratio assigned.");
  const int32_t q = floatroundhalf(v);
  jpgsetquality(q);
  conprintf("%d ", static_cast<int>(q));
  return 0;
}

std::string cmdreadsampletext() {
  char text[kSampleTextMax + 1];
  if (scrreadstr(text, sizeof text) < 0) cmdfail("\nCannot get sample mode string (<8).");
  return text;
}

int cmdjpgs() {
  cmdmsg("PGS ");
  if (jpgsetsampling(cmdreadsampletext().c_str()) != 0) errcmd(1);
  cmdmsg(" ");
  return 0;
}

int cmdjpgcc() {
  cmdmsg("PGCC ");
  const int32_t n = floatroundhalf(cmdreadnumpct(1.0f));
  jpgsetmarkerflags(n);
  conprintf("%d ", static_cast<int>(n));
  return 0;
}

int cmdsp() {
  cmdmsg("P ");
  const std::string name = cmdreadfiletext(256, 255);
  if (spiload(name.c_str()) != 0) {
    conprintf("\nCannot initialize plugin : %s", name.c_str());
    errcmd(1);
  }
  cmdmsg(" ");
  return 0;
}

int cmdbs() { return flag("S ", &g_runframe.AutoSaveBmp); }
int cmdsss() { return flag("SS ", &g_runframe.AutoSaveWindow); }

int cmdrr() {
  cmdmsg("R ");
  float a[2] = {};
  float b[2] = {};
  cmdneed(scrreadnum2pct(a, runlevel().Scale));
  cmdneed(scrreadnum2pct(b, runlevel().Scale));
  RunFrame& f = g_runframe;
  f.RenderRectLeft = std::max(0, floattoint(a[0]));
  f.RenderRectTop = std::max(0, floattoint(a[1]));
  f.RenderRectRight = floatroundhalf(b[0]);
  f.RenderRectBottom = floatroundhalf(b[1]);
  f.RenderRectOn = 255;
  conprintf("%d,%d,%d,%d ", static_cast<int>(f.RenderRectLeft), static_cast<int>(f.RenderRectTop),
            static_cast<int>(f.RenderRectRight), static_cast<int>(f.RenderRectBottom));
  return 0;
}

int cmdcr() { return flag("R ", &g_runframe.RedrawOnClick); }
int cmdmpr() { return flag("PR ", &g_runframe.RedrawOnPress); }
int cmdcaf() { return flag("AF ", &g_runframe.SinglePageReq); }

int cmdsb() {
  cmdmsg(g_runframe.InSettings ? "B (stream-BMP input) " : "B (strem-BMP input) ");
  drvsetstreambmp(true);
  return 0;
}

int cmddbg() {
  cmdmsg("BG ");
  g_runframe.DebugMode = -1;
  return 0;
}

int cmdne() {
  cmdmsg("E ");
  errsetnobox();
  return 0;
}

int cmdnr() { return flag("R ", &g_runframe.NoRender); }
int cmdns() { return flag("S ", &g_runframe.DispNoKeyStop); }

int cmdnd() {
  cmdmsg("D ");
  g_runframe.DrawTarget = 0;
  return 0;
}

int cmdnf() {
  cmdmsg("F ");
  factsrequestfullscreen();
  return 0;
}
int cmdnbp() { return flag("BP ", &g_runframe.DispPlayThrough); }
int cmdnbt() { return flag("BT ", &g_runframe.DispNoRedraw); }
