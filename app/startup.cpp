// Program start-up: the shared main logic of the four programs, and the facts it gathers first.
#include "app/startup.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/arg_pool.h"
#include "app/options.h"
#include "app/run_loop.h"
#include "app/script_probe.h"
#include "app/settings_prescan.h"
#include "display/mci_play.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "engine/render_loops.h"
#include "executor/cmd_displist.h"
#include "executor/run_frame.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/spi/spi_host.h"
#include "image/slot_table.h"
#include "movie/movie_formats.h"
#include "platform/build_kind.h"
#include "platform/cmdline.h"
#include "platform/console.h"
#include "platform/file_dialog.h"
#include "platform/keys.h"
#include "platform/cursors.h"
#include "platform/file_search.h"
#include "platform/host.h"
#include "platform/msgbox.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/proc_launch.h"
#include "platform/prog_exit.h"
#include "platform/save_file.h"
#include "platform/signal_chain.h"
#include "platform/text_helpers.h"
#include "script/builtins.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

// The viewer build marks its banner with a trailing 'w'.
const char* startupbanner() {
  return buildkind() == BuildKind::LumView
             ? "Lumivane V2.64a17vw  script-driven image generator and converter"
             : "Lumivane V2.64a17v  script-driven image generator and converter";
}

// The usage text; its last line sends the reader to the manual, which has what the fixed
// lines leave out (-C, -$c, the steepness up to 999).
constexpr const char* kUsage[] = {
    "Usage ",
    "   Lumivane [Options] <ScriptFileName> [<ImageFileName>] ",
    " Options ",
    "   -Fxxx   Start of $c count (From) ",
    "   -Txxx   End of $c count (To) ",
    "   -Sxxx   Step of $c count (Step) ",
    "   -SB     Stream-Bitmap processing mode ",
    "   -$xxx=xxx   Preassign of $xxx user variable ",
    " Script Commands ",
    "   S  ###,###           Size of generating BMP Image ",
    "   BC ##,##,##          Background Color (0-255) ",
    "   FI                   File Image Import ",
    "   LC ##,##,##          Light Color (0-255) ",
    "   LP ##(%),##(%)       Light Position ",
    "   D  &&&,##(%),##(%), ... Distribution of Light ",
    "         &&& = G6C,H2B,M2B etc. (see below) ",
    "               G:Gauss  H:Hole  M:Mask ---- Function ",
    "               0-99                    ---- Steepness ",
    "               C:Circle H:Horiz. V:Vert. -- Direction ",
    "(See HTML-manual files for details.) ",
    "   Manual: doc/README.md beside the program (every option, -C and -$c too) ",
};

// The version scripts read: major + minor / 10 + build / 1,000,000, and the system line.
void startupversion() {
  HostVersion v = hostwinversion();
  const bool japanese = hostlanguage() == kLangJapanese;
  drvsethost(static_cast<float>(v.major + (static_cast<double>(v.minor) +
                                           static_cast<double>(v.build) / 100000.0) / 10.0),
             japanese, japanese && hostcodepage() == 932);
}

void startupsystemline() {
  // The system is named as it is; scripts still read the fixed version of $winv.
  conprintf(" on %s ", hostsystemname().c_str());
  if (g_startup.JapaneseUi && g_startup.SjisCodePage) {
    conprintf("(\x93\xFA\x96\x7B\x8C\xEA\x8A\xC2\x8B\xAB) ");
  } else if (g_startup.JapaneseUi) {
    conprintf("(UTF-8 Japanese) ");
  } else {
    conprintf("(English mode) ");
  }
  conprintf("(winv=%g)\n", static_cast<double>(g_startup.WinVersion));
}

// The program's own path as it was started, made absolute: argument 0 when it names a path
// (a link beside its own settings file is honoured), else the executable the system ran.
std::string startupexepath(const char* arg0) {
  std::string p = arg0 ? arg0 : "";
  if (p.find('/') == std::string::npos) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    return p;
  }
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  return p;
}

// A name from the OS in the program's own form; one that has none ends the start-up. A name
// given as an argument is a fault of the command line, not of the program's start.
std::string startupsjis(const std::string& osname, bool argument) {
  std::string out;
  if (osnametosjis(out, osname) != 0) {
    osnameerror(osname);
    if (argument) errsetphase(kErrKindCommandLine);
    errexitbox(1);
  }
  return out;
}

// Copies the arguments into the pool: the console builds one by one (at most 511), the
// windowed builds through the command-line split with its own limits.
void startupargs(int argc, char** argv) {
  argreset();
  const std::string exe = startupsjis(startupexepath(argc > 0 ? argv[0] : nullptr), false);
  if (buildiswindowed()) {
    // The program path is the resolved one; the rest as the OS gave it, split again.
    std::string whole = "\"" + exe + "\"";
    if (argc > 1) {
      std::string rest;
      int bad = argjoincmdline(rest, argc - 1, argv + 1);
      if (bad >= 0) {
        argrefusalerror(argv[bad + 1]);
        errsetphase(kErrKindCommandLine);
        errexitbox(1);
      }
      whole += " " + rest;
    }
    argsplitcmdline(whole, g_args.ArgPool, g_args.ArgTable, g_args.ArgCount,
                    g_args.ArgPoolLength);
    return;
  }
  for (int i = 0; i < argc; ++i) {
    if (i >= kArgMax) {
      conprintf("Too many command line parameters.\n");
      break;
    }
    std::string text = i == 0 ? exe : startupsjis(argv[i], true);
    if (text.empty()) continue;
    argadd(&g_args.ArgCount, g_args.ArgTable, text.c_str());
  }
}

// No argument: the default script beside the program, else one chosen in the open dialog,
// else the usage text.
void startupdefaultscript() {
  std::string path = g_startup.ExeDir + "lumivan.ini";
  drvshowscript(path);
  if (probeopen(path.c_str()) == 0) {
    scrcloseall();
    return;
  }
  std::string chosen;
  if (dlgopenfile(&chosen, kDlgScripts, g_startup.ExeDir) == 0) {
    argadd(&g_args.ArgCount, g_args.ArgTable, chosen.c_str());
    drvshowscript(chosen);
    if (probeopen(chosen.c_str()) == 0) return;
  }
  for (const char* line : kUsage) conputs(line);
  errexitbox(0);
}

// Where an argument with this extension goes: 1 an image, 0 a script.
int startupextisimage(const std::string& ext) {
  return runbuiltinimageext(ext) || spiextmatch(ext) ? 1 : 0;
}

// "-" names no file here: stdin is read as a script only through a name with an extension.
// Taken for an option it would do nothing, and the program would end having run nothing.
void startupdash(const char* arg) {
  if (std::strcmp(arg, "-") != 0) return;
  conprintf("\nNo script is read from \"-\": %s\n", kPipedScriptWay);
  errsetphase(kErrKindCommandLine);
  errexitbox(1);
}

// The sorting pass: options read for the first time, files sorted into scripts and images.
void startupsort() {
  for (int32_t i = 1; i < g_args.ArgCount; ++i) {
    const char* arg = g_args.ArgTable[i];
    startupdash(arg);
    if (optisoption(arg)) {
      optread(arg, OptPass::Startup);
      continue;
    }
    std::string dir, found, base, ext;
    pathgetdir(dir, arg);
    runfindarg(found, arg);
    pathcutfileext(base, found);
    pathgetfileext(ext, found);
    const std::string a = dir + base;
    if (!ext.empty() && startupextisimage(ext)) {
      drvsetinput(a + ext, false);
      if (g_args.ImageArgCount < kArgMax) g_args.ImageArgList[g_args.ImageArgCount++] = i;
      continue;
    }
    if (!ext.empty() && spiknownext(ext) && spinotfound(ext.c_str(), a.c_str(), ext.c_str()) ==
                                                IDNO) {
      progexit(1);
    }
    const std::string script = a + (ext.empty() ? ".txt" : ext);
    if (g_args.ScriptArgCount < kArgMax) g_args.ScriptArgList[g_args.ScriptArgCount++] = i;
    std::string output = a;
    if (g_startup.CounterGiven) {
      char num[24];
      std::snprintf(num, sizeof num, "%04ld", static_cast<long>(g_script.CCounter));
      output += num;
    }
    drvsetoutput(output + ".bmp");
    drvsetscript(script, script);
  }
}

// Two or more scripts with two or more images cannot be paired: refused with exit code 1.
void startupconflict() {
  const int s = g_args.ScriptArgCount;
  const int n = g_args.ImageArgCount;
  if (s < 2 || n < 2) return;
  conprintf("\nMore than 2 script assigned for conversion. (%d scripts)(%d imgs)\n", s, n);
  conflush();
  char text[400];
  if (g_startup.JapaneseUi) {
    std::snprintf(text, sizeof text,
                  "\x95\xA1\x90\x94\x82\xCC\x89\xE6\x91\x9C\x82\xCC\x95\xCF\x8A\xB7\x82\xC9\x81"
                  "A\x82Q\x82\xC2\x88\xC8\x8F\xE3\x82\xCC\x83X\x83N\x83\x8A\x83v\x83g\x82\xAA\x8Ew"
                  "\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7. \r\n  (%d scripts)(%d "
                  "imgs)",
                  s, n);
  } else {
    std::snprintf(text, sizeof text,
                  "More than 2 script assigned for conversion. \r\n  (%d scripts)(%d imgs)", s, n);
  }
  msgbox(text, "Lumivane Drag&Drop Confliction", MB_TOPMOST | MB_ICONINFORMATION);
  progexit(1);
}

void startuplisting() {
  conprintf("Src File(s): %d\n", static_cast<int>(g_args.ScriptArgCount));
  for (int i = 0; i < g_args.ScriptArgCount; ++i) {
    conprintf("  %s\n", g_args.ArgTable[g_args.ScriptArgList[i]]);
  }
  conprintf("Img File(s): %d\n", static_cast<int>(g_args.ImageArgCount));
  for (int i = 0; i < g_args.ImageArgCount; ++i) {
    conprintf("  %s\n", g_args.ArgTable[g_args.ImageArgList[i]]);
  }
  conprintf("SPI supported: %d\n", static_cast<int>(g_spi.SpiExtCount));
  for (int i = 0; i < g_spi.SpiExtCount; ++i) {
    if (i % 8 == 0) conprintf("  ");
    conprintf("%s ", g_spi.SpiExtList[i]);
    if (i % 8 == 7) conprintf("\n");
  }
  conprintf("\n");
}

// A counter that cannot reach its end would run the script for ever.
void startupcheckcounter() {
  if (g_startup.CounterStep > 0 || g_startup.CounterFrom > g_startup.CounterTo) return;
  conprintf("\nOption error: $c step %d never reaches %d from %d.", g_startup.CounterStep,
            g_startup.CounterTo, g_startup.CounterFrom);
  errcmd(1);
}

}  // namespace

void startuphooks() {
  movieformatsregister();
  errreportsethooks();
  cmddispsethooks();
  winsetdrophook([](const char* path) {
    argaddfile(&g_args.ArgCount, std::span<char*>(g_args.ArgTable), path);
  });
  winsetclosekeyhook([] { return g_runframe.WinCloseKey != 0; });
  builtinsetargcounts([] { return ArgCounts{g_args.ScriptArgCount, g_args.ImageArgCount}; });
  builtinsetpicturesize(runpicturesize);
  progsetteardown([] {
    mcistopall();
    winrestore();
    windestroy();
  });
  // The open dialog lists the plug-ins' extensions; the window is painted while it is up.
  dlgsetspiexts([] {
    std::vector<std::string> exts;
    for (int32_t i = 0; i < g_spi.SpiExtCount && i < kSpiExtMax; ++i) exts.emplace_back(g_spi.SpiExtList[i]);
    return exts;
  });
  dlgsetpump([] { keypoll(); });
}

namespace {

// The codecs' workers take and give back the same few hundred kilobytes for every band of a
// picture. Until the C library's heap has seen a large block freed, it hands every free stretch
// above 128 KB back to the kernel at once, which must then clear fresh pages for the next band.
// Freeing one 4 MB block at the start moves its marks where the program's first large picture
// would have moved them (blocks below 4 MB from the heap, 8 MB kept in hand); later pictures
// move them on as before.
void startupmemory() {
  void* volatile block = std::malloc(size_t{4} << 20);
  std::free(block);
}

}  // namespace

int lumimain(int argc, char** argv) {
  // Before anything opens a file: a closed stdout or stderr must not become one of them.
  osstdfill();
  // Before any thread exists (the slots' background work, a song, SDL's own): the handlers are
  // in place for good, and no thread changes them while another's handler reads them.
  sigchainstart();
  startupmemory();
  startuphooks();
  errsetphase(kErrKindStartup, "");
  scrresetpath();
  coninit();
  startupversion();
  drvsetstreambmp(false);
  drvsetmenucolor(hostsyscolor(kColorMenu));
  if (cursorinit() != 0) errcmd(1);
  jpgsetmarkerflags(1);
  conputs(startupbanner());
  scrsetversion(kScriptVersionBuiltin);
  startupsystemline();
  slotstartbackgrounds();
  startupargs(argc, argv);
  drvsetexe(g_args.ArgTable[0] ? g_args.ArgTable[0] : "");
  spisetexedir(g_startup.ExeDir.c_str());
  procinit();
  if (g_args.ArgCount <= 1) startupdefaultscript();

  errsetphase(kErrKindScript);
  iniprescan();
  errsetphase(kErrKindCommandLine);

  drvclearnames();
  g_args.ScriptArgCount = 0;
  g_args.ImageArgCount = 0;
  startupsort();
  startupconflict();
  startuplisting();
  startupcheckcounter();
  const int rc = runcounterloop();
  mcistopall();
  // Without a window nobody saw the failure message: a save that failed must show in the exit
  // code, or a batch job would take the missing file for written.
  const bool nowindow = g_runloop.WinNotYetOpened != 0 || g_render.BatchMode != 0;
  if (rc == 0 && savefailed() && nowindow) return kExitSaveFailed;
  return rc;
}
