// OS path boundary: internal Shift-JIS paths to Linux paths, and OS names back to Shift-JIS.
#include "platform/os_path.h"

#include <dirent.h>
#include <fcntl.h>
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

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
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
  if (direct.empty() || exists(direct)) {
    out = std::move(direct);
    return 0;
  }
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
  out = std::move(built);
  return 0;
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

// The descriptor number that ends a name after its prefix: digits only, no sign, within int;
// -1 otherwise.
int fdnumber(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
  name.remove_prefix(prefix.size());
  if (name.size() > 9) return -1;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

int osownoutput(std::string_view osname) {
  if (osname == "/dev/stdout") return 1;
  if (osname == "/dev/stderr") return 2;
  if (const int n = fdnumber(osname, "/dev/fd/"); n >= 0) return n;
  if (const int n = fdnumber(osname, "/proc/self/fd/"); n >= 0) return n;
  const std::string mine = "/proc/" + std::to_string(getpid()) + "/fd/";
  return fdnumber(osname, mine);
}

bool osownoutputopen(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void osownoutputflush() {
  conflush();
  std::fflush(stderr);
}

int osownoutputdup(int fd) {
  if (!osownoutputopen(fd)) {
    errno = EBADF;
    return -1;
  }
  // What the console printed before goes out before what is written through the copy.
  osownoutputflush();
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
