// AVI file helpers shared by the writers and editors: output specification, rate fields, the
// rewrite of an existing file through a temporary file beside it, the edit in place and the
// editor's lock.
#include "movie/avi_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/format_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/state_reset.h"
#include "platform/save_file.h"
#include "platform/signal_chain.h"
#include "platform/temp_file.h"
#include "platform/text_helpers.h"

namespace {

// One step of an edit as the test hooks count it: onstep is called before it; its number.
int64_t avihookstep() {
  if (g_avipatchhooks.onstep) g_avipatchhooks.onstep(g_avipatchhooks.steps);
  return g_avipatchhooks.steps++;
}

std::string_view trimfield(std::string_view f) {
  while (!f.empty() && (f[0] == ' ' || f[0] == '\t' || f[0] == '\r' || f[0] == '\n'))
    f.remove_prefix(1);
  return f;
}

}  // namespace

AviSpec avispecparse(const char* spec, int32_t counter, float fps) {
  AviSpec s;
  s.frame = counter;
  s.fps = fps;
  std::string field;
  for (int i = 1; strgetfield(field, spec, i) == 0; i++) {
    const std::string_view f = trimfield(field);
    if (strcmphead(f, "L") == 0) {
      s.frame = strgettailint(f) - 1;
      s.framegiven = true;
    } else if (strcmphead(f, "FR") == 0) {
      s.frame = strgettailint(f);
      s.framegiven = true;
    } else if (strcmphead(f, "FP") == 0) {
      s.fps = strgettailnum(f);
      if (s.fps == 0.0f) s.fps = 4.0f;
      s.fpsgiven = true;
    } else {
      conprintf("Unrecognized assignment: %s.\n", std::string(f).c_str());
    }
  }
  if (strgetfield(s.file, spec, 0) != 0) s.file = spec;
  return s;
}

bool aviisavi(const std::string& file) {
  std::string ext;
  pathgetfileext(ext, file);
  return formatismovie(ext);
}

bool aviassigned(const char* spec, const SaveOptions& opt, AviSpec& out) {
  out = avispecparse(spec, opt.Counter, opt.MovieFps);
  if (!aviisavi(out.file)) {
    conprintf("Not AVI extension: %s.\n", out.file.c_str());
    return false;
  }
  conprintf("Assigned file: %s", out.file.c_str());
  if (out.framegiven) conprintf(", Frame %ld", static_cast<long>(out.frame));
  if (out.fpsgiven) conprintf(", %g fps", static_cast<double>(out.fps));
  conprintf(".\n");
  return true;
}

int aviputfcc(const char* fcc) {
  for (int i = 0; i < 4; i++)
    if (wfputc(static_cast<uint8_t>(fcc[i])) != 0) return -1;
  return 0;
}

void aviputzeros(int64_t n) {
  static const uint8_t zeros[4096] = {};
  while (n > 0) {
    const int piece = static_cast<int>(n < 4096 ? n : 4096);
    wfwrite(zeros, piece);
    n -= piece;
  }
}

void aviputpadding() {
  const int64_t p = wfgetpos();
  aviputzeros(((p | 511) + 1) - p);
}

bool avirateok(double fps) {
  // The microseconds per frame must fit their field and never be 0: a reader divides by it.
  if (std::isfinite(fps) && fps > 0.0) {
    const double us = 1000000.0 / fps;
    if (us >= 1.0 && us <= 2147483647.0) return true;
  }
  conprintf("Invalid frame rate (%g fps).\n", fps);
  return false;
}

uint32_t avifield32(double value) {
  if (!(value == value) || value <= 0.0) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

void aviscalerate(float fps, int32_t& scale, int32_t& rate) {
  const double f = static_cast<double>(fps);
  const uint32_t a = avifield32(f * 1.001001001001001 * 1000.0);
  const uint32_t b = avifield32(1000.0 * f);
  if (a > b) {
    scale = 1001;
    rate = static_cast<int32_t>(a);
  } else {
    scale = 1000;
    rate = static_cast<int32_t>(b);
  }
}

int64_t avifilesize(const char* path) {
  std::string os;
  if (ospath(os, path) != 0) return -1;
  struct stat st;
  if (stat(os.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

AviFound avifind(const char* path) {
  if (rftryopen(path) == 0) {
    rfclose();
    return AviFound::Readable;
  }
  const int err = errno;
  if (err == ENOENT) return AviFound::Missing;
  openreport(path, err);
  return AviFound::Refused;
}

AviRewrite::~AviRewrite() { discard(); }

void AviRewrite::discard() {
  if (open_) {
    rfclose();
    wfabort();
    open_ = false;
  }
}

int AviRewrite::open(const char* target, const char* rdmsg, const char* wrmsg, const char* into) {
  target_ = into != nullptr ? into : target;
  size_ = avifilesize(target);
  if (size_ < 0 || rfopen(target) != 0) {
    conprintf(rdmsg, -1);
    return RESULT_CANNOT_OPEN;
  }
  // The whole-file save of the target: a unique name beside it (the rename that ends the
  // rewrite stays on one file system, and no fixed name can ever take another file's place),
  // put in place with the target's mode only when it is complete.
  if (wfopen(target_.c_str()) != 0) {
    rfclose();
    conprintf(wrmsg, -1);
    return RESULT_CANNOT_OPEN;
  }
  open_ = true;
  g_avipatchhooks.rewrites++;
  avihookstep();
  return RESULT_OK;
}

bool AviRewrite::copyto(int64_t position) {
  const int64_t n = position - rfgetpos();
  if (n < 0 || position > size_ || (rfclosed() != 0 && n > 0)) return false;
  if (n == 0) return true;
  avihookstep();
  return rfcopywf(n) == n;
}

bool AviRewrite::skipto(int64_t position) {
  const int64_t n = position - rfgetpos();
  if (n < 0 || position > size_) return false;
  return n == 0 || rfseek(position) == 0;
}

bool AviRewrite::patch32(int64_t position, uint32_t value) {
  if (!copyto(position) || position + 4 > size_) return false;
  rfget32le();
  return wfput32le(static_cast<int32_t>(value)) == 0;
}

bool AviRewrite::read32at(int64_t position, uint32_t& old) {
  if (!copyto(position) || position + 4 > size_) return false;
  old = static_cast<uint32_t>(rfget32le());
  return true;
}

bool AviRewrite::readfccat(int64_t position, uint8_t* fcc) {
  if (!copyto(position) || position + 4 > size_) return false;
  for (int i = 0; i < 4; i++) fcc[i] = static_cast<uint8_t>(rfgetc());
  return true;
}

bool AviRewrite::copyrest() {
  if (rfgetpos() >= size_) return wfclosed() == 0;
  avihookstep();
  return rfcopywfall() >= 0 && wfclosed() == 0;
}

int avicloseheld(const char* target, bool onlynew) {
  // The new file is locked while it is written (a save holds its file): a descriptor kept past
  // the close keeps that lock, so that the movie's editor holds the file it puts in place and
  // no other editor gets in between.
  // A rewrite written in place leaves the movie the same file: the lock held stays its lock.
  const SaveFile& save = g_channels.WrChannel.save;
  const bool renamed = save.fp && !save.inplace;
  const int keep = renamed ? fcntl(fileno(save.fp), F_DUPFD_CLOEXEC, 0) : -1;
  const int wrc = onlynew ? wfclosenew() : wfclose();
  if (wrc != 0) {
    if (keep >= 0) close(keep);
    return wrc;
  }
  if (renamed) avilockfollow(target, keep);
  return 0;
}

int AviRewrite::commit(const char* failmsg) {
  rfclose();
  avihookstep();
  const int wrc = avicloseheld(target_.c_str());
  open_ = false;
  if (wrc != 0) {
    conprintf("%s", failmsg);
    return kAviWriteFailed;
  }
  avihookstep();
  conprintf("Copy done.\n");
  conprintf("done.\n");
  return RESULT_OK;
}

namespace {

// The movie lock this process holds: the file's OS path, the descriptor that holds the flock,
// and how many AviLocks share it (an edit that calls another edit of the same movie, as adding
// a sound removes the old one first, must not wait for itself: two descriptors' flocks on one
// file exclude each other even within a process).
struct AviLockState {
  std::string os;
  int fd = -1;
  int holders = 0;
};
AviLockState g_avilock;
LUMI_STATE_KEPT("g_avilock", "a lock held by an edit in progress is released by that edit alone");

}  // namespace

AviLock::~AviLock() {
  if (!held_ || --g_avilock.holders > 0) return;
  templockdisown(g_avilock.fd);
  close(g_avilock.fd);
  g_avilock = AviLockState{};
}

bool AviLock::take(const char* target) {
  std::string os;
  if (held_ || ospath(os, target) != 0) return false;
  if (g_avilock.holders > 0) {
    if (g_avilock.os != os) return false;
    g_avilock.holders++;
    return held_ = true;
  }
  const int fd = templocktake(
      os, [](const char* shown) { conprintf("AVI file in use, waiting: %s\n", shown); }, target);
  if (fd < 0) return false;
  g_avilock = AviLockState{os, fd, 1};
  // A rewrite written in place (a movie whose owner this user cannot give a copy) goes under
  // this lock, not waiting for it.
  templockown(fd);
  held_ = true;
  // Whatever a killed edit left beside the movie goes now that no other editor can be at work.
  savedropleftovers(target);
  return true;
}

namespace {

// The mark of a placeholder: no bytes, and a modification time of the epoch, which no file a
// user saves or touches has.
bool markedplaceholder(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_mtim.tv_sec == 0 &&
         st.st_mtim.tv_nsec == 0;
}

// The placeholder this process made last (where the file system cannot keep the epoch as a
// time, this is how its maker still knows it).
struct MadePlaceholder {
  dev_t dev = 0;
  ino_t ino = 0;
  bool made = false;
};
MadePlaceholder g_aviplaceholder;
LUMI_STATE_RESET("g_aviplaceholder", [] { g_aviplaceholder = MadePlaceholder{}; });

}  // namespace

bool aviplaceholder(const char* target) {
  std::string os;
  // A folder that keeps every name gets none: one that a failed movie left would stay for good.
  if (ospath(os, target) != 0 || tempkeepsnames(os)) return false;
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  // Made nameless, marked, then linked under the name: it appears marked, and a name already
  // there (a movie another program made a moment ago) is never touched.
  int fd = ::open(tempfolderof(os).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  bool linked = false;
  if (fd >= 0) {
    futimens(fd, epoch);
    linked = templinkin(fd, os) == 0;
  } else {
    // A file system without nameless files: made under the name at once, then marked.
    fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      futimens(fd, epoch);
      linked = true;
    }
  }
  struct stat st;
  if (linked && fstat(fd, &st) == 0) g_aviplaceholder = {st.st_dev, st.st_ino, true};
  if (fd >= 0) close(fd);
  return linked;
}

void aviscanrefused(const char* path, int rc, int err, const char* edit) {
  conprintf("ErrScanningAVI (%d)\n", rc);
  // The file stays as it is: whatever it holds, it is not this program's to replace.
  if (rc == RESULT_CANNOT_OPEN) {
    savereport(path, err);
  } else {
    savereport(path, 0, (std::string("it is no AVI movie ") + edit).c_str());
  }
}

bool aviisplaceholder(const char* target) {
  std::string os;
  struct stat st;
  if (ospath(os, target) != 0 || stat(os.c_str(), &st) != 0) return false;
  if (markedplaceholder(st)) return true;
  return g_aviplaceholder.made && st.st_dev == g_aviplaceholder.dev &&
         st.st_ino == g_aviplaceholder.ino && S_ISREG(st.st_mode) && st.st_size == 0;
}

void avidropplaceholder(const char* target) {
  std::string os;
  if (aviisplaceholder(target) && ospath(os, target) == 0) unlink(os.c_str());
}

void avilockfollow(const char* target, int fd) {
  std::string os;
  if (g_avilock.holders == 0 || ospath(os, target) != 0 || os != g_avilock.os) {
    if (fd >= 0) close(fd);
    return;
  }
  templockdisown(g_avilock.fd);
  close(g_avilock.fd);
  g_avilock.fd = fd;
  templockown(fd);
}

AviPatchHooks g_avipatchhooks;
AviLimits g_avilimits;
LUMI_STATE_RESET("g_avipatchhooks g_avilimits", [] {
  g_avipatchhooks = AviPatchHooks{};
  g_avilimits = AviLimits{};
});

AviPatch::~AviPatch() {
  if (fd_ >= 0) close(fd_);
  if (held_) sigchainrelease(oldmask_);
}

bool AviPatch::open(const char* target) {
  std::string os;
  if (g_avipatchhooks.off || ospath(os, target) != 0) return false;
  fd_ = ::open(os.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size_ = static_cast<int64_t>(st.st_size);
  // A termination request waits for the edit, whichever thread it comes to: it ends with the
  // file as before or as after, never between two steps that only make sense together.
  sigchainhold(oldmask_);
  held_ = true;
  return true;
}

bool AviPatch::read(int64_t position, void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd_, out, n, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = 0;  // the file ends first: no reason of the system's
    if (got <= 0) return false;
    out += got;
    position += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool AviPatch::step() {
  if (failed_) return false;
  if (avihookstep() == g_avipatchhooks.failat) {
    crashed_ = g_avipatchhooks.crash;
    errno = ENOSPC;
    return fail(ENOSPC);
  }
  return true;
}

bool AviPatch::fail(int err) {
  failed_ = true;
  // A call that failed without a reason (a read that met the end, a write that took nothing)
  // is an input/output error.
  if (error_ == 0) error_ = err != 0 ? err : EIO;
  return false;
}

bool AviPatch::write(int64_t position, const void* buffer, size_t n) {
  const bool before = failed_;
  if (!step()) {
    if (!before && crashed_) tear(position, buffer, n);
    return false;
  }
  if (position < size_) {
    const size_t overlap = static_cast<size_t>(std::min<int64_t>(size_ - position, n));
    Saved s{position, std::vector<uint8_t>(overlap)};
    if (!read(position, s.bytes.data(), overlap)) return fail(errno);
    saved_.push_back(std::move(s));
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t put = pwrite(fd_, in, n, static_cast<off_t>(position));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail(put < 0 ? errno : 0);
    in += put;
    position += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

void AviPatch::tear(int64_t position, const void* buffer, size_t n) {
  // The kernel copies a write into the file a page at a time and lets a fatal signal in between
  // two pages: the kill leaves the write cut at a page boundary, here the one nearest its middle.
  constexpr int64_t kPage = 4096;
  const int64_t end = position + static_cast<int64_t>(n);
  const int64_t cut = (position + static_cast<int64_t>(n / 2) + kPage / 2) / kPage * kPage;
  if (cut <= position || cut >= end) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (int64_t at = position; at < cut;) {
    const ssize_t put =
        pwrite(fd_, in + (at - position), static_cast<size_t>(cut - at), static_cast<off_t>(at));
    if (put <= 0) return;
    at += put;
  }
}

bool AviPatch::write32(int64_t position, uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return write(position, b, 4);
}

bool AviPatch::flush() {
  if (!g_avipatchhooks.nosync && tempsyncdata(fd_) != 0) return fail(errno);
  return true;
}

bool AviPatch::sync() {
  if (!step()) return false;
  g_avipatchhooks.syncs++;
  return flush();
}

bool AviPatch::finish() { return !failed_ && flush(); }

bool AviPatch::truncate(int64_t length) {
  if (!step()) return false;
  if (length < size_) {
    Saved s{length, std::vector<uint8_t>(static_cast<size_t>(size_ - length))};
    if (!read(length, s.bytes.data(), s.bytes.size())) return fail(errno);
    saved_.push_back(std::move(s));
  }
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(errno);
  return true;
}

int AviPatch::putback() {
  std::vector<uint8_t> now;
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // Bytes the file still holds are not written again: a write over them would need room too.
    now.resize(it->bytes.size());
    if (read(it->position, now.data(), now.size()) && now == it->bytes) continue;
    const uint8_t* in = it->bytes.data();
    size_t n = it->bytes.size();
    int64_t position = it->position;
    while (n > 0) {
      const ssize_t put = pwrite(fd_, in, n, static_cast<off_t>(position));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return put < 0 ? errno : EIO;
      in += put;
      position += put;
      n -= static_cast<size_t>(put);
    }
  }
  return 0;
}

bool AviPatch::rollback() {
  if (crashed_) return false;
  int err = putback();
  // On a copy-on-write disk a write over old bytes takes new room, and the disk that refused the
  // edit refuses them as well: the bytes the edit added past the old end give that room back once
  // they are cut off. The cut comes only then: until the old bytes are back, the headers the edit
  // wrote lead into what it added.
  if ((err == ENOSPC || err == EDQUOT) && ftruncate(fd_, static_cast<off_t>(size_)) == 0)
    err = putback();
  saved_.clear();
  return err == 0 && ftruncate(fd_, static_cast<off_t>(size_)) == 0 &&
         (g_avipatchhooks.nosync || tempsyncdata(fd_) == 0);
}
