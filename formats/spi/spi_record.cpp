// Record of extracted archive members: which files an extraction wrote, and what each held.
#include "formats/spi/spi_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/state_reset.h"
#include "platform/temp_file.h"

namespace {

// First line of the record; a file that does not begin so is not a record of ours.
constexpr std::string_view kRecordHead = "lumivane extraction record 1\n";
// The last line holds the hash of everything before it, so that a record cut short or edited
// by hand reads as damaged rather than as a shorter list whose last path lost its tail.
constexpr std::string_view kRecordTail = "end ";
// A record longer than this is not read: it was never written so by the program.
constexpr long kRecordMaxBytes = 8L << 20;
// The oldest entries give way beyond this many; a copy whose entry went can no longer be
// refreshed, which is the safe side.
constexpr size_t kRecordMaxEntries = 1024;

struct RecordEntry {
  std::string path;  // whole OS path, links resolved
  uint64_t size = 0;
  int64_t mtimesec = 0;
  int64_t mtimensec = 0;
  uint64_t hash = 0;
};

// What this process noted, newest last: it holds even when the record file cannot be written.
struct ExtractRecord {
  std::vector<RecordEntry> Mine;
};

ExtractRecord g_record;
LUMI_STATE_RESET("g_record", [] { g_record = ExtractRecord{}; });

// The user's cache folder: XDG_CACHE_HOME when it is a whole path (a relative one is ignored,
// as the base-directory rules say), else ~/.cache; "" when neither is known.
std::string cachefolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache";
  return "";
}

// The whole path of an existing file, links resolved: the same file has one name here,
// however a script named it; "" when it cannot be found.
std::string wholepath(const std::string& ospath) {
  char* real = realpath(ospath.c_str(), nullptr);
  if (!real) return "";
  std::string whole = real;
  std::free(real);
  return whole;
}

bool matches(const RecordEntry& e, const std::string& whole, const struct stat& st) {
  return e.path == whole && e.size == static_cast<uint64_t>(st.st_size) &&
         e.mtimesec == st.st_mtim.tv_sec && e.mtimensec == st.st_mtim.tv_nsec;
}

// Reads a decimal field up to the next blank: false when it is empty, holds anything but
// digits (and a leading '-' where negative is allowed) or does not fit.
bool takenumber(std::string_view& line, int64_t& value, bool negative) {
  const size_t end = line.find(' ');
  if (end == std::string_view::npos || end == 0) return false;
  std::string_view digits = line.substr(0, end);
  line.remove_prefix(end + 1);
  bool minus = false;
  if (negative && digits[0] == '-') {
    minus = true;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 18) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = minus ? -v : v;
  return true;
}

// Exactly 16 lower-case hexadecimal digits, as hex() writes them.
bool readhex(std::string_view digits, uint64_t& value) {
  if (digits.size() != 16) return false;
  uint64_t v = 0;
  for (char c : digits) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  value = v;
  return true;
}

bool takehex(std::string_view& line, uint64_t& value) {
  if (line.size() < 17 || line[16] != ' ' || !readhex(line.substr(0, 16), value)) return false;
  line.remove_prefix(17);
  return true;
}

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The entries of a record's text; false when any part of it is not as the program writes it.
bool parse(std::string_view text, std::vector<RecordEntry>& entries) {
  entries.clear();
  const size_t tailsize = kRecordTail.size() + 17;
  if (text.size() < kRecordHead.size() + tailsize ||
      text.substr(0, kRecordHead.size()) != kRecordHead)
    return false;
  const size_t tail = text.size() - tailsize;
  uint64_t want = 0;
  if (text.substr(tail, kRecordTail.size()) != kRecordTail || text.back() != '\n' ||
      !readhex(text.substr(tail + kRecordTail.size(), 16), want) ||
      spirecordhash(reinterpret_cast<const uint8_t*>(text.data()), tail) != want)
    return false;
  std::string_view body = text.substr(kRecordHead.size(), tail - kRecordHead.size());
  while (!body.empty()) {
    const size_t nl = body.find('\n');
    if (nl == std::string_view::npos) return false;
    std::string_view line = body.substr(0, nl);
    body.remove_prefix(nl + 1);
    RecordEntry e;
    int64_t size = 0;
    if (!takenumber(line, size, false) || !takenumber(line, e.mtimesec, true) ||
        !takenumber(line, e.mtimensec, false) || e.mtimensec >= 1000000000 ||
        !takehex(line, e.hash))
      return false;
    if (line.empty() || line[0] != '/' || line.find('\0') != std::string_view::npos)
      return false;
    e.size = static_cast<uint64_t>(size);
    e.path = line;
    entries.push_back(std::move(e));
  }
  return true;
}

// The record as it stands in the cache folder; empty when there is none or it is damaged.
// Opened without following a link and without waiting: a pipe or device put there is never
// read from.
std::vector<RecordEntry> readrecord() {
  std::vector<RecordEntry> entries;
  const std::string file = spirecordpath();
  if (file.empty()) return entries;
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return entries;
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kRecordMaxBytes;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == text.size();
  }
  close(fd);
  if (!ok || !parse(text, entries)) entries.clear();
  return entries;
}

// Makes the folder and each of its parents that is missing (a cache folder named in
// XDG_CACHE_HOME need not exist yet, nor its parents).
void makefolders(const std::string& folder) {
  for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
    mkdir(folder.substr(0, at).c_str(), 0700);
    if (at == std::string::npos) break;
  }
}

// Held from the read of the record to the rename of the new one, so that two programs noting
// copies at once each add to what the other wrote instead of writing over it. The lock is a
// file of its own beside the record: the record itself is replaced by every write.
class RecordLock {
 public:
  RecordLock() {
    const std::string file = spirecordpath();
    if (file.empty()) return;
    makefolders(file.substr(0, file.rfind('/')));
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
               0600);
    struct stat st;
    // Something other than a plain file under the lock's name is left alone, unlocked.
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd_);
      fd_ = -1;
    }
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~RecordLock() {
    if (fd_ >= 0) close(fd_);  // the close lets the lock go
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes the record whole through a temporary file renamed into place: a reader sees the old
// record or the new one, never a part. False when it cannot be written.
bool writerecord(const std::vector<RecordEntry>& entries) {
  const std::string file = spirecordpath();
  if (file.empty()) return false;
  const std::string folder = file.substr(0, file.rfind('/'));
  makefolders(folder);
  std::string text(kRecordHead);
  for (const RecordEntry& e : entries) {
    text += std::to_string(e.size) + " " + std::to_string(e.mtimesec) + " " +
            std::to_string(e.mtimensec) + " " + hex(e.hash) + " " + e.path + "\n";
  }
  text += std::string(kRecordTail) +
          hex(spirecordhash(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + "\n";
  std::string temp = folder + "/.extracted.XXXXXX";
  int entry = -1;
  const int fd = tempmake(temp, 0, entry);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Over a record that exists, the new one is on the disk before the rename (tempsyncover).
  const bool written = done == text.size() && tempsyncover(fd, file) == 0;
  const bool ok = close(fd) == 0 && written && rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  templeave(entry);
  return ok;
}

}  // namespace

uint64_t spirecordhash(const uint8_t* data, uint64_t size, uint64_t hash) {
  for (uint64_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

bool spirecordrecalled(const std::string& ospath, const struct stat& st, uint64_t& hash) {
  const std::string whole = wholepath(ospath);
  if (whole.empty()) return false;
  auto find = [&](const std::vector<RecordEntry>& entries) {
    for (const RecordEntry& e : entries) {
      if (!matches(e, whole, st)) continue;
      hash = e.hash;
      return true;
    }
    return false;
  };
  return find(g_record.Mine) || find(readrecord());
}

void spirecordnote(const std::string& ospath, uint64_t hash) {
  const std::string whole = wholepath(ospath);
  struct stat st;
  // A name with a line break cannot be written into the record's lines.
  if (whole.empty() || whole.find('\n') != std::string::npos || stat(whole.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return;
  RecordEntry e{whole, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                hash};
  auto note = [&e](std::vector<RecordEntry>& entries) {
    std::erase_if(entries, [&e](const RecordEntry& o) { return o.path == e.path; });
    entries.push_back(e);
    if (entries.size() > kRecordMaxEntries)
      entries.erase(entries.begin(), entries.end() - kRecordMaxEntries);
  };
  note(g_record.Mine);
  // Read under the lock, just before writing: other runs may have noted their own copies.
  const RecordLock lock;
  std::vector<RecordEntry> entries = readrecord();
  note(entries);
  writerecord(entries);
}

std::string spirecordpath() {
  const std::string base = cachefolder();
  return base.empty() ? "" : base + "/lumivane/extracted";
}
