// Compositing commands run from scripts: pastes, image fills appended to the op list, and the
// flood fill and mask commands.
#include <gtest/gtest.h>

#include <string>

#include "engine/image_fills.h"
#include "engine/image_planes.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "executor/cmd_mask.h"
#include "image/flood_fill.h"
#include "image/slot_table.h"
#include "script/script_state.h"
#include "tests/executor/exec_fixture.h"
#include "tests/image/pixel_helpers.h"

namespace {

class ComposeScriptTest : public ExecFixture {
 protected:
  void TearDown() override {
    ExecFixture::TearDown();
    slottablereset();
  }
  static bool has(const Result& r, const char* text) { return r.printed.find(text) != std::string::npos; }
};

TEST_F(ComposeScriptTest, PasteCommandsComposite) {
  Result r = run(
      "MCP 1 2,2 10,20,30 255\n"
      "MCP 2 4,4 0,0,0 255\n"
      "CI 2 1,1 1 0,0 1,1 0\n"
      "MI 2 0,0 1 0,0 0,0 0 50%\n"
      "PRA 2 3,0 3,3 200 100 50 128\n"
      "MIT 7 0,0 1 0,0 1,1 90 1\n"
      "CI 3 0,0 -5 0,0 1,1 0\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const Px src = rawpx(1, 0, 0);
  EXPECT_EQ(rawpx(2, 1, 1), src);
  // MI at half strength darkens by half the source's complement.
  EXPECT_EQ(rawpx(2, 0, 0), (Px{0, 0, 0, 255}));
  EXPECT_EQ(rawpx(2, 3, 2), (Px{200, 100, 50, 128}));
  // MIT onto an empty slot creates it at the source's size.
  EXPECT_EQ(slotgetwidth(7), 2);
  EXPECT_EQ(rawpx(7, 1, 0), src);  // turned: the source's column 0 along the top row
  // A negative source does nothing, silently.
  EXPECT_EQ(slotinuse(3), 0);
  EXPECT_EQ(g_runframe.LastImageSlot, 7);
  EXPECT_TRUE(has(r, "CI 2: ")) << r.printed;
}

TEST_F(ComposeScriptTest, WeightsColoursAndModesFromTheParameters) {
  Result r = run(
      "MCP 1 1,1 200,0,0 128\n"
      "MCP 2 1,1 0,0,0 255\n"
      "CRMI 2 0,0 1 0,0 0,0 0 256 0 0 0\n"
      "MCP 3 1,1 0,0,0 0\n"
      "MOCP 3 0,0 1 0,0 0,0 0 0,0,255\n"
      "MCP 4 1,1 0,0,0 0\n"
      "MOCP 4 0,0 1 0,0 0,0 0 0,0,255 100\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(rawpx(2, 0, 0)[0], 255);  // a full weight stays full
  EXPECT_EQ(rawpx(3, 0, 0)[3], 255);  // no alpha: the opaque form
  EXPECT_EQ(rawpx(4, 0, 0)[3], ((100 * 127 + 127) >> 8) + 128);
}

TEST_F(ComposeScriptTest, PasteRefusals) {
  struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"MCP 1 2,2 1,1,1 255\nCI 7 0,0 1 0,0 1,1 0\n", "Source img. 7 unloaded."},
      {"MCP 3 9,9 1,1,1 255\nCI 3 6,5 3 5,5 6,6 0\n", "Cannot assign same img. No."},
      {"MCP 1 2,2 1,1,1 255\nMCP 2 2,2 1,1,1 255\nCI 2 0,0 1 0,0 1,1\n", "No parameter found"},
      {"MCP 1 2,2 1,1,1 255\nMI 1 0,0 1 0,0 0,0 0\n", "No mixing ratio assigned."},
      {"MCP 1 2,2 1,1,1 255\nCI 300 0,0 1 0,0 1,1 0\n", "Dest. Img. No. out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(runtoerr(c.script), testing::ExitedWithCode(2), c.message);
  }
  // The same slot at the same place passes the guard.
  Result r = run("MCP 3 9,9 1,1,1 255\nCI 3 5,5 3 5,5 6,6 0\n");
  EXPECT_EQ(r.rc, 0) << r.printed;
}

// A slot number written below 0 names no slot: -1 + 0.1 must not truncate to slot 0, which
// holds the input picture. Each command here would overwrite slot 0 (or read it into slot 1)
// if it did; all of them must leave both slots alone and write no slot.
TEST_F(ComposeScriptTest, SlotNumbersBelowZeroNeverNameSlotZero) {
  const char* const commands[] = {
      "MWI -1,4,4",                          // white image
      "MWI -0.5,4,4",
      "MIT -1 0,0 1 0,0 3,3 0 1",            // source-guarded pastes: negative destination
      "AIT -1 0,0 1 0,0 3,3 0 1",
      "MOCP -1 0,0 1 0,0 3,3 0 9,9,9",
      "CI 1 0,0 -1 0,0 1,1 0",               // destination-guarded: negative source
      "AI 1 0,0 -1 0,0 1,1 0 1",
      "PRA -1 0,0 1,1 0 0 0 0",               // a rectangle of no slot
      "ISC 1 -1 0.5",                        // resize into no slot
      "TE -0.5,-1",                          // alpha mode of no slot
      "FC -1,0,0,255",                       // background colour of no slot
      "FC -0.95,0,0,255",
      "FC -0.4,0,0,255",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    slottablereset();
    ASSERT_EQ(run("MCP 0 2,2 10,20,30 255\nMCP 1 4,4 255,255,255 255\n").rc, 0);
    const Px zero = rawpx(0, 1, 1);
    const int zerobg = g_slots.SlotBgB[0], zeromode = slotgetalphamode(0);
    const float standin = g_pixeval.BackColor[2];
    Result r = run(std::string(command) + "\n");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_EQ(g_pixeval.BackColor[2], standin);
    EXPECT_EQ(slotgetwidth(0), 2);
    EXPECT_EQ(rawpx(0, 1, 1), zero);
    EXPECT_EQ(g_slots.SlotBgB[0], zerobg);
    EXPECT_EQ(slotgetalphamode(0), zeromode);
    EXPECT_EQ(rawpx(1, 0, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(g_runframe.LastImageSlot, -1);
  }
  // The image reads are no such command: their slot is the value read with a tenth added and
  // cut, so that only the -1.2 of a slot not named reads the input picture, and FI shows it.
  EXPECT_EQ(imgslotof(-1.0f), 0);
  EXPECT_LT(imgslotof(-1.2f), 0);
  Result r = run("FI -1\n");
  EXPECT_TRUE(has(r, "FI0 ")) << r.printed;
  // A negative destination of a destination-guarded paste still reaches the paste, which
  // refuses it.
  EXPECT_EXIT(runtoerr("MCP 1 2,2 1,1,1 255\nCI -1 0,0 1 0,0 1,1 0\n"), testing::ExitedWithCode(2),
              "Dest. Img. No. out of range");
}

TEST_F(ComposeScriptTest, ImageCommandsAppendOps) {
  Result r = run(
      "FI\n"
      "FI 3\n"
      "FIPS 2\n"
      "FW 0.5\n"
      "FB 0\n"
      "FIP 1,0.5,0.5\n"
      "ADA\n"
      "MWI 5,100,50\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const RenderOp* e = g_oplist.entry;
  EXPECT_EQ(e[0].function, opfillimg);
  EXPECT_EQ(e[0].values[0], -1.2f);
  EXPECT_EQ(e[1].values[0], 3.0f);
  EXPECT_EQ(e[2].function, opfillimgplane);
  EXPECT_EQ(e[2].valueCount, 3);
  EXPECT_EQ(e[2].values[1], 0.0f);
  EXPECT_EQ(e[3].function, opimgsettile);
  EXPECT_EQ(e[3].values[1], 0.5f);
  EXPECT_EQ(e[4].values[0], 0.0f);
  EXPECT_EQ(e[5].function, opfillimgfip);
  EXPECT_EQ(e[5].values[3], 640.0f);
  EXPECT_EQ(e[6].function, opsetda);
  EXPECT_EQ(e[6].values[0], 1.0f);
  EXPECT_EQ(g_runfacts.ScriptReadsImage, 255);
  EXPECT_EQ(slotgetwidth(5), 100);
  EXPECT_EQ(rawpx(5, 99, 49), (Px{255, 255, 255, 255}));
  EXPECT_EQ(g_runframe.LastImageSlot, 5);
  for (const char* echo : {"FI ", "FI3 ", "FIPS 2,0 ", "FW 50%,50% ", "FB ", "ADA 1 (d/p 1) "})
    EXPECT_TRUE(has(r, echo)) << echo << " in " << r.printed;
}

TEST_F(ComposeScriptTest, ImageCommandValuesByVersion) {
  struct {
    float version;
    const char* script;
    OpFunc op;
    std::initializer_list<float> values;
  } cases[] = {
      {2.2f, "FS 2\n", opimgsetscale, {1.0f}},          // halved in the oldest scripts
      {2.3f, "FS 2\n", opimgsetscale, {2.0f}},
      {2.5f, "FIP 1,0.5,0.5\n", opfillimgfipold, {1.0f, 0.5f, 0.5f, 640.0f, 0.0f}},
      {2.5f, "FIP 1,0.5,0.5,320,2\n", opfillimgfipold, {1.0f, 0.5f, 0.5f, 320.0f, 2.0f}},
      {2.6f, "FIPST 2,50%\n", opfillimgplane, {2.0f, 1.0f, 0.5f / 640.0f}},
      // The half-width degree sign after the angle is part of it.
      {2.6f, "FIPSR 30\xDF FIPSM 2\n", opplanesetfipsr, {30.0f}},
      {2.6f, "FIS 4,2\n", opfillimgfis, {4.0f, 2.0f, 0.0f}},
      {2.6f, "DA\n", opsetda, {1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    g_script.ScriptVersion = c.version;
    Result r = run(c.script);
    g_script.ScriptVersion = kScriptVersionBuiltin;
    ASSERT_EQ(r.rc, 0) << r.printed;
    const RenderOp& e = g_oplist.entry[0];
    EXPECT_EQ(e.function, c.op);
    ASSERT_EQ(e.valueCount, static_cast<int>(c.values.size()));
    int i = 0;
    for (float v : c.values) EXPECT_FLOAT_EQ(e.values[i++], v) << "value " << i;
  }
}

TEST_F(ComposeScriptTest, FloodFillAndMaskCommands) {
  Result r = run(
      "MCP 0 6,4 255,255,255 255\n"
      "PRA 0 2,0 2,3 0 0 0 255\n"
      "PA 10,10 - 50,40\n"
      "PL 50%\n"
      "PL 8\n"
      "BP 0,0\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_TRUE(has(r, "(10,10)-(50,40)  "));
  EXPECT_TRUE(has(r, "PL 127 "));
  EXPECT_TRUE(has(r, "(PA Reset)  "));  // the seed lies outside the area
  EXPECT_EQ(rawpx(0, 1, 3)[0], 0);     // filled
  EXPECT_EQ(rawpx(0, 4, 1)[0], 255);   // beyond the wall
  EXPECT_EQ(g_maskcmd.ProcessArea[2], 5);

  // The matte: the mask in G thresholded into all three colour planes.
  r = run(
      "MCP 0 2,1 0,100,0 255\n"
      "PAR\n"
      "ML 10\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(rawpx(0, 1, 0)[0], 255);
  EXPECT_EQ(g_slots.SlotBgA[0], 255);
  EXPECT_TRUE(has(r, "ML for (0,0)-(1,0)"));
}

TEST_F(ComposeScriptTest, FloodFillSeededOutsideTheSlotFillsNothingAndEnds) {
  // The copy keeps the background (200,200,200): its red is not 0, so beyond the image every
  // pixel would pass the fill's tests and nothing could be painted there.
  const char* seeds[] = {"10,5", "15,5", "-1,5", "5,10", "5,-1"};
  for (const char* seed : seeds) {
    SCOPED_TRACE(seed);
    Result r = run(std::string("MCP 1 10,10 9,9,9 255\nFC 1,200,200,200\nRI 1\nIC 1 2\nBP ") +
                   seed + "\n");
    ASSERT_EQ(r.rc, 0) << r.printed;
    EXPECT_TRUE(has(r, "(PA Reset)  ")) << r.printed;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) ASSERT_EQ(rawpx(2, x, y), rawpx(1, x, y)) << x << "," << y;
  }
}

TEST_F(ComposeScriptTest, OldScriptsFloodFillWithPP) {
  // Before perspective existed, PP was the flood fill of the last written slot.
  Result r = run(
      "MCP 0 6,4 255,255,255 255\n"
      "PRA 0 2,0 2,3 0 0 0 255\n"
      "V 2.5\n"
      "PP 0,0\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_TRUE(has(r, "P0,0 (PA Reset)  ")) << r.printed;  // no area yet: the whole reference
  EXPECT_EQ(rawpx(0, 1, 3)[0], 0);     // filled
  EXPECT_EQ(rawpx(0, 4, 1)[0], 255);   // beyond the wall
  EXPECT_TRUE(has(r, "(0 func,")) << r.printed;  // nothing appended to the colour program
}

TEST_F(ComposeScriptTest, ResizeCommands) {
  Result r = run(
      "MCP 1 100,10 255,255,255 255\n"
      "ISC 1 2 0.5005\n"
      "ISCF 1 3 0.5005\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(slotgetwidth(2), 51);
  EXPECT_EQ(slotgetwidth(3), 50);
  EXPECT_EQ(g_runframe.LastImageSlot, 3);
  EXPECT_TRUE(has(r, "ISC 2: (mag:50.05%) ")) << r.printed;
  // A destination written below 0 is no slot, never slot 0 (-0.95 + 0.1 would cut to 0): the
  // command does nothing.
  r = run(
      "MCP 1 100,10 255,255,255 255\n"
      "ISCF 1 -0.95 0.5\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_FALSE(slotinuse(0));
  EXPECT_EQ(g_runframe.LastImageSlot, 1);
  EXPECT_EXIT(runtoerr("ISC 1 1 2\n"), testing::ExitedWithCode(2), "Cannot assign same img. No.");
  EXPECT_EXIT(runtoerr("ISCF 9 4 2\n"), testing::ExitedWithCode(2), "Source img. 9 unloaded.");
}

TEST_F(ComposeScriptTest, MaskCommandsNeedATarget) {
  // Slot 0 holds the reference; this run has written no slot yet.
  ASSERT_EQ(run("MCP 0 2,2 255,255,255 255\n").rc, 0);
  EXPECT_EXIT(runtoerr("BP 0,0\n"), testing::ExitedWithCode(2), "Illegal target img. No. -1");
}

}  // namespace
