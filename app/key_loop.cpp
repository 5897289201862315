// Key loop and saves, and the window steps of a run that lead into it.
#include "app/key_loop.h"

#include <cstdio>
#include <string>

#include "app/arg_pool.h"
#include "app/input_filter.h"
#include "app/input_stream.h"
#include "app/out_monitor.h"
#include "app/movie_step.h"
#include "app/render_calls.h"
#include "app/render_files.h"
#include "app/run_loop.h"
#include "app/startup.h"
#include "display/disp_list.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_main.h"
#include "display/win_save.h"
#include "display/win_scroll.h"
#include "engine/file_watch.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_loops.h"
#include "engine/render_pixel.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "formats/spi/spi_host.h"
#include "image/output_gamma.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/file_dialog.h"
#include "platform/file_search.h"
#include "platform/float_convert.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/save_file.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"
#include "platform/ticks.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/var_dump.h"
#include "script/var_snapshot.h"
#include "sound/midi_seq.h"

RunPass g_runpass;
LUMI_STATE_RESET("g_runpass", runpassreset);

void runpassreset() {
  g_runpass = RunPass{};
}

namespace {

constexpr int32_t kPollSleepMs = 50;
constexpr int32_t kTitleFull = 1;        // TitleFormat: full renderer, "(drawing...)"
constexpr int32_t kTitleCounter = 2;     // status suffixes carry the counter
constexpr int32_t kTitleNoStatus = 4;    // no status suffix
constexpr int32_t kTitleTopDown = 256;   // renderwin(-1)
constexpr double kAutoSaveRedrawVersion = 2.5717;  // below it an auto-save always redraws

bool windowopen() { return wingetstate() != 0; }

// The keys that end the key loop for a redraw.
bool isredraw(int32_t k) {
  switch (k) {
    case KEY_SPACE: case KEY_REDRAW: case KEY_ENTER: case 'R': case 'r': case 'Y': case 'y': case 'N': case 'n':
    case 'C': case 'c':
      return true;
    default:
      return isarrow(k) || (k >= 8 && k <= 12);
  }
}

// 0 is "no key": a listed 0 (KRE 0) must not match every pass without a key, or the run would
// redraw for ever without ever looking at the keys.
bool inkeylist(int32_t k) { return inkeylist(k, KeyZero::NeverListed); }

bool extisbmp(const std::string& name) {
  std::string field0, ext;
  if (strgetfield(field0, name, 0) != 0) field0 = name;
  pathgetfileext(ext, field0);
  return formatkindofext(ext) == ImgKind::Bmp;
}

// The run's window is gone for good: no window, and no console key can come either (the
// console released, a batch run, or no terminal to read one from, as under DBG with stdin a
// pipe).
bool nowindowandnoconsole() {
  return !windowopen() && (!keyconsolereadable() || g_render.BatchMode != 0);
}

std::string currenttitle() {
  char buf[kWinTitleMax + 1];
  wingettitle(buf, sizeof buf);
  return buf;
}

// A console key, or else a window key (mouse codes become 0); each printed as it is taken.
int32_t takeonekey() {
  if (keypoll() != 0) {
    const int32_t k = keytake();
    conprintf("MainWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
    return k;
  }
  if (wingetkey() != 0) {
    int32_t k = wintakekey();
    conprintf("GraWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
    return k >= KEY_MOUSEFIRST ? 0 : k;
  }
  return 0;
}

// The result of a save as the key loop goes on with it: a stop by Q, q or Ctrl-Q acts as if
// the key were pressed, a stop by ESC is dropped, and a failure is reported; an error code is
// never taken for a key (it could otherwise read as Enter, Space or Q).
int32_t saveresultkey(const SaveResult& r, const std::string& name) {
  if (r.StopKey != KEY_NONE) return r.StopKey == KEY_ESC ? KEY_NONE : r.StopKey;
  if (r.Code == RESULT_OK) return KEY_NONE;
  conprintf("Save failed (%d): %s\n", static_cast<int>(r.Code), name.c_str());
  savemarkfailed();
  return KEY_NONE;
}

void printsavename(const std::string& name) {
  conprintf("=> %s ", pathshown(name).c_str());
  if (g_runframe.OutExtSet && formatismovie(g_runframe.OutExt)) {
    conprintf("(c:%ld)", static_cast<long>(g_script.CCounter));
  }
  conprintf("\n");
}

// Saves the window image (S) or renders the picture into the file (B). inwait: the key wait
// of KF, where the counter has not been advanced yet; letter: the user pressed the key (the
// automatic saves pass false). Returns the save's result.
SaveResult dosave(bool window, bool inwait, bool letter) {
  const int32_t counter = inwait ? g_script.CCounter : counterstep(g_script.CCounter, -1);
  std::string name = keysavename(window, counter);
  // The render into a file tells its size and shows that it saves before the file is asked
  // for, so that the user sees what the dialog is for (also when it is cancelled).
  std::string kept;
  if (!window) {
    const int32_t w = runoutputsize(g_run.OutputSizeX);
    const int32_t h = runoutputsize(g_run.OutputSizeY);
    g_runpass.Width = w;
    g_runpass.Height = h;
    g_runpass.Pages = g_runframe.PageCount;
    bmpoutsetup(1677, w, h, g_pixeval.AlphaOutput != 0, runsaveoptions());
    conprintf("size(%d,%d) %d-bit/pixel \n", static_cast<int>(w), static_cast<int>(h),
              static_cast<int>(g_imginfo.BmpBitCount));
    if (windowopen()) {
      kept = currenttitle();
      winsettitle((kept + " (saving to file...)").c_str());
    }
  }
  // The title goes back whichever way the save ends.
  struct TitleBack {
    bool set;
    const std::string& title;
    ~TitleBack() {
      if (set && windowopen()) winsettitle(title.c_str());
    }
  } titleback{!window && windowopen(), kept};
  // The letter keys ask for the file, starting from the proposed name; the script's own saves
  // ask only when the script said so (OFND). A cancelled dialog saves nothing and, like ESC,
  // ends nothing.
  if (letter || g_runframe.SaveDialogAlways) {
    std::string chosen;
    if (dlgsavefile(&chosen, kDlgImages, name) != 0) {
      conprintf(window ? (inwait ? " Save Canceled.(4)\n" : " Save Canceled.(5)\n")
                       : " Save Canceled.(6)\n");
      return SaveResult::stopped(KEY_ESC);
    }
    name = chosen;
  }
  // The frame written into a movie is the rendered picture's, whoever named the movie.
  const bool lower = !inwait && formatismoviename(g_runframe.OutName);
  SaveResult rc;
  printsavename(name);
  if (lower) scrstepcounter(-1);
  if (window && g_render.BatchMode == 0) {
    rc = outwinsave(name.c_str(), runsaveoptions());
  } else if (window) {
    // Without a display there is no window image: the picture is rendered into the file as
    // the window would have shown it (opaque).
    bmpoutsetup(1677, runoutputsize(g_run.OutputSizeX), runoutputsize(g_run.OutputSizeY), false,
                runsaveoptions());
    rc = outwrite(name.c_str(), false);
  } else if (!g_runloop.InputImagePath.empty() && g_runfacts.ScriptReadsImage) {
    // A picture made of the input image's own pixels is filtered from the input file.
    rc = outfilterbmp(name.c_str(), g_runloop.InputImagePath.c_str(), counter);
  } else {
    rc = outwrite(name.c_str(), g_pixeval.AlphaOutput != 0);
  }
  if (lower) scrstepcounter(1);
  return rc;
}

// A save that the script asked for ends the key loop with a redraw in older scripts, and in
// animations that were not stopped.
// A batch run has nobody to end an animation: its saves are made once and the run ends.
bool autosaveredraws() {
  if (g_render.BatchMode != 0) return false;
  return static_cast<double>(g_script.ScriptVersion) < kAutoSaveRedrawVersion ||
         (g_runpass.Pages >= 2 && !g_runpass.AnimAborted);
}

void windowonlykey(int32_t k, int32_t& key) {
  switch (k) {
    case 'I': case 'i': case 'W': case 'w': winminimize(); key = 0; break;
    case 'E': case 'e': winfit(); key = 0; break;
    case 'H': case 'h': winshowhbar(); key = 0; break;
    case 'V': case 'v': winshowvbar(); key = 0; break;
    case 'M': case 'm': winmaximize(); key = 0; break;
    case 'A': case 'a': winhidehbar(); winhidevbar(); key = 0; break;
    default: break;
  }
}

// The key wait of KF: returns the key found.
int32_t keywait() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  conprintf("Key waiting ... \n");
  if (windowopen()) winsettitle((g_runloop.Title + " (key waiting)").c_str());
  for (;;) {
    int32_t k = 0;
    // A batch run has no window to time frames in.
    if (f.WinCloseKey != 0 && g_render.BatchMode == 0 &&
        (p.FrameWaitClock >= f.FrameWaitSeconds || !windowopen() || p.Key == KEY_ESC)) {
      k = KEY_REDRAW;
    }
    if (k == 0 && g_render.BatchMode != 0) {
      // No key can come: the script's own window save still happens, then the run goes on to
      // its other saves.
      if (!p.RenderAborted && f.AutoSaveWindow) {
        saveresultkey(dosave(true, true, false), keysavename(true, g_script.CCounter));
        if (!f.AutoSaveBmp) runmoviestep();
      }
      return 0;
    }
    if (k == 0 && nowindowandnoconsole() && f.WinCloseKey == 0) k = KEY_WINGONE;
    if (k == 0 && redrawtriggered()) k = KEY_REDRAW;
    if (k != 0) return k;
    k = takeonekey();
    if (g_win.FilesDropped != 0) return KEY_DROPPED;
    if (k != 0 && inkeylist(k)) return k;
    if (k == 0 && !p.RenderAborted && f.AutoSaveWindow) k = KEY_SAVEWINDOW;
    windowonlykey(k, k);
    if (k == 'S' || k == 's' || k == KEY_SAVEWINDOW) {
      const bool autosave = k == KEY_SAVEWINDOW;
      k = saveresultkey(dosave(true, true, !autosave), keysavename(true, g_script.CCounter));
      if (autosave && !f.AutoSaveBmp) runmoviestep();
      if (autosave && f.AutoSaveWindow && k == 0) return 0;
    }
    if (k != 0) return k;
    sleepms(kPollSleepMs);
    p.PollClock += kPollSleepMs;
    p.FrameWaitClock += 0.05f;
    if (f.WinCloseKey != 0 && p.FrameWaitClock >= f.FrameWaitSeconds) {
      p.Key = KEY_REDRAW;
      return KEY_REDRAW;
    }
  }
}

// Takes and drops every pending console key, window key and left-button release.
void drainheldkeys() {
  while (keypoll() != 0) keytake();
  while (wingetkey() != 0) wintakekey();
  wintakeleftup();
}

// A dropped file becomes the next run's script or input image. False when the user declined a
// file that looks like an image no plug-in reads (the drop is forgotten then).
bool takedrop() {
  const std::string a = g_win.DropFile;
  slotmarkdirty(0);
  conprintf("Dropped file: %s \n", a.c_str());
  std::string dir, found, base, ext;
  pathgetdir(dir, a);
  if (pathfindfile(found, a) != 0) pathgetname(found, a);
  pathcutfileext(base, found);
  pathgetfileext(ext, found);
  bool script = true;
  if (!ext.empty() && (runbuiltinimageext(ext) || spiextmatch(ext) != 0)) {
    script = false;
  } else if (!ext.empty() && spiknownext(ext) != 0) {
    conprintf("\nATTN: ");
    if (spinotfound(ext.c_str(), a.c_str(), "") == 7) {
      windropdone();
      return false;
    }
  }
  if (script) {
    drvsetscript(a, a);
    if (g_args.ScriptArgCount < 1) g_args.ScriptArgCount = 1;
    char suffix[24];
    if (g_startup.CounterGiven) {
      std::snprintf(suffix, sizeof suffix, "%04ld", static_cast<long>(g_script.CCounter));
    } else {
      std::snprintf(suffix, sizeof suffix, "-cnv");
    }
    drvsetoutput(dir + base + suffix + ".bmp");
  } else {
    drvsetinput(a, true);
    if (g_args.ImageArgCount < 1) g_args.ImageArgCount = 1;
  }
  // The drop stays up through the dropped file's run, so that its script can read where the
  // file was dropped; the run clears it once the script has run.
  drvsetargnumbers(base);
  runcomposetitle();
  return true;
}

// A checking run of the key wait: the script runs again in place and its changes to the
// variables, $c and $k are undone. True when the script changed the counter.
bool checkingrun() {
  const int32_t counter = g_script.CCounter;
  if (windowopen()) {
    const std::string status =
        g_runloop.Title + ((g_runfacts.TitleFormat & kTitleNoStatus) ? " ..." : " (checking...)");
    if (winsettitle(status.c_str()) != 0) g_runpass.TitleRefresh = 255;
  }
  oplistreset();
  conprintf("%s \n", g_runloop.ScriptPath.c_str());
  varsave();
  if (!g_runloop.InputImagePath.empty()) {
    runsizefromimage();
    // The coordinate base is the input image's width, as in the run being checked; without an
    // input image the run's own base stays (an image width of 0 would collapse every
    // coordinate of the checking run).
    runsetdefaultscale(static_cast<float>(g_run.ImgWidth));
  }
  errsetphase(kErrKindScript);
  watchsetname(g_runloop.ScriptPath.c_str());
  watchstart();
  if (screxecute(g_runloop.ScriptPath.c_str()) != 0) errexitbox(1);
  errsetphase(kErrKindLoop);
  const bool moved = g_script.CCounter != counter;
  varrestore();
  return moved;
}

}  // namespace

bool runwaitinterrupted() {
  if (keypoll() != 0) {
    const int32_t k = keytake();
    conprintf("MainWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
    return true;
  }
  if (wingetkey() != 0) {
    const int32_t k = wintakekey();
    if (k < KEY_MOUSEFIRST) {
      conprintf("GraWinProc %04X (%d)\n", static_cast<unsigned>(k), static_cast<int>(k));
      return true;
    }
  }
  return g_win.FilesDropped != 0;
}

void runwindowbefore() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  if (windowopen() && f.WinRecreateReq) {
    windestroy();
    conprintf("please wait ... \n");
    sleepms(1000);
  }
  // The frame timer of CW: the next frame waits out its time unless a key or a drop comes.
  if (!g_runloop.WinNotYetOpened && f.WinCloseKey != 0) {
    while (p.FrameWaitClock < f.FrameWaitSeconds) {
      p.FrameWaitClock += 0.05f;
      sleepms(kPollSleepMs);
      if (runwaitinterrupted()) break;
    }
    p.FrameWaitClock = 0.0f;
  }
  // The title tells that the next picture is being prepared, except between the frames of an
  // animation.
  if (windowopen() && !(runanimates() && g_win.WinRebuilt == 0 && g_win.FilesDropped == 0)) {
    winsettitle(((g_runfacts.TitleFormat & kTitleNoStatus) ? g_runloop.Title
                                                   : g_runloop.Title + " (preparing...)").c_str());
  }
}

void runwindowafter() {
  // Clicks, drags, presses and sizes that happened while the script ran do not trigger the
  // redraw of this run.
  wintakeclicked();
  wintakedragged();
  wintakeleftclick();
  wintakesized();
  if (g_win.FilesDropped != 0) g_runpass.TitleRefresh = 255;
}

std::string keysavename(bool window, int32_t counter) {
  const RunFrame& f = g_runframe;
  if (f.OutNameSet || formatismoviename(f.OutName)) return f.OutName;
  std::string base, ext;
  pathcutfileext(base, f.OutName);
  pathgetfileext(ext, f.OutName);
  char num[32];
  std::snprintf(num, sizeof num, window ? "-s%04ld" : "-hs%04ld", static_cast<long>(counter));
  return base + num + ext;
}

void runpassbegin() {
  g_runpass = RunPass{};
}

bool runanimates() { return g_runpass.Pages >= 2 || g_win.DispListLoaded != 0; }

namespace {

// ESC leaves a single picture at once, when no frame timer takes it for a redraw.
bool escleaves() {
  return g_runpass.Pages == 1 && !runanimates() && g_runframe.WinCloseKey == 0;
}

// Steps 1 and 2 of the key loop: the key wait of KF, and whether the page flip and the
// animation go on. An animation runs the script up to three times in place so that it can
// react to the click, drag, press or key; when such a checking run ends the loop, ended is set.
bool keyloopgoeson(bool& ended) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  ended = false;
  // The ESC that stopped the rendering of a single picture is the user's ESC: it leaves the
  // script as it would once the picture stood, with no key wait or further key first. An
  // animation stops at its frame instead, and the next ESC ends it.
  if (p.RenderAborted && p.Key == 0 && escleaves()) p.Key = KEY_ESC;
  if (f.KeyWaitOn && p.Key == 0) p.Key = keywait();
  if (p.RenderAborted) {
    winmarkrebuilt();
    return false;
  }
  if (!f.KeyWaitOn) return true;
  if ((p.Key == 'P' || p.Key == 'p' || p.Key == KEY_ESC || keyisquit(p.Key)) && !inkeylist(p.Key)) return false;
  // A script that moves the counter asks for a full redraw.
  if (runanimates()) {
    const bool keyed = p.Key != 0 && p.Key != KEY_SPACE && p.Key != KEY_REDRAW && p.Key != KEY_ENTER;
    const bool checks[3] = {(f.RedrawOnClick && wingetclicked() != 0) || keyed,
                            (f.RedrawOnDrag && wingetdragged() != 0) || keyed,
                            (f.RedrawOnPress && wingetleftpressed() != 0) || keyed};
    for (bool check : checks) {
      if (check && checkingrun()) {
        ended = true;
        return true;
      }
    }
  }
  return true;
}

// Steps 3 to 6: the page flip, the status title, the saves the script asked for, and the
// counter of the next redraw.
void keyloopenter(bool flip) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  // 3. Page flip.
  if (flip && windowopen()) {
    winsetshowpage(p.SavedDrawPage);
    if (p.SavedDrawPage != p.SavedShowPage) winrepaint();
  }
  // 4. Status title.
  if (windowopen()) {
    char suffix[64];
    const bool counter = (g_runfacts.TitleFormat & kTitleCounter) != 0;
    const char* form = f.KeyWaitOn ? (counter ? " (preparing...%ld)" : " (preparing...)")
                                   : (counter ? " (animating...%ld)" : " (animating...)");
    std::snprintf(suffix, sizeof suffix, form, static_cast<long>(g_script.CCounter));
    const std::string titlea =
        (g_runfacts.TitleFormat & kTitleNoStatus) ? g_runloop.Title : g_runloop.Title + suffix;
    winsettitle((runanimates() && p.Key != KEY_ESC ? titlea : g_runloop.Title).c_str());
  }
  // 5. The saves the script asked for.
  if (p.Key == 0 && !p.RenderAborted && f.AutoSaveWindow && !f.KeyWaitOn) p.Key = KEY_SAVEWINDOW;
  if (p.Key == 0 && !p.RenderAborted && f.AutoSaveBmp) p.Key = KEY_SAVEFILE;
  // 6. From here on a redraw runs the script with the next counter value.
  conprintf("Press [ESC] to quit, [SPACE][Enter] to redraw. (v:%d d:%d c:%ld)\n",
            static_cast<int>(wingetshowpage()), static_cast<int>(wingetdrawpage()),
            static_cast<long>(g_script.CCounter));
  scrstepcounter(1);
  p.PollClock = 0;
}

// Step 8: acts on the current key (saves, drops, the window closed, ESC, step back, quit,
// redraw, the window-only keys). True when the key loop ends here.
bool keyloophandle(int32_t& key) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  if (inkeylist(key)) return true;
  // Only a save that was written goes on to the next frame: one stopped with ESC or one
  // that failed leaves the loop waiting, or a failing save would be tried again forever.
  if (key == 'S' || key == 's' || key == KEY_SAVEWINDOW) {
    const bool autosave = key == KEY_SAVEWINDOW;
    const SaveResult rc = dosave(true, false, !autosave);
    key = saveresultkey(rc, keysavename(true, counterstep(g_script.CCounter, -1)));
    if (autosave && !f.AutoSaveBmp) runmoviestep();
    if (rc.written() && f.AutoSaveWindow && autosaveredraws()) return true;
  }
  if (key == 'B' || key == 'b' || key == KEY_SAVEFILE) {
    const bool autosave = key == KEY_SAVEFILE;
    rendersetdropinput(autosave && inputsavereadslast());
    const SaveResult rc = dosave(false, false, !autosave);
    rendersetdropinput(false);
    inputstreamsettle();
    inputaftersave();
    key = saveresultkey(rc, keysavename(false, counterstep(g_script.CCounter, -1)));
    if (autosave) runmoviestep();
    if (rc.written() && f.AutoSaveBmp && autosaveredraws()) return true;
  }
  if (g_win.FilesDropped != 0) {
    key = KEY_DROPPED;
    if (takedrop()) return true;
    key = 0;
  }
  if (key == KEY_DROPPED) return true;
  if (inkeylist(key)) return true;
  if (f.WinCloseKey != 0 && g_render.BatchMode == 0 &&
      (p.FrameWaitClock >= f.FrameWaitSeconds || !windowopen() || key == KEY_ESC)) {
    key = KEY_REDRAW;
  }
  if (!windowopen() && f.WinCloseKey == 0) {
    if (key == 0 || conreleased() || g_render.BatchMode != 0) key = KEY_WINGONE;
  }
  if (wintakemoved()) {
    // The viewer takes a window moved or sized by the user anew at its new place.
    if (buildkind() == BuildKind::LumView) {
      conprintf("Recreating window ...\n");
      winrecreate();
    }
  }
  if (redrawtriggered() || scriptchanged()) key = KEY_REDRAW;
  if (key == KEY_ESC) {
    if (escleaves() || (runanimates() && p.AnimAborted)) {
      key = KEY_WINGONE;
    } else if (f.WinCloseKey != 0) {
      windestroy();
      sleepms(1000);
    } else {
      key = KEY_WINGONE;
    }
  }
  if (key == 'P' || key == 'p') {
    scrstepcounter(-1);
    if (g_script.CCounter > 0) scrstepcounter(-1);
    return true;
  }
  if (keyisquit(key)) {
    p.RunFlag = 0;
    return true;
  }
  if (isredraw(key)) return true;
  if (key == 'G' || key == 'g') {
    midistopplay();
    key = 0;
  }
  windowonlykey(key, key);
  return !p.RunFlag;
}

// Step 9: waits for a key while none is current, with the frame timer, the redraw triggers,
// drops and the window gone ending the wait.
void keyloopwait(int32_t& key) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  while (key == 0) {
    if (nowindowandnoconsole()) {
      p.RunFlag = 0;
      break;
    }
    key = takeonekey();
    if (key != 0) break;
    if (runanimates() && f.WinCloseKey == 0 && !p.AnimAborted) break;
    if (redrawtriggered() || scriptchanged()) {
      key = KEY_REDRAW;
      break;
    }
    if (g_win.FilesDropped != 0) {
      key = KEY_DROPPED;
      break;
    }
    // The viewer takes a window the user moved or sized anew when the move ends, not at
    // whatever key comes next: the next round re-creates it.
    if (buildkind() == BuildKind::LumView && g_win.WinMoved != 0) break;
    sleepms(kPollSleepMs);
    p.PollClock += kPollSleepMs;
    p.FrameWaitClock += 0.05f;
    if (f.WinCloseKey != 0 && p.FrameWaitClock >= f.FrameWaitSeconds) {
      key = KEY_REDRAW;
      break;
    }
  }
  if (runanimates() && p.AnimAborted && key == KEY_ESC) key = KEY_WINGONE;
}

// Step 10: classifies the key found. True when the key loop ends; else the key is handled on
// the next pass (or dropped, as 0).
bool keyloopclassify(int32_t& key) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  if (!p.RunFlag) return true;
  if (key != 0) {
    conprintf("inLoop %04X (%d)\n", static_cast<unsigned>(key), static_cast<int>(key));
    drainheldkeys();
  }
  if (inkeylist(key)) return false;
  switch (key) {
    case 'B': case 'b': case KEY_SAVEFILE: case 'S': case 's': case KEY_SAVEWINDOW:
    case 'A': case 'a': case 'M': case 'm': case 'E': case 'e': case 'H': case 'h':
    case 'V': case 'v': case 'I': case 'i': case 'W': case 'w': case 'G': case 'g':
    case 'P': case 'p':
      return false;
    default:
      break;
  }
  if (key == KEY_ESC || keyisquit(key)) {
    p.RunFlag = 0;
    return true;
  }
  if (isredraw(key) || key == KEY_DROPPED) return false;
  key = 0;
  return runanimates() && f.WinCloseKey == 0 && !p.AnimAborted;
}

}  // namespace

void keyloop() {
  // The input picture may still be loading into the save the script asked for (B below): the
  // loop settles it when it ends, whichever way.
  struct Settled {
    ~Settled() { inputstreamsettle(); }
  } settled;
  bool ended = false;
  const bool flip = keyloopgoeson(ended);
  if (ended) return;
  keyloopenter(flip);
  // 7. The key loop proper.
  int32_t& key = g_runpass.Key;
  for (;;) {
    if (keyloophandle(key)) return;
    inputstreamsettle();
    keyloopwait(key);
    if (keyloopclassify(key)) return;
  }
}

void runcomposetitle() {
  const int32_t tf = g_runfacts.TitleFormat;
  const bool noscript = (tf & 32) != 0, noimage = (tf & 64) != 0;
  std::string script = g_runloop.ScriptName, image = g_runloop.ImageName;
  std::string t;
  if (g_runframe.TitleSet) {
    // The script's own title, with the image's name when the title format asks for it.
    t = g_runframe.TitleText;
    if ((tf & 16) && !noimage && !image.empty()) {
      std::string name = image;
      if (tf & 8) pathgetname(name, image);
      t += " : " + name;
    }
  } else if (tf & 8) {
    std::string name;
    pathgetname(name, script);
    script = name;
    pathgetname(name, image);
    image = name;
    if (!noscript) t = script;
    if (!noscript && !noimage) t += " : ";
    if (!noimage) t += image;
  } else {
    t = "Lumivane";
    if (!noscript && !script.empty()) t += " : " + script;
    if (!noimage && !image.empty()) t += " : " + image;
  }
  drvsettitle(t);
}

namespace {

bool runwindowgone() { return !windowopen() && conreleased() && g_runframe.WinCloseKey == 0; }

// Steps the play list to its end in the polling loop; a window gone meanwhile ends the argument.
void runplaylist() {
  if (dispplaytoend() == KEY_WINGONE) {
    g_runpass.RunFlag = 0;
    dispsetbreak(KEY_WINGONE);
  }
}

// Before rendering: the play list left by the previous run starts again; with NBP it plays to
// its end here, else the render loops step it while the picture renders.
void runlistbefore() {
  const RunFrame& f = g_runframe;
  dispsetbreak(0);
  if (dispgetcount() == 0) return;
  disprestart();
  if (!f.DispPlayThrough) return;
  runplaylist();
  winsetdisplistloaded(false);
  if (!f.DispNoRedraw) dispredraw();
  dispclear();
}

// After rendering: the rest of the play list, then this run's recorded list. False when the
// argument ends here.
bool runlistafter() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  if (dispgetcount() != 0) {
    runplaylist();
    winsetdisplistloaded(false);
    // Both pages carry the texts, so the next flip shows them too.
    if (p.SavedDrawPage != p.SavedShowPage && !f.DispNoRedraw) {
      winsetdrawpage(p.SavedDrawPage);
      dispredraw();
      winsetdrawpage(p.SavedShowPage);
    }
    // The key that ended the rendering stands unless the list was broken by one.
    if (dispgetbreak() != 0) p.Key = dispgetbreak();
    dispclear();
  }
  if (runwindowgone()) {
    p.RunFlag = 0;
    p.Key = KEY_WINGONE;
    return false;
  }
  // Without a display the list is drawn nowhere: only a debugging run plays it through (its
  // waits still take their time).
  if (g_render.BatchMode != 0 && f.DebugMode == 0) return true;
  const int32_t n = dispplayall(&p.Key, &p.RunFlag, p.Pages);
  if (runwindowgone()) {
    p.RunFlag = 0;
    p.Key = KEY_WINGONE;
    return false;
  }
  if (n < dispreccount()) {
    // An animation stopped at a typewriter text: the rest plays while the next frame renders.
    dispload(n);
    dispsetbreak(p.Key);
    winsetdisplistloaded(true);
    if (p.Key != 0) conprintf("Keych == %04X  before key loop (3.4). \n", static_cast<unsigned>(p.Key));
    if (p.Pages == 1) {
      disprestart();
      runplaylist();
      winsetdisplistloaded(false);
      p.Key = dispgetbreak();
      dispclear();
      if (p.Key != 0) conprintf("Keych == %04X  before key loop (3.8). \n", static_cast<unsigned>(p.Key));
    }
  }
  if (runwindowgone()) {
    p.RunFlag = 0;
    p.Key = KEY_WINGONE;
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Window stage, step 1: the window made, resized or re-made for the run, and the console
// released with it.
void stagewindow() {
  const RunFrame& f = g_runframe;
  const std::string& title = g_runloop.Title;
  // The window: re-made for another full-screen state, resized, or made; a run that only saves
  // its picture leaves an open window as it is.
  WinOpenRequest req = runwinrequest();
  req.RunStage = true;
  req.Reshape = !(f.NoRender && f.AutoSaveBmp);
  req.Title = title;
  // The viewer replaces its window after a resize by a new one at the same place.
  req.RecreateAfterResize = buildkind() == BuildKind::LumView;
  // The console monitor build watching a run that only saves its picture: the monitor of the
  // save shows it, and no display window is made for it.
  req.Create = !(buildkind() == BuildKind::CLumView && (g_runfacts.TitleFormat & kViewMonitor) != 0 &&
                 f.NoRender && f.AutoSaveBmp);
  bool tried = false;
  runopenwindow(req, &tried);
  if (tried) {
    // Without a display no window can be made: the run goes on as a batch run.
    rendersetbatchmode(!windowopen());
    winmarkrebuilt();  // also when none could be made: the titles take the fresh form
  }
  // The console is released when the window appears, unless the script asks for debugging
  // output.
  if (windowopen() && f.DebugMode == 0 && !conreleased()) consetreleased(true);
  if (windowopen()) {
    if (f.WinHScrollBy != 0) winscrollh(f.WinHScrollBy);
    if (f.WinVScrollBy != 0) winscrollv(f.WinVScrollBy);
  }
}

// Step 2: the status titles of the run (the drawing status the renderers show in TitleB).
void stagetitles() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  const std::string& title = g_runloop.Title;
  // Status titles.
  const bool counter = (g_runfacts.TitleFormat & kTitleCounter) != 0;
  const bool nostatus = (g_runfacts.TitleFormat & kTitleNoStatus) != 0;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix,
                f.KeyWaitOn ? (counter ? " (preparing...%ld)" : " (preparing...)")
                            : (counter ? " (animating...%ld)" : " (animating...)"),
                static_cast<long>(counterstep(g_script.CCounter, -1)));
  const std::string titlea = nostatus ? title : title + suffix;
  if (runanimates() && (g_win.WinRebuilt == 0 || f.NoRender)) {
    p.TitleB = titlea;
  } else {
    if ((g_runfacts.TitleFormat & kTitleFull) || wingetdrawpage() != wingetshowpage()) {
      std::snprintf(suffix, sizeof suffix, counter ? " (drawing...%ld)" : " (drawing...)",
                    static_cast<long>(counterstep(g_script.CCounter, -1)));
    } else {
      std::snprintf(suffix, sizeof suffix, counter ? " (drawing:%ld)" : " (drawing...)",
                    static_cast<long>(g_script.CCounter));
    }
    p.TitleB = nostatus ? title : title + suffix;
  }
  if (windowopen()) {
    if (!(runanimates() && g_win.WinRebuilt == 0 && !p.TitleRefresh)) winsettitle(p.TitleB.c_str());
    winnottopmost();
  }
}

// Step 3: the page the run draws into and the page shown.
void stagepages() {
  const RunFrame& f = g_runframe;
  // Pages: a fresh window shows page 0; an animation draws into the hidden page, starting from
  // the shown picture.
  if (windowopen()) {
    if (g_win.WinRebuilt != 0 || f.SinglePageReq) {
      winsetdrawpage(0);
      winsetshowpage(0);
    } else if (runanimates() && !f.NoRender) {
      winsetdrawpage(1 - wingetshowpage());
      wincopypage();
    } else {
      winsetdrawpage(wingetshowpage());
    }
  }
}

// Step 4: the status line of the run's settings.
void stagestatusline() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  conprintf("(v:%d d:%d c:%ld)", static_cast<int>(wingetshowpage()),
            static_cast<int>(wingetdrawpage()), static_cast<long>(g_script.CCounter));
  if (p.Pages >= 2) conprintf("(AF)");
  if (f.KeyWaitOn) conprintf("(KF)");
  if (f.NoRender) conprintf("(NR)");
  if (f.RenderRectOn) conprintf("(RR)");
  if (f.ClearScreen) conprintf("(CS)");
  if (f.DispNoRedraw) conprintf("(NBT)");
  if (f.WinHBarReq && f.WinVBarReq) {
    conprintf("(SSB)");
  } else if (f.WinHBarReq) {
    conprintf("(SSBX)");
  } else if (f.WinVBarReq) {
    conprintf("(SSBY)");
  }
  if (f.WinFitReq) conprintf("(WE)");
  if (f.WinHScrollReq && f.WinVScrollReq) {
    conprintf("(SSP)");
  } else if (f.WinHScrollReq) {
    conprintf("(SSPX)");
  } else if (f.WinVScrollReq) {
    conprintf("(SSPY)");
  }
  if (f.WinHScrollBy != 0) conprintf("(SSX)");
  if (f.WinVScrollBy != 0) conprintf("(SSY)");
  if (f.CursorFormReq != 0) conprintf("(CCF)");
  if (f.CursorFormBReq != 0) conprintf("(CCFB)");
  if (f.MovieOutSlot >= 0) conprintf("(MO)");
  conprintf("\n");
}

// Step 5: the clear fill of a run that draws only a part or nothing.
void stageclearfill(int32_t w, int32_t h) {
  const RunFrame& f = g_runframe;
  errsetphase(kErrKindOutput);
  if (f.NoRender || f.RenderRectOn) {
    if (f.ClearScreen && !f.ScriptDrewWindow) {
      gammabuildtbl();
      float colour[4];
      for (int i = 0; i < 4; ++i) colour[i] = g_pixeval.BackColor[i];
      pixevaluatewin(runpicturesize(), 0.0f, 0.0f, colour);
      uint8_t px[4];
      renderoutbytesplain(colour, px);
      winfillrect(0, 0, 0, w - 1, h - 1, px[0], px[1], px[2]);
      winclearrebuilt();
    } else if (f.ScriptDrewWindow) {
      winclearrebuilt();
    }
  }
}

// Step 6: the rendering, into the window, a slot, or nothing; the key that ended it in
// g_runpass.Key.
void stagerender(int32_t w, int32_t h) {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  errsetphase(kErrKindLoop);
  p.SavedShowPage = wingetshowpage();
  p.SavedDrawPage = wingetdrawpage();
  runlistbefore();
  // Rendering. Without a window only a render into a slot has a target.
  p.Key = 0;
  p.RenderAborted = 0;
  runmoviereset();
  errsetphase(kErrKindOutput);
  const bool input = !g_runloop.InputImagePath.empty();
  bmpoutsetup(1677, w, h, g_pixeval.AlphaOutput != 0, runsaveoptions());
  if (input && g_runfacts.ScriptReadsImage) {
    errsetphase(runinputkind());
    if (!(g_run.SizeFromImage && g_startup.StreamBmpMode) &&
        watchchkinput(g_runloop.InputImagePath.c_str(), g_script.CCounter) != 0) {
      runloadinput(g_runloop.InputImagePath);
      bmpoutsetup(1677, w, h, g_pixeval.AlphaOutput != 0, runsaveoptions());
    }
    errsetphase(kErrKindOutput);
  }
  const bool streamed = input && g_runfacts.ScriptReadsImage;
  if (f.MovieOutSlot >= 0) {
    // Only a BMP input can be read row by row; the other kinds are in slot 0 already.
    p.Key = streamed && extisbmp(g_runloop.InputImagePath)
                ? renderslotstream(f.MovieOutSlot, g_runloop.InputImagePath.c_str())
                : renderslot(f.MovieOutSlot, 1);
  } else if (f.NoRender || !windowopen()) {
    // Nothing to draw into.
  } else if (!streamed && (g_runfacts.TitleFormat & kTitleTopDown)) {
    p.Key = renderwin(-1);
  } else if ((g_runfacts.TitleFormat & kTitleFull) || wingetdrawpage() != wingetshowpage()) {
    p.Key = streamed ? renderwinstream() : renderwin(1);
  } else {
    p.Key = streamed ? renderwinprogressivewrap(p.TitleB) : renderwinprogressive(p.TitleB);
  }
}

// Step 7: after the rendering: the movie step, an aborted rendering, the window gone, the
// display list, the variable dump and a repaint asked for meanwhile.
void stageafter() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  // The movie step follows the rendering, or the script's own save of the movie when it asked
  // for one (the key loop runs it then).
  errsetphase(kErrKindLoop);
  if (!f.AutoSaveBmp && !f.AutoSaveWindow) runmoviestep();
  p.AnimAborted = 0;
  if (p.Key == KEY_ESC) {
    p.RenderAborted = 255;
    p.Key = 0;
    if (runanimates()) p.AnimAborted = 255;
  }
  errsetphase(kErrKindLoop);
  if (runwindowgone()) {
    p.RunFlag = 0;
    p.Key = KEY_WINGONE;
    return;
  }
  if (!runlistafter()) return;
  if (f.VarDumpReq) {
    exprvardump(f.VarDumpPath.c_str(), f.VarDumpFrom, f.VarDumpTo, f.VarDumpAll != 0);
  }
  if (windowopen() && wingetrepaintreq() != 0 && wingetbusy() == 0 && wingetblitbusy() == 0) {
    winrepaint();
    winclearrepaintreq();
  }
}

}  // namespace

void runwindowstage() {
  RunPass& p = g_runpass;
  const RunFrame& f = g_runframe;
  const int32_t w = runoutputsize(g_run.OutputSizeX);
  const int32_t h = runoutputsize(g_run.OutputSizeY);
  p.Width = w;
  p.Height = h;
  p.Pages = f.PageCount;
  stagewindow();
  stagetitles();
  stagepages();
  stagestatusline();
  stageclearfill(w, h);
  stagerender(w, h);
  stageafter();
}
