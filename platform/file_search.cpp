// File search: the first file matching a path or pattern, with its time stamp and size.
#include "platform/file_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/os_path.h"
#include "platform/sjis.h"
#include "platform/text_helpers.h"

namespace {

// Seconds from 1601-01-01, the epoch of the stamps, to 1970-01-01.
constexpr uint64_t kStampEpochOffset = 11644473600ull;

struct Match {
  std::string name;  // Shift-JIS, as stored on disk
  struct stat st;
};

// A text cut into characters: single bytes, or lead byte * 256 + trail byte.
std::vector<unsigned> characters(std::string_view s) {
  std::vector<unsigned> out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (sjisislead(c) && i + 1 < s.size()) {
      out.push_back(c * 256u + static_cast<unsigned char>(s[++i]));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// '*' any run, '?' one character; ASCII letters without case.
bool globmatch(const std::vector<unsigned>& name, const std::vector<unsigned>& pat) {
  size_t n = 0, p = 0, starp = std::string::npos, starn = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starp = p++;
      starn = n;
    } else if (p < pat.size() &&
               (pat[p] == '?' || strupperascii(pat[p]) == strupperascii(name[n]))) {
      ++p;
      ++n;
    } else if (starp != std::string::npos) {
      p = starp + 1;
      n = ++starn;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool patternmatches(std::string_view name, std::string_view pattern) {
  std::vector<unsigned> n = characters(name);
  if (globmatch(n, characters(pattern))) return true;
  // "name.*" also finds "name" without extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return globmatch(n, characters(pattern.substr(0, pattern.size() - 2)));
  }
  return false;
}

bool foldedless(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = strupperascii(static_cast<unsigned char>(a[i]));
    const int y = strupperascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool isdir(const struct stat& st) { return S_ISDIR(st.st_mode); }

// The one file the path names as written: 0 with it, or -1.
int findexact(std::string_view path, Match& m) {
  std::string os;
  if (path.empty() || ospath(os, path) != 0) return -1;
  if (::stat(os.c_str(), &m.st) != 0 || isdir(m.st)) return -1;
  size_t slash = os.rfind('/');
  if (osnametosjis(m.name, slash == std::string::npos ? os : os.substr(slash + 1)) != 0) {
    return -1;
  }
  return 0;
}

// The search shared by the three lookups: 0 with the match, -1, or -2.
int findmatch(std::string_view pattern, Match& m) {
  size_t nul = pattern.find('\0');
  if (nul != std::string_view::npos) pattern = pattern.substr(0, nul);
  size_t split = 0;  // start of the last component
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (sjisislead(pattern[i]) && i + 1 < pattern.size()) {
      ++i;
    } else if (pattern[i] == '\\' || pattern[i] == '/') {
      split = i + 1;
    }
  }
  std::string_view dirpart = pattern.substr(0, split), namepat = pattern.substr(split);
  // '*' and '?' are ordinary characters in names here: a file of that very name is the one
  // meant, and only a name no file has is a pattern.
  if (findexact(pattern, m) == 0) return 0;
  if (namepat.find_first_of("*?") == std::string_view::npos) return -1;
  std::string osdir;
  if (ospath(osdir, dirpart) != 0) return -1;
  if (osdir.empty()) osdir = "./";
  std::vector<std::string> entries;
  if (oslistdir(entries, osdir) != 0) return -1;
  std::vector<std::pair<std::string, std::string>> found;  // Shift-JIS name, OS name
  for (const std::string& entry : entries) {
    std::string sjis;
    if (osnametosjis(sjis, entry) != 0) continue;
    if (patternmatches(sjis, namepat)) found.emplace_back(std::move(sjis), entry);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return foldedless(a.first, b.first); });
  if (osdir.back() != '/') osdir += '/';
  // Only the first two matches are looked at.
  bool firstisdir = false;
  for (size_t k = 0; k < found.size() && k < 2; ++k) {
    if (::stat((osdir + found[k].second).c_str(), &m.st) != 0) continue;
    if (!isdir(m.st)) {
      m.name = found[k].first;
      return 0;
    }
    if (k == 0) firstisdir = true;
    else if (firstisdir) return -2;
  }
  return -1;
}

}  // namespace

int pathfindfile(std::string& out, std::string_view pattern) {
  Match m;
  int r = findmatch(pattern, m);
  if (r != 0) {
    out.clear();
    return r;
  }
  out = std::move(m.name);
  return 0;
}

int32_t pathgetstamp(std::string_view pattern, FileVersion* version) {
  Match m;
  if (version) *version = {};
  if (int r = findmatch(pattern, m)) return r;
  if (version)
    *version = {static_cast<uint64_t>(m.st.st_dev), static_cast<uint64_t>(m.st.st_ino),
                static_cast<int64_t>(m.st.st_ctim.tv_sec),
                static_cast<int64_t>(m.st.st_ctim.tv_nsec)};
  uint64_t ticks = (static_cast<uint64_t>(m.st.st_mtim.tv_sec) + kStampEpochOffset) * 10000000ull +
                   static_cast<uint64_t>(m.st.st_mtim.tv_nsec) / 100;
  return static_cast<int32_t>(static_cast<uint32_t>(ticks >> 20));
}

int32_t pathgetsize(std::string_view pattern) {
  Match m;
  if (int r = findmatch(pattern, m)) return r;
  return m.st.st_size >= INT64_C(0x80000000) ? INT32_MAX : static_cast<int32_t>(m.st.st_size);
}
