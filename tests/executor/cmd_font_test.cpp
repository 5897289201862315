// Outline-font commands in scripts: where fonts are found, the settings they store, and what a
// text image brings into its slot.
#include "executor/cmd_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "image/slot_table.h"
#include "script/param_read.h"
#include "tests/executor/exec_fixture.h"
#include "text/font.h"

namespace {

// A colour channel as GFC stores it: through the default colour gamma, + 0.1, truncated.
int gammaed(float v) { return static_cast<int>(scrgammacurve(v, 1.8f) + 0.1f); }

class CmdFontTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    slottablereset();
    fontreset();
  }
  void TearDown() override {
    ExecFixture::TearDown();
    slottablereset();
    fontreset();
  }
};

TEST_F(CmdFontTest, FontsBesideTheScriptOrInstalled) {
  std::filesystem::copy_file(fontfindinstalled("DejaVuSansMono.ttf"), dir.file("mono.ttf"));
  struct Case {
    const char* script;
    const char* family;
    int32_t height26;
  };
  const Case cases[] = {
      {"GFF \"mono.ttf\" 10.99\n", "DejaVu Sans Mono", 703},     // beside the script
      {"GFF \"MONO.TTF\"\n", "DejaVu Sans Mono", 13 * 64},        // any case; 13 by default
      {"GFF \"DejaVuSans.ttf\" 24\n", "DejaVu Sans", 1536},      // an installed file
      {"GFF \"ipagothic\" 20\n", "IPAGothic", 1280},              // an installed family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result r = run(c.script);
    ASSERT_EQ(r.rc, 0) << r.printed;
    ASSERT_EQ(g_font.faceopen, 1);
    EXPECT_STREQ(g_font.face->family_name, c.family);
    EXPECT_EQ(fontgetsize(), c.height26);
    EXPECT_NE(r.printed.find("GFF "), std::string::npos) << r.printed;
  }
  Result r = run("GFF \"mono.ttf\" 10.99\n");
  EXPECT_NE(r.printed.find("Font file: " + dir.path() + "/mono.ttf \n"), std::string::npos)
      << r.printed;
}

TEST_F(CmdFontTest, SettingsAreRelativeToTheFont) {
  Result r = run("GFF \"DejaVuSans.ttf\" 32\nGFPD 2\nGFLPD 50%\nGFSCP 1,-2\nGFC 255,0,128\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(g_font.pitch, 16);
  EXPECT_EQ(g_font.linepitch, 128);  // half the height
  EXPECT_EQ(g_font.spacingx, 8);
  EXPECT_EQ(g_font.spacingy, -16);
  EXPECT_EQ(g_font.colour[0], 255);
  EXPECT_EQ(g_font.colour[1], 0);
  EXPECT_EQ(g_font.colour[2], gammaed(128));
  EXPECT_GT(gammaed(128), 0);
  EXPECT_NE(r.printed.find("GFPD 2 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("GFLPD 16 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("GFSCP 1,-2 "), std::string::npos) << r.printed;
  EXPECT_NE(r.printed.find("GFC 255,0," + std::to_string(gammaed(128)) + " "), std::string::npos)
      << r.printed;
  EXPECT_EQ(g_run.RestartState & 1, 1);  // a colour other than black and white
}

TEST_F(CmdFontTest, TextImageAttributes) {
  Result r = run(
      "GFF \"DejaVu Sans\" 32\nGFC 250,200,150\nGFIA 3 \"ABCDEFGHIJKLMN\"\n"
      "$1=$ibld3 $2=$ipsx3 $3=$ipsy3 $4=$isx3\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const int n = 3;
  ASSERT_EQ(g_slots.SlotInUse[n], 255);
  EXPECT_EQ(g_runframe.CurrentSlot, 3);
  EXPECT_STREQ(g_slots.SlotLayerName[n], "ABCDEFGHIJKL");
  const int r0 = gammaed(250), g0 = gammaed(200), b0 = gammaed(150);
  EXPECT_EQ(g_slots.SlotBgR[n], r0);
  EXPECT_EQ(g_slots.SlotBgG[n], g0);
  EXPECT_EQ(g_slots.SlotBgB[n], b0);
  EXPECT_EQ(g_slots.SlotBgA[n], 0);
  EXPECT_EQ(g_slots.SlotAlphaMode[n], 1);
  EXPECT_EQ(g_slots.SlotFileNameSet[n], 0);
  EXPECT_EQ(g_slots.SlotOpacity[n], 255);
  // The script reads the ink width and the origin; the origin puts the pen where it was.
  EXPECT_EQ(var(1), g_slots.SlotIbld[n]);
  EXPECT_EQ(var(2), g_slots.SlotPosX[n]);
  EXPECT_EQ(var(3), g_slots.SlotPosY[n]);
  EXPECT_EQ(var(4), g_slots.SlotWidth[n]);
  EXPECT_EQ(g_slots.SlotPosX[n], -1);   // A starts at the pen: the margin's column
  EXPECT_EQ(g_slots.SlotPosY[n], -24);  // a pixel above the 23-pixel capitals
  EXPECT_GT(g_slots.SlotIbld[n], 0);
  EXPECT_EQ(g_slots.SlotWidth[n], g_slots.SlotIbld[n] + 1);  // whole-pixel ink and its margin
  int inked = 0;
  for (int i = 0; i < g_slots.SlotWidth[n] * g_slots.SlotHeight[n]; ++i) {
    if (g_slots.SlotPlaneA[n][i] == 0) continue;
    ++inked;
    ASSERT_EQ(g_slots.SlotPlaneR[n][i], r0);
    ASSERT_EQ(g_slots.SlotPlaneG[n][i], g0);
    ASSERT_EQ(g_slots.SlotPlaneB[n][i], b0);
  }
  EXPECT_GT(inked, 100);
  // The preview: one line per row, '*' where the ink is solid, then the closing line.
  EXPECT_NE(r.printed.find("GFIA3 \"ABCDEFGHIJKLMN\" start=0  end=-1 \n"), std::string::npos)
      << r.printed;
  // The preview: the top-left 78 x 78 pixels at most, '*' for solid ink, ' ' for none, '.'
  // between, one line per row, then the closing line.
  ASSERT_GT(g_slots.SlotWidth[n], 78);  // wider than the preview shows
  const size_t start = r.printed.find("). \n", r.printed.find("box (")) + 4;
  const size_t end = r.printed.find("--- \n", start);
  ASSERT_NE(end, std::string::npos) << r.printed;
  std::string want;
  const int w = g_slots.SlotWidth[n];
  for (int y = 0; y < std::min(g_slots.SlotHeight[n], 78); ++y) {
    for (int x = 0; x < 78; ++x) {
      const uint8_t a = g_slots.SlotPlaneA[n][x + y * w];
      want += a >= 200 ? '*' : a == 0 ? ' ' : '.';
    }
    want += '\n';
  }
  EXPECT_EQ(r.printed.substr(start, end - start), want);
  EXPECT_NE(want.find('*'), std::string::npos);
  EXPECT_NE(want.find('.'), std::string::npos);
}

TEST_F(CmdFontTest, LayerNamesAndRanges) {
  struct Case {
    const char* script;
    const char* layer;
    const char* echo;
  };
  const Case cases[] = {
      {"GFI 5 \"ABCDEFGHIJ\"\n", "ABCDEFGHIJ", " start=0  end=-1 "},
      // a double-byte character that would end after the 12th byte is left out
      {"GFI 5 \"ABCDEFGHIJK\x82\xa0\"\n", "ABCDEFGHIJK", " start=0  end=-1 "},
      // characters 2 to 4, counted from 1 by the script
      {"GFI 5 \"abcdef\" 2,4\n", "abcdef", " start=1  end=3 "},
      {"GFIAA 5 \"abc\" 2\n", "abc", " start=1  end=-1 "},  // a doubled A is taken and ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result r = run(std::string("GFF \"DejaVuSans.ttf\" 16\n") + c.script);
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_STREQ(g_slots.SlotLayerName[5], c.layer);
    EXPECT_NE(r.printed.find(c.echo), std::string::npos) << r.printed;
  }
  // The range's glyphs stand where they stand in the whole line.
  Result r = run("GFF \"DejaVuSans.ttf\" 16\nGFI 5 \"abcdef\" 2,4\n$1=$ipsx5\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_GT(var(1), 5.0f);
}

// A bitmap font (the glyphs come as 1-bit bitmaps, nothing to render): three glyphs of 5 x 7
// pixels, 6 pixels apart.
const char* const kTinyBdf =
    "STARTFONT 2.1\nFONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
    "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 3\nPIXEL_SIZE 8\n"
    "FONT_ASCENT 7\nFONT_DESCENT 1\nENDPROPERTIES\nCHARS 2\n"
    "STARTCHAR A\nENCODING 65\nSWIDTH 750 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n"
    "20\n50\n88\n88\nF8\n88\n88\nENDCHAR\n"
    "STARTCHAR W\nENCODING 87\nSWIDTH 750 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n"
    "88\n88\n88\nA8\nA8\nD8\n88\nENDCHAR\nENDFONT\n";

TEST_F(CmdFontTest, BitmapFontGlyphs) {
  dir.write("tiny.bdf", kTinyBdf);
  Result r = run("GFF \"tiny.bdf\" 8\nGFC 255,255,255\nGFI 4 \"AWA\"\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(g_slots.SlotWidth[4], 1 + 6 + 6 + 5 + 1);
  ASSERT_EQ(g_slots.SlotHeight[4], 1 + 7 + 1);
  const int rows[2][7] = {{0x20, 0x50, 0x88, 0x88, 0xF8, 0x88, 0x88},
                          {0x88, 0x88, 0x88, 0xA8, 0xA8, 0xD8, 0x88}};
  std::string want(static_cast<size_t>(g_slots.SlotWidth[4]), ' ');
  want += "\n";
  for (int j = 0; j < 7; ++j) {
    std::string line(static_cast<size_t>(g_slots.SlotWidth[4]), ' ');
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 5; ++i) {
        if (rows[k == 1][j] & (0x80 >> i)) line[static_cast<size_t>(1 + 6 * k + i)] = '*';
      }
    }
    want += line + "\n";
  }
  want += std::string(static_cast<size_t>(g_slots.SlotWidth[4]), ' ') + "\n--- \n";
  EXPECT_NE(r.printed.find("box (-1,-8)-(18,1). \n" + want), std::string::npos) << r.printed;
  EXPECT_EQ(g_slots.SlotPlaneA[4][1 + 6 * 1 + 0 + 1 * g_slots.SlotWidth[4]], 255);  // W's corner
  EXPECT_EQ(g_slots.SlotPlaneA[4][0], 0);
}

// GFPD adds its pixels after every glyph: over the four gaps of five glyphs the image grows by
// four times the pitch, along the line or down the column.
TEST_F(CmdFontTest, CharacterPitchWidensTheImage) {
  struct Case {
    const char* pitch;
    int grow;
  };
  for (const Case& c : {Case{"0.5", 2}, Case{"2", 8}, Case{"-1", -4}}) {
    SCOPED_TRACE(c.pitch);
    Result r = run(std::string("GFF \"IPAGothic\" 32\nGFPD 0\nGFI 1 \"IIIII\"\nGFIVA 2 \"IIIII\"\n") +
                   "GFPD " + c.pitch + "\nGFI 3 \"IIIII\"\nGFIVA 4 \"IIIII\"\n");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_EQ(slotgetwidth(3) - slotgetwidth(1), c.grow);
    EXPECT_EQ(slotgetheight(3), slotgetheight(1));
    EXPECT_EQ(slotgetheight(4) - slotgetheight(2), c.grow);
    EXPECT_EQ(slotgetwidth(4), slotgetwidth(2));
  }
}

TEST_F(CmdFontTest, VerticalText) {
  Result r = run("GFF \"IPAGothic\" 32\nGFIVA 7 \"\x82\xa0&n\x82\xa2\"\n$1=$ipsx7 $2=$isx7\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(g_slots.SlotInUse[7], 255);
  EXPECT_EQ(g_runframe.CurrentSlot, 7);
  EXPECT_LT(var(1), -32.0f);  // the second column lies a line step to the left
  EXPECT_GT(var(2), 32.0f + 25.0f);  // two columns a line step apart
}

}  // namespace
