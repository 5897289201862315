// Shift-JIS <-> Unicode conversion: table look-ups, the reporting converter, UTF-8 coding.
#include "platform/sjis.h"

#include "platform/console.h"

namespace {

// Index of a Shift-JIS code in SjisToUniTbl, or -1 outside the three ranges.
int32_t forwardindex(uint32_t code) {
  if (code < 0x100) return static_cast<int32_t>(code);
  if (code >= 0x8000 && code <= 0x9FFF) return static_cast<int32_t>(256 + (code - 0x8000));
  if (code >= 0xE000 && code <= 0xFCFF) return static_cast<int32_t>(8448 + (code - 0xE000));
  return -1;
}

// Index of a code point in UniToSjisTbl, or -1 outside the three ranges.
int32_t reverseindex(uint32_t u) {
  if (u <= 0x4FF) return static_cast<int32_t>(u);
  if (u >= 0x1E00 && u <= 0x9FFF) return static_cast<int32_t>(0x500 + (u - 0x1E00));
  if (u >= 0xF900 && u <= 0xFFFF) return static_cast<int32_t>(0x8700 + (u - 0xF900));
  return -1;
}

bool isleadorx80(unsigned char b) { return b == 0x80 || sjisislead(b); }

}  // namespace

int32_t sjistouni(int32_t code) {
  int32_t i = forwardindex(static_cast<uint32_t>(code) & 0xFFFF);
  return i < 0 ? 0 : SjisToUniTbl[i];
}

int32_t sjisfromuni(int32_t codepoint) {
  int32_t i = reverseindex(static_cast<uint32_t>(codepoint) & 0xFFFF);
  return i < 0 ? 0 : UniToSjisTbl[i];
}

int utf8size(uint32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

int utf8encode(char* dest, uint32_t cp) {
  int n = utf8size(cp);
  switch (n) {
    case 1:
      dest[0] = static_cast<char>(cp);
      break;
    case 2:
      dest[0] = static_cast<char>(0xC0 | (cp >> 6));
      dest[1] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      dest[0] = static_cast<char>(0xE0 | (cp >> 12));
      dest[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dest[2] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      dest[0] = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
      dest[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      dest[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dest[3] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
  return n;
}

void utf8put(std::string& out, uint32_t cp) {
  char buf[4];
  out.append(buf, static_cast<size_t>(utf8encode(buf, cp)));
}

int32_t utf8get(std::string_view s, size_t& pos) {
  if (pos >= s.size()) return -1;
  unsigned char c = static_cast<unsigned char>(s[pos]);
  int extra;
  uint32_t cp;
  if (c < 0x80) {
    ++pos;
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
  if (s.size() - pos <= static_cast<size_t>(extra)) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(s[pos + k]);
    if ((t & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3F);
  }
  static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(cp);
}

void sjistoutf8(std::span<char> dest, const char* sjis) {
  if (dest.empty()) return;
  // One byte is always kept for the terminating zero.
  size_t room = dest.size() - 1;
  size_t n = 0;
  auto put = [&](uint32_t cp) {
    int size = utf8size(cp);
    if (static_cast<size_t>(size) > room - n) return false;
    n += static_cast<size_t>(utf8encode(dest.data() + n, cp));
    return true;
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sjis);
  while (*p != 0) {
    unsigned char b = *p++;
    if (b <= 0x7F || (b >= 0xA0 && b <= 0xDF)) {
      int32_t cp = sjistouni(b);
      if (!put(cp != 0 ? static_cast<uint32_t>(cp) : b)) break;
    } else if (isleadorx80(b)) {
      // A lead byte at the very end has nothing to pair with: it is dropped.
      if (*p == 0) break;
      unsigned char t = *p++;
      int32_t code = b * 256 + t;
      int32_t cp = sjistouni(code);
      if (cp == 0) {
        conprintf("<<<uni%06X:sjis%06X>>>", 0, static_cast<unsigned>(code));
      } else if (!put(static_cast<uint32_t>(cp))) {
        break;
      }
      // The pair is consumed either way; a trail byte this low is outside the valid range.
      if (t <= 0x3F && b != 0x80) conprintf("[%02X %02X(x)](2nd byte==0x00-3F) ", b, t);
    }
    // 0xFD to 0xFF are never characters: dropped.
  }
  dest[n] = 0;
}

int32_t sjisreadchar(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return -1;
  unsigned char b = static_cast<unsigned char>(text[pos++]);
  if (b < 0x80) return b;
  if (isleadorx80(b)) {
    if (pos >= text.size()) return -1;
    unsigned char t = static_cast<unsigned char>(text[pos++]);
    int32_t cp = sjistouni(b * 256 + t);
    return cp != 0 ? cp : -1;
  }
  int32_t cp = sjistouni(b);
  return cp != 0 ? cp : -1;
}

int sjistoutf8strict(std::string& out, std::string_view sjis) {
  out.clear();
  size_t pos = 0;
  while (pos < sjis.size()) {
    int32_t cp = sjisreadchar(sjis, pos);
    if (cp < 0) {
      out.clear();
      return -1;
    }
    utf8put(out, static_cast<uint32_t>(cp));
  }
  return 0;
}

void sjistoutf8show(std::string& out, std::string_view sjis, uint8_t* pendinglead) {
  constexpr uint32_t kReplacement = 0xFFFD;
  auto putcp = [&](int32_t cp) { utf8put(out, cp > 0 ? static_cast<uint32_t>(cp) : kReplacement); };
  // Trail bytes are 0x40-0x7E and 0x80-0xFC; anything else cannot finish a pair.
  auto validtrail = [](unsigned char t) { return t >= 0x40 && t != 0x7F && t <= 0xFC; };
  uint8_t lead = pendinglead != nullptr ? *pendinglead : 0;
  for (unsigned char b : sjis) {
    if (lead != 0) {
      unsigned char l = lead;
      lead = 0;
      if (validtrail(b)) {
        putcp(sjistouni(l * 256 + b));
        continue;
      }
      // Not a trail byte: the lead stands alone and this byte is read on its own.
      putcp(-1);
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (isleadorx80(b)) {
      lead = b;
    } else {
      putcp(sjistouni(b));
    }
  }
  if (pendinglead != nullptr) {
    *pendinglead = lead;
  } else if (lead != 0) {
    putcp(-1);
  }
}

int sjisfromutf8text(std::string& out, std::string_view utf8, size_t* badpos) {
  out.clear();
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t at = pos;
    int32_t cp = utf8get(utf8, pos);
    if (cp >= 0 && cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // sjisfromuni only sees the low 16 bits: a plane-2 character must not alias a BMP one.
    int32_t code = cp >= 0 && cp <= 0xFFFF ? sjisfromuni(cp) : 0;
    // A code that reads back as another character, or as an ASCII byte, cannot stand for
    // this one: the text would change on its way back.
    size_t check = 0;
    char bytes[2];
    size_t len = code >= 0x100 ? 2 : 1;
    if (len == 2) {
      bytes[0] = static_cast<char>(code >> 8);
      bytes[1] = static_cast<char>(code & 0xFF);
    } else {
      bytes[0] = static_cast<char>(code);
    }
    if (cp < 0 || code < 0x80 || sjisreadchar(std::string_view(bytes, len), check) != cp) {
      if (badpos) *badpos = at;
      return -1;
    }
    out.append(bytes, len);
  }
  return 0;
}

int sjisfromutf8(std::string& out, std::string_view utf8) {
  const size_t zero = utf8.find('\0');
  if (zero != std::string_view::npos) utf8 = utf8.substr(0, zero);
  if (sjisfromutf8text(out, utf8, nullptr) == 0) return 0;
  out.clear();
  return -1;
}

size_t sjiswholelength(std::string_view text, size_t n) {
  if (n > text.size()) n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t step = sjisislead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return i;
}
