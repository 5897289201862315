// Text decoding: Shift-JIS texts with '&' escapes into Unicode code points.
#include "text/text_decode.h"

#include <cstring>

#include "platform/console.h"
#include "platform/sjis.h"

namespace {

// Walks the text and hands every decoded code point to `emit`; stops early when emit says so.
template <typename Emit>
void decodewalk(const char* text, Emit emit) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; s[i] != '\0'; ++i) {
    unsigned char b = s[i];
    int32_t code;
    if (sjisislead(b)) {
      if (s[i + 1] == '\0') return;  // a lead byte without its trail byte is dropped
      ++i;
      code = sjistouni(b * 256 + s[i]);
    } else if (b == '&') {
      unsigned char x = s[i + 1];
      if (x == '\0') return;  // a closing '&' is dropped and ends the text
      ++i;
      code = x == '&' ? 38 : x == 'r' ? 13 : x == 'n' ? 10 : x == 'v' ? 11 : 0;
    } else {
      code = sjistouni(b);
    }
    if (code > 0 && !emit(code)) return;
  }
}

}  // namespace

int fontdecode(std::span<int32_t> out, const char* text) {
  if (out.empty()) return 0;
  size_t n = 0;
  decodewalk(text, [&](int32_t code) {
    if (n + 1 >= out.size()) return false;
    out[n++] = code;
    return true;
  });
  out[n] = 0;
  return static_cast<int>(n);
}

int fontdecodetext(const char* text) {
  conprintf("%s (%d) ", text, static_cast<int>(std::strlen(text)));
  int count = 0;
  decodewalk(text, [&](int32_t) {
    ++count;
    return true;
  });
  conprintf("=> unilen(%d) \n", count);
  return count;
}
