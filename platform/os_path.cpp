// OS path boundary: internal Shift-JIS paths to Linux paths, and OS names back to Shift-JIS.
#include "platform/os_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"

namespace {

// A name is the file whose directory entry it is, whatever that entry is: a link that leads
// nowhere, or to itself, is still that name's file, and a twin of the name in other case is
// another file of the user's, never taken in its place.
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool sameignorecase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry of dir that equals name ignoring ASCII case, the first in byte order; "" if none.
std::string findignorecase(const std::string& dir, std::string_view name) {
  std::vector<std::string> entries;
  std::string best;
  if (oslistdir(entries, dir) != 0) return best;
  for (const std::string& entry : entries) {
    if (sameignorecase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

}  // namespace

int ospathconvert(std::string& out, std::string_view sjispath) {
  size_t nul = sjispath.find('\0');
  if (nul != std::string_view::npos) sjispath = sjispath.substr(0, nul);
  if (sjistoutf8strict(out, sjispath) != 0) return -1;
  // In UTF-8 every byte of a double-byte character is 0x80 or above, so each '\' left is a
  // separator of the internal path, never the trail byte of a character.
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return 0;
}

int ospath(std::string& out, std::string_view sjispath) {
  std::string direct;
  if (ospathconvert(direct, sjispath) != 0) {
    out.clear();
    return -1;
  }
  out = oscaselookup(direct);
  return 0;
}

std::string oscaselookup(const std::string& direct) {
  if (direct.empty() || exists(direct)) return direct;
  // Walk the components, finding each one that does not exist as written by its case-folded
  // twin. Empty components (a leading '/', doubled separators) are kept as they are.
  std::string built;
  size_t pos = 0;
  bool searching = true;
  while (pos <= direct.size()) {
    size_t slash = direct.find('/', pos);
    size_t end = slash == std::string::npos ? direct.size() : slash;
    std::string_view comp(direct.data() + pos, end - pos);
    std::string candidate = built + std::string(comp);
    if (searching && !comp.empty() && comp != "." && comp != ".." && !exists(candidate)) {
      std::string found = findignorecase(built, comp);
      if (found.empty()) {
        searching = false;  // nothing further down can exist either
      } else {
        candidate = built + found;
      }
    }
    built = std::move(candidate);
    if (slash == std::string::npos) break;
    built += '/';
    pos = slash + 1;
  }
  return built;
}

namespace {

// The kind of a name that is there but is no plain file, in words; nullptr for a plain file.
const char* notfilekind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The errno a refused name gets: a folder is EISDIR, as the system says; a pipe or socket cannot
// be read from the start again as a picture is, hence ESPIPE; a device is no valid picture file.
int notfileerr(mode_t mode) {
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return ESPIPE;
  return EINVAL;
}

}  // namespace

FILE* osfopen(const char* sjispath, const char* mode) {
  std::string p;
  if (ospath(p, sjispath) != 0) {
    errno = EILSEQ;
    return nullptr;
  }
  if (mode[0] != 'r') return std::fopen(p.c_str(), mode);
  // A device is not even opened: an open alone may act on it.
  struct stat st;
  if (::stat(p.c_str(), &st) == 0 && notfilekind(st.st_mode) != nullptr) {
    errno = notfileerr(st.st_mode);
    return nullptr;
  }
  // Opened without waiting (a pipe without a writer would hold the open for ever) and kept
  // only when it is a plain file; the descriptor then blocks again as any file does.
  const int access = std::strchr(mode, '+') ? O_RDWR : O_RDONLY;
  const int fd = ::open(p.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  const int err = fstat(fd, &st) != 0 ? errno : notfilekind(st.st_mode) ? notfileerr(st.st_mode) : 0;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, mode);
  if (!f) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

FILE* osfopenany(const char* sjispath, const char* mode) {
  std::string p;
  if (ospath(p, sjispath) != 0) {
    errno = EILSEQ;
    return nullptr;
  }
  FILE* f = std::fopen(p.c_str(), mode);
  // A folder opens for reading on Linux and fails only at the first read: it is no file.
  struct stat st;
  if (f && mode[0] == 'r' && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

std::string osnotfile(const char* sjispath) {
  std::string p;
  struct stat st;
  if (ospath(p, sjispath) != 0 || ::stat(p.c_str(), &st) != 0) return {};
  // A folder is left to the system's own "Is a directory".
  const char* kind = S_ISDIR(st.st_mode) ? nullptr : notfilekind(st.st_mode);
  return kind ? std::string(kind) + ", not a plain file" : std::string();
}

void openreport(const char* sjispath, int err) {
  const std::string kind = osnotfile(sjispath);
  conerror("Cannot open %s: %s\n", pathshown(sjispath).c_str(),
           !kind.empty() ? kind.c_str() : std::strerror(err ? err : EIO));
}

int osnametosjis(std::string& out, std::string_view osname) {
  if (sjisfromutf8(out, osname) != 0) return -1;
  // Inside, a '\' separates components: a name holding one would name another file.
  for (size_t i = 0; i < out.size(); ++i) {
    if (sjisislead(static_cast<unsigned char>(out[i]))) {
      ++i;  // a trail byte 0x5C is part of its character
    } else if (out[i] == '\\') {
      out.clear();
      return -1;
    }
  }
  return 0;
}

void osnameerror(std::string_view osname) {
  // The name is shown with its non-ASCII bytes escaped: it is not Shift-JIS, so printing it
  // raw through the console's conversion would garble it.
  std::string shown;
  for (unsigned char c : osname) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  conprintf("File name has no Shift-JIS form : %s\n", shown.c_str());
}

int oscurrentdir(std::string& out) {
  out.clear();
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return -1;
    buf.resize(buf.size() * 2);
  }
  if (osnametosjis(out, buf.data()) != 0) return -1;
  if (out.empty() || out.back() != '/') out += '/';
  return 0;
}

int osrealpath(std::string& out, std::string_view sjispath) {
  out.clear();
  std::string os;
  if (ospath(os, sjispath) != 0) return -1;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(os.c_str(), nullptr), &std::free);
  if (!real || osnametosjis(out, real.get()) != 0) {
    out.clear();
    return -1;
  }
  return 0;
}

int oslistdir(std::vector<std::string>& names, const std::string& osdir) {
  names.clear();
  std::unique_ptr<DIR, DirCloser> d(::opendir(osdir.empty() ? "." : osdir.c_str()));
  if (!d) return -1;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry != "." && entry != "..") names.emplace_back(entry);
  }
  return 0;
}

bool oswriteall(int fd, const void* data, size_t n) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, at, n);
    if (put < 0 && errno == EINTR) continue;
    // A descriptor another program made non-blocking (its flags are shared, and stay theirs):
    // the reader is slow, not gone, so the write waits for room as a blocking one does.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    at += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

namespace {

// What the program found of its standard descriptors at its start. Kept for the process's
// life: a reset of the run does not reopen them.
struct StdFacts {
  bool closed[3] = {false, false, false};  // closed at start, /dev/null put in its place
};
StdFacts g_stdfacts;
LUMI_STATE_KEPT("g_stdfacts", "what the standard descriptors were at the start of the process");

bool alldigits(std::string_view s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// True when dir is this process's own folder of descriptor links: /proc/<pid>/fd, or
// /proc/<pid>/task/<tid>/fd (where /proc/thread-self leads).
bool ownfddir(std::string_view dir) {
  const std::string mine = "/proc/" + std::to_string(getpid());
  if (dir.substr(0, mine.size()) != mine) return false;
  dir.remove_prefix(mine.size());
  if (dir == "/fd") return true;
  constexpr std::string_view task = "/task/";
  if (dir.substr(0, task.size()) != task || dir.size() < task.size() + 3) return false;
  dir.remove_prefix(task.size());
  return dir.substr(dir.size() - 3) == "/fd" && alldigits(dir.substr(0, dir.size() - 3));
}

// The descriptor of this process that a name leads to through the system's descriptor links
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, and any link, "." or ".."
// on the way there), found by following the name one component at a time as the system does
// and stopping at the link itself: what it leads to may be a closed output's /dev/null, which
// the file alone cannot tell from a name of /dev/null. -1 when the name leads to none.
int fdlinkreached(std::string_view osname) {
  if (osname.empty()) return -1;
  std::string done;  // the part followed so far, absolute and without links ("" is the root)
  if (osname.front() != '/') {
    std::vector<char> cwd(4096);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return -1;
    done = cwd.data();
    if (done == "/") done.clear();
  }
  // Components still to follow, the next one last.
  std::vector<std::string> todo;
  auto push = [&todo](std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
      const size_t slash = std::min(path.find('/', at), path.size());
      parts.emplace_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(osname);
  // As many links as the system follows before it gives up (ELOOP).
  int links = 40;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done.erase(done.rfind('/') == std::string::npos ? 0 : done.rfind('/'));
      continue;
    }
    if (ownfddir(done) && alldigits(part)) {
      // Only the name that ends there, spelt as the system spells the number, is the
      // descriptor: the system finds no "01" in the folder, and a "/" or "/." after the link
      // asks for a folder where there is a file, a pipe or a terminal.
      const bool canonical = part.size() == 1 || part.front() != '0';
      return canonical && todo.empty() ? std::atoi(part.c_str()) : -1;
    }
    const std::string next = done + "/" + part;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (--links < 0) return -1;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return -1;
    const std::string_view to(target.data(), static_cast<size_t>(n));
    if (to.front() == '/') done.clear();
    push(to);
  }
  return -1;
}

}  // namespace

bool ossamefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool osfdisfile(int fd, const struct stat& file) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && ossamefile(st, file);
}

bool ossamenamedfile(const char* a, const char* b) {
  std::string oa, ob;
  struct stat sa, sb;
  if (ospath(oa, a) != 0 || ospath(ob, b) != 0) return false;
  return ::stat(oa.c_str(), &sa) == 0 && ::stat(ob.c_str(), &sb) == 0 && ossamefile(sa, sb);
}

void osstdfill() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the ones below it are open by now.
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    g_stdfacts.closed[fd] = got == fd;
    if (got >= 0 && got != fd) ::close(got);
  }
}

int osownoutput(std::string_view osname) {
  if (const int n = fdlinkreached(osname); n >= 0) return n;
  // A name of the file itself (the one the shell sent stdout to, by any path or link): the
  // file, not the spelling, says so.
  struct stat named;
  if (::stat(std::string(osname).c_str(), &named) != 0) return -1;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO})
    if (osownoutputopen(fd) && osfdisfile(fd, named)) return fd;
  return -1;
}

bool osownoutputopen(int fd) {
  // The /dev/null put on a closed output is no output of the program's.
  if (fd >= 0 && fd <= 2 && g_stdfacts.closed[fd]) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void osownoutputflush(int fd) {
  conflush();
  std::fflush(stderr);
  // A text written through the output starts a line there, not after the console's last words.
  struct stat own;
  if (fd >= 0 && ::fstat(fd, &own) == 0) conendline(own);
}

namespace {

ssize_t ownstreamwrite(void* cookie, const char* data, size_t n) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  return oswriteall(fd, data, n) ? static_cast<ssize_t>(n) : -1;
}

int ownstreamclose(void* cookie) { return ::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

}  // namespace

FILE* osownoutputstream(int fd) {
  // stdio's own writes give up on a descriptor without room: this stream's writes wait for it.
  const cookie_io_functions_t io{nullptr, ownstreamwrite, nullptr, ownstreamclose};
  return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
}

int osownoutputdup(int fd) {
  if (!osownoutputopen(fd)) {
    errno = EBADF;
    return -1;
  }
  // What the console printed before goes out before what is written through the copy.
  osownoutputflush(fd);
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
