// Fuzz target support: inputs as scratch files, fatal exits turned back into returns.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/prog_exit.h"
#include "script/error_report.h"

namespace {

std::string g_fuzzdir;

[[noreturn]] void throwexit(int code) { throw FuzzExit{code}; }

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
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A sub-script a fuzzed script starts runs this harmless program instead of the fuzzer.
  g_startup.ExePath = "/bin/true";
  g_startup.ExeDir = g_fuzzdir;
  progsetexithook(throwexit);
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

void fuzzslotsreset() { slottablereset(); }
