// Text renderers: horizontal and vertical layout of the current font's glyphs into planes.
#include "text/font_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/sjis.h"
#include "text/font.h"
#include "text/text_decode.h"

namespace {

// The box starts empty: any glyph extends it.
constexpr int64_t kBoxStart = 99999;
// A glyph bitmap larger than any image could hold is refused before FreeType renders it.
constexpr int64_t kGlyphMaxSide = 65535;
constexpr int64_t kGlyphMaxPixels = int64_t{1} << 28;
constexpr int64_t kGlyphMaxEms = 32;       // the largest glyph side, in multiples of the size
constexpr int64_t kGlyphSideSlack = 256;   // pixels allowed beyond that at small sizes
// Long dashes stay on the axis and the pen line from this version on.
constexpr double kVersionDashClamp = 2.64192;

int64_t floor64(int64_t v) { return v & ~int64_t{63}; }
int64_t ceil64(int64_t v) { return (v + 63) & ~int64_t{63}; }

// Ranges of a class, inclusive.
struct CodeRange {
  int32_t lo, hi;
};

template <size_t N>
int inranges(const CodeRange (&ranges)[N], int32_t c) {
  for (const CodeRange& r : ranges) {
    if (c >= r.lo && c <= r.hi) return 1;
  }
  return 0;
}

const CodeRange kShiftPunct[] = {{0x3001, 0x3002}, {0xFF0C, 0xFF0C}, {0xFF0E, 0xFF0E}};
const CodeRange kShiftSmall[] = {
    {0x3005, 0x3005}, {0x3041, 0x3041}, {0x3043, 0x3043}, {0x3045, 0x3045}, {0x3047, 0x3047},
    {0x3049, 0x3049}, {0x3063, 0x3063}, {0x3083, 0x3083}, {0x3085, 0x3085}, {0x3087, 0x3087},
    {0x308E, 0x308E}, {0x30A1, 0x30A1}, {0x30A3, 0x30A3}, {0x30A5, 0x30A5}, {0x30A7, 0x30A7},
    {0x30A9, 0x30A9}, {0x30C3, 0x30C3}, {0x30E3, 0x30E3}, {0x30E5, 0x30E5}, {0x30E7, 0x30E7},
    {0x30EE, 0x30EE}, {0x30F5, 0x30F6}, {0x31F0, 0x31FF}};
const CodeRange kRotated[] = {
    {0x0020, 0x007E}, {0x00A1, 0x00DF}, {0x00F7, 0x00F7}, {0x02C8, 0x02C8}, {0x02CC, 0x02CC},
    {0x2010, 0x2010}, {0x2013, 0x2014}, {0x2016, 0x2016}, {0x2018, 0x2019}, {0x201C, 0x201D},
    {0x2025, 0x2026}, {0x2032, 0x2033}, {0x2194, 0x2194}, {0x21D2, 0x21D2}, {0x21D4, 0x21D4},
    {0x2200, 0x2200}, {0x2203, 0x2203}, {0x2208, 0x2209}, {0x220B, 0x220B}, {0x2212, 0x2212},
    {0x221D, 0x221D}, {0x2220, 0x2220}, {0x2225, 0x2225}, {0x2227, 0x222A}, {0x2243, 0x2243},
    {0x2245, 0x2245}, {0x2248, 0x2248}, {0x2252, 0x2252}, {0x2260, 0x2262}, {0x2266, 0x2267},
    {0x226A, 0x226B}, {0x2276, 0x2277}, {0x2282, 0x228B}, {0x2296, 0x2296}, {0x22A5, 0x22A5},
    {0x2312, 0x2312}, {0x2500, 0x2503}, {0x250C, 0x250C}, {0x250F, 0x2510}, {0x2513, 0x2514},
    {0x2517, 0x2518}, {0x251B, 0x251D}, {0x2520, 0x2520}, {0x2523, 0x2525}, {0x2528, 0x2528},
    {0x252B, 0x252C}, {0x252F, 0x2530}, {0x2533, 0x2534}, {0x2537, 0x2538}, {0x253B, 0x253C},
    {0x253F, 0x253F}, {0x2542, 0x2542}, {0x254B, 0x254B}, {0x3008, 0x300B}, {0x3010, 0x3011},
    {0x3013, 0x3019}, {0x301D, 0x301D}, {0x301F, 0x301F}, {0x30A0, 0x30A0}, {0xFF02, 0xFF02},
    {0xFF07, 0xFF09}, {0xFF0D, 0xFF0D}, {0xFF0F, 0xFF0F}, {0xFF1A, 0xFF1E}, {0xFF3B, 0xFF3D},
    {0xFF3F, 0xFF3F}, {0xFF5B, 0xFF5D}, {0xFF5F, 0xFF60}, {0xFFE2, 0xFFE3}};
const CodeRange kRotateDash[] = {{0x30FC, 0x30FC}, {0x301C, 0x301C}, {0xFF70, 0xFF70}};
const CodeRange kMark[] = {{0x309B, 0x309C}, {0x00B0, 0x00B0}};
const CodeRange kOpenBracket[] = {{0x300C, 0x300C}, {0x300E, 0x300E}};
const CodeRange kCloseBracket[] = {{0x300D, 0x300D}, {0x300F, 0x300F}};

enum class VClass { ShiftPunct, ShiftSmall, Rotated, RotateDash, Mark, OpenBracket, CloseBracket,
                    Ordinary };

VClass vclassof(int32_t c) {
  if (fontvshiftpunct(c)) return VClass::ShiftPunct;
  if (fontvshiftsmall(c)) return VClass::ShiftSmall;
  if (fontvrotated(c)) return VClass::Rotated;
  if (fontvrotatedash(c)) return VClass::RotateDash;
  if (fontvmark(c)) return VClass::Mark;
  if (fontvopenbracket(c)) return VClass::OpenBracket;
  if (fontvclosebracket(c)) return VClass::CloseBracket;
  return VClass::Ordinary;
}

// How a glyph's bitmap goes into the image.
enum class Turn { Upright, Clockwise, Transposed };

// A rendered glyph's bitmap in one of the two forms the drawing knows: one bit per pixel, or
// one byte of coverage 0..255 per pixel. Other pixel modes (2- and 4-bit grey, colour, LCD)
// are converted to coverage first, so that no row is read with the wrong width.
class GlyphBitmap {
 public:
  explicit GlyphBitmap(FT_Library lib) : lib_(lib) { FT_Bitmap_Init(&converted_); }
  ~GlyphBitmap() { FT_Bitmap_Done(lib_, &converted_); }
  GlyphBitmap(const GlyphBitmap&) = delete;
  GlyphBitmap& operator=(const GlyphBitmap&) = delete;

  // 0, or FreeType's error when a bitmap cannot be converted.
  FT_Error take(const FT_Bitmap& b) {
    bitmap_ = &b;
    if (b.pixel_mode == FT_PIXEL_MODE_MONO || b.pixel_mode == FT_PIXEL_MODE_GRAY ||
        b.rows == 0 || b.width == 0) {
      return 0;
    }
    const FT_Error e = fontbitmap8(lib_, b, converted_);
    if (e != 0) return e;
    bitmap_ = &converted_;
    return 0;
  }
  int width() const { return static_cast<int>(bitmap_->width); }
  int rows() const { return static_cast<int>(bitmap_->rows); }
  bool mono() const { return bitmap_->pixel_mode == FT_PIXEL_MODE_MONO; }
  bool empty() const { return bitmap_->buffer == nullptr || width() == 0 || rows() == 0; }
  const FT_Bitmap& raw() const { return *bitmap_; }
  // Upright row j (top row first), whichever way the bitmap is stored.
  const uint8_t* row(int j) const {
    const int p = bitmap_->pitch;
    const int r = p >= 0 ? j : rows() - 1 - j;
    return bitmap_->buffer + static_cast<ptrdiff_t>(r) * std::abs(p);
  }
  // Coverage 0..255 of pixel i in a row.
  int coverage(const uint8_t* row, int i) const {
    if (mono()) return (row[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
    return row[i];
  }

 private:
  FT_Library lib_;
  FT_Bitmap converted_;
  const FT_Bitmap* bitmap_ = nullptr;
};

// One rendering: the text, the range, the box of the measuring pass and the image.
struct Render {
  int32_t codes[kDecodedTextMax];
  int count = 0;
  int from = 0, to = 0;
  bool antialias = false;
  bool vertical = false;
  bool newdash = false;
  // Measured box of the in-range glyphs.
  int64_t l = kBoxStart, t = kBoxStart, r = -kBoxStart, b = -kBoxStart;
  // The image, once allocated.
  int64_t L = 0, T = 0, R = 0, B = 0;
  int32_t w = 0, h = 0;
  uint8_t* planes[4] = {};
};

// The distance between lines (columns): the height plus the line pitch, in whole pixels.
int64_t linestep() {
  const int64_t hgt = g_font.charheight;
  return floor64(hgt + ((int64_t{g_font.linepitch} * hgt + 128) >> 8));
}

// The character pitch moves the pen in whole 26.6 units; the rest waits in the remainder,
// which counts in 1/4096 pixel (64 of its units make one 26.6 unit).
int64_t pitchstep(int64_t& remainder) {
  remainder += (int64_t{g_font.pitch} * g_font.charheight + 2) >> 2;
  if (remainder <= -64 || remainder >= 64) {
    const int64_t q = remainder / 64;
    remainder -= q * 64;
    return q;
  }
  return 0;
}

// Writes one pixel of coverage v in the text colour; overlapping grey glyphs add their coverage.
void putpixel(Render& rd, int64_t px, int64_t py, int v) {
  if (v == 0 || px < 0 || py < 0 || px >= rd.w || py >= rd.h) return;
  const size_t o = static_cast<size_t>(px + py * rd.w);
  rd.planes[0][o] = g_font.colour[0];
  rd.planes[1][o] = g_font.colour[1];
  rd.planes[2][o] = g_font.colour[2];
  uint8_t& a = rd.planes[3][o];
  a = v == 255 ? 255 : static_cast<uint8_t>(std::min(255, a + v));
}

void drawglyph(Render& rd, const GlyphBitmap& bm, int64_t x0, int64_t y0, int64_t x1, Turn turn) {
  const int64_t px = (x0 - rd.L) >> 6;
  const int64_t py = (y0 - rd.T) >> 6;
  const int64_t px1 = (x1 - rd.L) >> 6;
  for (int j = 0; j < bm.rows(); ++j) {
    const uint8_t* row = bm.row(j);
    for (int i = 0; i < bm.width(); ++i) {
      const int v = bm.coverage(row, i);
      switch (turn) {
        case Turn::Upright: putpixel(rd, px + i, py + j, v); break;
        case Turn::Clockwise: putpixel(rd, px1 - 1 - j, py + i, v); break;
        case Turn::Transposed: putpixel(rd, px + j, py + i, v); break;
      }
    }
  }
}

// A glyph placed by a pass: in range, the measuring pass extends the box, the drawing pass
// draws it.
void placeglyph(Render& rd, bool drawing, const GlyphBitmap& bm, int64_t x0, int64_t y0, Turn turn) {
  const bool turned = turn != Turn::Upright;
  const int64_t x1 = x0 + int64_t{turned ? bm.rows() : bm.width()} * 64;
  const int64_t y1 = y0 + int64_t{turned ? bm.width() : bm.rows()} * 64;
  if (drawing) {
    drawglyph(rd, bm, x0, y0, x1, turn);
  } else {
    rd.l = std::min(rd.l, x0);
    rd.r = std::max(rd.r, x1);
    rd.t = std::min(rd.t, y0);
    rd.b = std::max(rd.b, y1);
  }
}

// Loads and renders glyph `index` into the face's slot: 0, or the pass's result code after
// printing FreeType's error. A glyph too large for any image is refused before it is rendered.
int loadglyph(Render& rd, FT_UInt index, bool drawing, GlyphBitmap& bm) {
  FT_Face face = g_font.face;
  FT_Error e = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT);
  if (e != 0) {
    conprintf("FT_Load_Glyph( ) error %d.\n", e);
    return kFontRenderLoadError;
  }
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
    const int64_t gw = (slot->metrics.width >> 6) + 2;
    const int64_t gh = (slot->metrics.height >> 6) + 2;
    // An outline many times the size it is drawn at is no real glyph (a damaged or hostile
    // font): drawing it would fill a bitmap of hundreds of megabytes for every character.
    const int64_t em = std::max<int64_t>(face->size->metrics.x_ppem, face->size->metrics.y_ppem);
    const int64_t side = std::min(kGlyphMaxSide, kGlyphMaxEms * em + kGlyphSideSlack);
    e = gw > side || gh > side || gw * gh > kGlyphMaxPixels
            ? FT_Err_Raster_Overflow
            : FT_Render_Glyph(slot, rd.antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
  }
  if (e == 0) e = bm.take(slot->bitmap);
  if (e != 0) {
    conprintf("FT_Render_Glyph( ) error %d.\n", e);
    return drawing ? kFontRenderLoadError : kFontRenderRenderError;
  }
  return 0;
}

void glyphline(FT_UInt index, const FT_Glyph_Metrics& m, int hbysign, const GlyphBitmap& bm,
               const FT_Vector& adv) {
  conprintf("Glyph %d: ChCode=0x%04X  h(%g,%g)+(%g) v(%g,%g)+(%g) bmp(%d,%d) adv(%g,%g) => ",
            static_cast<int>(index), static_cast<unsigned>(fontcharof(index)),
            m.horiBearingX / 64.0, hbysign * m.horiBearingY / 64.0, m.horiAdvance / 64.0,
            m.vertBearingX / 64.0, m.vertBearingY / 64.0, m.vertAdvance / 64.0, bm.width(),
            bm.rows(), adv.x / 64.0, adv.y / 64.0);
}

// Finds, loads and renders the glyph of a code point: 0 with *index 0 when the font has none
// (it takes no room), 0 with the glyph in the face's slot, or the pass's result code.
int loadcode(Render& rd, int32_t code, bool drawing, GlyphBitmap& bm, FT_UInt* index) {
  *index = g_font.faceopen ? FT_Get_Char_Index(g_font.face, static_cast<FT_ULong>(code)) : 0;
  if (*index == 0) {
    conprintf("No index for Unicode 0x%04X \n", static_cast<unsigned>(code));
    return 0;
  }
  return loadglyph(rd, *index, drawing, bm);
}

// One pass of horizontal layout.
int walkhorz(Render& rd, bool drawing) {
  int64_t x = 0, y = 0, remainder = 0;
  FT_UInt prev = 0;
  GlyphBitmap bm(g_font.library);
  for (int i = 0; i < rd.count; ++i) {
    const int32_t code = rd.codes[i];
    if (code == 13) {
      x = 0;
      prev = 0;
      remainder = 0;
      continue;
    }
    if (code == 10 || code == 11) {
      y += code == 10 ? linestep() : -linestep();
      continue;
    }
    FT_UInt index = 0;
    if (const int rc = loadcode(rd, code, drawing, bm, &index); rc != 0) return rc;
    if (index == 0) continue;
    const FT_GlyphSlot slot = g_font.face->glyph;
    const FT_Glyph_Metrics& m = slot->metrics;
    const bool inrange = i >= rd.from && i <= rd.to;
    if (!drawing && inrange) glyphline(index, m, -1, bm, slot->advance);
    if (g_font.kerning && prev != 0) {
      FT_Vector k{0, 0};
      if (FT_Get_Kerning(g_font.face, prev, index, FT_KERNING_DEFAULT, &k) != 0) k = {0, 0};
      if (k.x != 0 || k.y != 0) conprintf("Kering shift (%g,%g) \n", k.x / 64.0, k.y / 64.0);
      x += k.x;
      y += k.y;
    }
    if (!drawing && inrange) conprintf("pos (%g,%g).\n", x / 64.0, y / 64.0);
    if (inrange) placeglyph(rd, drawing, bm, x + m.horiBearingX, y - m.horiBearingY, Turn::Upright);
    prev = index;
    x += slot->advance.x;
    y += slot->advance.y;
    x += pitchstep(remainder);
  }
  return 0;
}

// One pass of vertical layout: columns right to left, glyphs placed by class.
int walkvert(Render& rd, bool drawing) {
  int64_t x = 0, y = 0, remainder = 0;
  int64_t pBH = 0, pBY = 0, pRows = 0;  // the previous glyph's values
  int64_t rord = -kBoxStart;             // right edge of the ordinary glyphs so far
  const int64_t w26 = g_font.charheight;
  GlyphBitmap bm(g_font.library);
  for (int i = 0; i < rd.count; ++i) {
    const int32_t code = rd.codes[i];
    if (code == 13) {
      y = 0;
      remainder = 0;
      continue;
    }
    if (code == 10 || code == 11) {
      x += code == 10 ? -linestep() : linestep();
      continue;
    }
    FT_UInt index = 0;
    if (const int rc = loadcode(rd, code, drawing, bm, &index); rc != 0) return rc;
    if (index == 0) continue;
    const FT_GlyphSlot slot = g_font.face->glyph;
    const FT_Glyph_Metrics& m = slot->metrics;
    const int32_t c = fontcharof(index);
    if (!drawing && c <= 0xFFFF && !bm.empty() && sjisfromuni(c) == 0) conprintf("(noSJIS) ");
    if (c != code) {
      conprintf("Assigned unicode by the font file (%04X) differs from original code (%04X).\n",
                static_cast<unsigned>(c), static_cast<unsigned>(code));
    }
    const bool inrange = i >= rd.from && i <= rd.to;
    if (!drawing && inrange) {
      glyphline(index, m, 1, bm, slot->advance);
      conprintf("pos (%g,%g).\n", x / 64.0, y / 64.0);
    }
    const int64_t w = bm.width(), h = bm.rows();
    const int64_t hBX = m.horiBearingX, hBY = m.horiBearingY;
    const int64_t vBX = m.vertBearingX;
    int64_t vBY = m.vertBearingY;
    int64_t x0 = x + vBX, y0 = y + vBY;
    Turn turn = Turn::Upright;
    const VClass cls = vclassof(c);
    switch (cls) {
      case VClass::ShiftPunct:
        if (w * 32 + vBX < 0) x0 = x - vBX - w * 64;
        y0 = y + pBY;
        break;
      case VClass::ShiftSmall:
        if (w * 32 + vBX < 0) x0 = x - vBX - w * 64;
        x0 = std::max(x0, x + (vBX >> 2) + ((3 * (rord - w * 64)) >> 2));
        x0 = std::max(x0, x + vBX);
        if (h * 32 + vBY > pRows * 32 + pBY) {
          const int64_t d = pBH - hBY;
          y0 = std::min(y + pBY + (pRows - h) * 64 - (d >> 1) - (d >> 2), y + vBY);
        }
        x0 += (int64_t{g_font.spacingx} * w26 + 128) >> 8;
        y0 += (int64_t{g_font.spacingy} * w26 + 128) >> 8;
        break;
      case VClass::Rotated:
        turn = Turn::Clockwise;
        x0 = x - ((3 * w26) / 4) / 2 + hBY - h * 64;
        y0 = y + hBX;
        break;
      case VClass::RotateDash:
        turn = Turn::Transposed;
        if (!drawing) {
          conprintf("corrheight %d.\n", bm.empty() ? 0
                                                    : fontcentroid(bm.width(), bm.rows(),
                                                                   bm.raw().buffer, bm.mono() ? 1 : 2,
                                                                   bm.raw().pitch));
        }
        if (rd.newdash && h * 32 + vBY - w * 32 < 0) {
          x0 = x - h * 32;
          y0 = y;
        } else {
          x0 = x + vBX + w * 32 - h * 32;
          y0 = y + vBY + h * 32 - w * 32;
        }
        break;
      case VClass::Mark:
        if (w * 32 + vBX < 0) {
          x0 = x - vBX - w * 64;
          y0 = y + vBY - 2 * vBX - h * 64;
        }
        break;
      case VClass::OpenBracket:
        turn = Turn::Clockwise;
        x0 = x + vBX + w * 64 - h * 64;
        y0 = y + vBY + h * 32 + vBX;
        break;
      case VClass::CloseBracket:
        turn = Turn::Clockwise;
        x0 = x + vBX;
        y0 = y + vBY + h * 32 + vBX;
        break;
      case VClass::Ordinary:
        rord = std::max(rord, vBX + w * 64);
        break;
    }
    // Special glyphs pass the vertical bearing of the ordinary glyph before them on.
    if (cls != VClass::Ordinary) vBY = pBY;
    if (inrange) placeglyph(rd, drawing, bm, x0, y0, turn);
    pBH = hBY;
    pBY = vBY;
    pRows = h;
    y += turn != Turn::Upright ? m.horiAdvance : m.vertAdvance;
    y += pitchstep(remainder);
  }
  return 0;
}

int walk(Render& rd, bool drawing) { return rd.vertical ? walkvert(rd, drawing) : walkhorz(rd, drawing); }

void freeplanes(FontCanvas& canvas) {
  for (auto* p : canvas.planes) {
    if (p != nullptr) p->reset();
  }
}

int render(Render& rd, const char* text, int from, int to, int8_t alignment, FontCanvas& canvas,
           FontPlacement& out) {
  rd.count = fontdecode(rd.codes, text);
  if (to < 0) to = rd.count - 1;
  if (from > to) return kFontRenderEmptyRange;
  rd.from = from;
  rd.to = to;
  int rc = walk(rd, false);
  if (rc != 0) return rc;
  out.inkwidth = static_cast<int32_t>(((rd.r - rd.l) >> 6) + 1);
  out.inkheight = static_cast<int32_t>(((rd.b - rd.t) >> 6) + 1);
  int64_t W = 0, H = 0;
  if (rd.l <= rd.r && rd.t <= rd.b) {
    rd.L = floor64(rd.l) - 64;
    rd.R = ceil64(rd.r) + 64;
    rd.T = floor64(rd.t) - 64;
    rd.B = ceil64(rd.b) + 64;
    W = (rd.R - rd.L) >> 6;
    H = (rd.B - rd.T) >> 6;
  }
  out.originy = static_cast<int32_t>(rd.T >> 6);
  out.originx = static_cast<int32_t>(alignment < 0    ? rd.L >> 6
                                     : alignment == 0 ? (-((rd.L + rd.R) >> 1)) >> 6
                                                      : (-rd.R) >> 6);
  *canvas.width = 0;
  *canvas.height = 0;
  out.drawn = 0;
  freeplanes(canvas);
  *canvas.allocated = 0;
  if (W == 0 || H == 0) {
    conprintf("Font Width==0.\n");
    return kFontRenderNoBox;
  }
  const bool fits = W <= canvas.maxside && H <= canvas.maxside && W * H <= canvas.maxpixels;
  const size_t bytes = fits ? static_cast<size_t>(W * H + 16) : 0;
  for (auto* p : canvas.planes) {
    if (fits) *p = planealloc(static_cast<int64_t>(bytes));
    if (!*p) {
      conprintf("Memory Allocation FAILED.\n");
      freeplanes(canvas);
      return kFontRenderNoMemory;
    }
  }
  *canvas.allocated = 255;
  *canvas.width = rd.w = static_cast<int32_t>(W);
  *canvas.height = rd.h = static_cast<int32_t>(H);
  out.drawn = 255;
  for (int c = 0; c < 4; ++c) {
    rd.planes[c] = canvas.planes[c]->get();
    std::memset(rd.planes[c], 0, bytes);
  }
  rc = walk(rd, true);
  if (rc != 0) return rc;
  conprintf("box (%g,%g)-(%g,%g). \n", rd.L / 64.0, rd.T / 64.0, rd.R / 64.0, rd.B / 64.0);
  return kFontRenderOk;
}

}  // namespace

int fontrenderhorz(const char* text, int from, int to, uint8_t antialias, int8_t alignment,
                   FontCanvas& canvas, FontPlacement& placement) {
  auto rd = std::make_unique<Render>();
  rd->antialias = antialias != 0;
  return render(*rd, text, from, to, alignment, canvas, placement);
}

int fontrendervert(const char* text, int from, int to, uint8_t antialias, int8_t alignment,
                   float scriptversion, FontCanvas& canvas, FontPlacement& placement) {
  auto rd = std::make_unique<Render>();
  rd->antialias = antialias != 0;
  rd->vertical = true;
  rd->newdash = static_cast<double>(scriptversion) >= kVersionDashClamp;
  return render(*rd, text, from, to, alignment, canvas, placement);
}

FT_Error fontbitmap8(FT_Library lib, const FT_Bitmap& in, FT_Bitmap& out) {
  const FT_Error e = FT_Bitmap_Convert(lib, &in, &out, 1);
  if (e != 0) return e;
  // The converted levels run to num_grays - 1; coverage runs to 255.
  const int top = out.num_grays - 1;
  if (top > 0 && top != 255) {
    const size_t n = static_cast<size_t>(out.rows) * static_cast<size_t>(std::abs(out.pitch));
    for (size_t i = 0; i < n; ++i) {
      out.buffer[i] = static_cast<uint8_t>(std::min(255, out.buffer[i] * 255 / top));
    }
  }
  out.num_grays = 256;
  return 0;
}

int fontcentroid(int width, int rows, const uint8_t* buffer, int pixelmode, int pitch) {
  if (buffer == nullptr || width <= 0 || rows <= 0) return 0;
  const int stride = std::abs(pitch);
  int64_t sum = 0, count = 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = buffer + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      int v;
      if (pixelmode == 1) {
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else {
        v = row[x];
      }
      if (v == 255) {
        sum += y;
        ++count;
      } else if (v != 0) {
        sum += y >> 1;
        ++count;
      }
    }
  }
  if (count == 0) return 0;
  return static_cast<int>((2 * sum + count / 2) / count - (rows - 1));
}

int fontvshiftpunct(int32_t c) { return inranges(kShiftPunct, c); }
int fontvshiftsmall(int32_t c) { return inranges(kShiftSmall, c); }
int fontvrotated(int32_t c) { return inranges(kRotated, c); }
int fontvrotatedash(int32_t c) { return inranges(kRotateDash, c); }
int fontvmark(int32_t c) { return inranges(kMark, c); }
int fontvopenbracket(int32_t c) { return inranges(kOpenBracket, c); }
int fontvclosebracket(int32_t c) { return inranges(kCloseBracket, c); }
