// Built-in image-slot functions: slot numbers after the names, defaults, versions, statistics
// and the parenthesised arguments, evaluated from script text.
#include "script/slot_builtins.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/pixel_eval.h"
#include "executor/run_frame.h"
#include "image/flood_fill.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "tests/script/expr_fixture.h"

namespace {

// Slot 1 is 4 x 3, filled with (10, 20, 30, 40) except pixel (1, 1) = (200, 20, 30, 250), and its
// background is (5, 6, 7, 8). Slot 2 is 2 x 1 of zeros with pixel (1, 0) red = 200. The image
// cursor is on slot 1 at (1, 1) and the reference cursor is on slot 2 at x 1.
class SlotBuiltinTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    // This flag is cleared so that OlderScriptsReadBackgrounds can see it become 255.
    g_runfacts.ScriptReadsImage = 0;
    g_pixeval.BackColor[0] = 127.5f;
    // Slot 1: 4 x 3 of (10, 20, 30, 40) with pixel (1, 1) = (200, 20, 30, 250).
    slotnew(1, 4, 3, 10, 20, 30, 40);
    uint8_t px[4] = {200, 20, 30, 250};
    slotwritepixel(1, 1, 1, px);
    slotsetbg(1, 5, 6, 7, 8);
    g_slots.SlotFrameDelay[1] = 40;
    g_slots.SlotPosX[1] = -3;
    g_slots.SlotBlendKey[1] = 0x6E6F726D;
    std::strcpy(g_slots.SlotLayerName[1], "Layer");
    slotnew(2, 2, 1, 0, 0, 0, 0);
    uint8_t hi[4] = {200, 0, 0, 0};
    slotwritepixel(2, 1, 0, hi);
    g_slotcursor.ImgCursorSlot = 1;
    g_slotcursor.ImgCursorX = 1;
    g_slotcursor.ImgCursorY = 1;
    g_slotcursor.RefCursorSlot = 2;
    g_slotcursor.RefCursorX = 1;
    // A background red of 127.5 is what names without a slot number read in the older-version
    // cases.
    g_pixeval.BackColor[0] = 127.5f;
    // $p1 = 0.5 is the fraction that $hstr2 uses when no parentheses follow it.
    g_script.ParamVars[1] = 0.5f;
  }
  // The slot table, pixel evaluator and fill state are reset, because SetUp and the border-scan
  // cases change all three.
  void TearDown() override {
    ExprFixture::TearDown();
    slottablereset();
    pixevalreset();
    fillreset();
  }
};

TEST_F(SlotBuiltinTest, Values) {
  // Each case gives the text, the value expected and the text left unread. For example, $avrr2
  // averages slot 2's reds (0 + 200) / 2 = 100, and $isx2 is slot 2's width, 2.
  const ValueCase cases[] = {
      {"$ir;", 200.0f, ";"},
      {"$it;", 250.0f, ";"},
      {"$ia1;", 250.0f, ";"},
      {"$ig2;", 0.0f, ";"},   // slot 2 at the image cursor (1, 1): outside, its background
      {"$ie;", 1.0f, ";"},
      {"$ie9;", 0.0f, ";"},
      {"$ii;", 1.0f, ";"},
      {"$in7;", 1.0f, ";"},  // the number is read but does not change the value
      {"$ix;", 1.0f, ";"},
      {"$rr;", 200.0f, ";"},
      {"$rn5;", 2.0f, "5;"},  // $rn takes no slot number
      {"$ri5;", 2.0f, ";"},
      {"$re3;", 0.0f, ";"},
      {"$isx;", 4.0f, ";"},
      {"$isx2;", 2.0f, ";"},
      {"$isy;", 3.0f, ";"},
      {"$rsx;", 2.0f, ";"},
      {"$idly;", 40.0f, ";"},
      {"$ipsx;", -3.0f, ";"},
      {"$iop;", 255.0f, ";"},
      {"$ibm;", static_cast<float>(0x6E6F726D), ";"},
      {"$lnl;", 5.0f, ";"},
      {"$br;", 127.5f, ";"},
      {"$br1;", 5.0f, ";"},
      {"$ba1;", 8.0f, ";"},
      {"$x;", 640.0f, ";"},
      {"$x1;", 4.0f, ";"},
      {"$y2;", 1.0f, ";"},
      {"$maxr;", 200.0f, ";"},
      {"$maxr2;", 200.0f, ";"},
      {"$maxi;", 256.0f, ";"},
      {"$minr;", 10.0f, ";"},
      {"$mint9;", 257.0f, ";"},
      {"$sumr2;", 200.0f, ";"},
      {"$avrr;", 0.0f, ";"},
      {"$avrr2;", 100.0f, ";"},
      {"$hstr2(0.5);", 0.0f, ";"},
      {"$hstr2(1.5);", 200.0f, ";"},
      {"$hstr2;", 0.0f, ";"},  // the fraction from $p1
      {"$icbl(0);", 2.0f, ";"},
      {"$icbr(0);", 0.0f, ";"},
      {"$icbt1(0);", 2.0f, ";"},
      {"$icbb(300);", -1.0f, ";"},
  };
  expectvalues(cases);
}

// Without a tolerance in parentheses the scans use the flood fill's tolerance: from the image
// cursor (1, 1) of slot 1 the neighbours differ by 190 in red and 210 in alpha.
TEST_F(SlotBuiltinTest, BorderScansDefaultToFillTolerance) {
  // Each case gives the fill tolerance, the script text and the value expected.
  struct Case {
    int tol;
    const char* text;
    float value;
  } cases[] = {
      {8, "$icbl;", 2.0f},   {8, "$icbr;", 0.0f},   {8, "$icbt;", 2.0f},   {8, "$icbb;", 0.0f},
      {255, "$icbl;", 4.0f}, {255, "$icbr;", -1.0f}, {255, "$icbt;", 3.0f}, {255, "$icbb1;", -1.0f},
      {200, "$icbl;", 2.0f},  // red is within 200, alpha is not
      {255, "$icbl(8);", 2.0f},  // a written tolerance wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The tolerance is set anew for each case, because a scan without parentheses reads it when it
    // is evaluated.
    fillsettol(c.tol);
    const ValueCase v[] = {{c.text, c.value, ";"}};
    expectvalues(v);
  }
}

TEST_F(SlotBuiltinTest, OlderScriptsReadBackgrounds) {
  // At version 2.5, $ir with no slot number gives the background red 127.5 instead of the cursor
  // pixel's 200, and $ir1 gives slot 1's background red, 5.
  g_script.ScriptVersion = 2.5f;
  const ValueCase cases[] = {
      {"$ir;", 127.5f, ";"},
      {"$ir1;", 5.0f, ";"},
      {"$ie;", 0.0f, ";"},
      {"$ie1;", 1.0f, ";"},
  };
  expectvalues(cases);
  // Evaluating these names marks the run as one that reads the image.
  EXPECT_EQ(g_runfacts.ScriptReadsImage, 255);
}

// rc is -3 for a slot number over 256, -2 for an integer too large, and -1 for text that ends
// early or a parenthesis that does not match. The printed message is compared exactly, with or
// without its newline.
TEST_F(SlotBuiltinTest, Failures) {
  struct Case {
    const char* text;
    int rc;
    const char* printed;
  } cases[] = {
      {"$isx300;", -3, "Illegal img. No. (>256)\n"},
      {"$x256;", -3, "Illegal img. No. (>256)\n"},
      {"$br300;", -3, "Illegal img. No. (>256)"},
      {"$ir123456;", -2, "Integer too Large.\n"},
      {"$x", -1, "EOF in number read."},
      {"$maxr", -1, "EOF in number read."},
      {"$hstg(0.5;", -1, "Parenthesis does not match in histgXX()."},
      {"$hstt1(0.5;", -1, "Parenthesis does not match in histtXX()."},
      {"$icbl(8;", -1, "Parenthesis does not match in icbl()."},
      {"$icbt", -1, "EOF in number read."},
      {"$icbl300(2);", -3, "Illegal img. No. (>256)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = eval(c.text);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.printed, c.printed);
  }
}

}  // namespace
