// OS path boundary: internal Shift-JIS paths to Linux paths, and OS names back to Shift-JIS.
#include "platform/os_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/console.h"

namespace {

void pututf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i]; advances i. -1 for a malformed or overlong sequence.
int32_t getutf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra;
  uint32_t cp;
  if (c < 0x80) {
    ++i;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return -1;
  }
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return static_cast<int32_t>(cp);
}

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
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (sameignorecase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  return best;
}

}  // namespace

int ospathconvert(std::string& out, std::string_view sjispath) {
  out.clear();
  for (size_t i = 0; i < sjispath.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sjispath[i]);
    if (c == 0) break;
    if (c == '\\') {
      out += '/';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0xA1 && c <= 0xDF) {
      // Half-width katakana: the fixed JIS X 0201 block.
      pututf8(out, 0xFF61 + (c - 0xA1));
    } else {
      // Double-byte characters need the Shift-JIS table, which is not part of the program yet.
      out.clear();
      return -1;
    }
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

FILE* osfopen(const char* sjispath, const char* mode) {
  std::string p;
  if (ospath(p, sjispath) != 0) return nullptr;
  return std::fopen(p.c_str(), mode);
}

int osnametosjis(std::string& out, std::string_view osname) {
  out.clear();
  size_t i = 0;
  while (i < osname.size()) {
    if (osname[i] == 0) break;
    int32_t cp = getutf8(osname, i);
    if (cp < 0 || cp == '\\') {
      out.clear();
      return -1;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp >= 0xFF61 && cp <= 0xFF9F) {
      out += static_cast<char>(0xA1 + (cp - 0xFF61));
    } else {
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
