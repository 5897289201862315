// Font module: opening and reporting the current outline font; the shared text settings.
#include "text/font.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/os_path.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

FontState g_font;
LUMI_STATE_RESET("g_font", fontreset);

// The face kept for drawing that picks its own face, and the key it was opened under.
struct KeptFace {
  FT_Face face = nullptr;
  std::string key;
};
KeptFace g_fontkept;
LUMI_STATE_KEPT("g_fontkept", "the face found for the window's text: a cache");

FontState::FontState() {
  for (int32_t& c : chartable) c = -1;
}

namespace {

constexpr int kFontDpi = 72;          // sizes are given in pixels: one point per pixel
constexpr int kCharTableWalkMax = 65536;

// The face flags in the order the report lists them.
struct FlagName {
  FT_Long flag;
  const char* text;
};
const FlagName kFaceFlags[] = {
    {FT_FACE_FLAG_SCALABLE, "SCALABLE \n"},
    {FT_FACE_FLAG_FIXED_SIZES, "FIXED_SIZES \n"},
    {FT_FACE_FLAG_FIXED_WIDTH, "FIXED_WIDTH \n"},
    {FT_FACE_FLAG_HORIZONTAL, "HORIZONTAL \n"},
    {FT_FACE_FLAG_VERTICAL, "VERTICAL \n"},
    {FT_FACE_FLAG_SFNT, "SFNT \n"},
    {FT_FACE_FLAG_KERNING, "KERNING \n"},
    {FT_FACE_FLAG_MULTIPLE_MASTERS, "MULTIPLE_MASTERS \n"},
    {FT_FACE_FLAG_GLYPH_NAMES, "GLYPH_NAMES \n"},
    {FT_FACE_FLAG_EXTERNAL_STREAM, "EXTERNAL_STREAM \n"},
    {FT_FACE_FLAG_FAST_GLYPHS, "FAST_GLYPHS \n"},
    {FT_FACE_FLAG_HINTER, "HINTER \n"},
};

void closeface() {
  if (g_font.faceopen) {
    FT_Done_Face(g_font.face);
    g_font.face = nullptr;
    g_font.faceopen = 0;
  }
}

void closekept() {
  if (g_fontkept.face != nullptr) FT_Done_Face(g_fontkept.face);
  g_fontkept.face = nullptr;
  g_fontkept.key.clear();
}

// Creates the library and has the faces and it released at exit; the FreeType error otherwise.
FT_Error createlibrary() {
  const FT_Error e = FT_Init_FreeType(&g_font.library);
  if (e != 0) {
    g_font.library = nullptr;
    return e;
  }
  std::atexit(fontdone);
  return 0;
}

void reportface(FT_Face face) {
  const char* ps = FT_Get_Postscript_Name(face);
  if (ps != nullptr) conprintf("PS font name: %s \n", ps);
  conprintf("Fixed sizes (total %d):", face->num_fixed_sizes);
  if (face->num_fixed_sizes <= 0) conprintf(" (none)");
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    conprintf(" %d", static_cast<int>(face->available_sizes[i].size));
  }
  conprintf("\n");
}

void reportglyphs(FT_Face face) {
  conprintf("Total %d chars. (=glyphs) \n", static_cast<int>(face->num_glyphs));
  if (face->family_name != nullptr) conprintf("Family name: %s \n", face->family_name);
  conprintf(FT_IS_FIXED_WIDTH(face) ? "Font width: FIXED. \n" : "Font width: not fixed. \n");
  g_font.kerning = FT_HAS_KERNING(face) ? 1 : 0;
  conprintf(g_font.kerning ? "Kerning: SUPPORTED. \n" : "Kerning: not supported. \n");
  for (const FlagName& f : kFaceFlags) {
    if (face->face_flags & f.flag) conprintf("%s", f.text);
  }
  if (face->style_flags & FT_STYLE_FLAG_BOLD) conprintf("BOLD \n");
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) conprintf("ITALIC \n");
}

// Every glyph the character map reaches gets its first code; a space replaces an earlier code
// so that a glyph shared by U+0020 and U+3000 is known as the space.
void buildchartable(FT_Face face) {
  conprintf("Retribing char table ... \n");
  for (int32_t& c : g_font.chartable) c = -1;
  FT_UInt glyph = 0;
  FT_ULong code = FT_Get_First_Char(face, &glyph);
  int pairs = 0;
  while (glyph != 0 && pairs < kCharTableWalkMax) {
    if (glyph < kFontCharTableSize) {
      int32_t& entry = g_font.chartable[glyph];
      if (entry == -1 || code == 32) entry = static_cast<int32_t>(code);
    }
    ++pairs;
    code = FT_Get_Next_Char(face, code, &glyph);
  }
  conprintf("\nmax. %d char table.\n", pairs);
}

void reportkerning(FT_Face face) {
  const FT_UInt a = FT_Get_Char_Index(face, 'A');
  const FT_UInt w = FT_Get_Char_Index(face, 'W');
  if (!g_font.kerning || a == 0 || w == 0) return;
  FT_Vector k{0, 0};
  if (FT_Get_Kerning(face, a, w, FT_KERNING_DEFAULT, &k) != 0) return;
  conprintf("Kering shift between 'A' 0x%04X and 'W' 0x%04X is (%g,%g). \n", 0x41, 0x57,
            k.x / 64.0, k.y / 64.0);
}

// A setting in pixels as a fraction of the current height (x / 256 of it); 0 while no font
// has a height, so that nothing divides by zero.
double relative(float px) {
  if (g_font.charheight == 0) return 0.0;
  return 16384.0 * static_cast<double>(px) / g_font.charheight;
}

bool equalsnocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (strupperascii(a[i]) != strupperascii(b[i])) return false;
  }
  return true;
}

std::string_view basename(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An installed font file whose name equals `name` ignoring case; the first path in byte order
// when several do, so that the choice does not depend on the order of the font cache.
std::string findfile(FcConfig* config, const std::string& name) {
  std::string best;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      const std::string path(reinterpret_cast<const char*>(file));
      if (equalsnocase(basename(path), name) && (best.empty() || path < best)) best = path;
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return best;
}

}  // namespace

// A bare family name needs the family check: a match alone is not enough, fontconfig always
// offers some font.
std::string fontmatchfamily(std::string_view family, const FontMatchRule& rule, int* index) {
  if (FcInit() == FcFalse) return {};
  FcConfig* config = FcConfigGetCurrent();
  const std::string name(family);
  std::string found;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  if (rule.mono) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
  if (rule.outline) FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  if (match != nullptr) {
    FcChar8* name8 = nullptr;
    bool same = !rule.samefamily;
    for (int i = 0; !same && FcPatternGetString(match, FC_FAMILY, i, &name8) == FcResultMatch; ++i) {
      if (equalsnocase(reinterpret_cast<const char*>(name8), name)) same = true;
    }
    FcChar8* file = nullptr;
    if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      found = reinterpret_cast<const char*>(file);
      int idx = 0;
      if (index != nullptr && FcPatternGetInteger(match, FC_INDEX, 0, &idx) == FcResultMatch) *index = idx;
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

int32_t fontsizefixed(float px) {
  const float v = px * 64.0f;
  return floattoint(static_cast<double>(v) + 0.4);
}

int fontselect(const char* path, float width, float height) {
  return fontopen(path, fontsizefixed(width), fontsizefixed(height));
}

int fontopen(const char* path, int32_t width, int32_t height) {
  g_font.path = path;
  conprintf("Font file: %s \n", path);
  // The current font tries the library once per process and says why it failed.
  if (!g_font.libraryready) {
    g_font.libraryready = 1;
    const FT_Error e = g_font.library != nullptr ? 0 : createlibrary();
    if (e != 0) {
      conprintf("FT_Init_FreeType( ) error %d.\n", e);
      return -1;
    }
  }
  closeface();
  // A name may carry further fields after ';'; only the first one names the file.
  std::string_view file(path);
  file = file.substr(0, file.find(';'));
  std::string ospathname;
  FT_Error e = FT_Err_Cannot_Open_Resource;
  if (g_font.library == nullptr) {
    e = FT_Err_Invalid_Library_Handle;
  } else if (ospath(ospathname, file) == 0) {
    e = FT_New_Face(g_font.library, ospathname.c_str(), 0, &g_font.face);
  }
  if (e != 0) {
    g_font.face = nullptr;
    conprintf("FT_New_Face( ) error %d.\n", e);
    return 1;
  }
  g_font.faceopen = 1;
  FT_Face face = g_font.face;
  reportface(face);
  g_font.charwidth = width;
  g_font.charheight = height;
  conprintf("Font size: %g,%g \n", width / 64.0, height / 64.0);
  conprintf("Font dpi : %d \n", kFontDpi);
  // A height of nothing would leave every relative setting dividing by zero.
  e = height <= 0 || width < 0 ? FT_Err_Invalid_Pixel_Size
                               : FT_Set_Char_Size(face, width, height, kFontDpi, kFontDpi);
  if (e != 0) {
    g_font.charwidth = g_font.charheight = 0;
    conprintf("FT_Set_Char_Size( ) error %d.\n", e);
    return 2;
  }
  reportglyphs(face);
  FT_Set_Transform(face, nullptr, nullptr);
  buildchartable(face);
  reportkerning(face);
  return 0;
}

void fontdone() {
  closeface();
  closekept();
  if (g_font.library != nullptr) {
    FT_Done_FreeType(g_font.library);
    g_font.library = nullptr;
  }
  g_font.libraryready = 0;
}

FT_Library fontlibrary() {
  if (g_font.library == nullptr) createlibrary();
  return g_font.library;
}

FT_Face fontkeptface(const std::string& key) {
  return g_fontkept.face != nullptr && key == g_fontkept.key ? g_fontkept.face : nullptr;
}

FT_Face fontkeepface(const std::string& key, const std::string& path, int index) {
  FT_Library library = fontlibrary();
  if (library == nullptr) return nullptr;
  closekept();
  if (path.empty() || FT_New_Face(library, path.c_str(), index, &g_fontkept.face) != 0) {
    g_fontkept.face = nullptr;
    return nullptr;
  }
  g_fontkept.key = key;
  return g_fontkept.face;
}

int32_t fontgetsize() { return g_font.charheight; }

float fontgetsizef() { return static_cast<float>(g_font.charheight) * (1.0f / 64.0f); }

void fontsetspacing(float x, float y) {
  g_font.spacingx = floattoint(relative(x));
  g_font.spacingy = floattoint(relative(y));
}

// The pitches keep their low 16 bits, as a 16-bit field does.
void fontsetpitch(float p) { g_font.pitch = static_cast<int16_t>(floattoint(relative(p))); }

void fontsetlinepitch(float p) {
  g_font.linepitch = static_cast<int16_t>(floattoint(relative(p)));
}

int fontsetcolor(uint8_t r, uint8_t g, uint8_t b) {
  g_font.colour[0] = r;
  g_font.colour[1] = g;
  g_font.colour[2] = b;
  return 0;
}

int32_t fontcharof(uint32_t glyph) {
  return glyph < kFontCharTableSize ? g_font.chartable[glyph] : -1;
}

std::string fontfindinstalled(std::string_view name) {
  if (name.empty() || !FcInit()) return {};
  std::string path = findfile(FcConfigGetCurrent(), std::string(name));
  if (path.empty()) path = fontmatchfamily(name, FontMatchRule{.samefamily = true}, nullptr);
  return path;
}

void fontreset() {
  closeface();
  g_font.path.clear();
  g_font.charwidth = 0;
  g_font.charheight = 0;
  g_font.kerning = 0;
  for (int32_t& c : g_font.chartable) c = -1;
  g_font.spacingx = g_font.spacingy = 0;
  g_font.pitch = g_font.linepitch = 0;
  g_font.colour[0] = g_font.colour[1] = g_font.colour[2] = 255;
}
