// Run loop: the $c counter loop, the pass over the arguments, and one run of the script each.
//
// Each run executes the script, then hands over to the window steps and the key loop
// (app/key_loop), which render the picture and wait for keys. Without a display no window can
// be made: the run is a batch run, the script's own saves still render, and the argument ends
// as it does when the window is gone.
#include "app/run_loop.h"

#include <cstdio>
#include <string>

#include "app/arg_pool.h"
#include "app/input_stream.h"
#include "app/key_loop.h"
#include "app/options.h"
#include "app/script_probe.h"
#include "app/startup.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "engine/file_watch.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_loops.h"
#include "executor/run_frame.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/spi/spi_host.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/file_dialog.h"
#include "platform/file_search.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/proc_launch.h"
#include "platform/result_codes.h"
#include "platform/size_limits.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "platform/ticks.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "script/var_dump.h"
#include "script/var_snapshot.h"
#include "sound/midi_seq.h"

namespace {

// The counter as output names carry it.
std::string runcounter() {
  char num[24];
  std::snprintf(num, sizeof num, "%04ld", static_cast<long>(g_script.CCounter));
  return num;
}

// The suffix of a converted image's output name: the counter when one was given, else "-cnv".
std::string runconvsuffix() { return g_startup.CounterGiven ? runcounter() : "-cnv"; }

}  // namespace

RunPlace g_runplace;
LUMI_STATE_KEPT("g_runplace", "set by the counter loop before each pass and each argument");

bool runbuiltinimageext(std::string_view ext) { return formatbyext(ext) != nullptr; }

int runfindarg(std::string& found, const char* arg) {
  if (pathfindfile(found, arg) == 0) return 0;
  std::string ext;
  if (pathgetfileext(ext, arg) != 0) return -1;
  return pathfindfile(found, std::string(arg) + ".txt") == 0 ? 0 : -1;
}

namespace {

// Takes every pending console key; returns the last one.
int32_t rundrainkeys() {
  int32_t last = 0;
  while (keypoll() != 0) last = keytake();
  return last;
}

// The output sizes and bases every run starts from.
void runresetsizes() {
  runsetstartsize();
  runresetgiven();
}

}  // namespace

int32_t runinputkind() { return g_runloop.InputDropped ? kErrKindInputImage : kErrKindInputArg; }

namespace {

// The input image could not be read. A dropped image shows the reader's code; an image named
// on the command line gets a line that says what is wrong with it.
[[noreturn]] void runinputfailed(const std::string& path, int r) {
  if (g_runloop.InputDropped) {
    conprintf("\nErrCode=%d\n", r);
  } else if (r == RESULT_CANNOT_OPEN && !osnotfile(path.c_str()).empty()) {
    conprintf("\nCannot read the image %s: %s.\n", path.c_str(), osnotfile(path.c_str()).c_str());
  } else if (r == RESULT_CANNOT_OPEN) {
    conprintf("\nCannot read the image %s: it cannot be opened.\n", path.c_str());
  } else if (r == RESULT_NOT_READABLE) {
    conprintf("\nCannot read the image %s: it is no image of a kind this program reads.\n", path.c_str());
  } else if (r == RESULT_ESC_STOPPED) {
    // ESC pressed while the picture loaded: the file may well be whole, say what happened.
    conprintf("\nLoading the image %s was stopped by ESC.\n", path.c_str());
  } else {
    conprintf("\nCannot read the image %s: the file is damaged or of a form not supported (%d).\n",
              path.c_str(), r);
  }
  errexitbox(1);
}

}  // namespace

void runloadfailed(const std::string& path, int r) {
  if (r == RESULT_NOT_READABLE) {
    conprintf("\nImage file format: Out of support. <%s>\n", path.c_str());
    errunsupportedimage(path);
  }
  runinputfailed(path, r);
}

namespace {

// The run's picture takes slot 0's size, as its input loaded there has it.
void runsizefromslotzero() {
  runsetimagesize(g_slots.SlotWidth[0], g_slots.SlotHeight[0]);
  runsizefromimage();
}

}  // namespace

void runloadinput(const std::string& path, bool stream) {
  conprintf("Loading image ... ");
  const LoadRules rules = runinputrules();
  // A picture that can stream goes on loading while the script and the render run.
  if (!(stream && inputstreamload(path, rules))) {
    int r = slotload(0, path.c_str(), 1, g_runloop.OutDir.c_str(), rules);
    if (r != 0) runloadfailed(path, r);
  }
  // The load wrote slot 0 as every write does: from here on it holds this input as loaded, and
  // only a later write makes the watch load it again.
  slottakezerodirty();
  conprintf("OK.\n");
  runsizefromslotzero();
}

namespace {

// Slot 0's attributes as the run's own load of its input left them, with the input check's
// path and stamp of that load: what a later run that keeps the picture starts from.
struct InputLoaded {
  bool Valid = false;
  std::string Path;
  int32_t Stamp = 0;
  FileVersion Version;
  SlotAttrs Attrs;
};

InputLoaded g_inputloaded;

void inputloadedreset() { g_inputloaded = InputLoaded{}; }

}  // namespace

LUMI_STATE_RESET("g_inputloaded", inputloadedreset);

namespace {

// Slot 0 as the load of the run's input alone gives it, whatever ran before. A picture the
// input check found unchanged and unwritten since the run's last load of it is kept, a saving
// of the decode only: it takes back the attributes that load gave it, which the script may have
// set since (alpha mode, colour keys, background). Any other is loaded into a slot 0 with an
// empty slot's attributes, since a loader keeps some of what it finds there (an alpha mode it
// has no reason to change), and what the last picture or run left must not reach this one.
void runinputslot(const std::string& path, bool changed) {
  InputLoaded& k = g_inputloaded;
  // The record must be of this file as it is now: a reload between the runs (the render's, the
  // display list's) may have met a newer one, which the check then finds unchanged.
  if (!changed && k.Valid && k.Path == path && k.Stamp == g_watch.PrevInputStamp &&
      k.Version == g_watch.PrevInputVersion) {
    slotsetattrs(0, k.Attrs);
    // The size too, as the load gave it: only a built-in format's header was read before, and
    // a plug-in's picture or an archive member has no header here but the slot's.
    runsizefromslotzero();
    return;
  }
  slotsetattrs(0, slotemptyattrs(0));
  runloadinput(path, true);
  k = InputLoaded{true, path, g_watch.PrevInputStamp, g_watch.PrevInputVersion, slotgetattrs(0)};
}

// Reads the input image's header and loads it into slot 0 (run step 4).
void runinputimage() {
  const std::string& path = g_runloop.InputImagePath;
  errsetphase(kErrKindSubstitute);
  conprintf("\nImg. assigned: %s\n", path.c_str());
  conprintf("Reading info. ... ");
  errsetphase(runinputkind());
  std::string ext;
  pathgetfileext(ext, path);
  if (runbuiltinimageext(ext)) {
    int r = imginfo(path.c_str());
    if (r != 0) runinputfailed(path, r);
    // The header's size is the run's until the picture is loaded; slot 0 keeps the size of
    // the planes it holds, whatever they are.
    runsetimagesize(g_imginfo.ImgWidth, g_imginfo.ImgHeight);
    conprintf("OK.\n");
    runsizefromimage();
    // A streamed input is never loaded: slot 0 holds nothing of an earlier run and has this
    // input's size until the script writes a picture into it.
    if (g_startup.StreamBmpMode) slotstreaminput(path.c_str(), g_run.ImgWidth, g_run.ImgHeight);
  }
  // Streamed input is read row by row while it renders; everything else is loaded now, unless
  // slot 0 still holds this very file unchanged.
  if (!(g_run.SizeFromImage && g_startup.StreamBmpMode))
    runinputslot(path, watchchkinput(path.c_str(), g_script.CCounter) != 0);
}

// Runs the script with its file watched for changes: 0, or the process ends through the error
// reporter.
void runexecute() {
  errsetphase(kErrKindScript);
  watchsetname(g_runloop.ScriptPath.c_str());
  watchstart();
  if (screxecute(g_runloop.ScriptPath.c_str()) != 0) errexitbox(1);
}

void runscript() {
  oplistreset();
  varsave();
  runexecute();
}

// The initial wait (IW) before the first window: up to that many seconds, ended early by a
// console key; then the script runs once more from the saved variables. A run without a
// display makes no window ever, but its wait is still the first run's only: every later run
// would idle before a window that never comes.
void runinitialwait() {
  if (!g_runloop.WinNotYetOpened || g_render.BatchMode != 0 || g_runframe.InitialWaitSeconds == 0)
    return;
  for (int32_t s = 0; s < g_runframe.InitialWaitSeconds; ++s) {
    if (runwaitinterrupted()) break;
    sleepms(1000);
  }
  oplistreset();
  conprintf("%s \n", g_runloop.ScriptPath.c_str());
  varrestore();
  runresetsizes();
  if (!g_runloop.InputImagePath.empty()) {
    runsizefromimage();
    runsetdefaultscale(static_cast<float>(g_run.ImgWidth));
  }
  runexecute();
}

// The output name of the run's picture as the script left it (run steps 13 and 15).
void runoutputnames() {
  const std::string ext = g_runframe.OutExtSet ? g_runframe.OutExt : ".bmp";
  if (!g_runframe.OutNameSet) {
    const std::string& from = !g_runloop.ImageName.empty()    ? g_runloop.ImageName
                              : !g_runloop.ScriptName.empty() ? g_runloop.ScriptName
                                                              : g_runloop.OutputName;
    std::string dir, name, base;
    pathgetdir(dir, from);
    pathgetname(name, from);
    pathcutext(base, name);
    runsetoutname(dir + base + ext);
  }
  if (g_runframe.OutExtSet) {
    std::string dir, name, base;
    pathgetdir(dir, g_runloop.OutputName);
    pathgetname(name, g_runloop.OutputName);
    pathcutext(base, name);
    drvsetoutput(dir + base + g_runframe.OutExt);
  }
}

// One run of the script, its window steps and its rendering; the key that ended it is left in
// g_runpass.Key, and a cleared run flag ends the argument.
void runonce() {
  inputstreamsettle();  // a run never starts on a picture still loading for the last one
  // Pixels evaluated on this thread outside a render (the first op, the input filter, the key
  // loop's background) sample the script's variables as a render does.
  pixcontext().Vars = g_script.VarStore;
  runresetsizes();
  runwindowbefore();
  slotstreamnone();  // only the run that streams its input says so (run step 4)
  if (!g_runloop.InputImagePath.empty()) runinputimage();
  errsetphase(kErrKindLoop);
  conprintf("%s \n", g_runloop.ScriptPath.c_str());
  if (!g_runloop.InputImagePath.empty()) {
    runsetdefaultscale(static_cast<float>(g_run.ImgWidth));
  }
  runscript();
  errsetphase(kErrKindLoop);
  // Only a run that just saves its picture goes on while the input picture loads.
  inputstreamafterscript();
  runinitialwait();
  // A script that cued MIDI files gets the MIDI output before its display list plays.
  if (g_runframe.MidiUsed) midiinit(g_script.ScriptVersion);
  runwindowafter();
  procreap();
  errsetphase(kErrKindLoop);
  int32_t last = g_keys.LastKey.load();
  if (!(last == KEY_ESC || keyisquit(last))) {
    keysetlast(0);
  }
  windropdone();
  if (g_runframe.QuitAfterRun || (g_win.WinClosedByUser && g_runframe.WinCloseKey == 0)) {
    g_runpass.RunFlag = 0;
    g_runpass.Key = 0;
    return;
  }
  runcomposetitle();
  runoutputnames();
  pixrunfirstop(runpicturesize());
  const int32_t width = runoutputsize(g_run.OutputSizeX);
  const int32_t height = runoutputsize(g_run.OutputSizeY);
  // A picture whose rows no buffer of the program may hold is refused before anything is
  // made for it; one within the sides but over the pixel limit can still stream into a BMP,
  // while the window and the other formats refuse it where they would need its planes.
  if (!sizefits(width, height, false)) {
    sizerefuse("The picture", width, height);
    errsetphase(kErrKindOutput);
    errexitbox(1);
  }
  if (!g_runloop.InputImagePath.empty()) {
    conprintf("size(%d,%d) %d-bit/pixel \n", static_cast<int>(width), static_cast<int>(height),
              static_cast<int>(g_imginfo.BmpBitCount));
  }
  conprintf("=> %s ", pathshown(g_runloop.OutputName).c_str());
  if (g_runframe.OutExtSet && formatismovie(g_runframe.OutExt)) {
    conprintf("(c:%ld)", static_cast<long>(g_script.CCounter));
  }
  conprintf("\n");
  runwindowstage();
}

// The substituting script of a conversion without a script: lumivan.txt beside the image, else
// lumivan.ini beside the program, else one the user chooses in the open dialog.
void runsubstitute() {
  std::string imgdir;
  pathgetdir(imgdir, g_runloop.InputImagePath);
  const std::string beside = imgdir + "lumivan.txt";
  std::string path = beside;
  if (probeopen(path.c_str()) != 0) {
    std::string exedir;
    pathgetdir(exedir, g_args.ArgTable[0]);
    path = exedir + "lumivan.ini";
    if (probeopen(path.c_str()) != 0) {
      std::string chosen;
      const std::string ini = path;
      if (dlgopenfile(&chosen, kDlgScripts, exedir) != 0) {
        conprintf("No script (LUMIVANE.TXT/.INI) found.\n");
        // The names above are the family's; these are the files this run looked for.
        conprintf("Looked for %s and %s\n", pathshown(beside).c_str(), pathshown(ini).c_str());
        errexitbox(1);
      }
      argadd(&g_args.ArgCount, g_args.ArgTable, chosen.c_str());
      path = chosen;
      drvshowscript(chosen);
      if (probeopen(path.c_str()) != 0) {
        conprintf("No script (LUMIVANE.TXT/.INI) found.\n");
        errexitbox(1);
      }
    }
  }
  scrcloseall();
  drvsetscriptpath(path);
  conprintf("Substituting script : %s \n", pathshown(path).c_str());
  std::string name, base;
  pathgetname(name, g_runloop.InputImagePath);
  pathcutext(base, name);
  drvsetoutput(imgdir + base + runconvsuffix() +
               (g_runframe.OutExtSet ? g_runframe.OutExt : ".bmp"));
}

// The set-up of an argument that runs, then its runs. Returns the key that ended it.
int32_t runargument() {
  errsetphase(kErrKindSubstitute);
  if (g_args.ImageArgCount >= 1 && g_args.ScriptArgCount == 0) runsubstitute();
  std::string outdir;
  pathgetdir(outdir, g_runloop.OutputName);
  drvsetoutdir(outdir);
  slotinit();
  jpgbufatexit();
  runresetsizes();
  runpassbegin();
  runcomposetitle();
  winforgetclosed();
  // The run loop: the key loop either asks for a redraw (the run flag stays set) or ends the
  // argument.
  while (g_runpass.RunFlag) {
    runonce();
    if (!g_runpass.RunFlag) break;
    keyloop();
  }
  inputstreamsettle();
  errsetphase(kErrKindLoop);
  int32_t key = g_runpass.Key;
  int32_t pending = rundrainkeys();
  while (wingetkey() != 0) pending = wintakekey();
  wintakeleftup();
  if (keyisctrlq(pending)) key = pending;
  return key;
}

// A name without an extension stands for the script of that name with ".txt", whether or not
// a file has the bare name (that one is never run as a script). When the script is missing,
// the name looked for is said before any run, so that the user learns what went wrong and
// where; `missing` is what the first line names. A name that is no plain file (/dev/stdin, a
// process substitution) also gets the way a script from a pipe is read.
[[noreturn]] void runnobaretxt(const std::string& missing, const std::string& given) {
  const std::string way =
      osnotfile(given.c_str()).empty() ? "" : std::string("; ") + kPipedScriptWay;
  conprintf("\nCannot find: %s \n", pathshown(missing).c_str());
  conprintf("Looked for %s.txt, as %s has no extension%s\n", pathshown(given).c_str(),
            pathshown(given).c_str(), way.c_str());
  errexitbox(1);
}

// A file found under a name without an extension: its script must be there.
void runcheckbaretxt(const std::string& given) {
  std::string there;
  if (pathfindfile(there, given + ".txt") != 0) runnobaretxt(given + ".txt", given);
}

// What a file argument names, as found on disk: the name without its extension (with the
// argument's folder) and the extension; for an image, the extension of its converted output.
struct ArgFile {
  std::string Base, Name, Ext;  // Name: the folder and Base
  const char* ImgExt = nullptr;  // nullptr: a script
  bool Movie = false;
};

// Finds the file of an argument and sorts it by the name table of the outputs: movie, PNG and
// PSD keep their kind, the other images become BMP, anything else is a script. False when no
// file is found.
bool runargfile(const char* arg, ArgFile& f) {
  std::string dir, found;
  if (runfindarg(found, arg) != 0) return false;
  pathgetdir(dir, arg);
  pathcutfileext(f.Base, found);
  f.Name = dir + f.Base;
  pathgetfileext(f.Ext, found);
  if (f.Ext.empty()) return true;
  const FormatRow* kind = formatbyext(f.Ext);
  if (kind && kind->KeepsKindWhenConverted) {
    f.ImgExt = kind->Exts[0].Lower;
    f.Movie = kind->Kind == ImgKind::Avi;
  } else if (kind || spiextmatch(f.Ext)) {
    f.ImgExt = ".bmp";
  }
  return true;
}

// A conversion: every image argument runs the one script (or the substituting one).
bool runconverts() { return g_args.ScriptArgCount <= 1 && g_args.ImageArgCount >= 1; }

// Decides what a file argument does in this pass; true when it runs.
bool runsortfile(const char* arg) {
  ArgFile f;
  if (!runargfile(arg, f)) {
    std::string argext;
    if (pathgetfileext(argext, arg) == 0) runnobaretxt(arg, arg);
    conprintf("\nCannot find: %s \n", pathshown(arg).c_str());
    errexitbox(1);
  }
  drvsetargnumbers(f.Base);
  const std::string& a = f.Name;
  const bool conversion = runconverts();
  const std::string plain = g_startup.CounterGiven ? runcounter() : "";
  if (f.ImgExt) {
    if (!conversion) return false;  // two or more scripts: they run with the image
    // A movie's frames carry the counter themselves.
    const std::string suffix =
        f.Movie ? (g_startup.CounterGiven ? "" : "-cnv") : runconvsuffix();
    drvsetinput(a + f.Ext, false);
    drvsetoutput(a + suffix + f.ImgExt);
    return true;
  }
  // Scripts: a known script extension, none, or anything else.
  if (f.Ext.empty()) runcheckbaretxt(a);
  if (conversion) {
    drvsetoutput(a + runconvsuffix() + ".bmp");
    return false;  // the images run this script
  }
  const std::string script = a + (f.Ext.empty() ? ".txt" : f.Ext);
  drvsetscript(script, script);
  drvsetoutput(a + plain + ".bmp");
  return true;
}

// Another pass follows the one with this counter value.
bool runpassfollows(int64_t counter) {
  return counter + g_startup.CounterStep <= g_startup.CounterTo;
}

// Whether the counter loop, going on at argument `from` of the pass with this counter value,
// loads into slot 0 a picture other than `input` before anything else happens to slot 0, or
// ends the program first. An option, an argument not found or a script that runs by itself
// may change what comes next: those answer false.
bool runloadsotherfirst(int32_t from, int64_t counter, const std::string& input) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t j = from; j < g_args.ArgCount; ++j) {
      const char* arg = g_args.ArgTable[j];
      if (optisoption(arg)) return false;
      ArgFile f;
      if (!runargfile(arg, f)) return false;
      if (f.ImgExt == nullptr) continue;  // a conversion's script runs only with the images
      // An image the program reads itself is checked before its load, and a name other than
      // the last one loaded is always loaded.
      return runbuiltinimageext(f.Ext) && f.Name + f.Ext != input;
    }
    if (!runpassfollows(counter)) return true;
    counter += g_startup.CounterStep;
    from = 1;
  }
  return false;
}

// One pass over the arguments for the current counter value.
void runargpass() {
  for (int32_t i = g_args.ArgCount <= 1 ? 0 : 1; i < g_args.ArgCount || i == 0; ++i) {
    g_runplace.Arg = i;
    errsetphase(kErrKindLoop);
    runcleartextout();
    drvsetargnumbers("");
    if (g_args.ArgCount <= 1) {
      drvsetscript(g_startup.ExeDir + "lumivan.ini", "");
      drvsetoutput(g_startup.ExeDir + "lumivan.bmp");
    } else {
      const char* arg = g_args.ArgTable[i];
      if (optisoption(arg)) {
        optread(arg, OptPass::Run);
        continue;
      }
      if (!runsortfile(arg)) continue;
    }
    int32_t key = runargument();
    if (keyisctrlq(key)) return;
    if (g_args.ArgCount <= 1) return;
  }
}

}  // namespace

bool runinputreplacednext() {
  // Only a conversion loads each image argument before its run, stream-BMP mode aside.
  if (g_args.ArgCount <= 1 || !runconverts() || g_startup.StreamBmpMode) return false;
  const std::string& input = g_watch.PrevInputPath;
  const RunPlace& at = g_runplace;
  // After the argument its pass goes on; a Ctrl-Q ends the pass and starts the next at once.
  return runloadsotherfirst(at.Arg + 1, at.Counter, input) &&
         (!runpassfollows(at.Counter) ||
          runloadsotherfirst(1, at.Counter + g_startup.CounterStep, input));
}

int runcounterloop() {
  // 64-bit, so that a range ending near the largest counter still ends.
  for (int64_t c = g_startup.CounterFrom; c <= g_startup.CounterTo; c += g_startup.CounterStep) {
    scrsetcounter(static_cast<int32_t>(c));
    g_runplace.Counter = c;
    runargpass();
  }
  windestroy();
  midishutdown();
  rundrainkeys();
  return 0;
}
