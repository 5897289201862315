// Font module: the report of a face against FreeType's own view of it, the size conversion,
// the relative settings, and the installed-font lookup.
#include "text/font.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "tests/support/e2e.h"

namespace {

std::string fmt(const char* format, double a, double b = 0.0) {
  char buf[200];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// The report the module must print, built from FreeType's answers for the face: name, fixed
// sizes, glyph count, family, flags, the pairs of the character map and the A/W kerning.
std::string expectedreport(const std::string& path, int32_t height26) {
  FT_Library lib = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face f = nullptr;
  EXPECT_EQ(FT_New_Face(lib, path.c_str(), 0, &f), 0);
  EXPECT_EQ(FT_Set_Char_Size(f, 0, height26, 72, 72), 0);
  std::string r = "Font file: " + path + " \n";
  r += std::string("PS font name: ") + FT_Get_Postscript_Name(f) + " \n";
  r += "Fixed sizes (total " + std::to_string(f->num_fixed_sizes) + "):";
  r += f->num_fixed_sizes == 0 ? " (none)\n" : "\n";
  r += fmt("Font size: %g,%g \n", 0.0, height26 / 64.0);
  r += "Font dpi : 72 \n";
  r += "Total " + std::to_string(f->num_glyphs) + " chars. (=glyphs) \n";
  r += std::string("Family name: ") + f->family_name + " \n";
  r += FT_IS_FIXED_WIDTH(f) ? "Font width: FIXED. \n" : "Font width: not fixed. \n";
  r += FT_HAS_KERNING(f) ? "Kerning: SUPPORTED. \n" : "Kerning: not supported. \n";
  const std::pair<long, const char*> flags[] = {
      {1, "SCALABLE"}, {2, "FIXED_SIZES"}, {4, "FIXED_WIDTH"}, {16, "HORIZONTAL"},
      {32, "VERTICAL"}, {8, "SFNT"}, {64, "KERNING"}, {256, "MULTIPLE_MASTERS"},
      {512, "GLYPH_NAMES"}, {1024, "EXTERNAL_STREAM"}, {128, "FAST_GLYPHS"}, {2048, "HINTER"}};
  for (const auto& [bit, name] : flags) {
    if (f->face_flags & bit) r += std::string(name) + " \n";
  }
  if (f->style_flags & 2) r += "BOLD \n";
  if (f->style_flags & 1) r += "ITALIC \n";
  r += "Retribing char table ... \n";
  int pairs = 0;
  FT_UInt g = 0;
  for (FT_ULong c = FT_Get_First_Char(f, &g); g != 0; c = FT_Get_Next_Char(f, c, &g)) ++pairs;
  r += "\nmax. " + std::to_string(pairs) + " char table.\n";
  const FT_UInt a = FT_Get_Char_Index(f, 'A'), w = FT_Get_Char_Index(f, 'W');
  if (FT_HAS_KERNING(f) && a != 0 && w != 0) {
    FT_Vector k;
    EXPECT_EQ(FT_Get_Kerning(f, a, w, FT_KERNING_DEFAULT, &k), 0);
    EXPECT_NE(k.x, 0);  // DejaVu Sans kerns this pair: the line below is worth checking
    r += fmt("Kering shift between 'A' 0x0041 and 'W' 0x0057 is (%g,%g). \n", k.x / 64.0,
             k.y / 64.0);
  }
  FT_Done_Face(f);
  FT_Done_FreeType(lib);
  return r;
}

std::string opened(const std::string& path, float size, int* rc) {
  testing::internal::CaptureStdout();
  *rc = fontselect(path.c_str(), 0.0f, size);
  conflush();
  return testing::internal::GetCapturedStdout();
}

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { fontreset(); }
  void TearDown() override { fontreset(); }
};

TEST_F(FontTest, ReportMatchesTheFace) {
  struct Case {
    const char* file;
    float size;
    int32_t height26;
    const char* sizeline;
  };
  const Case cases[] = {
      {"DejaVuSans.ttf", 24.0f, 1536, "Font size: 0,24 \n"},
      {"DejaVuSansMono.ttf", 10.99f, 703, "Font size: 0,10.9844 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fontfindinstalled(c.file);
    ASSERT_FALSE(path.empty());
    int rc = -9;
    const std::string out = opened(path, c.size, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(fontgetsize(), c.height26);
    EXPECT_NE(out.find(c.sizeline), std::string::npos) << out;
    EXPECT_EQ(out, expectedreport(path, c.height26));
    // The table gives each glyph the code that maps to it.
    EXPECT_EQ(fontcharof(FT_Get_Char_Index(g_font.face, 'A')), 'A');
    EXPECT_EQ(fontcharof(0xFFFFF), -1);
  }
}

TEST_F(FontTest, InstalledFontsByFileOrFamily) {
  const std::string byfile = fontfindinstalled("dejavusans.TTF");  // case does not matter
  EXPECT_NE(byfile.find("/DejaVuSans.ttf"), std::string::npos) << byfile;
  const std::string byfamily = fontfindinstalled("DejaVu Sans");
  EXPECT_FALSE(byfamily.empty());
  int rc = -9;
  opened(byfamily, 12.0f, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(g_font.face->family_name, "DejaVu Sans");
  EXPECT_FALSE(fontfindinstalled("IPAGothic").empty());
  // fontconfig always offers some font; a name that is no family must still be unknown.
  EXPECT_EQ(fontfindinstalled("No Such Family Anywhere"), "");
  EXPECT_EQ(fontfindinstalled(""), "");
}

// The window's kept face lives in the same library as the current font, and neither opening,
// resetting nor failing to open the current font touches it.
TEST_F(FontTest, KeptFaceLivesBesideTheCurrentFont) {
  const std::string path = fontfindinstalled("DejaVuSans.ttf");
  FT_Face kept = fontkeepface("sans", path, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(fontkeptface("sans"), kept);
  EXPECT_EQ(fontkeptface("mono"), nullptr);
  int rc = -9;
  opened(path, 20.0f, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(g_font.face, kept);
  EXPECT_EQ(g_font.face->glyph->library, fontlibrary());
  EXPECT_EQ(kept->glyph->library, fontlibrary());
  opened("/no/such/font.ttf", 20.0f, &rc);
  EXPECT_EQ(rc, 1);
  fontreset();
  ASSERT_EQ(fontkeptface("sans"), kept);
  ASSERT_EQ(FT_Set_Pixel_Sizes(kept, 0, 20), 0);
  EXPECT_EQ(FT_Load_Char(kept, 'A', FT_LOAD_RENDER), 0);
  EXPECT_GT(kept->glyph->bitmap.rows, 0u);
  // A file that opens no face leaves no kept face behind, not the old one under the new key.
  EXPECT_EQ(fontkeepface("gone", "/no/such/font.ttf", 0), nullptr);
  EXPECT_EQ(fontkeptface("sans"), nullptr);
  EXPECT_EQ(fontkeptface("gone"), nullptr);
}

TEST_F(FontTest, FamilyMatchRules) {
  struct Case {
    const char* family;
    FontMatchRule rule;
    bool found;
  };
  const Case cases[] = {
      {"DejaVu Sans", FontMatchRule{.samefamily = true}, true},
      {"dejavu sans", FontMatchRule{.samefamily = true}, true},
      // fontconfig offers its nearest face for any name; only the family rule refuses it.
      {"No Such Family Anywhere", FontMatchRule{.samefamily = true}, false},
      {"No Such Family Anywhere", FontMatchRule{.outline = true}, true},
  };
  for (const Case& c : cases) {
    int index = -1;
    const std::string file = fontmatchfamily(c.family, c.rule, &index);
    EXPECT_EQ(!file.empty(), c.found) << c.family << " " << file;
    EXPECT_EQ(index >= 0, c.found) << c.family;
  }
}

TEST_F(FontTest, SizeConversion) {
  EXPECT_EQ(fontsizefixed(24.0f), 1536);
  EXPECT_EQ(fontsizefixed(10.99f), 703);  // 703.36 + 0.4, truncated
  EXPECT_EQ(fontsizefixed(0.001f), 0);
  EXPECT_EQ(fontsizefixed(1e30f), INT32_MAX);
}

TEST_F(FontTest, SettingsFollowTheHeight) {
  // Nothing is open: no height to divide by, the setters store 0.
  fontsetpitch(2.0f);
  fontsetlinepitch(3.0f);
  fontsetspacing(1.0f, -1.0f);
  EXPECT_EQ(g_font.pitch, 0);
  EXPECT_EQ(g_font.linepitch, 0);
  EXPECT_EQ(g_font.spacingx, 0);
  EXPECT_EQ(g_font.spacingy, 0);
  int rc = -9;
  opened(fontfindinstalled("DejaVuSans.ttf"), 32.0f, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_FLOAT_EQ(fontgetsizef(), 32.0f);
  fontsetpitch(2.0f);
  EXPECT_EQ(g_font.pitch, 16);  // 2/32 of 256
  fontsetpitch(0.5f);
  EXPECT_EQ(g_font.pitch, 4);
  fontsetlinepitch(-4.0f);
  EXPECT_EQ(g_font.linepitch, -32);
  fontsetspacing(1.0f, -2.0f);
  EXPECT_EQ(g_font.spacingx, 8);
  EXPECT_EQ(g_font.spacingy, -16);
  EXPECT_EQ(fontsetcolor(1, 2, 3), 0);
  EXPECT_EQ(g_font.colour[2], 3);
}

TEST_F(FontTest, FailedOpenings) {
  ScratchDir dir;
  const std::string bad = dir.write("bad.ttf", std::string(300, '\x01'));
  int rc = -9;
  std::string out = opened(bad, 12.0f, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("FT_New_Face( ) error "), std::string::npos) << out;
  EXPECT_EQ(g_font.faceopen, 0);
  // A good font first, then a missing file: the old face is gone too.
  opened(fontfindinstalled("DejaVuSans.ttf"), 12.0f, &rc);
  ASSERT_EQ(rc, 0);
  opened(dir.file("missing.ttf"), 12.0f, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(g_font.faceopen, 0);
  // A height of nothing is refused by the size step; no height is left behind.
  out = opened(fontfindinstalled("DejaVuSans.ttf"), 0.0f, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(out.find("FT_Set_Char_Size( ) error "), std::string::npos) << out;
  EXPECT_EQ(fontgetsize(), 0);
  // Fields after ';' are not part of the file name.
  opened(fontfindinstalled("DejaVuSans.ttf") + ";x", 12.0f, &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace
