// Text renderers against images the test lays out itself from FreeType's glyphs: kerning,
// pitch, ranges, line feeds, vertical columns and the placement of each vertical class.
#include "text/font_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include FT_BITMAP_H

#include "platform/console.h"
#include "text/font.h"

namespace {

// A glyph as FreeType gives it, with its coverage 0..255 row by row.
struct RefGlyph {
  FT_Glyph_Metrics m{};
  FT_Vector adv{};
  FT_UInt index = 0;
  int w = 0, h = 0;
  std::vector<int> cov;
  int at(int i, int j) const { return cov[static_cast<size_t>(i + j * w)]; }
};

// A glyph placed in the text, by its top-left corner in 26.6.
struct Placed {
  RefGlyph g;
  int64_t x0, y0;
  int turn;  // 0 upright, 1 a quarter clockwise, 2 transposed
};

struct RefImage {
  int64_t L = 0, T = 0, R = 0, B = 0;
  int w = 0, h = 0;
  int inkw = 0;
  std::vector<uint8_t> a;
};

// The reference image: the box of the placed glyphs with a one-pixel margin, coverage added.
RefImage compose(const std::vector<Placed>& glyphs) {
  int64_t l = 99999, t = 99999, r = -99999, b = -99999;
  for (const Placed& p : glyphs) {
    const bool turned = p.turn != 0;
    l = std::min(l, p.x0);
    t = std::min(t, p.y0);
    r = std::max(r, p.x0 + int64_t{turned ? p.g.h : p.g.w} * 64);
    b = std::max(b, p.y0 + int64_t{turned ? p.g.w : p.g.h} * 64);
  }
  RefImage im;
  im.inkw = static_cast<int>(((r - l) >> 6) + 1);
  im.L = (l & ~63) - 64;
  im.T = (t & ~63) - 64;
  im.R = ((r + 63) & ~63) + 64;
  im.B = ((b + 63) & ~63) + 64;
  im.w = static_cast<int>((im.R - im.L) >> 6);
  im.h = static_cast<int>((im.B - im.T) >> 6);
  im.a.assign(static_cast<size_t>(im.w * im.h), 0);
  for (const Placed& p : glyphs) {
    const int64_t px = (p.x0 - im.L) >> 6, py = (p.y0 - im.T) >> 6;
    const int64_t px1 = px + p.g.h;  // right edge of a turned glyph
    for (int j = 0; j < p.g.h; ++j) {
      for (int i = 0; i < p.g.w; ++i) {
        const int v = p.g.at(i, j);
        if (v == 0) continue;
        int64_t x = px + i, y = py + j;
        if (p.turn == 1) {
          x = px1 - 1 - j;
          y = py + i;
        } else if (p.turn == 2) {
          x = px + j;
          y = py + i;
        }
        uint8_t& d = im.a[static_cast<size_t>(x + y * im.w)];
        d = static_cast<uint8_t>(v == 255 ? 255 : std::min(255, d + v));
      }
    }
  }
  return im;
}

// Opens the installed font in the module and in the test's own FreeType face.
class FontRenderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
    fontreset();
  }

  void open(const char* name, float size) {
    fontreset();
    const std::string path = fontfindinstalled(name);
    ASSERT_FALSE(path.empty()) << name;
    testing::internal::CaptureStdout();
    const int rc = fontselect(path.c_str(), 0.0f, size);
    conflush();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    if (lib_ == nullptr) {
      ASSERT_EQ(FT_Init_FreeType(&lib_), 0);
    }
    if (face_ != nullptr) FT_Done_Face(face_);
    ASSERT_EQ(FT_New_Face(lib_, path.c_str(), 0, &face_), 0);
    ASSERT_EQ(FT_Set_Char_Size(face_, 0, fontgetsize(), 72, 72), 0);
  }

  RefGlyph glyph(uint32_t code, bool antialias) {
    RefGlyph g;
    g.index = FT_Get_Char_Index(face_, code);
    EXPECT_NE(g.index, 0u) << code;
    EXPECT_EQ(FT_Load_Glyph(face_, g.index, FT_LOAD_DEFAULT), 0);
    FT_GlyphSlot s = face_->glyph;
    EXPECT_EQ(FT_Render_Glyph(s, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO), 0);
    g.m = s->metrics;
    g.adv = s->advance;
    g.w = static_cast<int>(s->bitmap.width);
    g.h = static_cast<int>(s->bitmap.rows);
    for (int j = 0; j < g.h; ++j) {
      const uint8_t* row = s->bitmap.buffer + j * s->bitmap.pitch;
      for (int i = 0; i < g.w; ++i) {
        const bool mono = s->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        g.cov.push_back(mono ? ((row[i >> 3] >> (7 - (i & 7))) & 1) * 255 : row[i]);
      }
    }
    return g;
  }

  int64_t kerning(FT_UInt a, FT_UInt b) {
    FT_Vector k{0, 0};
    if (FT_HAS_KERNING(face_) && a != 0) FT_Get_Kerning(face_, a, b, FT_KERNING_DEFAULT, &k);
    return k.x;
  }

  // Horizontal layout of code points (10 line feed, 13 return) by the rules of the renderer:
  // kerning, the pitch remainder, the range.
  // trace (when given) receives what the two passes print for the glyphs.
  RefImage horizontal(const std::vector<uint32_t>& codes, int from, int to, bool aa,
                      int64_t* kerned = nullptr, std::string* trace = nullptr) {
    std::string measured, drawn;
    const int64_t h26 = fontgetsize();
    const int64_t step = (h26 + ((g_font.linepitch * h26 + 128) >> 8)) & ~63;
    int64_t x = 0, y = 0, rem = 0;
    FT_UInt prev = 0;
    std::vector<Placed> placed;
    for (int i = 0; i < static_cast<int>(codes.size()); ++i) {
      if (codes[i] == 13) {
        x = 0;
        prev = 0;
        rem = 0;
        continue;
      }
      if (codes[i] == 10) {
        y += step;
        continue;
      }
      RefGlyph g = glyph(codes[i], aa);
      const int64_t k = kerning(prev, g.index);
      if (kerned != nullptr) *kerned += k;
      const bool in = i >= from && i <= to;
      char line[300];
      std::snprintf(line, sizeof line,
                    "Glyph %u: ChCode=0x%04X  h(%g,%g)+(%g) v(%g,%g)+(%g) bmp(%d,%d) adv(%g,%g) => ",
                    g.index, codes[i], g.m.horiBearingX / 64.0, -g.m.horiBearingY / 64.0,
                    g.m.horiAdvance / 64.0, g.m.vertBearingX / 64.0, g.m.vertBearingY / 64.0,
                    g.m.vertAdvance / 64.0, g.w, g.h, g.adv.x / 64.0, g.adv.y / 64.0);
      if (in) measured += line;
      if (k != 0) {
        std::snprintf(line, sizeof line, "Kering shift (%g,%g) \n", k / 64.0, 0.0);
        measured += line;
        drawn += line;
      }
      x += k;
      std::snprintf(line, sizeof line, "pos (%g,%g).\n", x / 64.0, y / 64.0);
      if (in) measured += line;
      if (i >= from && i <= to) placed.push_back({g, x + g.m.horiBearingX, y - g.m.horiBearingY, 0});
      prev = g.index;
      x += g.adv.x;
      rem += (g_font.pitch * h26 + 2) >> 2;
      if (rem >= 64 || rem <= -64) {
        x += rem / 64;  // whole 26.6 units; the remainder counts in 1/4096 pixel
        rem -= rem / 64 * 64;
      }
    }
    if (trace != nullptr) *trace = measured + drawn;
    return compose(placed);
  }

  // Vertical layout of ordinary glyphs: each hangs from the column axis by its vertical metrics.
  RefImage verticalplain(const std::vector<uint32_t>& codes) {
    const int64_t step = fontgetsize() & ~63;
    int64_t x = 0, y = 0;
    std::vector<Placed> placed;
    for (uint32_t c : codes) {
      if (c == 13) {
        y = 0;
      } else if (c == 10) {
        x -= step;
      } else {
        RefGlyph g = glyph(c, true);
        placed.push_back({g, x + g.m.vertBearingX, y + g.m.vertBearingY, 0});
        y += g.m.vertAdvance;
      }
    }
    return compose(placed);
  }

  struct Out {
    int rc;
    int32_t w = 0, h = 0;
    uint8_t allocated = 0;
    PlaneBuf p[4];
    FontPlacement place;
    std::string printed;
  };
  std::unique_ptr<Out> render(bool vertical, const char* text, int from, int to, bool aa,
                              float version = 2.64197f) {
    auto o = std::make_unique<Out>();
    FontCanvas c;
    c.width = &o->w;
    c.height = &o->h;
    for (int i = 0; i < 4; ++i) c.planes[i] = &o->p[i];
    c.allocated = &o->allocated;
    testing::internal::CaptureStdout();
    o->rc = vertical ? fontrendervert(text, from, to, aa, -1, version, c, o->place)
                     : fontrenderhorz(text, from, to, aa, -1, c, o->place);
    conflush();
    o->printed = testing::internal::GetCapturedStdout();
    return o;
  }

  void expectsame(const Out& o, const RefImage& ref) {
    ASSERT_EQ(o.rc, 0) << o.printed;
    ASSERT_EQ(o.w, ref.w);
    ASSERT_EQ(o.h, ref.h);
    EXPECT_EQ(o.allocated, 255);
    EXPECT_EQ(o.place.originx, ref.L >> 6);
    EXPECT_EQ(o.place.originy, ref.T >> 6);
    EXPECT_EQ(o.place.inkwidth, ref.inkw);
    int diff = 0, inked = 0;
    for (int i = 0; i < ref.w * ref.h; ++i) {
      if (o.p[3][i] != ref.a[i]) ++diff;
      if (ref.a[i] != 0) ++inked;
      const uint8_t want = ref.a[i] ? g_font.colour[0] : 0;
      if (o.p[0][i] != want) ++diff;
    }
    EXPECT_EQ(diff, 0);
    EXPECT_GT(inked, 0);
    char box[100];
    std::snprintf(box, sizeof box, "box (%g,%g)-(%g,%g). \n", ref.L / 64.0, ref.T / 64.0,
                  ref.R / 64.0, ref.B / 64.0);
    EXPECT_NE(o.printed.find(box), std::string::npos) << o.printed;
  }

  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST_F(FontRenderTest, KernedTextMatchesTheGlyphs) {
  open("DejaVu Sans", 32.0f);
  fontsetcolor(200, 100, 50);
  int64_t kerned = 0;
  std::string trace;
  const RefImage ref = horizontal({'A', 'W', 'A'}, 0, 2, true, &kerned, &trace);
  EXPECT_LT(kerned, 0);  // the pairs move closer: kerning is really in play
  auto o = render(false, "AWA", 0, -1, true);
  expectsame(*o, ref);
  // The trace of both passes, then the box.
  EXPECT_EQ(o->printed.substr(0, o->printed.find("box (")), trace);
  EXPECT_NE(o->printed.find("Kering shift ("), std::string::npos);
  // Every grey pixel is inked with the colour; the clear ones stay 0.
  for (int i = 0; i < o->w * o->h; ++i) {
    if (o->p[3][i] != 0) {
      ASSERT_EQ(o->p[2][i], 50);
    }
  }
}

TEST_F(FontRenderTest, RangesPitchAndLines) {
  open("DejaVu Sans", 32.0f);
  struct Case {
    const char* text;
    std::vector<uint32_t> codes;
    int from, to;
    float pitch, linepitch;
    bool aa;
  };
  const Case cases[] = {
      {"AWAV", {'A', 'W', 'A', 'V'}, 1, 2, 2.0f, 0.0f, false},  // the pen still passes char 0
      {"AWAV", {'A', 'W', 'A', 'V'}, 2, -1, 0.5f, 0.0f, true},
      {"Ab", {'A', 'b'}, 0, -1, -1.3f, 0.0f, true},
      {"A&nB", {'A', 10, 'B'}, 0, -1, 0.0f, 0.0f, true},  // a line feed keeps x
      {"A&r&nB", {'A', 13, 10, 'B'}, 0, -1, 0.0f, 5.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fontsetpitch(c.pitch);
    fontsetlinepitch(c.linepitch);
    const int to = c.to < 0 ? static_cast<int>(c.codes.size()) - 1 : c.to;
    const RefImage ref = horizontal(c.codes, c.from, to, c.aa);
    expectsame(*render(false, c.text, c.from, c.to, c.aa), ref);
  }
}

// The pen positions the measuring pass prints ("pos (x,y).") in 26.6 units, in text order.
std::vector<std::pair<int64_t, int64_t>> pens(const std::string& printed) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (size_t at = printed.find("pos ("); at != std::string::npos;
       at = printed.find("pos (", at + 1)) {
    double x = 0, y = 0;
    EXPECT_EQ(std::sscanf(printed.c_str() + at, "pos (%lf,%lf).", &x, &y), 2);
    // %g keeps six digits: rounding recovers the whole 26.6 unit.
    out.emplace_back(std::llround(x * 64), std::llround(y * 64));
  }
  return out;
}

// The character pitch adds its amount to the pen after every glyph, in 26.6 units, carrying
// what is less than a unit to the next glyph; the line pitch widens each line (column) step.
// Each case is measured against the same text set with no pitch, so only the pitch differs.
TEST_F(FontRenderTest, PitchMovesThePenByItsAmount) {
  struct Case {
    bool vertical, aa;
    float size, pitch, linepitch;
    const char* text;
    // The pen's shift from the unpitched one, at each glyph, in 26.6 units along x and y.
    std::vector<std::pair<int64_t, int64_t>> shift;
  };
  const char* kana = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6";  // four kana, upright in columns
  const Case cases[] = {
      // Half a pixel per glyph: 32 units, nothing left over.
      {false, true, 32, 0.5f, 0, "IIII", {{0, 0}, {32, 0}, {64, 0}, {96, 0}}},
      {false, false, 32, 2.0f, 0, "IIII", {{0, 0}, {128, 0}, {256, 0}, {384, 0}}},
      {false, true, 32, -1.0f, 0, "IIII", {{0, 0}, {-64, 0}, {-128, 0}, {-192, 0}}},
      // 22.5 units a glyph on a 30-pixel font: the half unit waits for the next glyph.
      {false, false, 30, 0.375f, 0, "IIII", {{0, 0}, {22, 0}, {45, 0}, {67, 0}}},
      {false, true, 30, -0.375f, 0, "IIII", {{0, 0}, {-22, 0}, {-45, 0}, {-67, 0}}},
      // A line feed keeps x, pitch included; the line step grows by 5 pixels.
      {false, true, 32, 2.0f, 5.0f, "I&nI", {{0, 0}, {128, 320}}},
      // Vertical text: the pitch runs down the column, for turned Latin and upright kana alike.
      {true, true, 32, 0.5f, 0, "IIII", {{0, 0}, {0, 32}, {0, 64}, {0, 96}}},
      {true, false, 32, -1.0f, 0, kana, {{0, 0}, {0, -64}, {0, -128}, {0, -192}}},
      {true, true, 30, 0.375f, 0, kana, {{0, 0}, {0, 22}, {0, 45}, {0, 67}}},
      // The next column lies the widened step to the left.
      {true, true, 32, 2.0f, 5.0f, "\x82\xa0&n\x82\xa2", {{0, 0}, {-320, 128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << (c.vertical ? " vertical" : " horizontal")
                                    << " pitch " << c.pitch << " line pitch " << c.linepitch);
    open("IPAGothic", c.size);  // no kerning
    fontsetpitch(0);
    fontsetlinepitch(0);
    auto plain = render(c.vertical, c.text, 0, -1, c.aa);
    fontsetpitch(c.pitch);
    fontsetlinepitch(c.linepitch);
    auto pitched = render(c.vertical, c.text, 0, -1, c.aa);
    ASSERT_EQ(plain->rc, 0) << plain->printed;
    ASSERT_EQ(pitched->rc, 0) << pitched->printed;
    const auto before = pens(plain->printed), after = pens(pitched->printed);
    ASSERT_EQ(before.size(), c.shift.size()) << plain->printed;
    ASSERT_EQ(after.size(), c.shift.size()) << pitched->printed;
    for (size_t i = 0; i < c.shift.size(); ++i) {
      EXPECT_EQ(after[i].first - before[i].first, c.shift[i].first) << "glyph " << i;
      EXPECT_EQ(after[i].second - before[i].second, c.shift[i].second) << "glyph " << i;
    }
    // The image holds the pitched glyphs: its ink spans the last glyph's extra shift.
    const auto& last = c.shift.back();
    const int64_t grow = c.vertical ? last.second : last.first;
    if (c.linepitch == 0 && grow % 64 == 0) {
      const int32_t along = c.vertical ? pitched->place.inkheight : pitched->place.inkwidth;
      const int32_t was = c.vertical ? plain->place.inkheight : plain->place.inkwidth;
      EXPECT_EQ(along - was, grow / 64);
    }
  }
}

// Without kerning, vertical Latin is the horizontal line turned a quarter clockwise: the top of
// the line ends on the right.
TEST_F(FontRenderTest, VerticalLatinIsTheLineTurned) {
  open("IPAGothic", 32.0f);  // no kerning; 3/8 of 32 pixels is a whole 12
  ASSERT_FALSE(FT_HAS_KERNING(face_));
  auto hz = render(false, "ABC", 0, -1, true);
  auto vt = render(true, "ABC", 0, -1, true);
  ASSERT_EQ(hz->rc, 0);
  ASSERT_EQ(vt->rc, 0) << vt->printed;
  ASSERT_EQ(vt->w, hz->h);
  ASSERT_EQ(vt->h, hz->w);
  int diff = 0;
  for (int y = 0; y < vt->h; ++y) {
    for (int x = 0; x < vt->w; ++x) {
      if (vt->p[3][x + y * vt->w] != hz->p[3][y + (vt->w - 1 - x) * hz->w]) ++diff;
    }
  }
  EXPECT_EQ(diff, 0);
  // The baseline lies 3/8 of the height left of the axis.
  EXPECT_EQ(vt->place.originx, -hz->place.originy - hz->h - 12);
}

TEST_F(FontRenderTest, VerticalColumns) {
  open("IPAGothic", 32.0f);
  // "あ&nい": the next column to the left, where あ ended; "あ&r&nい": at the top.
  auto o = render(true, "\x82\xa0&n\x82\xa2", 0, -1, true);
  expectsame(*o, verticalplain({0x3042, 10, 0x3044}));
  // Vertical traces give the horizontal bearing upwards, and the pen down the column.
  const RefGlyph i = glyph(0x3044, true);
  char line[300];
  std::snprintf(line, sizeof line,
                "Glyph %u: ChCode=0x3044  h(%g,%g)+(%g) v(%g,%g)+(%g) bmp(%d,%d) adv(%g,%g) => "
                "pos (%g,%g).\n",
                i.index, i.m.horiBearingX / 64.0, i.m.horiBearingY / 64.0, i.m.horiAdvance / 64.0,
                i.m.vertBearingX / 64.0, i.m.vertBearingY / 64.0, i.m.vertAdvance / 64.0, i.w, i.h,
                i.adv.x / 64.0, i.adv.y / 64.0, -(fontgetsize() & ~63) / 64.0,
                glyph(0x3042, true).m.vertAdvance / 64.0);
  EXPECT_NE(o->printed.find(line), std::string::npos) << o->printed << line;
  expectsame(*render(true, "\x82\xa0&r&n\x82\xa2", 0, -1, true),
             verticalplain({0x3042, 13, 10, 0x3044}));
}

// Each class of vertical text, drawn alone after an ordinary あ: its place from the metrics.
TEST_F(FontRenderTest, VerticalClassesPlacement) {
  open("IPAGothic", 32.0f);
  const int64_t W26 = fontgetsize();
  fontsetspacing(2.0f, -3.0f);
  struct Case {
    const char* text;  // あ and the glyph
    uint32_t code;
    float version;
    // x0, y0 and the turn from the pen (x = 0, y), the previous glyph p and this one g
    std::function<Placed(int64_t y, const RefGlyph& p, const RefGlyph& g)> place;
  };
  auto mirror = [](const RefGlyph& g, int64_t x0) {
    return g.w * 32 + g.m.vertBearingX < 0 ? -g.m.vertBearingX - g.w * 64 : x0;
  };
  const Case cases[] = {
      {"\x82\xa0\x81\x41", 0x3001, 2.64197f,  // 、
       [&](int64_t y, const RefGlyph& p, const RefGlyph& g) {
         return Placed{g, mirror(g, g.m.vertBearingX), y + p.m.vertBearingY, 0};
       }},
      {"\x82\xa0\x82\xe1", 0x3083, 2.64197f,  // ゃ, with the spacing
       [&](int64_t y, const RefGlyph& p, const RefGlyph& g) {
         const int64_t vbx = g.m.vertBearingX, vby = g.m.vertBearingY;
         const int64_t rord = p.m.vertBearingX + p.w * 64;
         int64_t x0 = mirror(g, vbx);
         x0 = std::max(x0, (vbx >> 2) + ((3 * (rord - g.w * 64)) >> 2));
         x0 = std::max(x0, vbx);
         int64_t y0 = y + vby;
         if (g.h * 32 + vby > p.h * 32 + p.m.vertBearingY) {
           const int64_t d = p.m.horiBearingY - g.m.horiBearingY;
           y0 = std::min(y + p.m.vertBearingY + (p.h - g.h) * 64 - (d >> 1) - (d >> 2), y + vby);
         }
         x0 += (g_font.spacingx * W26 + 128) >> 8;
         y0 += (g_font.spacingy * W26 + 128) >> 8;
         return Placed{g, x0, y0, 0};
       }},
      {"\x82\xa0\x81\x69", 0xFF08, 2.64197f,  // （ turned
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         return Placed{g, -((3 * W26) / 4) / 2 + g.m.horiBearingY - g.h * 64,
                       y + g.m.horiBearingX, 1};
       }},
      // ･ (U+FF65) shares its glyph with U+00B7, which the font's map names first: the class
      // follows the font's code, and U+00B7 is drawn turned
      {"\x82\xa0\xa5", 0xFF65, 2.64197f,
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         return Placed{g, -((3 * W26) / 4) / 2 + g.m.horiBearingY - g.h * 64,
                       y + g.m.horiBearingX, 1};
       }},
      {"\x82\xa0\x81\x5b", 0x30FC, 2.64197f,  // ー, the newer rule
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         if (g.h * 32 + g.m.vertBearingY - g.w * 32 < 0) return Placed{g, -g.h * 32, y, 2};
         return Placed{g, g.m.vertBearingX + g.w * 32 - g.h * 32,
                       y + g.m.vertBearingY + g.h * 32 - g.w * 32, 2};
       }},
      {"\x82\xa0\x81\x5b", 0x30FC, 2.64f,  // ー, centred as in older scripts
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         return Placed{g, g.m.vertBearingX + g.w * 32 - g.h * 32,
                       y + g.m.vertBearingY + g.h * 32 - g.w * 32, 2};
       }},
      {"\x82\xa0\x81\x4a", 0x309B, 2.64197f,  // ゛
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         const int64_t vbx = g.m.vertBearingX, vby = g.m.vertBearingY;
         if (g.w * 32 + vbx < 0) return Placed{g, -vbx - g.w * 64, y + vby - 2 * vbx - g.h * 64, 0};
         return Placed{g, vbx, y + vby, 0};
       }},
      {"\x82\xa0\x81\x75", 0x300C, 2.64197f,  // 「
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         const int64_t vbx = g.m.vertBearingX;
         return Placed{g, vbx + g.w * 64 - g.h * 64, y + g.m.vertBearingY + g.h * 32 + vbx, 1};
       }},
      {"\x82\xa0\x81\x76", 0x300D, 2.64197f,  // 」
       [&](int64_t y, const RefGlyph&, const RefGlyph& g) {
         const int64_t vbx = g.m.vertBearingX;
         return Placed{g, vbx, y + g.m.vertBearingY + g.h * 32 + vbx, 1};
       }},
  };
  const RefGlyph a = glyph(0x3042, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Placed p = c.place(a.m.vertAdvance, a, glyph(c.code, true));
    expectsame(*render(true, c.text, 1, 1, true, c.version), compose({p}));
  }
}

// At 18 pixels the transposed ー of IPAGothic would rise above the pen line when centred:
// newer scripts pin it to the axis and the pen line, older ones keep it centred.
TEST_F(FontRenderTest, FontCodeDiffersFromTheText) {
  open("IPAGothic", 20.0f);
  EXPECT_EQ(fontcharof(FT_Get_Char_Index(face_, 0xFF65)), 0xB7);
  auto o = render(true, "\xa5", 0, -1, true);
  ASSERT_EQ(o->rc, 0);
  const std::string line =
      "Assigned unicode by the font file (00B7) differs from original code (FF65).\n";
  const size_t first = o->printed.find(line);
  ASSERT_NE(first, std::string::npos) << o->printed;
  EXPECT_NE(o->printed.find(line, first + 1), std::string::npos);  // both passes say so
}

TEST_F(FontRenderTest, DashPlacementByVersion) {
  open("IPAGothic", 18.0f);
  const RefGlyph a = glyph(0x3042, true);
  const RefGlyph g = glyph(0x30FC, true);
  const int64_t y = a.m.vertAdvance;
  ASSERT_LT(g.h * 32 + g.m.vertBearingY - g.w * 32, 0);
  auto pinned = render(true, "\x82\xa0\x81\x5b", 1, 1, true, 2.64192f);
  expectsame(*pinned, compose({Placed{g, -g.h * 32, y, 2}}));
  auto centred = render(true, "\x82\xa0\x81\x5b", 1, 1, true, 2.64f);
  expectsame(*centred, compose({Placed{g, g.m.vertBearingX + g.w * 32 - g.h * 32,
                                       y + g.m.vertBearingY + g.h * 32 - g.w * 32, 2}}));
  EXPECT_NE(pinned->place.originy, centred->place.originy);
  EXPECT_NE(pinned->printed.find("corrheight "), std::string::npos);
}

TEST_F(FontRenderTest, EmptyAndFailedRanges) {
  open("DejaVu Sans", 20.0f);
  auto o = render(false, "&n", 0, -1, true);
  EXPECT_EQ(o->rc, kFontRenderNoBox);
  EXPECT_NE(o->printed.find("Font Width==0.\n"), std::string::npos);
  // A glyph the font lacks takes no room; with nothing else the range is empty.
  o = render(false, "\x82\xa0", 0, -1, true);
  EXPECT_EQ(o->rc, kFontRenderNoBox);
  EXPECT_NE(o->printed.find("No index for Unicode 0x3042 \n"), std::string::npos);
  EXPECT_EQ(render(false, "abc", 3, -1, true)->rc, kFontRenderEmptyRange);
  // Only spaces: empty bitmaps whose boxes still count.
  o = render(false, "  ", 0, -1, true);
  EXPECT_EQ(o->rc, 0);
  EXPECT_GE(o->w, 2);
  EXPECT_GE(o->h, 2);
  // No font at all: no glyphs.
  fontreset();
  EXPECT_EQ(render(true, "abc", 0, -1, true)->rc, kFontRenderNoBox);
}

// Damaged fonts whose outlines are hundreds of times the size they are drawn at: every glyph
// would fill a bitmap of some 200 MB. They are refused as glyphs too large to draw.
TEST_F(FontRenderTest, GlyphsHundredsOfTimesTheirSizeAreRefused) {
  for (const char* name : {"glyph-600-times-its-size.ttf", "glyph-hundreds-of-times-its-size.ttf"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(LUMI_SOURCE_DIR) + "/fuzz/regress/font/" + name;
    fontreset();
    testing::internal::CaptureStdout();
    const int rc = fontopen(path.c_str(), 0, 24 * 64);
    conflush();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rc == 0 || rc == 2) << rc;
    const auto o = render(false, "Ag, .", 0, -1, true);
    EXPECT_NE(o->printed.find("FT_Render_Glyph( ) error 98.\n"), std::string::npos) << o->printed;
    EXPECT_EQ(o->rc, kFontRenderRenderError);
  }
}

TEST(FontRender, Centroid) {
  const uint8_t grey[] = {0, 0, 255, 255, 0, 0};  // 2 x 3: ink on the middle row
  EXPECT_EQ(fontcentroid(2, 3, grey, 2, 2), 0);
  const uint8_t low[] = {0, 0, 0, 0, 255, 128};  // the bottom row; grey counts y / 2
  EXPECT_EQ(fontcentroid(2, 3, low, 2, 2), (2 * (2 + 1) + 1) / 2 - 2);
  const uint8_t bits[] = {0x80, 0x00, 0x00, 0x40};  // 1 bit per pixel, pitch 2, 2 rows
  EXPECT_EQ(fontcentroid(10, 2, bits, 1, 2), (2 * 1 + 1) / 2 - 1);
  EXPECT_EQ(fontcentroid(2, 3, nullptr, 2, 2), 0);
}

TEST(FontRender, ClassesByCode) {
  EXPECT_TRUE(fontvrotated(0xB0));  // tested before the marks: the degree sign is turned
  EXPECT_TRUE(fontvmark(0xB0));
  EXPECT_TRUE(fontvshiftsmall(0x31F7));
  EXPECT_FALSE(fontvshiftsmall(0x3042));
  EXPECT_TRUE(fontvrotated(0x2531 - 2));
  EXPECT_FALSE(fontvrotated(0x2531));
  EXPECT_TRUE(fontvrotatedash(0xFF70));
  EXPECT_TRUE(fontvopenbracket(0x300E));
  EXPECT_TRUE(fontvclosebracket(0x300F));
  EXPECT_TRUE(fontvshiftpunct(0xFF0E));
  EXPECT_FALSE(fontvrotated(-1));
}

// Glyph bitmaps of 2 and 4 bits per pixel become 8-bit coverage, full ink reaching 255.
TEST(FontRender, BitmapsBecomeCoverage) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  struct Case {
    unsigned char mode;
    short grays;
    uint8_t packed;
    std::vector<int> want;
  };
  const Case cases[] = {
      {FT_PIXEL_MODE_GRAY2, 4, 0x1B, {0, 85, 170, 255}},  // 00 01 10 11
      {FT_PIXEL_MODE_GRAY4, 16, 0xF5, {255, 85}},
  };
  for (const Case& c : cases) {
    uint8_t buf[1] = {c.packed};
    FT_Bitmap in;
    FT_Bitmap_Init(&in);
    in.rows = 1;
    in.width = static_cast<unsigned>(c.want.size());
    in.pitch = 1;
    in.buffer = buf;
    in.pixel_mode = c.mode;
    in.num_grays = c.grays;
    FT_Bitmap out;
    FT_Bitmap_Init(&out);
    ASSERT_EQ(fontbitmap8(lib, in, out), 0);
    ASSERT_EQ(out.pixel_mode, FT_PIXEL_MODE_GRAY);
    ASSERT_EQ(out.width, c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out.buffer[i], c.want[i]) << i;
    FT_Bitmap_Done(lib, &out);
  }
  FT_Done_FreeType(lib);
}

}  // namespace
