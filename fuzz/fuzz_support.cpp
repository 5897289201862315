// Fuzz target support: inputs as scratch files, fatal exits turned back into returns.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/run_loop.h"
#include "app/settings_prescan.h"
#include "app/startup.h"
#include "engine/op_list.h"
#include "executor/cmd_displist.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/planes.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "movie/movie_formats.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/proc_launch.h"
#include "platform/prog_exit.h"
#include "script/builtins.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"

namespace {

std::string g_fuzzdir;

[[noreturn]] void throwexit(int code) { throw FuzzExit{code}; }

// Statements one script run may take before the target stops it: the executor polls the keys
// once per statement.
constexpr int kStatementBudget = 20000;
constexpr int kBudgetSpent = -1001;
int g_statements = 0;

void countstatement() {
  if (++g_statements > kStatementBudget) throw FuzzExit{kBudgetSpent};
}

void removescratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_fuzzdir, ec);
}

}  // namespace

void fuzzinit() {
  if (!g_fuzzdir.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumifuzz-XXXXXX";
  if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
    std::perror("fuzz scratch folder");
    std::abort();
  }
  g_fuzzdir = templ + "/";
  std::atexit(removescratch);
  consetreleased(true);
  g_errreport.NoErrorBox = -1;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // What extracted archive members leave in the cache stays in the scratch folder.
  setenv("XDG_CACHE_HOME", (g_fuzzdir + "cache").c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A sub-script a fuzzed script starts runs this harmless program instead of the fuzzer.
  g_startup.ExePath = "/bin/true";
  g_startup.ExeDir = g_fuzzdir;
  progsetexithook(throwexit);
  // The hooks scripts reach through, as the program installs them at start-up.
  movieformatsregister();
  errreportsethooks();
  cmddispsethooks();
  builtinsetpicturesize(runpicturesize);
}

const std::string& fuzzdir() { return g_fuzzdir; }

std::string fuzzfile(const char* name, const uint8_t* data, size_t size) {
  const std::string path = g_fuzzdir + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

bool fuzzjpegtoobig(const uint8_t* data, size_t size, FuzzJpegSizes sizes) {
  for (size_t i = 0; i + 9 <= size; i++) {
    if (data[i] != 0xFF) continue;
    const uint8_t m = data[i + 1];
    // SOF0..SOF15 apart from DHT (C4), JPG (C8) and DAC (CC).
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    const int64_t h = (data[i + 5] << 8) | data[i + 6];
    const int64_t w = (data[i + 7] << 8) | data[i + 8];
    if (w * h > kFuzzJpegPixels &&
        (sizes == FuzzJpegSizes::NoneRefused || planebytes(w, h) >= 0))
      return true;
  }
  return false;
}

void fuzzslotsreset() { slottablereset(); }

void fuzzslotload(const char* name, const uint8_t* data, size_t size, const char* fields) {
  const std::string spec = fuzzfile(name, data, size) + fields;
  fuzzrun([&] { slotload(1, spec.c_str(), 1, g_fuzzdir.c_str(), LoadRules{}); });
  channelsreset();
  slottablereset();
}

void fuzzscriptstate() {
  g_script = ScriptState{};
  g_run = RunState{};
  g_runframe = RunFrame{};
  g_runfacts = RunFacts{};
  g_runloop = RunLoopState{};
  oplistreset();
}

bool fuzzscriptok(const uint8_t* data, size_t size) {
  int digits = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '/' || data[i] == '\\') return false;
    digits = (data[i] >= '0' && data[i] <= '9') ? digits + 1 : 0;
    if (digits >= 4) return false;
  }
  return true;
}

void fuzzscript(const uint8_t* script, size_t size, const uint8_t* settings, size_t settingssize) {
  fuzzscriptstate();
  slottablereset();
  const std::string path = fuzzfile("s.txt", script, size);
  if (settings) fuzzfile("vudodo.ini", settings, settingssize);
  g_statements = 0;
  keysetpump(countstatement);
  fuzzrun([&] {
    if (settings && iniprescan() != 0) return;
    g_runframe.ScriptPath = path;
    oplistreset();
    screxecute(path.c_str());
  });
  keysetpump(nullptr);
  scrcloseall();
  wsfclose();
  channelsreset();
  procreap();
  slottablereset();
  // Whatever the run wrote goes, so that no run sees the files of an earlier one.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(g_fuzzdir, ec))
    std::filesystem::remove_all(e.path(), ec);
}
