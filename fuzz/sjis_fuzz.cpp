// Shift-JIS and UTF-8 conversions, both ways, with the reading of single characters, and the
// decoding of texts with '&' escapes that the text renderers draw.
// fuzz-dict: sjis
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sjis.h"
#include "text/text_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  sjistoutf8strict(out, in);
  out.clear();
  sjistoutf8show(out, in);
  uint8_t pending = 0;
  out.clear();
  sjistoutf8show(out, in.substr(0, size / 2), &pending);
  sjistoutf8show(out, in.substr(size / 2), &pending);
  out.clear();
  sjisfromutf8(out, in);
  for (size_t pos = 0; pos < in.size();) sjisreadchar(in, pos);
  for (size_t pos = 0; pos < in.size();) {
    if (utf8get(in, pos) < 0 && pos < in.size()) pos++;
  }
  const std::string z(in.substr(0, in.find('\0')));
  std::vector<char> dest(z.size() * 3 + 1);
  sjistoutf8(dest, z.c_str());
  // The decoder with room to spare, with exactly as much room as the text, and with very little.
  std::vector<int32_t> codes(z.size() + 2);
  fontdecode(codes, z.c_str());
  fontdecode(std::span<int32_t>(codes.data(), z.size() / 2 + 1), z.c_str());
  fontdecode(std::span<int32_t>(codes.data(), 1), z.c_str());
  fontdecodetext(z.c_str());
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int32_t code = data[i] << 8 | data[i + 1];
    sjisfromuni(sjistouni(code));
    sjistouni(sjisfromuni(code));
  }
  return 0;
}
