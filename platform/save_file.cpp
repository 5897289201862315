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
std::string g_savewhy;  // what the last savereport said, since the last saveopen
LUMI_STATE_RESET("g_savewhy", [] { g_savewhy.clear(); });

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

// Writes through a copy of the program's own output descriptor (a name such as /dev/stdout): the
// name is a link to a pipe, a terminal or the file the shell opened, which opening it again
// would miss (a pipe's link leads nowhere) or cut, and a copy renamed over it would replace. The
// file keeps what it holds; the save goes where the output's own lines go.
FILE* openown(SaveFile& f, int own) {
  progsettle();
  const int fd = osownoutputdup(own);
  if (fd < 0) {
    f.error = errno;
    return nullptr;
  }
  // The copy's flags are the output's: a reader that is slow on a non-blocking one is waited
  // for. Nothing is cut.
  f.fp = osownoutputstream(fd);
  if (!f.fp) {
    f.error = errno;
    close(fd);
  }
  return f.fp;
}

}  // namespace

SaveFile::~SaveFile() { saveabort(*this); }

namespace {

// The ways saveopen reaches what a name gives, tried in this order: an editor's copy without a
// name, reached as /proc/self/fd/N (no output of the program's but a file of its own, written
// anew from its start); the program's own output; else the file the name leads to.
enum class SaveWay { Ours, Own, File };
struct SaveRoute {
  std::string osgiven;  // the OS path of the name
  SaveWay way = SaveWay::File;
  int own = -1;         // Own: the output's descriptor
  TempTarget t;         // File: what the name leads to, links followed
};

// The one choice of way that saveopen makes and savecheck foresees: 0, or -1 with errno.
int saveroute(const char* path, SaveRoute& r) {
  if (ospath(r.osgiven, path) != 0 || r.osgiven.empty()) {
    errno = EINVAL;
    return -1;
  }
  if (tempisours(r.osgiven)) {
    r.way = SaveWay::Ours;
    return 0;
  }
  r.own = osownoutput(r.osgiven);
  if (r.own >= 0) {
    r.way = SaveWay::Own;
    return 0;
  }
  return temptarget(r.t, r.osgiven);
}

}  // namespace

FILE* saveopen(SaveFile& f, const char* path, bool plainonly) {
  saveabort(f);
  g_savewhy.clear();
  f.error = 0;
  f.why.clear();
  f.path = path;
  f.ostemp.clear();
  f.inplace = false;
  f.away = false;
  SaveRoute r;
  if (saveroute(path, r) != 0) {
    f.error = errno;
    return nullptr;
  }
  const std::string& osgiven = r.osgiven;
  if (r.way != SaveWay::File) {
    f.osdest = osgiven;
    return r.way == SaveWay::Ours ? opendirect(f) : openown(f, r.own);
  }
  const TempTarget& t = r.t;
  f.osdest = t.os;
  if (!t.plain && plainonly) {
    f.error = EEXIST;
    return nullptr;
  }
  // A file no save may write (one the user may not write, too) is not replaced behind its back,
  // nor a new name made where it would be no file.
  if (temprefused(t, f.why) != 0) {
    f.error = errno;
    return nullptr;
  }
  if (!t.plain) return opendirect(f);
  tempsweep(f.osdest);
  // A copy of an existing file starts private and gets the file's owner and mode at once; a new
  // file's copy is made with the mode the umask gives.
  int fd = tempcopymake(f.osdest, f.ostemp, f.slot, t.exists ? 0600 : 0666);
  // A folder that refuses the copy, or that would keep it for ever: the new content is made in the
  // temporary folder and written over the file at the end (into a new file made then, for a new
  // name in a folder that keeps every name).
  if (fd < 0 && tempcopyelsewhere(errno, t)) {
    f.inplace = true;
    f.away = true;
    fd = tempcopymakeelsewhere(f.ostemp, f.slot);
  }
  if (fd < 0) {
    f.error = errno;
    f.why = tempcopywhy(f.error, t, osgiven, f.away);
    f.ostemp.clear();
    return nullptr;
  }
  if (!f.inplace) {
    const int kept = tempkeepowner(fd, t, f.why);
    // An owner this user cannot give: the copy holds the new content, written over the file.
    if (kept > 0) f.inplace = true;
    if (kept < 0) f.error = errno;
  }
  if (f.error == 0) {
    f.fp = fdopen(fd, "wb");
    if (!f.fp) f.error = errno;
  }
  if (!f.fp) {
    tempdrop(f.ostemp, f.slot);
    close(fd);
    f.slot = -1;
    f.ostemp.clear();
  }
  return f.fp;
}

int savecheck(const char* path, std::string* why, bool appends) {
  if (why) why->clear();
  SaveRoute r;
  if (saveroute(path, r) != 0) return -1;
  if (r.way == SaveWay::Ours) return 0;
  if (r.way == SaveWay::Own) {
    if (osownoutputopen(r.own)) return 0;
    errno = EBADF;
    return -1;
  }
  // Links are followed as the save follows them: a dangling link's file is made in the
  // folder its link names, not in the link's own.
  const TempTarget& t = r.t;
  // What exists is refused as the save refuses it. A plain file's copy that its folder refuses
  // is written over the file in place, so the file's own right decides. A new name is refused as
  // the save refuses it too: the kernel's own folders make no files whatever their mode says.
  std::string said;
  const int refused = temprefused(t, why ? *why : said, appends);
  if (refused != 0 || t.exists) return refused;
  struct stat st;
  const std::string dir = tempfolderof(t.os);
  if (stat(dir.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  // A folder that keeps every name takes the new file made in place at the end.
  return access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : -1;
}

namespace {

// Only the copy is written before the commit: a temporary folder that has no room for it is no
// fault of the file's, and is named in the reason instead (the save's own copy there, or an
// editor's copy there written directly).
void namefullfolder(SaveFile& f) {
  if (!f.why.empty() || (f.error != ENOSPC && f.error != EDQUOT)) return;
  if (f.away) {
    f.why = tempfolderwhy(f.error);
  } else if (f.fp) {
    f.why = tempfullwhy(fileno(f.fp), f.error);
  }
}

}  // namespace

void savefail(SaveFile& f, int err) {
  if (f.error != 0) return;
  f.error = err ? err : EIO;
  namefullfolder(f);
}

namespace {

int commit(SaveFile& f, TempPut how) {
  // No file is put in place while work whose failure ends the program is still open.
  progsettle();
  if (!f.fp) {
    if (f.error == 0) f.error = EBADF;
    saveabort(f);
    return -1;
  }
  if (f.ostemp.empty() && !f.away) {  // written directly (a device, or an editor's own copy)
    if (std::fflush(f.fp) != 0 && f.error == 0) f.error = errno ? errno : EIO;
    namefullfolder(f);
    closestream(f);
    return f.error ? -1 : 0;
  }
  // The copy stays open, and so locked, until it has taken the file's place: a sweep by another
  // save of the file never takes it for a killed save's leftover.
  const bool bad = std::fflush(f.fp) != 0 || std::ferror(f.fp);
  if (bad && f.error == 0) f.error = errno ? errno : EIO;
  namefullfolder(f);
  if (f.error == 0) tempstep();
  // Written in place, a new file is made only where no file is there by then.
  const TempPut put = !f.inplace             ? how
                      : how == TempPut::New ? TempPut::InPlaceNew
                                            : TempPut::InPlace;
  if (f.error == 0 && tempput(fileno(f.fp), f.ostemp, f.slot, f.osdest, put, &f.why) != 0)
    f.error = errno;
  if (f.error != 0) {
    saveabort(f);
    return -1;
  }
  f.slot = -1;
  f.ostemp.clear();
  closestream(f);
  return f.error ? -1 : 0;
}

}  // namespace

int savecommit(SaveFile& f) { return commit(f, TempPut::Replace); }
int savecommitnew(SaveFile& f) { return commit(f, TempPut::New); }

void saveabort(SaveFile& f) {
  // Removed while still held: nobody else's sweep or save meets it half gone.
  if (!f.ostemp.empty()) {
    tempdrop(f.ostemp, f.slot);
    f.slot = -1;
    f.ostemp.clear();
  }
  if (f.fp) {
    std::fclose(f.fp);
    f.fp = nullptr;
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
  g_savewhy = (why && *why) ? why : (err != 0 ? std::strerror(err) : "");
  if (g_savewhy.empty()) {
    conerror("Cannot save %s\n", pathshown(path).c_str());
  } else {
    conerror("Cannot save %s: %s\n", pathshown(path).c_str(), g_savewhy.c_str());
  }
}

std::string savelastwhy() { return g_savewhy; }

void savemarkfailed() { g_savefailed = true; }
bool savefailed() { return g_savefailed; }
void savefailedreset() { g_savefailed = false; }
