// Text in the display window: the font module finds and keeps the face, FreeType draws the glyphs.
#include "display/win_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "display/win_draw_targets.h"
#include "display/win_main.h"
#include "display/win_raster.h"
#include "platform/sjis.h"
#include "text/font.h"

namespace {

// Scripts name Windows faces; without a face the text is Japanese-capable by default.
constexpr const char* kDefaultFamily = "IPAGothic";
constexpr int32_t kDefaultHeight = 13;
// Heights beyond this are drawn at this size: bigger glyphs would only be clipped.
constexpr int32_t kMaxHeight = 4096;

// The face for a face name (Shift-JIS) and pitch flags, kept open for the next call.
FT_Face openface(const char* facename, int32_t flags) {
  std::string family;
  if (facename == nullptr || *facename == 0 || sjistoutf8strict(family, facename) != 0 || family.empty()) {
    family = kDefaultFamily;
  }
  std::string key = family + "\n" + std::to_string(flags & (kTextFixedPitch | kTextVariablePitch));
  if (FT_Face kept = fontkeptface(key)) return kept;
  if (fontlibrary() == nullptr) return nullptr;
  // Any family will do: the window draws with fontconfig's nearest outline face.
  FontMatchRule rule;
  rule.mono = (flags & kTextVariablePitch) == 0 && (flags & kTextFixedPitch) != 0;
  rule.outline = true;
  int index = 0;
  const std::string path = fontmatchfamily(family, rule, &index);
  return fontkeepface(key, path, index);
}

// Sizes the face so that its cell (ascent plus descent) is the height; returns the ascent in
// pixels.
int32_t setheight(FT_Face face, int32_t height) {
  // 64-bit magnitude: the most negative height has no 32-bit one.
  const int64_t magnitude = height == 0 ? kDefaultHeight : std::llabs(int64_t{height});
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(magnitude, kMaxHeight));
  int32_t cell = face->ascender - face->descender;
  if (cell <= 0) cell = face->units_per_EM;
  FT_UInt em = static_cast<FT_UInt>(std::max<int64_t>(1, static_cast<int64_t>(h) * face->units_per_EM / cell));
  FT_Set_Pixel_Sizes(face, 0, em);
  return static_cast<int32_t>(static_cast<int64_t>(face->ascender) * h / cell);
}

std::vector<int32_t> codepoints(std::string_view text) {
  std::vector<int32_t> cps;
  size_t pos = 0;
  while (pos < text.size()) {
    int32_t cp = sjisreadchar(text, pos);
    if (cp > 0) cps.push_back(cp);
  }
  return cps;
}

bool loadglyph(FT_Face face, int32_t cp, int32_t flags, bool render) {
  if (FT_Load_Char(face, static_cast<FT_ULong>(cp), FT_LOAD_DEFAULT) != 0) return false;
  if ((flags & kTextBold) != 0 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_Embolden(&face->glyph->outline, std::max<FT_Pos>(64, face->size->metrics.y_ppem * 64 / 24));
  }
  if (!render) return true;
  return FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
}

// Width of the line in pixels, at the face's current size and transform.
int32_t linewidth(FT_Face face, const std::vector<int32_t>& cps, int32_t flags) {
  FT_Set_Transform(face, nullptr, nullptr);
  int64_t w = 0;
  for (int32_t cp : cps) {
    if (loadglyph(face, cp, flags, false)) w += face->glyph->advance.x;
  }
  return static_cast<int32_t>(w >> 6);
}

}  // namespace

int32_t wintextwidth(const char* text, int32_t height, int32_t flags, const char* face) {
  if (text == nullptr) return 0;
  FT_Face f = openface(face, flags);
  if (f == nullptr) return 0;
  setheight(f, height);
  return linewidth(f, codepoints(text), flags);
}

int32_t wintext(int32_t mode, int32_t x, int32_t y, const char* text, int32_t height, int32_t r, int32_t g,
                int32_t b, int32_t flags, const char* facename, int32_t angle) {
  if (g_win.WinState == 0 || text == nullptr) return 0;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  FT_Face face = openface(facename, flags);
  if (face == nullptr) return length;
  int32_t ascent = setheight(face, height);
  std::vector<int32_t> cps = codepoints(text);
  double left = x;
  if ((flags & kTextCentred) != 0) left -= linewidth(face, cps, flags) >> 1;

  // Positive angles turn clockwise on the screen; FreeType's y axis points up, so its
  // counter-clockwise rotation by -angle is that turn. Italic leans the glyphs by a fifth.
  double rad = -static_cast<double>(angle) / 10.0 * 3.14159265358979323846 / 180.0;
  double c = std::cos(rad), s = std::sin(rad);
  double shear = (flags & kTextItalic) != 0 ? 0.2 : 0.0;
  FT_Matrix m;
  m.xx = static_cast<FT_Fixed>(c * 65536.0);
  m.xy = static_cast<FT_Fixed>((c * shear - s) * 65536.0);
  m.yx = static_cast<FT_Fixed>(s * 65536.0);
  m.yy = static_cast<FT_Fixed>((s * shear + c) * 65536.0);
  // The baseline origin: the cell's top-left corner plus the ascent, turned with the text
  // about that corner (screen y points down).
  double ox = left + s * ascent;
  double oy = y + c * ascent;
  FT_Vector pen{0, 0};
  RasterColour col{static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF), static_cast<uint8_t>(b & 0xFF)};
  DrawTargets t = drawtargets(mode);
  for (int32_t cp : cps) {
    FT_Set_Transform(face, &m, &pen);
    if (!loadglyph(face, cp, flags, true)) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    int64_t gx = static_cast<int64_t>(std::floor(ox)) + slot->bitmap_left;
    int64_t gy = static_cast<int64_t>(std::floor(oy)) - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
      const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
      for (unsigned colx = 0; colx < bm.width; ++colx) {
        uint8_t cov = src[colx];
        if (cov == 0) continue;
        for (int i = 0; i < t.count; ++i) rasterblend(t.canvas[i], gx + colx, gy + row, col, cov);
      }
    }
    pen.x += slot->advance.x;
    pen.y += slot->advance.y;
  }
  drawtargetsdone(t);
  return length;
}
