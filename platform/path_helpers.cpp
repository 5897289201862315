// Path helpers over Shift-JIS byte strings: parts of a path, relative paths and wildcards.
#include "platform/path_helpers.h"

#include <vector>

#include "platform/console.h"
#include "platform/sjis.h"
#include "platform/text_helpers.h"

namespace {

// Limits of the wildcard tail test's work areas: longer inputs are refused, not overrun.
constexpr size_t kWildPatternMax = 292;
constexpr size_t kWildNameMax = 516;
// pathcutsep keeps a path within a 260-byte buffer with its terminator.
constexpr size_t kPathCutLength = 259;

std::string_view cstr(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool issep(char c) { return c == '\\' || c == '/'; }

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

// Index of the last byte (outside double-byte characters) for which test holds, or npos.
template <typename Test>
size_t findlast(std::string_view s, Test test) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (sjisislead(s[i]) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    if (test(s[i])) found = i;
  }
  return found;
}

// True when the byte at index i starts a character (it is not the trail of a lead byte).
bool startschar(std::string_view s, size_t i) {
  for (size_t k = 0; k < i; ++k) {
    if (sjisislead(s[k]) && k + 1 < s.size()) {
      if (k + 1 == i) return false;
      ++k;
    }
  }
  return true;
}

// A text cut into its characters: single bytes, or a lead byte with its trail byte.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t n = sjisislead(s[i]) && i + 1 < s.size() ? 2 : 1;
    out.push_back(s.substr(i, n));
    i += n - 1;
  }
  return out;
}

// '?' stands for one whole character; only single-byte ASCII letters compare without case, so
// a trail byte is never folded and two different double-byte characters never match.
bool wildequal(std::string_view name, std::string_view pattern) {
  if (pattern == "?") return true;
  if (name.size() != pattern.size()) return false;
  if (name.size() == 1) return upper(name[0]) == upper(pattern[0]);
  return name == pattern;
}

bool isdriveprefix(std::string_view s) { return s.size() >= 2 && isletter(s[0]) && s[1] == ':'; }
bool isshareprefix(std::string_view s) { return s.size() >= 2 && issep(s[0]) && issep(s[1]); }

}  // namespace

int pathisabs(std::string_view path) {
  path = cstr(path);
  if (!path.empty() && issep(path[0])) return -1;
  return isdriveprefix(path) ? -1 : 0;
}

namespace {

// Every separator of the path (up to its first NUL) turned into `to`.
void pathseparators(std::string& path, char to) {
  for (size_t i = 0; i < path.size() && path[i]; ++i) {
    if (sjisislead(path[i]) && i + 1 < path.size()) {
      ++i;
    } else if (path[i] == '/' || path[i] == '\\') {
      path[i] = to;
    }
  }
}

}  // namespace

int pathslashes(std::string& path) {
  pathseparators(path, '/');
  return 0;
}

std::string pathshown(std::string_view path) {
  std::string out(cstr(path));
  pathseparators(out, '/');
  return out;
}

void pathgetdir(std::string& out, std::string_view path) {
  path = cstr(path);
  size_t sep = findlast(path, issep);
  out.assign(sep == std::string_view::npos ? std::string_view() : path.substr(0, sep + 1));
}

void pathgetname(std::string& out, std::string_view path) {
  path = cstr(path);
  size_t sep = findlast(path, issep);
  out.assign(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

namespace {

bool isdot(char c) { return c == '.'; }

// The last '.' of the file part, or npos: one before the last separator belongs to a folder.
size_t fileextdot(std::string_view path) {
  const size_t dot = findlast(path, isdot);
  const size_t sep = findlast(path, issep);
  return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)
             ? dot
             : std::string_view::npos;
}

void cutat(std::string& out, std::string_view path, size_t dot) {
  out.assign(dot == std::string_view::npos ? path : path.substr(0, dot));
}

int extat(std::string& out, std::string_view path, size_t dot) {
  if (dot == std::string_view::npos) {
    out.clear();
    return 0;
  }
  out.assign(path.substr(dot));
  return -1;
}

}  // namespace

void pathcutext(std::string& out, std::string_view path) {
  path = cstr(path);
  cutat(out, path, findlast(path, isdot));
}

int pathgetext(std::string& out, std::string_view path) {
  path = cstr(path);
  return extat(out, path, findlast(path, isdot));
}

void pathcutfileext(std::string& out, std::string_view path) {
  path = cstr(path);
  cutat(out, path, fileextdot(path));
}

int pathgetfileext(std::string& out, std::string_view path) {
  path = cstr(path);
  return extat(out, path, fileextdot(path));
}

int pathcutsep(std::string& path) {
  path.resize(cstr(path).size());
  if (path.size() >= kPathCutLength) {
    // Never leave a lead byte without its trail byte.
    path.resize(sjiswholelength(path, kPathCutLength));
    return 0;
  }
  if (path.size() <= 1) return 0;  // empty, or a lone separator
  size_t last = path.size() - 1;
  if (!issep(path[last]) || !startschar(path, last)) return 0;
  if (path.size() == 3 && isdriveprefix(path)) return 0;  // drive root
  path.pop_back();
  return 0;
}

int pathmakerel(std::string& out, std::string_view target, std::string_view reference) {
  target = cstr(target);
  reference = cstr(reference);
  std::string t(target), r(reference);
  conprintf("\nTgt: %s\n", t.c_str());
  conprintf("Ref: %s\n", r.c_str());
  // Another share or another drive: no relative path exists. Drive letters compare as bytes,
  // so "c:" and "C:" count as different drives.
  bool otherroot = (isshareprefix(target) && isdriveprefix(reference)) ||
                   (isshareprefix(reference) && isdriveprefix(target)) ||
                   (target.size() >= 2 && reference.size() >= 2 && target[1] == ':' &&
                    reference[1] == ':' && target[0] != reference[0]);
  if (otherroot) {
    out = t;
    return 0;
  }
  // The common beginning; its last separator or ':' ends the common directory.
  size_t common = 0;
  while (common < target.size() && common < reference.size() &&
         (target[common] == reference[common] ||
          (issep(target[common]) && issep(reference[common])))) {
    ++common;
  }
  size_t cut = findlast(reference.substr(0, common), [](char c) { return issep(c) || c == ':'; });
  size_t rest = cut == std::string_view::npos ? 0 : cut + 1;
  out.clear();
  std::string_view refrest = reference.substr(rest);
  for (size_t i = 0; i < refrest.size(); ++i) {
    if (sjisislead(refrest[i]) && i + 1 < refrest.size()) {
      ++i;
    } else if (issep(refrest[i])) {
      out += "../";
    }
  }
  std::string_view tgtrest = target.substr(rest);
  for (size_t i = 0; i < tgtrest.size(); ++i) {
    if (sjisislead(tgtrest[i]) && i + 1 < tgtrest.size()) {
      out += tgtrest[i];
      out += tgtrest[++i];
    } else {
      out += tgtrest[i] == '\\' ? '/' : tgtrest[i];
    }
  }
  conprintf("=> %s\n", out.c_str());
  return 0;
}

int pathwildhead(std::string_view name, std::string_view pattern) {
  std::vector<std::string_view> n = characters(cstr(name)), p = characters(cstr(pattern));
  size_t i = 0;
  for (; i < p.size(); ++i) {
    if (p[i] == "*") return 0;
    if (i >= n.size() || !wildequal(n[i], p[i])) return -1;
  }
  return (i == n.size() || n[i] == ".") ? 0 : -1;
}

int pathwildtail(std::string_view name, std::string_view pattern) {
  std::vector<std::string_view> n = characters(cstr(name)), p = characters(cstr(pattern));
  size_t tail = p.size();  // the tail starts after the last '*'
  while (tail > 0 && p[tail - 1] != "*") --tail;
  if (tail == 0 || tail == p.size()) return 0;
  if (cstr(pattern).size() > kWildPatternMax || cstr(name).size() > kWildNameMax) return -2;
  if (n.size() < tail - 1) return 1;
  size_t tailsize = p.size() - tail;
  size_t from = n.size() >= tailsize ? n.size() - tailsize : 0;
  for (size_t k = 0; from + k < n.size(); ++k) {
    if (!wildequal(n[from + k], p[tail + k])) return -1;
  }
  return 0;
}

int pathwildmatch(std::string_view name, std::string_view pattern) {
  std::string namebase, nameext, patbase, patext;
  pathcutext(namebase, name);
  pathgetext(nameext, name);
  pathcutext(patbase, pattern);
  pathgetext(patext, pattern);
  if (int r = pathwildhead(namebase, patbase)) return r;
  if (int r = pathwildtail(namebase, patbase)) return r;
  if (int r = pathwildhead(nameext, patext)) return r;
  return pathwildtail(nameext, patext);
}

std::string patharchivefile(std::string_view spec) {
  std::string field;
  if (strgetfield(field, spec, 1) != 0) return std::string(spec);
  conprintf("(archive) ");
  strgetfield(field, spec, 0);
  return field;
}
