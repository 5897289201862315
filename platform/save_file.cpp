// Whole-file saves: a temporary file beside the destination, renamed into place when complete.
#include "platform/save_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/state_reset.h"
#include "platform/temp_file.h"
#include "platform/path_helpers.h"

namespace {

// Temporary files that exist right now, kept where a signal handler may read them: a fixed
// table of plain bytes, an entry in use only while its flag is set.
constexpr int kMaxTemps = 8;
constexpr int kTempPathMax = PATH_MAX;
struct TempEntry {
  volatile sig_atomic_t used;
  char path[kTempPathMax];
};
TempEntry g_temps[kMaxTemps];

constexpr int kCleanSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCleanCount = sizeof kCleanSignals / sizeof kCleanSignals[0];
struct sigaction g_oldactions[kCleanCount];
volatile sig_atomic_t g_handlerin[kCleanCount];
bool g_atexitdone = false;
bool g_savefailed = false;
LUMI_STATE_RESET("g_savefailed", savefailedreset);
LUMI_STATE_KEPT("g_temps g_oldactions g_handlerin g_atexitdone",
                "temporary files still being written must stay known to the exit and signal "
                "handlers that delete them");

void removetemps() {
  for (TempEntry& e : g_temps) {
    if (e.used) {
      unlink(e.path);
      e.used = 0;
    }
  }
}

// Only async-signal-safe calls: unlink, sigaction, raise.
void onsignal(int sig) {
  const int saved = errno;
  removetemps();
  for (int i = 0; i < kCleanCount; ++i) {
    if (kCleanSignals[i] == sig) {
      sigaction(sig, &g_oldactions[i], nullptr);
      g_handlerin[i] = 0;
    }
  }
  // Handed on to what was there before (the default ends the process once this returns).
  raise(sig);
  errno = saved;
}

void installcleanup() {
  for (int i = 0; i < kCleanCount; ++i) {
    if (g_handlerin[i]) continue;
    struct sigaction act {}, old{};
    sigaction(kCleanSignals[i], nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // ignored by the user (nohup): stays ignored
    act.sa_handler = onsignal;
    sigemptyset(&act.sa_mask);
    g_oldactions[i] = old;
    g_handlerin[i] = 1;
    sigaction(kCleanSignals[i], &act, nullptr);
  }
  if (!g_atexitdone) {
    // An error that ends the program in the middle of a save (a library's fatal error, the
    // error reporter) leaves no temporary file behind either.
    std::atexit(removetemps);
    g_atexitdone = true;
  }
}

int claimslot(const std::string& ostemp) {
  if (ostemp.size() >= static_cast<size_t>(kTempPathMax)) return -1;
  for (int i = 0; i < kMaxTemps; ++i) {
    if (!g_temps[i].used) {
      std::memcpy(g_temps[i].path, ostemp.c_str(), ostemp.size() + 1);
      g_temps[i].used = 1;
      return i;
    }
  }
  return -1;
}

void releaseslot(SaveFile& f) {
  if (f.slot >= 0) g_temps[f.slot].used = 0;
  f.slot = -1;
}

// A destination that exists and is not a plain file (a device, a pipe) is written directly:
// it cannot be replaced by a rename, and writing to it damages no earlier copy.
bool isspecial(const std::string& osdest) {
  struct stat st;
  return stat(osdest.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void closestream(SaveFile& f) {
  if (!f.fp) return;
  bool bad = std::fflush(f.fp) != 0 || std::ferror(f.fp);
  if (bad && f.error == 0) f.error = errno ? errno : EIO;
  if (std::fclose(f.fp) != 0 && f.error == 0) f.error = errno ? errno : EIO;
  f.fp = nullptr;
}

}  // namespace

SaveFile::~SaveFile() { saveabort(*this); }

FILE* saveopen(SaveFile& f, const char* path) {
  saveabort(f);
  f.error = 0;
  f.path = path;
  f.ostemp.clear();
  if (ospath(f.osdest, path) != 0 || f.osdest.empty()) {
    f.error = EINVAL;
    return nullptr;
  }
  // A link is followed so that the file it names is replaced and the link stays.
  if (char* real = realpath(f.osdest.c_str(), nullptr)) {
    f.osdest = real;
    std::free(real);
  }
  if (isspecial(f.osdest)) {
    f.fp = std::fopen(f.osdest.c_str(), "wb");
    if (!f.fp) f.error = errno;
    return f.fp;
  }
  // A file the user may not write is not replaced behind its back.
  if (access(f.osdest.c_str(), F_OK) == 0 && access(f.osdest.c_str(), W_OK) != 0) {
    f.error = errno;
    return nullptr;
  }
  installcleanup();
  const size_t slash = f.osdest.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : f.osdest.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? f.osdest : f.osdest.substr(slash + 1);
  // A hidden name that tells what it is part of; mkstemp makes it unique and creates it 0600.
  std::string templ = dir + "." + name.substr(0, 64) + ".XXXXXX";
  // Signals are held back while the name is made and entered in the table, so a signal never
  // leaves a file that the table does not know.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kCleanSignals) sigaddset(&block, s);
  sigprocmask(SIG_BLOCK, &block, &old);
  const int fd = mkstemp(templ.data());
  const int err = errno;
  if (fd >= 0) {
    f.ostemp = templ;
    f.slot = claimslot(templ);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    f.error = err;
    return nullptr;
  }
  fchmod(fd, static_cast<mode_t>(tempmodefor(f.osdest)));
  f.fp = fdopen(fd, "wb");
  if (!f.fp) {
    f.error = errno;
    close(fd);
    unlink(f.ostemp.c_str());
    releaseslot(f);
    f.ostemp.clear();
  }
  return f.fp;
}

void savefail(SaveFile& f, int err) {
  if (f.error == 0) f.error = err ? err : EIO;
}

int savecommit(SaveFile& f) {
  if (!f.fp) {
    if (f.error == 0) f.error = EBADF;
    saveabort(f);
    return -1;
  }
  closestream(f);
  if (f.ostemp.empty()) return f.error ? -1 : 0;  // written directly (a device)
  if (f.error == 0 && std::rename(f.ostemp.c_str(), f.osdest.c_str()) != 0) f.error = errno;
  if (f.error != 0) {
    unlink(f.ostemp.c_str());
    releaseslot(f);
    f.ostemp.clear();
    return -1;
  }
  releaseslot(f);
  f.ostemp.clear();
  return 0;
}

void saveabort(SaveFile& f) {
  if (f.fp) {
    std::fclose(f.fp);
    f.fp = nullptr;
  }
  if (!f.ostemp.empty()) {
    unlink(f.ostemp.c_str());
    f.ostemp.clear();
  }
  releaseslot(f);
}

void savereport(const char* path, int err) {
  g_savefailed = true;
  if (err != 0) {
    conerror("Cannot save %s: %s\n", pathshown(path).c_str(), std::strerror(err));
  } else {
    conerror("Cannot save %s\n", pathshown(path).c_str());
  }
}

void savemarkfailed() { g_savefailed = true; }
bool savefailed() { return g_savefailed; }
void savefailedreset() { g_savefailed = false; }
