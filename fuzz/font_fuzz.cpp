// Font files: the face opened at a size with its report and glyph table, then a text with
// Latin, kana, punctuation and long dashes rendered across and in columns, grey and 1-bit.
// fuzz-dict: font
// fuzz-options: -max_len=65536
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "text/font.h"
#include "text/font_render.h"

namespace {

// "Ag, ." then あ、ー「」ャ and a '&n' line break, in Shift-JIS.
constexpr char kText[] = "Ag, .\x82\xa0\x81\x41\x81\x5b&n\x81\x75\x81\x76\x83\x83W";

void render(bool vertical, uint8_t antialias) {
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t allocated = 0;
  FontCanvas canvas;
  canvas.width = &w;
  canvas.height = &h;
  canvas.planes[0] = &r, canvas.planes[1] = &g, canvas.planes[2] = &b, canvas.planes[3] = &a;
  canvas.allocated = &allocated;
  canvas.maxpixels = int64_t{1} << 22;  // a glyph of absurd size is refused, not drawn
  FontPlacement place;
  if (vertical)
    fontrendervert(kText, 0, -1, antialias, 0, 2.7f, canvas, place);
  else
    fontrenderhorz(kText, 0, -1, antialias, -1, canvas, place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.ttf", data, size);
  fuzzrun([&] {
    const int rc = fontopen(path.c_str(), 0, 24 * 64);
    if (rc != 0 && rc != 2) return;
    render(false, 1);
    render(true, 0);
    render(true, 1);
  });
  fontreset();
  return 0;
}
