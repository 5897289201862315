// The real program with outline fonts: a text image saved to a file, and every failure of the
// font and text commands ending the run with its message and the script-error code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/e2e.h"
#include "text/font.h"

namespace {

// Runs the program in the scratch directory under LC_ALL=C, so the inherited locale cannot change
// the messages these tests search for.
RunResult lumivane(const ScratchDir& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  return e2erun(e2eprogram("lumivane"), args, o);
}

TEST(FontE2e, TextImageSaved) {
  ScratchDir dir;
  dir.write("s.txt",
            "VQ\nGFF \"DejaVu Sans\" 32\nGFC 255,0,0\nGFIA 3 \"AWA\"\nMIS 3 text.bmp\n");
  RunResult r = lumivane(dir, {"s.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Kering shift between 'A' 0x0041 and 'W' 0x0057 is ("), std::string::npos);
  EXPECT_NE(r.out.find("box (-1,-24)-("), std::string::npos) << r.out;
  // The saved bitmap is checked in this test process: the slot table and file channels are reset
  // first, and the load's printed output is captured and dropped.
  slottablereset();
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = slotload(9, dir.file("text.bmp").c_str(), 0, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0);
  int red = 0;
  // GFC 255,0,0 sets the text colour to red, so pixels whose red channel is 255 come from the
  // drawn text; more than 100 of them shows that glyphs were drawn.
  for (int y = 0; y < slotgetheight(9); ++y) {
    for (int x = 0; x < slotgetwidth(9); ++x) red += slotreadr(9, x, y) == 255;
  }
  EXPECT_GT(red, 100);
}

// Reads four bytes at `at` as a big-endian unsigned value, e.g. 00 00 01 02 gives 258; the bytes
// at+3 and below must exist.
uint32_t be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

// An installed TrueType font whose glyph outlines are overwritten: the face opens, the glyphs
// do not load.
std::string damagedglyphs() {
  std::string font;
  {
    FILE* f = std::fopen(fontfindinstalled("DejaVuSans.ttf").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    // EXPECT_NE has already marked the test failed; the empty string is still returned and written
    // as dmg.ttf.
    if (f == nullptr) return font;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) font.append(buf, n);
    std::fclose(f);
  }
  // The table count is the big-endian 16-bit value at offset 4; 16-byte table records start at
  // offset 12, each with its tag first, the data offset at +8 and the length at +12.
  const size_t tables = static_cast<uint8_t>(font[4]) * 256u + static_cast<uint8_t>(font[5]);
  for (size_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + 16 * i;
    if (font.compare(entry, 4, "glyf") != 0) continue;
    const size_t off = be32(font, entry + 8), len = be32(font, entry + 12);
    // The glyph table is overwritten in place only when it lies inside the file, so the size and
    // the directory stay as they were and the face still opens.
    if (off + len <= font.size()) font.replace(off, len, std::string(len, '\xFF'));
  }
  return font;
}

TEST(FontE2e, FailuresEndWithTheirMessages) {
  ScratchDir dir;
  // Bytes that are not a font, so opening the face fails.
  dir.write("bad.ttf", std::string(500, '\x07'));
  dir.write("dmg.ttf", damagedglyphs());
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"GFF \"DejaVu Sans\" 20\nGFI 1 \"&n\"\n", "\nFont Width==0: &n"},
      {"GFF \"DejaVu Sans\" 20\nGFIV 1 \"&n\"\n", "\nFont Width==0 : &n"},
      {"GFF \"DejaVu Sans\" 20\nGFIA 1 \"\x82\xa0\"\n", "No index for Unicode 0x3042"},
      {"GFF \"DejaVu Sans\" 20\nGFI 1 \"abc\" 5\n",
       "\nFont started after the end of string: abc (4--1)"},
      {"GFF \"DejaVu Sans\" 20\nGFI \"abc\"\n", "\nIllegal img. No. -1"},
      {"GFF \"nosuch.ttf\" 20\n", "\nCannot find font file (2) : "},
      {"GFF \"DejaVu Sans\" 0\n", "\nIllegal font size: 0"},
      {"GFF \"DejaVu Sans\" -3\n", "\nIllegal font size: -3"},
      {"GFF \"DejaVu Sans\" 0.001\n", "\nIllegal font size: 0.001"},
      {"GFF \"bad.ttf\" 20\n", "\nFT_New_Face( ) error : "},
      {"GFF \"dmg.ttf\" 20\nGFIA 1 \"AW\"\n", "\nFT_Load_Glyph error : AW"},
  };
  // A 300-letter file name, run after the cases because it is built at run time rather than being
  // a literal.
  const std::string longname = "GFF \"" + std::string(300, 'x') + ".ttf\" 20\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    dir.write("s.txt", std::string("VQ\n") + c.script);
    RunResult r = lumivane(dir, {"s.txt"});
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  dir.write("s.txt", "VQ\n" + longname);
  RunResult r = lumivane(dir, {"s.txt"});
  EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("\nCannot get font file name (len. over)."), std::string::npos) << r.out;
}

}  // namespace
