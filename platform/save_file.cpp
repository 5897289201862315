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

void closestream(SaveFile& f) {
  if (!f.fp) return;
  bool bad = std::fflush(f.fp) != 0 || std::ferror(f.fp);
  if (bad && f.error == 0) f.error = errno ? errno : EIO;
  if (std::fclose(f.fp) != 0 && f.error == 0) f.error = errno ? errno : EIO;
  f.fp = nullptr;
}

// Writes the destination itself: a device or a pipe (it cannot be replaced by a rename, and
// writing to it damages no earlier copy), or a temporary file of this process.
FILE* opendirect(SaveFile& f) {
  // Written as it is made, with nothing to withdraw: settled first (see savecommit).
  progsettle();
  f.fp = std::fopen(f.osdest.c_str(), "wb");
  if (!f.fp) f.error = errno;
  return f.fp;
}

}  // namespace

SaveFile::~SaveFile() { saveabort(*this); }

FILE* saveopen(SaveFile& f, const char* path, bool plainonly) {
  saveabort(f);
  f.error = 0;
  f.why.clear();
  f.path = path;
  f.ostemp.clear();
  std::string osgiven;
  if (ospath(osgiven, path) != 0 || osgiven.empty()) {
    f.error = EINVAL;
    return nullptr;
  }
  if (tempisours(osgiven)) {
    f.osdest = osgiven;
    return opendirect(f);
  }
  TempTarget t;
  if (temptarget(t, osgiven) != 0) {
    f.error = errno;
    return nullptr;
  }
  f.osdest = t.os;
  if (!t.plain) {
    if (plainonly) {
      f.error = EEXIST;
      return nullptr;
    }
    return opendirect(f);
  }
  // A file the user may not write is not replaced behind its back.
  if (t.exists && access(f.osdest.c_str(), W_OK) != 0) {
    f.error = errno;
    return nullptr;
  }
  tempsweep(f.osdest);
  // A copy of an existing file starts private and gets the file's owner and mode at once; a new
  // file's copy is made with the mode the umask gives.
  const int fd = tempcopymake(f.osdest, f.ostemp, f.slot, t.exists ? 0600 : 0666);
  if (fd < 0) {
    f.error = errno;
    f.ostemp.clear();
    return nullptr;
  }
  if (tempkeepowner(fd, t, f.why) == 0) f.fp = fdopen(fd, "wb");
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
  if (f.error == 0) tempstep();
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
  std::string os;
  TempTarget t;
  if (ospath(os, path) != 0 || os.empty() || temptarget(t, os) != 0 || !t.plain) return 0;
  return tempsweep(t.os);
}

void savereport(const char* path, int err, const char* why) {
  g_savefailed = true;
  if (why && *why) {
    conerror("Cannot save %s: %s\n", pathshown(path).c_str(), why);
  } else if (err != 0) {
    conerror("Cannot save %s: %s\n", pathshown(path).c_str(), std::strerror(err));
  } else {
    conerror("Cannot save %s\n", pathshown(path).c_str());
  }
}

void savemarkfailed() { g_savefailed = true; }
bool savefailed() { return g_savefailed; }
void savefailedreset() { g_savefailed = false; }
