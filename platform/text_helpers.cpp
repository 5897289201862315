// Text helpers over Shift-JIS byte strings: prefixes, fields, variable escapes, numbers in names.
#include "platform/text_helpers.h"

#include <algorithm>
#include <cstdlib>

#include "platform/float_convert.h"
#include "platform/keys.h"
#include "platform/sjis.h"

namespace {

// A zero-ended text ends at its first NUL.
std::string_view cstr(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

int32_t digitsvalue(std::string_view digits) {
  int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int strcmphead(std::string_view text, std::string_view key) {
  text = cstr(text);
  key = cstr(key);
  if (key.size() > text.size()) return -1;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char t = static_cast<unsigned char>(text[i]);
    unsigned char k = static_cast<unsigned char>(key[i]);
    if (sjisislead(k) && i + 1 < key.size()) {
      // A double-byte character compares exactly, its trail byte unfolded.
      if (t != k || text[i + 1] != key[i + 1]) return -1;
      ++i;
      continue;
    }
    if (strupperascii(t) != strupperascii(k)) return -1;
  }
  return 0;
}

int strgetfield(std::string& out, std::string_view text, int n) {
  text = cstr(text);
  out.clear();
  int field = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i + 1 < text.size() && sjisislead(text[i])) {
      ++i;
      continue;
    }
    if (i == text.size() || text[i] == ';') {
      if (field == n) {
        out.assign(text.substr(start, i - start));
        return 0;
      }
      ++field;
      start = i + 1;
    }
  }
  return -1;
}

int strexpandvars(char* out, size_t outsize, std::string_view text, int32_t counter,
                  std::span<const float> vars) {
  if (!out || outsize == 0) return 0;
  text = cstr(text);
  size_t o = 0, room = outsize - 1;
  // The result is cut at the byte where out is full, also inside a value's four digits; only a
  // double-byte character is kept whole or left out, so that no lone lead byte ends the text.
  auto put = [&](const char* bytes, size_t n, bool whole) {
    if (whole && o + n > room) {
      room = o;  // nothing after a character that did not fit
      return;
    }
    for (size_t k = 0; k < n && o < room; ++k) out[o++] = bytes[k];
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (sjisislead(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
      put(text.data() + i, 2, true);
      i += 2;
      continue;
    }
    if (c != '%' || i + 1 >= text.size() || text[i + 1] != '$') {
      put(&c, 1, true);
      ++i;
      continue;
    }
    i += 2;
    int64_t value = 0;
    char next = i < text.size() ? text[i] : '\0';
    if (next == 'c') {
      value = counter;
      ++i;
    } else if (next == 'k') {
      value = g_keys.LastKey.load();
      ++i;
    } else if (isdigit(next)) {
      int64_t d = 0;
      for (; i < text.size() && isdigit(text[i]); ++i) {
        d = std::min<int64_t>(d * 10 + (text[i] - '0'), INT32_MAX);
      }
      value = (d >= 0 && d < static_cast<int64_t>(vars.size())) ? floattocount(vars[d]) : d;
    }
    // Anything else: 0000, and the character after the '$' is copied as text.
    uint64_t shown = static_cast<uint64_t>(value < 0 ? -value : value) % 10000;
    char digits[4];
    for (int k = 3; k >= 0; --k, shown /= 10) digits[k] = static_cast<char>('0' + shown % 10);
    put(digits, 4, false);
  }
  out[o] = '\0';
  return 0;
}

float strgettailnum(std::string_view text) {
  text = cstr(text);
  if (text.empty()) return -99999.0f;
  char last = text.back();
  if (!isdigit(last) && last != '.') return -1.0f;
  // Digits, '.' and '-' lie below every trail byte, so the backward scan cannot stop inside
  // a double-byte character.
  size_t start = text.size();
  while (start > 0 && text.size() - start < 258) {
    char c = text[start - 1];
    if (!isdigit(c) && c != '.' && c != '-') break;
    --start;
  }
  std::string tail(text.substr(start));
  return static_cast<float>(std::strtod(tail.c_str(), nullptr));
}

int32_t strgettailint(std::string_view text) {
  text = cstr(text);
  if (text.empty() || !isdigit(text.back())) return -1;
  size_t start = text.size();
  while (start > 0 && isdigit(text[start - 1])) --start;
  return digitsvalue(text.substr(start));
}

int32_t strgetheadint(std::string_view text) {
  text = cstr(text);
  if (text.empty() || !isdigit(text.front())) return -1;
  size_t end = 0;
  while (end < text.size() && isdigit(text[end])) ++end;
  return digitsvalue(text.substr(0, end));
}
