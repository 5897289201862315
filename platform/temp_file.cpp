// Temporary files beside their target: made with mkstemp (never a fixed name that could meet a
// user's file), and renamed over the target only when the work they hold is complete.
#include "platform/temp_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os_path.h"
#include "platform/prog_exit.h"
#include "platform/path_helpers.h"
#include "platform/signal_chain.h"
#include "platform/state_reset.h"

namespace {

// Temporary files that exist right now, kept where a signal handler may read them: a fixed
// table of plain bytes, an entry in use only while its flag is set. A lossless JPEG turn holds
// four at once beside a save or two.
constexpr int kMaxTemps = 32;
constexpr int kTempPathMax = PATH_MAX;
struct TempEntry {
  volatile sig_atomic_t used;
  char path[kTempPathMax];
};
struct TempTable {
  TempEntry Entries[kMaxTemps];
  bool CleanupIn = false;
  // LUMIVANE_TEST_TEMP_PAUSE=N: the program stops at its N-th step here (a file made, a file
  // put in place) and waits for a signal, so that tests can interrupt every edit at each step.
  long PauseAt = -1;
  long Steps = 0;
  // The entries of the files tempbeside made, by the internal path it returned.
  std::vector<std::pair<std::string, int>> Named;
};
TempTable g_temps;
LUMI_STATE_KEPT("g_temps", "temporary files still being written must stay known to the exit and "
                "signal handlers that delete them");

constexpr int kCleanSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls: unlink.
void removetemps() {
  for (TempEntry& e : g_temps.Entries) {
    if (e.used) {
      unlink(e.path);
      e.used = 0;
    }
  }
}

void installcleanup() {
  for (int sig : kCleanSignals) sigchainadd(sig, removetemps);
  if (g_temps.CleanupIn) return;
  g_temps.CleanupIn = true;
  // An error that ends the program in the middle of an edit (a library's fatal error, the
  // error reporter) leaves no temporary file behind either.
  std::atexit(removetemps);
  if (const char* v = std::getenv("LUMIVANE_TEST_TEMP_PAUSE")) g_temps.PauseAt = std::atol(v);
}

void step() {
  if (++g_temps.Steps != g_temps.PauseAt) return;
  std::fprintf(stderr, "lumivane: paused at step %ld\n", g_temps.Steps);
  std::fflush(stderr);
  for (;;) pause();
}

// Forgets the entry of a file tempbeside made.
void leavenamed(const std::string& path) {
  auto& named = g_temps.Named;
  for (auto it = named.begin(); it != named.end(); ++it) {
    if (it->first != path) continue;
    templeave(it->second);
    named.erase(it);
    return;
  }
}

}  // namespace

int tempmake(std::string& ostempl, int suffixlen, int& entry) {
  installcleanup();
  entry = -1;
  // Signals are held back while the name is made and entered in the table, so a signal never
  // leaves a file that the table does not know.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kCleanSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  const int fd = mkstemps(ostempl.data(), suffixlen);
  const int err = errno;
  if (fd >= 0 && ostempl.size() < static_cast<size_t>(kTempPathMax)) {
    for (int i = 0; i < kMaxTemps && entry < 0; ++i) {
      if (g_temps.Entries[i].used) continue;
      std::memcpy(g_temps.Entries[i].path, ostempl.c_str(), ostempl.size() + 1);
      g_temps.Entries[i].used = 1;
      entry = i;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd >= 0) step();
  errno = err;
  return fd;
}

void templeave(int entry) {
  if (entry >= 0 && entry < kMaxTemps) g_temps.Entries[entry].used = 0;
}

std::string tempbeside(const std::string& path, const char* prefix, const char* suffix) {
  std::string dir;
  pathgetdir(dir, path);
  std::string osdir;
  if (ospath(osdir, dir.empty() ? "." : dir) != 0) return "";
  std::string templ = osdir;
  if (!templ.empty() && templ.back() != '/') templ += '/';
  templ += prefix;
  templ += "XXXXXX";
  templ += suffix;
  int entry = -1;
  const int fd = tempmake(templ, static_cast<int>(std::strlen(suffix)), entry);
  if (fd < 0) return "";
  close(fd);
  // The generated name is ASCII: beside the internal directory it names the same file.
  std::string made = dir + templ.substr(templ.rfind('/') + 1);
  if (entry >= 0) g_temps.Named.emplace_back(made, entry);
  return made;
}

void tempremove(const std::string& path) {
  std::string os;
  if (path.empty() || ospath(os, path) != 0) return;
  unlink(os.c_str());
  leavenamed(path);
}

unsigned tempmodefor(const std::string& osdest) {
  struct stat st;
  if (stat(osdest.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int tempputinplace(const std::string& temp, const char* dest) {
  progsettle();  // as savecommit
  std::string ostemp, osdest;
  if (ospath(ostemp, temp) != 0 || ospath(osdest, dest) != 0) return -1;
  chmod(ostemp.c_str(), static_cast<mode_t>(tempmodefor(osdest)));
  step();
  if (std::rename(ostemp.c_str(), osdest.c_str()) != 0) return -1;
  leavenamed(temp);
  return 0;
}
