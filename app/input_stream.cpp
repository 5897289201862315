// The input picture streamed into slot 0.
//
// The loading thread decodes the rows straight into slot 0's planes and publishes how many are
// there; the readers wait for the rows they need (image/slot_stream). Everything printed
// meanwhile is held (platform/console): the loading thread's messages go out first, then, when
// the load worked, the run's; when it failed, the run's are dropped and the run ends with the
// load's message, as if the script had never started. The stream is settled (see
// inputstreamsettle) by every command that is not known to be harmless, by the statistics and
// the writers of slot 0, before a file is put in place, before an error reaches stderr, before
// the program ends, after the script of a run that does more than save its picture, and after
// the save.
#include "app/input_stream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/run_loop.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "engine/render_loops.h"
#include "executor/run_frame.h"
#include "formats/format_table.h"
#include "formats/out_write.h"
#include "formats/png/png_io.h"
#include "formats/spi/spi_host.h"
#include "image/slot_stream.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/prog_exit.h"
#include "platform/result_codes.h"
#include "platform/state_reset.h"
#include "platform/task_pool.h"
#include "script/error_report.h"
#include "script/run_facts.h"
#include "script/source_reader.h"

namespace {

struct InputStream {
  bool On = false;
  std::thread Loader;
  std::string Path;
  int32_t Result = 0;  // the loader's result, read once it is joined
  bool HelperFailed = false;
  // How errors ended the process when the stream started (NE may change it meanwhile).
  int32_t NoErrorBox = 0;
  // The picture's size as the loader found it (stored before its first row is published), and
  // whether it has an alpha channel that is not opaque (known at the end).
  std::atomic<int32_t> Width{0}, Height{0};
  std::atomic<bool> Alpha{false};
};

InputStream g_stream;
LUMI_STATE_KEPT("g_stream", "a stream never outlives the run that started it");

// LUMIVANE_WHOLE_LOAD=1 loads the input picture whole before the script runs, as a test of the
// stream needs it to compare with. A program held to one thread loads it whole as well: the
// loader's thread would only take turns with the script's.
bool streamoff() {
  if (cpusingle()) return true;
  const char* v = std::getenv("LUMIVANE_WHOLE_LOAD");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

void rowsdone(int32_t rows, int32_t width, int32_t height) {
  g_stream.Width.store(width, std::memory_order_relaxed);
  g_stream.Height.store(height, std::memory_order_relaxed);
  slotstreamrows(rows, height);
}

// The file is a PNG by its first byte, as slotload would find it.
bool ispng(const std::string& path) {
  if (rftryopen(path.c_str()) != 0) return false;
  const RfCloseGuard closer;
  const FormatRow* row = formatbylead(rfgetc());
  return row != nullptr && row->Kind == ImgKind::Png;
}

// The run, as the script left it, only saves its picture, and no window can be made for it.
bool onlysaves() {
  const RunFrame& f = g_runframe;
  if (!(f.AutoSaveBmp && !f.AutoSaveWindow && !f.KeyWaitOn && f.MovieOutSlot < 0 &&
        !f.VarDumpReq && !f.MidiUsed && !f.QuitAfterRun && !f.SaveDialogAlways &&
        f.InitialWaitSeconds == 0 && !f.ScriptDrewWindow && g_runfacts.ScriptReadsImage == 0 &&
        g_win.DispListLoaded == 0 && wingetstate() == 0))
    return false;
  return !hostmemory() && hostvideostart() != 0;
}

}  // namespace

bool inputstreamload(const std::string& path, const LoadRules& rules) {
  InputStream& s = g_stream;
  if (s.On || streamoff() || g_runloop.InputDropped || g_spi.SpiCount > 0 ||
      path.find(';') != std::string::npos || !ispng(path))
    return false;
  slotinit();
  // The signature is checked here, through the RD channel, as loadpng checks it.
  const int32_t checked = pngcheckfile(path.c_str());
  if (checked != RESULT_OK) runloadfailed(path, checked);
  outplanesatexit();  // the loader's first row would do it otherwise, on its own thread
  s.On = true;
  s.Path = path;
  s.Result = 0;
  s.HelperFailed = false;
  s.NoErrorBox = errgetnobox();
  s.Width.store(0);
  s.Height.store(0);
  s.Alpha.store(false);
  conholdbegin();
  slotstreamstart();
  progsetsettle(inputstreamsettle);
  s.Loader = std::thread([] {
    conholdloader();
    InputStream& t = g_stream;
    const bool ran = progworker([&t] {
      PlaneTargets to = slotloadtargets(0);
      to.RowsDone = rowsdone;
      DecodedPicture p;
      t.Result = loadpngrows(t.Path.c_str(), to, p);
      if (t.Result == RESULT_OK) {
        t.Width.store(p.Width, std::memory_order_relaxed);
        t.Height.store(p.Height, std::memory_order_relaxed);
        t.Alpha.store(p.Alpha != 0, std::memory_order_relaxed);
      }
    });
    if (!ran) t.HelperFailed = true;
    slotstreamended();
  });
  // The first row, or the end of a load whose rows are not handed on as they come: from then
  // on slot 0 has its planes, and its attributes are set here, on the run's thread, as a load
  // that worked sets them.
  const bool streaming = slotstreamwaitrows(1);
  if (!streaming) inputstreamsettle();
  slotloadinstall(0, path.c_str(), s.Width.load(), s.Height.load(), !streaming && s.Alpha.load(),
                  ImgKind::Png, rules.ScriptVersion);
  return true;
}

void inputstreamsettle() {
  InputStream& s = g_stream;
  if (!s.On) return;
  s.On = false;
  progsetsettle(nullptr);
  s.Loader.join();
  const std::string held = conholdend();
  slotstreamstop();
  // A fatal error on the loading thread ends the program as it would have there.
  if (s.HelperFailed) progexitpending();
  if (s.Result == RESULT_OK) {
    conwrite(held);
    return;
  }
  // What the run did meanwhile never happened: the load's failure ends it as before the script.
  scrcloseall();
  errrestorenobox(s.NoErrorBox);
  errsetphase(runinputkind());
  runloadfailed(s.Path, s.Result);
}

void inputstreamafterscript() {
  if (g_stream.On && !onlysaves()) inputstreamsettle();
}

bool inputsavereadslast() {
  // Nothing runs the argument again after the save of a batch run. A script that sets a close
  // key, a frame timer or a redraw trigger keeps its rows whole all the same, as it always has.
  const RunFrame& f = g_runframe;
  const bool once = f.WinCloseKey == 0 && !f.RedrawOnClick && !f.RedrawOnDrag &&
                    !f.RedrawOnPress && !f.RedrawOnResize && !f.RedrawOnSubprocEnd;
  return g_render.BatchMode != 0 && onlysaves() && once && runinputreplacednext();
}

void inputaftersave() {
  if (!rendertakeinputdropped()) return;
  // The next argument loads its own picture (or the program ends): a slot 0 whose rows went is
  // freed and marked written, so that nothing takes what is left of it for the picture.
  slotfreeinput();
}
