// Whole-file saves: a temporary file beside the destination, renamed into place when complete.
#include "platform/save_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/prog_exit.h"
#include "platform/state_reset.h"
#include "platform/temp_file.h"
#include "platform/path_helpers.h"

namespace {

bool g_savefailed = false;
LUMI_STATE_RESET("g_savefailed", savefailedreset);

void releaseslot(SaveFile& f) {
  templeave(f.slot);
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

// The destination's OS path with a link followed, so that the file it names is replaced and the
// link stays; false when the path cannot be made.
bool realdest(std::string& osdest, const char* path) {
  if (ospath(osdest, path) != 0 || osdest.empty()) return false;
  if (char* real = realpath(osdest.c_str(), nullptr)) {
    osdest = real;
    std::free(real);
  }
  return true;
}

// The folder (with its '/', or "") and the start of the name of the temporary files of a save of
// osdest: a hidden name that tells what it is part of, then six characters mkstemp makes.
void tempstem(const std::string& osdest, std::string& dir, std::string& stem) {
  const size_t slash = osdest.rfind('/');
  dir = slash == std::string::npos ? "" : osdest.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? osdest : osdest.substr(slash + 1);
  stem = "." + name.substr(0, 64) + ".";
}

bool ismkstempname(const char* name, const std::string& stem) {
  if (std::strncmp(name, stem.c_str(), stem.size()) != 0) return false;
  const char* tail = name + stem.size();
  if (std::strlen(tail) != 6) return false;
  for (int i = 0; i < 6; i++) {
    const char c = tail[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

SaveFile::~SaveFile() { saveabort(*this); }

FILE* saveopen(SaveFile& f, const char* path, bool plainonly) {
  saveabort(f);
  f.error = 0;
  f.path = path;
  f.ostemp.clear();
  if (!realdest(f.osdest, path)) {
    f.error = EINVAL;
    return nullptr;
  }
  if (isspecial(f.osdest)) {
    if (plainonly) {
      f.error = EEXIST;
      return nullptr;
    }
    // Written as it is made, with nothing to withdraw: settled first (see savecommit).
    progsettle();
    f.fp = std::fopen(f.osdest.c_str(), "wb");
    if (!f.fp) f.error = errno;
    return f.fp;
  }
  // A file the user may not write is not replaced behind its back.
  if (access(f.osdest.c_str(), F_OK) == 0 && access(f.osdest.c_str(), W_OK) != 0) {
    f.error = errno;
    return nullptr;
  }
  std::string dir, stem;
  tempstem(f.osdest, dir, stem);
  // mkstemp makes the name unique and creates the file 0600.
  std::string templ = dir + stem + "XXXXXX";
  const int fd = tempmake(templ, 0, f.slot);
  if (fd < 0) {
    f.error = errno;
    return nullptr;
  }
  // Held while the file is open: a file of a killed save is one that nobody holds (see
  // savedropleftovers).
  flock(fd, LOCK_EX | LOCK_NB);
  f.ostemp = templ;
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

namespace {

// Puts the temporary file in place without replacing a file that is there by now: EEXIST then.
int renamenew(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot refuse in the rename: a hard link can, and where links are not
  // made either, the test comes just before the rename.
  if (link(from, to) == 0) return unlink(from) == 0 || errno == ENOENT ? 0 : -1;
  if (errno == EEXIST) return -1;
  if (access(to, F_OK) == 0) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from, to);
}

int commit(SaveFile& f, bool replace) {
  // No file is put in place while work whose failure ends the program is still open.
  progsettle();
  if (!f.fp) {
    if (f.error == 0) f.error = EBADF;
    saveabort(f);
    return -1;
  }
  closestream(f);
  if (f.ostemp.empty()) return f.error ? -1 : 0;  // written directly (a device)
  if (f.error == 0 && (replace ? std::rename(f.ostemp.c_str(), f.osdest.c_str())
                               : renamenew(f.ostemp.c_str(), f.osdest.c_str())) != 0)
    f.error = errno;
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

}  // namespace

int savecommit(SaveFile& f) { return commit(f, true); }
int savecommitnew(SaveFile& f) { return commit(f, false); }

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

int savedropleftovers(const char* path) {
  std::string osdest, dir, stem;
  if (!realdest(osdest, path)) return 0;
  tempstem(osdest, dir, stem);
  std::vector<std::string> names;
  if (oslistdir(names, dir) != 0) return 0;
  int dropped = 0;
  for (const std::string& name : names) {
    if (!ismkstempname(name.c_str(), stem)) continue;
    const std::string temp = dir + name;
    const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A save still being written holds its file: only one that nobody holds is dropped.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlink(temp.c_str()) == 0)
      dropped++;
    close(fd);
  }
  return dropped;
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
