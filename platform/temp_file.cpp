// Temporary files beside their target: the copies of saves, named after the file they replace,
// and renamed over it only when the work they hold is complete.
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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
  // Tests: copies in the temporary folder get random names, as where no nameless file can be made.
  bool NamedAway = false;
  // The copies tempbeside made, by the internal path it returned: each held open (and locked)
  // until it is put in place or removed.
  struct Named {
    std::string path;    // internal
    std::string os;
    int entry = -1;
    int fd = -1;
    bool beside = true;  // beside the file it replaces; else in the temporary folder
    bool named = true;   // it has a name to remove; else os reaches it through its descriptor
  };
  std::vector<Named> Held;
  // Descriptors on which this process holds a file's own flock (templockown).
  std::vector<int> Locks;
};
TempTable g_temps;
LUMI_STATE_KEPT("g_temps", "temporary files still being written must stay known to the exit and "
                "signal handlers that delete them");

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
  for (int sig : kSigChainEnding) sigchainadd(sig, removetemps);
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

// The copy tempbeside made under the internal path, or nullptr.
TempTable::Named* heldcopy(const std::string& path) {
  for (TempTable::Named& n : g_temps.Held)
    if (n.path == path) return &n;
  return nullptr;
}

// Lets go of a copy tempbeside made: closed (its lock goes with it) and forgotten.
void leaveheld(const std::string& path) {
  auto& held = g_temps.Held;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->path != path) continue;
    if (it->fd >= 0) close(it->fd);
    templeave(it->entry);
    held.erase(it);
    return;
  }
}

// Enters an OS path in the table: its entry, or -1 when the table is full. Called with the
// cleanup signals held back, so that a signal never leaves a file the table does not know.
int enter(const std::string& os) {
  if (os.size() >= static_cast<size_t>(kTempPathMax)) return -1;
  for (int i = 0; i < kMaxTemps; ++i) {
    if (g_temps.Entries[i].used) continue;
    std::memcpy(g_temps.Entries[i].path, os.c_str(), os.size() + 1);
    g_temps.Entries[i].used = 1;
    return i;
  }
  return -1;
}

// The terminating signals wait, whichever thread they come to, until the step is over.
struct HeldSignals {
  sigset_t old;
  HeldSignals() { sigchainhold(old); }
  ~HeldSignals() { sigchainrelease(old); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

// ---- names of copies ----

// Enough for the saves of one file at once (eight programs each turning it losslessly, four
// copies apiece); every save looks at each slot once, so there are no more than that.
constexpr int kSlots = 32;
constexpr char kStem[] = ".lumsave-";

void splitos(const std::string& os, std::string& dir, std::string& name) {
  const size_t slash = os.rfind('/');
  dir = slash == std::string::npos ? "" : os.substr(0, slash + 1);
  name = slash == std::string::npos ? os : os.substr(slash + 1);
}

// What the copies of NAME are named after: NAME itself where its copies' names fit, else a hash
// of the whole of it (FNV-1a, 64 bits).
std::string copykey(const std::string& name) {
  if (1 + name.size() + sizeof kStem - 1 + 2 <= NAME_MAX) return name;
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[18];
  std::snprintf(hex, sizeof hex, "#%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::string copyname(const std::string& key, int slot) {
  char n[3] = {static_cast<char>('0' + slot / 10), static_cast<char>('0' + slot % 10), 0};
  return "." + key + kStem + n;
}

// True while the name in the folder dfd still names the file open on fd.
bool stillnamed(int dfd, const char* name, int fd) {
  struct stat b;
  return fstatat(dfd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && osfdisfile(fd, b);
}

// True when the file open on fd is a copy that no live process holds: a plain file of one link,
// no flock on it (every save holds one on its copy), and, where leases are granted, open
// nowhere else. A lease cannot be had by a non-owner without the right to it, or on some file
// systems: the lock alone decides then.
bool nobodyholds(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
  return errno != EAGAIN && errno != EBUSY;
}

// The mode a new file gets: what the umask leaves of 0666. The umask is read as the kernel shows
// it, never set: set even for a moment, it would give a file another thread makes then the wrong
// mode. Where it is not shown (no /proc, or a kernel before 4.7), the file is kept to its owner.
mode_t newfilemode() {
  mode_t mask = 077;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    size_t have = 0;
    for (ssize_t n; have < sizeof buf - 1 &&
                    (n = read(fd, buf + have, sizeof buf - 1 - have)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      have += static_cast<size_t>(n);
    }
    close(fd);
    buf[have] = 0;
    if (const char* at = std::strstr(buf, "\nUmask:")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(at + 7, &end, 8);
      if (end != at + 7 && v <= 0777) mask = static_cast<mode_t>(v);
    }
  }
  return 0666 & ~mask;
}

std::string tempfolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

int temptarget(TempTarget& t, const std::string& osgiven) {
  t = TempTarget{};
  std::string p = osgiven;
  // As the kernel does: a chain of more links than this is taken for a loop.
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      // Nothing there yet (or a folder that cannot be searched: the copy's own make says why).
      t.os = p;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.os = p;
      t.exists = true;
      t.plain = S_ISREG(st.st_mode);
      t.uid = st.st_uid;
      t.gid = st.st_gid;
      t.mode = st.st_mode & 07777;
      return 0;
    }
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) >= buf.size()) {  // the link grew meanwhile
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string to(buf.data(), static_cast<size_t>(n));
    std::string dir, name;
    splitos(p, dir, name);
    p = !to.empty() && to[0] == '/' ? to : dir + to;
    t.link = to;
  }
  errno = ELOOP;
  return -1;
}

namespace {

// The kernel's own file systems: each file is a setting or a report of the kernel (a process's
// state, a device's switch, a control group's members), made and read by the kernel itself, or
// an object of the kernel behind a file's name (a message queue, a BPF map, huge pages mapped
// into memory, a terminal), not content a save can replace or make: a new name in them, where
// they take one at all, becomes such an object (a message queue, a control group's folder), and
// writes to it are refused. Most count no blocks of room either.
struct KernelFs {
  unsigned long magic;  // as statfs gives it
  const char* name;
  // Its files are devices that take a writer's bytes as any device does (the terminals of
  // devpts, which a program's own output often is): an existing one is judged as a device, and
  // only a new name, which could never be a file there, is refused for the file system.
  bool devices = false;
};
// Not in the system's headers: the kernel keeps these two in its own sources.
constexpr unsigned long kMqueueMagic = 0x19800202UL;
constexpr unsigned long kConfigfsMagic = 0x62656570UL;
constexpr KernelFs kKernelFs[] = {
    {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},   {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {DEBUGFS_MAGIC, "debugfs"},       {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"}, {BPF_FS_MAGIC, "bpf"},
    {kMqueueMagic, "mqueue"},         {HUGETLBFS_MAGIC, "hugetlbfs"},
    {kConfigfsMagic, "configfs"},     {PSTOREFS_MAGIC, "pstore"},
    {EFIVARFS_MAGIC, "efivarfs"},     {DEVPTS_SUPER_MAGIC, "devpts", true},
};

// The kernel file system the OS path lies on, or nullptr.
const KernelFs* kernelfs(const std::string& os) {
  struct statfs fs;
  if (statfs(os.c_str(), &fs) != 0) return nullptr;
  for (const KernelFs& k : kKernelFs)
    if (static_cast<unsigned long>(fs.f_type) == k.magic) return &k;
  return nullptr;
}

// A reason in the style of the others: what the file is, then the system's text for err.
std::string refusedwhy(const std::string& what, int err) {
  return what + " (" + std::strerror(err) + ")";
}

// True when the file or folder under the OS path os is append-only. A folder that is takes new
// names but never lets one go: nothing in it can be renamed or removed.
bool appendonly(const std::string& os) {
  struct statx sx;
  return statx(AT_FDCWD, os.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
         (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
         (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
}

}  // namespace

std::string tempfolderof(const std::string& os) {
  const size_t slash = os.rfind('/');
  return slash == std::string::npos ? "." : os.substr(0, slash + 1);
}

bool tempkeepsnames(const std::string& os) { return appendonly(tempfolderof(os)); }

int temprefused(const TempTarget& t, std::string& why, bool appends) {
  if (!t.exists) {
    // A new name: its folder's file system decides. /proc finds no name it did not make (where
    // /dev/fd leads, so that "/dev/fd/01" names nothing).
    const KernelFs* k = kernelfs(tempfolderof(t.os));
    if (k == nullptr) return 0;
    if (k->magic == PROC_SUPER_MAGIC) {
      errno = ENOENT;
      return -1;
    }
    why = std::string("it would be a file of the kernel's ") + k->name +
          " file system, which takes no saved content";
    errno = EACCES;
    return -1;
  }
  struct stat st;
  if (stat(t.os.c_str(), &st) != 0) return -1;
  // Root may write such a file (access says yes), and some are the user's own (/proc/self/comm):
  // refused by what they are, for everyone alike.
  if (const KernelFs* k = kernelfs(t.os); k && !(k->devices && S_ISCHR(st.st_mode))) {
    why = std::string("it is a file of the kernel's ") + k->name +
          " file system, which takes no saved content";
    errno = EACCES;
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (S_ISSOCK(st.st_mode)) {
    why = refusedwhy("it is a socket, which cannot be opened as a file", ENXIO);
    errno = ENXIO;
    return -1;
  }
  if (S_ISCHR(st.st_mode)) {
    // Tried as the save will open it, but without waiting (a modem's line, a busy device) and
    // without taking a terminal as this process's own. A device that would only make the open
    // wait is let pass: the save's open waits for it.
    int fd;
    while ((fd = open(t.os.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 &&
           errno == EINTR) {
    }
    if (fd >= 0) {
      close(fd);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
  // An append-only file refuses both ways a save writes: the rename over it and an open that
  // does not append. A writer that only appends adds to it as the flag allows. (An immutable
  // one is refused by access below.)
  if (!appends && S_ISREG(st.st_mode) && appendonly(t.os)) {
    why = refusedwhy("it is append-only: it may be added to, never written over", EPERM);
    errno = EPERM;
    return -1;
  }
  return access(t.os.c_str(), W_OK) == 0 ? 0 : -1;
}

int tempsweep(const std::string& osdest) {
  std::string dir, name;
  splitos(osdest, dir, name);
  const int dfd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  const std::string key = copykey(name);
  int dropped = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string copy = copyname(key, slot);
    struct stat st;
    if (fstatat(dfd, copy.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const int fd = openat(dfd, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (nobodyholds(fd) && stillnamed(dfd, copy.c_str(), fd) && unlinkat(dfd, copy.c_str(), 0) == 0)
      ++dropped;
    close(fd);
  }
  close(dfd);
  return dropped;
}

namespace {

// Creates the file path exclusively (never through a link) and enters it in the table, in one
// step no cleanup signal splits: its descriptor, or -1 with errno (EEXIST: something is there).
int createentered(const std::string& path, mode_t mode, int& entry) {
  int fd, err;
  {
    const HeldSignals held;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    err = errno;
    if (fd >= 0) entry = enter(path);
  }
  errno = err;
  return fd;
}

}  // namespace

int templinkin(int fd, const std::string& os) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, os.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return -1;
  if (linkat(fd, "", AT_FDCWD, os.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? -1 : 1;
}

namespace {

// The copy made nameless in the folder dir, locked, and only then linked under the first free
// slot's name: nobody ever sees it unlocked. 0 with fd and the slot's path; -1 with errno, EBUSY
// when every slot is taken, EOPNOTSUPP when nameless files cannot be made or linked here.
int namelesscopy(const std::string& dir, const std::string& key, mode_t mode, int& fd,
                 std::string& ostemp, int& entry) {
  fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string path = dir + copyname(key, slot);
    int rc, err;
    {
      const HeldSignals held;
      rc = templinkin(fd, path);
      err = errno;
      if (rc == 0) entry = enter(path);
    }
    if (rc == 0) {
      ostemp = path;
      return 0;
    }
    if (rc < 0 && err == EEXIST) continue;
    close(fd);
    fd = -1;
    // No /proc to link through: made under its name instead.
    errno = rc > 0 || err == ENOENT || err == EPERM ? EOPNOTSUPP : err;
    return -1;
  }
  close(fd);
  fd = -1;
  errno = EBUSY;
  return -1;
}

// As namelesscopy, where no nameless file can be made: made under the slot's name, then locked.
// A sweep that took the fresh file between the two is seen (the name no longer names it) and the
// slot is tried again.
int namedcopy(const std::string& dir, const std::string& key, mode_t mode, int& fd,
              std::string& ostemp, int& entry) {
  // The bound only keeps a file system that misbehaves from holding the program for ever.
  int again = 0;
  for (int slot = 0; slot < kSlots;) {
    const std::string path = dir + copyname(key, slot);
    fd = createentered(path, mode, entry);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      ++slot;
      continue;
    }
    // A sweep that opened the file before this lock may hold its own for a moment.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const int dfd = open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool mine = dfd >= 0 && stillnamed(dfd, copyname(key, slot).c_str(), fd);
    if (dfd >= 0) close(dfd);
    if (mine) {
      ostemp = path;
      return 0;
    }
    close(fd);
    fd = -1;
    templeave(entry);
    entry = -1;
    if (++again > 1000) break;
  }
  errno = EBUSY;
  return -1;
}

}  // namespace

int tempcopymake(const std::string& osdest, std::string& ostemp, int& entry, mode_t mode) {
  installcleanup();
  entry = -1;
  std::string dir, name;
  splitos(osdest, dir, name);
  // A folder that keeps every name would keep the copy too: it could neither take the file's
  // place nor be removed. Refused before it is made, as a folder that makes no file is.
  if (tempkeepsnames(osdest)) {
    errno = EPERM;
    return -1;
  }
  const std::string key = copykey(name);
  int fd = -1;
  if (namelesscopy(dir, key, mode, fd, ostemp, entry) != 0 &&
      (errno != EOPNOTSUPP || namedcopy(dir, key, mode, fd, ostemp, entry) != 0))
    return -1;
  step();
  return fd;
}

bool tempcopyelsewhere(int err, const TempTarget& t) {
  if (!t.plain || (err != EACCES && err != EPERM && err != EROFS)) return false;
  // A new name is made in place only where its folder takes one but keeps it.
  return t.exists || tempkeepsnames(t.os);
}

namespace {

// The name of a copy in the temporary folder: the stem, then 16 hex digits.
bool awayname(const char* name) {
  constexpr size_t kStemLen = sizeof kStem - 1;
  if (std::strncmp(name, kStem, kStemLen) != 0 || std::strlen(name) != kStemLen + 16) return false;
  for (const char* c = name + kStemLen; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

// Removes from the temporary folder dir the copies under random names that killed saves of this
// user left: files of exactly such a name, owned by this user, that no live process holds
// (nobodyholds). In a folder others may write that is not sticky, nothing: another user could
// put a file of theirs under the name between the look and the removal. The number removed.
int awaysweep(const std::string& dir) {
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  struct stat ds;
  if (fstat(dfd, &ds) != 0 ||
      ((ds.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (ds.st_mode & S_ISVTX) == 0)) {
    close(dfd);
    return 0;
  }
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    return 0;
  }
  const uid_t me = geteuid();
  int dropped = 0;
  while (const dirent* e = readdir(d)) {
    struct stat st;
    if (!awayname(e->d_name) || fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != me)
      continue;
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (fstat(fd, &st) == 0 && st.st_uid == me && nobodyholds(fd) &&
        stillnamed(dfd, e->d_name, fd) && unlinkat(dfd, e->d_name, 0) == 0)
      ++dropped;
    close(fd);
  }
  closedir(d);
  return dropped;
}

// A copy in the temporary folder, which other users share: made without a name (O_TMPFILE), so
// that nobody can take, block or plant one, and a kill leaves nothing behind; for a copy others
// open by its path (reachable), only where /proc reaches it through its descriptor. Where that
// cannot be, it is made exclusively (never through a link) under 16 random hex digits nobody can
// foresee, entered in the table and locked as the copies beside are; the copies killed saves of
// this user left there under such names go first.
int awaycopy(std::string& ostemp, int& entry, bool reachable) {
  installcleanup();
  entry = -1;
  ostemp.clear();
  const std::string dir = tempfolder();
  int fd = g_temps.NamedAway ? -1 : open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (!reachable || access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) {
      step();
      return fd;
    }
    close(fd);
  } else if (!g_temps.NamedAway && errno != EISDIR && errno != EINVAL && errno != EOPNOTSUPP) {
    return -1;
  }
  // A named copy in a folder that keeps every name could never be removed.
  if (appendonly(dir)) {
    errno = EPERM;
    return -1;
  }
  awaysweep(dir);
  // The bound only keeps a random source that repeats itself from holding the program for ever.
  for (int tries = 0; tries < 100; ++tries) {
    uint64_t r = 0;
    ssize_t got;
    while ((got = getrandom(&r, sizeof r, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof r)) return -1;
    char name[32];
    std::snprintf(name, sizeof name, "%s%016llx", kStem, static_cast<unsigned long long>(r));
    const std::string path = dir + name;
    fd = createentered(path, 0600, entry);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    // Another save's sweep that opened the fresh file before this lock may hold its own for a
    // moment, and may have removed it: the name must still name it.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool mine = dfd >= 0 && stillnamed(dfd, name, fd);
    if (dfd >= 0) close(dfd);
    if (mine) {
      ostemp = path;
      step();
      return fd;
    }
    close(fd);
    fd = -1;
    templeave(entry);
    entry = -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void tempnamedaway(bool on) { g_temps.NamedAway = on; }

int tempcopymakeelsewhere(std::string& ostemp, int& entry) {
  return awaycopy(ostemp, entry, false);
}

int tempanonymous() {
  int fd = memfd_create("lumivane", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  // No memfd (an old kernel, a sandbox that forbids it): a nameless file, which no kill leaves
  // behind either, where the user's temporary folder or /tmp can make one.
  std::string dir = tempfolder();
  fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && dir != "/tmp/") fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd;
}

namespace {

// An OS path as the program's messages show names.
std::string shownos(const std::string& os) {
  std::string in;
  if (osnametosjis(in, os) != 0) in = os;
  return pathshown(in);
}

}  // namespace

std::string tempfolderwhy(int err) {
  std::string dir = tempfolder();
  if (dir.size() > 1) dir.pop_back();
  return "the temporary folder " + shownos(dir) + " cannot hold its copy (" + std::strerror(err) +
         ")";
}

std::string tempfullwhy(int fd, int err) {
  struct stat a;
  if ((err != ENOSPC && err != EDQUOT) || fd < 0 || fstat(fd, &a) != 0) return "";
  for (const TempTable::Named& n : g_temps.Held)
    if (!n.beside && osfdisfile(n.fd, a))
      return tempfolderwhy(err);
  return "";
}

std::string tempcopywhy(int err, const TempTarget& t, const std::string& osgiven,
                        bool elsewhere) {
  // The user's file is not at fault: the folder the copy was to be made in is.
  if (elsewhere) return tempfolderwhy(err);
  std::string dir, name;
  if (err == EBUSY) {
    splitos(t.os, dir, name);
    const std::string first = copyname(copykey(name), 0);
    return "all " + std::to_string(kSlots) + " copy names " + shownos(first) + " to -" +
           std::to_string(kSlots - 1) + " are in use";
  }
  if (err == ENOENT && !t.link.empty()) {
    // The user sees the link, not where it leads.
    splitos(t.link, dir, name);
    if (dir.size() > 1) dir.pop_back();
    if (dir.empty()) return "";
    return "the folder " + shownos(dir) + " of its link target " + shownos(t.link) +
           " does not exist";
  }
  if ((err == EACCES || err == EPERM || err == EROFS) && !t.exists) {
    splitos(t.link.empty() ? osgiven : t.os, dir, name);
    if (dir.size() > 1) dir.pop_back();
    if (dir.empty()) {
      char cwd[PATH_MAX];
      dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    return "its folder " + shownos(dir) + " does not let this user make a file (" +
           std::strerror(err) + ")";
  }
  return "";
}

int tempkeepowner(int fd, const TempTarget& t, std::string& why) {
  if (!t.exists) return 0;
  struct stat own;
  if (fstat(fd, &own) != 0) return -1;
  const uid_t uid = own.st_uid != t.uid ? t.uid : static_cast<uid_t>(-1);
  const gid_t gid = own.st_gid != t.gid ? t.gid : static_cast<gid_t>(-1);
  char text[160];
  if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && fchown(fd, uid, gid) != 0) {
    const int err = errno;
    // A user may not give a file away: the file is written in place then, and keeps its owner.
    if (err == EPERM) return 1;
    std::snprintf(text, sizeof text, "its owner %lu:%lu cannot be kept (%s)",
                  static_cast<unsigned long>(t.uid), static_cast<unsigned long>(t.gid),
                  std::strerror(err));
    why = text;
    errno = err;
    return -1;
  }
  // After the owner: a change of owner may clear the set-user and set-group bits.
  if (fchmod(fd, t.mode) != 0) {
    const int err = errno;
    std::snprintf(text, sizeof text, "its mode %04o cannot be kept (%s)",
                  static_cast<unsigned>(t.mode), std::strerror(err));
    why = text;
    errno = err;
    return -1;
  }
  return 0;
}

bool tempisours(const std::string& ospath) {
  for (const TempEntry& e : g_temps.Entries)
    if (e.used && ospath == e.path) return true;
  // A copy without a name, reached through its descriptor.
  for (const TempTable::Named& n : g_temps.Held)
    if (!n.named && ospath == n.os) return true;
  return false;
}

void tempstep() { step(); }

int tempmake(std::string& ostempl, int suffixlen, int& entry) {
  installcleanup();
  entry = -1;
  // A file put in place by a rename cannot be made where no name may be renamed or removed.
  if (tempkeepsnames(ostempl)) {
    errno = EPERM;
    return -1;
  }
  int fd, err;
  {
    const HeldSignals held;
    fd = mkstemps(ostempl.data(), suffixlen);
    err = errno;
    if (fd >= 0) entry = enter(ostempl);
  }
  if (fd >= 0) step();
  errno = err;
  return fd;
}

void templeave(int entry) {
  if (entry >= 0 && entry < kMaxTemps) g_temps.Entries[entry].used = 0;
}

std::string tempbeside(const std::string& dest, std::string& why) {
  std::string osgiven;
  TempTarget t;
  if (ospath(osgiven, dest) != 0 || osgiven.empty()) {
    errno = EINVAL;
    return "";
  }
  // The program's own output is written through its descriptor at the end (see
  // tempputinplace): the file the shell sent it to is never replaced, so its copy lies in the
  // temporary folder. An output closed at start is refused now, before any work is done.
  const int own = osownoutput(osgiven);
  if (own >= 0 && !osownoutputopen(own)) {
    errno = EBADF;
    return "";
  }
  if (temptarget(t, osgiven) != 0) return "";
  // A file no save may write is refused before any work is done, as at the end.
  if (own < 0 && temprefused(t, why) != 0) return "";
  // A device or a pipe is written into at the end: its copy needs no folder beside it.
  std::string os;
  int entry = -1;
  int fd = -1;
  bool beside = t.plain && own < 0;
  if (beside) {
    tempsweep(t.os);
    fd = tempcopymake(t.os, os, entry, 0600);
    // A folder that refuses the copy: the file is written in place at the end.
    if (fd < 0 && tempcopyelsewhere(errno, t)) beside = false;
  }
  if (!beside) fd = awaycopy(os, entry, true);
  if (fd < 0) {
    const int err = errno;
    why = tempcopywhy(err, t, osgiven, !beside);
    errno = err;
    return "";
  }
  // The editors open their copies by path: one without a name is reached through its descriptor.
  const bool named = !os.empty();
  if (!named) os = "/proc/self/fd/" + std::to_string(fd);
  // The rest of the program names files by their internal paths.
  std::string made;
  if (osnametosjis(made, os) != 0) {
    const int err = errno ? errno : EILSEQ;
    if (named) unlink(os.c_str());
    close(fd);
    templeave(entry);
    errno = err;
    return "";
  }
  g_temps.Held.push_back({made, os, entry, fd, beside, named});
  return made;
}

void tempremove(const std::string& path) {
  if (path.empty()) return;
  // The name goes and the table forgets it in one step that no cleanup signal splits, as in
  // tempdrop: a signal between the two would remove the name again, which may by then be another
  // save's copy.
  const HeldSignals held;
  if (const TempTable::Named* n = heldcopy(path)) {
    if (n->named) unlink(n->os.c_str());
  } else {
    std::string os;
    if (ospath(os, path) != 0) return;
    unlink(os.c_str());
  }
  leaveheld(path);
}

void tempdrop(const std::string& ostemp, int entry) {
  const HeldSignals held;
  if (!ostemp.empty()) unlink(ostemp.c_str());
  templeave(entry);
}

void templockown(int fd) {
  if (fd >= 0) g_temps.Locks.push_back(fd);
}

void templockdisown(int fd) {
  auto& locks = g_temps.Locks;
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    if (*it != fd) continue;
    locks.erase(it);
    return;
  }
}

int templocktake(const std::string& os, void (*waiting)(const char* shown), const char* shown) {
  bool said = false;
  for (;;) {
    const int fd = open(os.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    int rc = flock(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!said && waiting != nullptr) waiting(shown);
      said = true;
      while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
    }
    struct stat now;
    if (rc == 0 && stat(os.c_str(), &now) == 0 && osfdisfile(fd, now))
      return fd;
    close(fd);
    if (rc != 0) return -1;
  }
}

namespace {

// True when this process already holds the flock of the file open on fd (templockown): a second
// descriptor's flock on it would wait for the first for ever.
bool lockheldhere(int fd) {
  struct stat a;
  if (fstat(fd, &a) != 0) return false;
  for (int held : g_temps.Locks)
    if (osfdisfile(held, a)) return true;
  return false;
}

// Copies the whole file open on from to to: to the start of a plain file (at), or in order into
// a device or a pipe, which cannot be written at a place. 0, or -1 with errno.
int copybytes(int from, int to, bool at) {
  char buf[65536];
  off_t pos = 0;
  for (;;) {
    const ssize_t n = pread(from, buf, sizeof buf, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const size_t left = static_cast<size_t>(n - done);
      // In order, a write waits for room in a pipe another program made non-blocking.
      if (!at) {
        if (!oswriteall(to, buf + done, left)) return -1;
        break;
      }
      const ssize_t w = pwrite(to, buf + done, left, pos + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        return -1;
      }
      done += w;
    }
    pos += n;
  }
}

// Writes the whole file open on from through a copy of the program's own output descriptor own
// (see osownoutputdup): after what the output holds and where its lines go, nothing cut or
// replaced. 0, or -1 with errno (EBADF for an output closed at start).
int writeown(int from, int own) {
  const int to = osownoutputdup(own);
  if (to < 0) return -1;
  const int rc = copybytes(from, to, false);
  const int err = errno;
  if (close(to) != 0 && rc == 0) return -1;
  errno = err;
  return rc;
}

// The blocks of the file system fs that len bytes of a file take: its data, and, counted as ext2
// lays them out (twelve blocks named in the inode itself), the blocks that list the others.
uint64_t blocksfor(off_t len, const struct statvfs& fs) {
  const uint64_t size = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const uint64_t data = (static_cast<uint64_t>(len) + size - 1) / size;
  const uint64_t perblock = size / 4;
  if (data <= 12 || perblock == 0) return data;
  // One more for the block that lists the lists, where there is one.
  return data + (data - 12 + perblock - 1) / perblock + 1;
}

// True where a reservation over blocks the file open on fd already has makes sure that a write
// over them takes no more room: the file systems that write over a file's blocks in place, ext2,
// ext3 and ext4 (one magic number; an ext2 or ext3 file without extents answers EOPNOTSUPP to a
// reservation, and its free space is checked) and tmpfs. Nowhere else is it trusted: btrfs,
// bcachefs and ZFS write every change to new blocks, where a reservation over the old ones
// reserves nothing; XFS does as well for blocks a file shares with another (reflink); overlayfs
// and FUSE hand the write to a file system they do not name (overlayfs shows its own magic, its
// upper layer may be a nearly full btrfs); and of any other kind nothing is known.
bool overwritesinplace(int fd) {
  // Their super block magic numbers as statfs gives them.
  static constexpr unsigned long kInPlace[] = {0xef53UL /* ext2-4 */, 0x01021994UL /* tmpfs */};
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  for (const unsigned long magic : kInPlace)
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  return false;
}

// True when the blocks ext2, ext3 and ext4 keep for root are granted to this process: the kernel
// grants them to a holder of CAP_SYS_RESOURCE in the initial user namespace, whatever the uid. The
// root of another user namespace (a rootless container) is refused them, though geteuid() says 0.
// (They are also granted to the reserve's own user or group, uid 0 unless the file system was
// told otherwise, which is not asked here: which user that is can be read only from the mount
// options the kernel chooses to show. A refused save that would have fit is the safe failure,
// and its reason names the reserve: see kReserveWhy.)
bool mayusereserve() {
  // The initial user namespace's fixed inode number in the namespace file system.
  constexpr ino_t kInitialUserNs = 0xEFFFFFFDU;
  struct stat ns;
  if (stat("/proc/self/ns/user", &ns) != 0 || ns.st_ino != kInitialUserNs) return false;
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &head, caps) != 0) return false;
  return (caps[CAP_SYS_RESOURCE / 32].effective & (1U << (CAP_SYS_RESOURCE % 32))) != 0;
}

// The reason a save written in place is refused where the room it needs is only in the blocks
// kept for root, which mayusereserve does not count for this process: the disk is not full for
// every process (root in a container is granted them, a dd right after may fit).
constexpr char kReserveWhy[] =
    "the room it needs is only in the blocks the file system reserves for root, which are "
    "counted only for a process with CAP_SYS_RESOURCE outside a user namespace";

// Checks the free space of the file system of the file open on to (dst as it is now) for len
// bytes of new content written over it from its start (see reserveroom; inplace: its file system
// writes over a file's blocks in place). 0, or -1 with ENOSPC, why set to kReserveWhy where only
// root's reserved blocks would hold it.
int roomcheck(int to, off_t len, const struct stat& dst, bool inplace, std::string& why) {
  struct statvfs fs;
  // Nothing known of the file system, or one that counts no blocks at all (ramfs, a FUSE file
  // system that tells nothing): the write itself says whether it fits.
  if (fstatvfs(to, &fs) != 0 || (fs.f_frsize == 0 && fs.f_bsize == 0) || fs.f_blocks == 0)
    return 0;
  const uint64_t size = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  uint64_t need = blocksfor(len, fs);
  uint64_t has = 0;
  if (!inplace) {
    // Its data alone: the lists of blocks of a copy-on-write file system are its own metadata,
    // kept apart.
    need = (static_cast<uint64_t>(len) + size - 1) / size;
  } else {
    // Where its holes lie is not known: at most all the blocks past len are data, and every
    // other block it holds lies inside [0, len).
    const uint64_t held = static_cast<uint64_t>(dst.st_blocks) * 512 / size;
    const uint64_t past =
        dst.st_size > len ? (static_cast<uint64_t>(dst.st_size - len) + size - 1) / size : 0;
    has = held > past ? held - past : 0;
  }
  // The blocks kept for root count only where the file system grants them to this process. A
  // copy-on-write file system keeps none for root, and its count of free blocks takes in room
  // that only its metadata may use.
  const bool reserve = inplace && mayusereserve();
  const uint64_t left = reserve ? fs.f_bfree : fs.f_bavail;
  if (need > has && need - has > left) {
    if (inplace && !reserve && need - has <= fs.f_bfree) why = kReserveWhy;
    errno = ENOSPC;
    return -1;
  }
  return 0;
}

// Makes sure that len bytes of new content can be written over the plain file open on to (dst
// as it is now) from its start before its first byte changes. Where overwrites go in place
// (overwritesinplace), the room is reserved over the whole of [0, len), holes included: a sparse
// file has no blocks in its holes, so even a shorter content may need more than the file has;
// where such a file system cannot reserve room, its free space is checked instead: what this
// process may still take against the blocks the new content needs beyond those the file surely
// holds inside [0, len) (the blocks past len are freed only by the cut at the end, too late to
// take the new content). On every other file system every byte written may take new room, so
// the free space must hold the whole new content. 0, or -1 with errno (ENOSPC when the disk is
// short, with why set to kReserveWhy where only root's reserved blocks would hold it); the
// content is then as it was, and room taken beyond the file's end is given back.
int reserveroom(int to, off_t len, const struct stat& dst, std::string& why) {
  if (len <= 0) return 0;
  const bool inplace = overwritesinplace(to);
  if (inplace) {
    if (fallocate(to, FALLOC_FL_KEEP_SIZE, 0, len) == 0) return 0;
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
      if (len > dst.st_size && ftruncate(to, dst.st_size) != 0) {
      }
      // A reservation refused for want of room (ext4) is told as the free space check tells it
      // below: where only the blocks kept for root would hold it, they are named. What the
      // reservation took before it stopped is counted as the file's own.
      struct stat now;
      if (err == ENOSPC && fstat(to, &now) == 0) {
        std::string said;
        if (roomcheck(to, len, now, true, said) != 0 && !said.empty()) why = said;
      }
      errno = err;
      return -1;
    }
  } else {
    // btrfs counts what it has not yet written out (the room just taken, a file removed a moment
    // ago) in its free blocks only once it has (through overlayfs as well): written out first.
    syncfs(to);
  }
  return roomcheck(to, len, dst, inplace, why);
}

// Writes the whole content of from (src) into the plain file to (dst, as it was) from its start:
// the room for all of it made sure of first, then the bytes, the file cut to their length, and
// its data put on the disk. The program reports a save made only once its new data is there:
// after a system crash a file cut to its new length would otherwise hold old blocks. The caller
// holds the terminating signals back. 0, or -1 with errno (and why as reserveroom sets it).
int fillwhole(int from, int to, const struct stat& src, const struct stat& dst, std::string& why) {
  int rc = reserveroom(to, src.st_size, dst, why);
  if (rc == 0) rc = copybytes(from, to, true);
  if (rc == 0 && ftruncate(to, src.st_size) != 0) rc = -1;
  if (rc == 0) rc = tempsyncdata(to);
  return rc;
}

// Makes the new name osdest only once the file under it is whole: the content of from is
// written into a file without a name in osdest's folder, put on the disk, and linked in under
// the name, which no file may hold by then. A kill or a failure before the link leaves nothing,
// and a reader never meets the file half written: that matters most where the folder keeps
// every name it is given (append-only), and a name made there at the start of the write
// would stay, cut short, for good. 0 made; -1 with errno (EEXIST: a file took the name first);
// 1 where the folder takes no file without a name (and nothing was made).
int makewhole(int from, const std::string& osdest, std::string& why) {
  const int to = open(tempfolderof(osdest).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (to < 0) return errno == ENOENT || errno == EACCES || errno == EROFS ? -1 : 1;
  struct stat src, dst;
  int rc = fstat(from, &src) == 0 && fstat(to, &dst) == 0 ? 0 : -1;
  if (rc == 0) {
    const HeldSignals held;
    rc = fillwhole(from, to, src, dst, why);
    // Where it cannot be linked in, the name is made the other way (1).
    if (rc == 0) rc = templinkin(to, osdest);
  }
  const int err = errno;
  if (close(to) != 0 && rc == 0) return -1;
  errno = err;
  return rc;
}

// Writes the whole file open on from into osdest itself. A device or a pipe is opened to be
// written from its start. A plain file is written as cp writes it (it keeps its owner, group,
// mode and links), under its own flock so that two such saves never mix, with the terminating
// signals held back, and with the room for the whole new content made sure of before its first
// byte changes (a full disk refuses then, and the file stays as it was); then cut to the new
// length, and its data put on the disk (tempsyncdata) before the write counts as done. create
// (O_CREAT, with O_EXCL where no file may be there) makes a plain file under a name that has
// none, whole before it has the name where its folder allows (makewhole); elsewhere once its
// folder has the room for the whole content, and a new file that the write then fails is
// removed, or, where its folder keeps every name, left empty. 0, or -1 with errno (and why set
// where reserveroom has more to say).
int writeover(int from, const std::string& osdest, bool plain, int create, std::string& why) {
  int to = -1;
  struct stat src, dst;
  bool made = false;
  if (plain && create != 0) {
    struct stat there;
    if (lstat(osdest.c_str(), &there) != 0 && errno == ENOENT) {
      // Checked before the name is made, for a folder that keeps every name: a file made there
      // that its disk cannot hold would stay.
      const int dfd = open(tempfolderof(osdest).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dfd < 0) return -1;
      const struct stat none {};
      const int rc = fstat(from, &src) == 0
                         ? roomcheck(dfd, src.st_size, none, overwritesinplace(dfd), why)
                         : -1;
      const int err = errno;
      close(dfd);
      errno = err;
      if (rc != 0) return -1;
      const int whole = makewhole(from, osdest, why);
      if (whole == 0) return 0;
      // A file that took the name meanwhile is written over as any file there, unless none
      // may be there.
      if (whole < 0 && (errno != EEXIST || (create & O_EXCL) != 0)) return -1;
    }
  }
  // A save that renamed a new file over the name while this one waited for the lock: the file
  // now under the name is the one to write (a bound only against a name replaced for ever).
  for (int again = 0;; ++again) {
    to = -1;
    if (plain && create != 0) {
      to = open(osdest.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
      made = to >= 0;
      if (to < 0 && (errno != EEXIST || (create & O_EXCL) != 0)) return -1;
    }
    if (to < 0) to = open(osdest.c_str(), O_WRONLY | O_CLOEXEC | (plain ? 0 : O_TRUNC));
    if (to < 0) return -1;
    plain = plain && fstat(to, &dst) == 0 && S_ISREG(dst.st_mode);
    if (!plain || lockheldhere(to)) break;
    int rc;
    while ((rc = flock(to, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat now;
    if (rc != 0 || again >= 1000 ||
        (stat(osdest.c_str(), &now) == 0 && fstat(to, &dst) == 0 && ossamefile(now, dst)))
      break;
    close(to);
  }
  int rc = 0;
  if (!plain) {
    rc = copybytes(from, to, false);
  } else if (fstat(from, &src) != 0 || fstat(to, &dst) != 0) {
    rc = -1;
  } else {
    const HeldSignals held;
    rc = fillwhole(from, to, src, dst, why);
  }
  const int err = errno;
  if (rc != 0 && made) {
    struct stat now;
    if (ftruncate(to, 0) == 0 && fstat(to, &dst) == 0 && stat(osdest.c_str(), &now) == 0 &&
        ossamefile(now, dst)) {
      unlink(osdest.c_str());
    }
  }
  if (close(to) != 0 && rc == 0) return -1;
  errno = err;
  return rc;
}

// Puts the copy in place without replacing a file that is there by now: EEXIST then.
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

}  // namespace

int tempsyncdata(int fd) {
  int rc;
  while ((rc = fdatasync(fd)) != 0 && errno == EINTR) {
  }
  // A file that cannot be synced at all (EINVAL) is written out as the system does it.
  return rc == 0 || errno == EINVAL ? 0 : -1;
}

int tempsyncover(int fd, const std::string& osdest) {
  struct stat st;
  if (lstat(osdest.c_str(), &st) != 0 && errno == ENOENT) return 0;
  return tempsyncdata(fd);
}

int tempput(int fd, const std::string& ostemp, int entry, const std::string& osdest, TempPut how,
            std::string* why) {
  std::string said;
  const bool inplace = how == TempPut::InPlace || how == TempPut::InPlaceNew;
  if (inplace && writeover(fd, osdest, true,
                           how == TempPut::InPlaceNew ? O_CREAT | O_EXCL : O_CREAT,
                           why ? *why : said) != 0)
    return -1;
  if (how == TempPut::Replace && tempsyncover(fd, osdest) != 0) return -1;
  // The copy's name goes and the table forgets it in one step that no cleanup signal splits: the
  // name may be another save's copy a moment later.
  const HeldSignals held;
  const int rc = how == TempPut::Replace ? std::rename(ostemp.c_str(), osdest.c_str())
                 : how == TempPut::New   ? renamenew(ostemp.c_str(), osdest.c_str())
                 : ostemp.empty()        ? 0
                                         : unlink(ostemp.c_str());
  if (rc != 0 && !inplace) return -1;
  templeave(entry);
  return 0;
}

int tempputinplace(const std::string& temp, const char* dest, std::string& why) {
  progsettle();  // as savecommit
  TempTable::Named* n = heldcopy(temp);
  std::string osgiven;
  TempTarget t;
  if (!n || ospath(osgiven, dest) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (const int own = osownoutput(osgiven); own >= 0) {
    const int rc = writeown(n->fd, own);
    const int err = errno;
    tempremove(temp);
    errno = err;
    return rc;
  }
  if (temptarget(t, osgiven) != 0) return -1;
  // A file no save may write (one the user may not write, too) is not written behind its back.
  if (temprefused(t, why) != 0) return -1;
  if (!t.plain) {
    std::string unused;
    const int rc = writeover(n->fd, t.os, false, 0, unused);
    const int err = errno;
    tempremove(temp);
    errno = err;
    return rc;
  }
  int kept = 1;  // a copy in the temporary folder is always written in place
  if (n->beside) {
    kept = t.exists ? tempkeepowner(n->fd, t, why) : fchmod(n->fd, newfilemode());
    if (kept < 0) return -1;
  }
  step();
  if (tempput(n->fd, n->named ? n->os : "", n->entry, t.os,
              kept == 0 ? TempPut::Replace : TempPut::InPlace, &why) != 0)
    return -1;
  n->entry = -1;
  leaveheld(temp);
  return 0;
}
