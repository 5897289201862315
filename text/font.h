// Font module: the one current outline font, its report, and the text settings every text
// renderer shares (character and line pitch, the spacing of small kana, the text colour).
//
// Faces and glyphs come from FreeType. The font and the settings persist from run to run until
// they are set again. Relative settings are kept in 1/256 of the font height so that they follow
// later size changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H

constexpr int kFontCharTableSize = 65536;  // glyph indices the glyph-to-character table covers

struct FontState {
  FT_Library library = nullptr;
  uint8_t libraryready = 0;  // set once fontopen has tried the creation: it tries once per process
  FT_Face face = nullptr;
  uint8_t faceopen = 0;
  std::string path;          // the path given to the last opening
  int32_t charwidth = 0;     // 26.6 fixed point, as given to the last opening
  int32_t charheight = 0;    // 26.6; "the font size"; 0 before the first opening
  uint8_t kerning = 0;       // the face has kerning information
  // Glyph index -> the character code the face's character map gives it, -1 for none.
  int32_t chartable[kFontCharTableSize];
  // Layout settings, relative to the font height (x / 256 of it).
  int32_t spacingx = 0;      // horizontal shift of small kana in vertical text
  int32_t spacingy = 0;      // their vertical shift
  int16_t pitch = 0;         // extra advance after every glyph
  int16_t linepitch = 0;     // extra distance between lines or columns
  uint8_t colour[3] = {255, 255, 255};

  FontState();
};

extern FontState g_font;

// A size in pixels as 26.6: size x 64 in single precision, + 0.4, truncated (saturated).
int32_t fontsizefixed(float px);
// Opens the font file with the size in pixels (width 0 stands for the height): each size
// becomes 26.6 as size x 64 (single precision) + 0.4, truncated. Returns fontopen's result.
int fontselect(const char* path, float width, float height);
// Opens face 0 of the file (only the part of the path before a ';' names the file) at the
// 26.6 size, prints its report and builds the glyph-to-character table. 0 done; -1 the
// library could not be created; 1 the file is no readable face (no face is open afterwards);
// 2 the size could not be set (the face stays open at its default size).
int fontopen(const char* path, int32_t width, int32_t height);
// Releases the faces and the library (registered to run at exit).
void fontdone();

// The FreeType library every face of the program lives in, created on first use (and tried again
// on the next call while it could not be); nullptr when it cannot be created.
FT_Library fontlibrary();

// A face kept open beside the current font for drawing that picks its own face (the window's
// text): the face last opened under the same key, or nullptr when the key differs or none is open.
FT_Face fontkeptface(const std::string& key);
// Opens face `index` of the file as the kept face under the key, closing the one before; nullptr
// (and no kept face) when the library or the file fails.
FT_Face fontkeepface(const std::string& key, const std::string& path, int index);

// What fontmatchfamily asks fontconfig for besides the family.
struct FontMatchRule {
  bool mono = false;        // a fixed-pitch face
  bool outline = false;     // an outline face, never a bitmap one
  bool samefamily = false;  // only a match one of whose family names is the family (ignoring case)
};
// The file of fontconfig's best match for a family ("" when none, or when the rule refuses it);
// the face index inside the file goes to *index when given.
std::string fontmatchfamily(std::string_view family, const FontMatchRule& rule, int* index);

int32_t fontgetsize();   // the font height in 26.6, 0 before the first opening
float fontgetsizef();    // in pixels

// Setters in pixels, stored relative to the current height; with no height they store 0.
void fontsetspacing(float x, float y);
void fontsetpitch(float p);
void fontsetlinepitch(float p);
int fontsetcolor(uint8_t r, uint8_t g, uint8_t b);

// The character code of a glyph index from the table, -1 when it has none.
int32_t fontcharof(uint32_t glyph);

// The OS path of an installed font that a bare name stands for: first a font file of that name
// (ignoring case, "DejaVuSans.ttf"), then a family whose name equals it ignoring case
// ("DejaVu Sans"). Empty when none does.
std::string fontfindinstalled(std::string_view name);

// Returns the module to its program-start state (no face, default settings); for tests.
void fontreset();
