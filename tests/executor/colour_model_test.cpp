// Colour-model commands: what each reads, appends, changes at once and prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/reset_all.h"
#include "display/win_main.h"
#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/cmd_colour_model.h"
#include "executor/run_state.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

namespace {

// The command handlers are called directly, with no executor. Each one reads its parameters from
// s.txt and appends to the op list or changes run state. SetUp resets all program state and copies
// the script version into level 0's settings, so the level and the script agree on the version.
class ColourModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    g_run.LevelSettings[0].Version = g_script.ScriptVersion;
    g_errreport.NoErrorBox = -1;
  }
  void TearDown() override { scrcloseall(); }

  // Runs a command handler on the parameter text; returns what it printed.
  std::string run(void (*cmd)(), const std::string& text) {
    // A failed open is recorded, but the handler still runs.
    EXPECT_EQ(scropen(dir.write("s.txt", text).c_str()), 0);
    testing::internal::CaptureStdout();
    cmd();
    conflush();
    return testing::internal::GetCapturedStdout();
  }

  // The command must end the program with a script error, printing the message.
  void expectfails(void (*cmd)(), const std::string& text, const std::string& message) {
    // ASSERT stops the case before the death test if the script cannot be opened.
    ASSERT_EQ(scropen(dir.write("s.txt", text).c_str()), 0);
    EXPECT_EXIT(
        {
          dup2(2, 1);  // the message goes to standard output: show it where the test looks
          cmd();
        },
        ::testing::ExitedWithCode(2), literal(message))
        << text;
    // The parent closes the script so that the next case can rewrite and reopen s.txt.
    scrcloseall();
  }

  // The message as a regular expression that matches it literally (line ends left out).
  static std::string literal(const std::string& message) {
    // Line ends are dropped and regex metacharacters escaped. "\nPD cyclenum under zero." becomes
    // the pattern PD cyclenum under zero\. followed by nothing else.
    std::string re;
    for (char c : message) {
      if (c == '\n') continue;
      if (std::string("\\.+*?()[]{}|^$").find(c) != std::string::npos) re += '\\';
      re += c;
    }
    return re;
  }

  static std::vector<float> values(int n) {
    const RenderOp& op = g_oplist.entry[n];
    return std::vector<float>(op.values, op.values + op.valueCount);
  }

  ScratchDir dir;
};

// An empty echo means the printed output is not compared.
struct OpCase {
  void (*cmd)();
  const char* text;
  OpFunc op;
  std::vector<float> values;
  const char* echo;
};

TEST_F(ColourModelTest, CommandsAppendTheirOpWithTheValuesRead) {
  // Pixel values are taken against the 640-pixel width. cmdc's 320 becomes 0.5, cmdlp's 64,32
  // becomes 0.1,0.05 and cmdas's 50% becomes 320. ED's 10% becomes 25.5 of 255. CFY's default of
  // ±0.3125 is half of 400/640. CF 128,64 gives ±0.1,±0.05 but echoes the full widths 0.2,0.1. DM
  // with no value takes 0.9.
  const OpCase cases[] = {
      {cmdm, "1.5", opmagnify, {1.5f}, "150% "},
      {cmdar, "2", opsetaspect, {2.0f}, "R 200% "},
      {cmdia, "0.5", opsetshear, {0.5f}, "A 50% "},
      {cmdc, "320,50%", opsetcentre, {0.5f, 0.5f}, " 0.5,0.5 "},
      {cmdas, "50%", opsetas, {320.0f}, "S 320 "},
      {cmdlp, "64,32", oplightsetpos, {0.1f, 0.05f}, "P 0.1,0.05 "},
      {cmdbu, "0,0,0", opaddcolor, {0, 0, 0}, "U 0,0,0 "},
      {cmdad, "255,255,255", opabsdiff, {255, 255, 255}, "D 255,255,255 "},
      {cmdni, "", opnegate, {}, "I "},
      {cmdrm, "", opmaskalphainv, {}, "M "},
      {cmdow, "", opmaskalphainvkeep, {}, "W "},
      {cmdwlm, "", opdivpending, {}, "LM "},
      {cmdrx, "", opmirrorx, {}, "X "},
      {cmded, "255,0,0,10%", opextractcolor, {255, 0, 0, 25.5f}, "D 255,0,0,25.5 "},
      {cmdied, "255,0,0,4", opexcludecolor, {255, 0, 0, 4}, "ED 255,0,0,4 "},
      {cmdcd, "-1", opscalepending, {-1.0f}, "D -1 "},
      {cmddm, "", opdiffmask, {0.9f}, "M "},
      {cmddm, "2", opdiffmask, {2.0f}, "M "},
      {cmdcfx, "", opwrapx, {-0.5f, 0.5f}, "FX "},
      {cmdcfx, "320", opwrapx, {-0.25f, 0.25f}, "FX ,0.5"},
      {cmdcfy, "", opwrapy, {-0.3125f, 0.3125f}, "FY "},
      {cmdcf, "", opwrapxy, {-0.5f, -0.3125f, 0.5f, 0.3125f}, "F "},
      {cmdcf, "128,64", opwrapxy, {-0.1f, -0.05f, 0.1f, 0.05f}, "F ,0.2,0.1"},
      {cmdcf, "64,32,128", opwrapxy, {0.1f, 0.05f, 0.2f}, "F ,0.1,0.05,0.2"},
      {cmdpp, "1,2", opperspective, {1, 2, 640, 0}, "(pers) 1,2,640,0 "},
      {cmdpp, "1,2,50%,10%", opperspective, {1, 2, 320, 0.1f / 640.0f}, ""},
      {cmdte, "", opsettransparency, {-2.0f, 0.0f}, "E "},
      {cmdpd, "8,9991", opangledistrib, {8, 9991, 0}, "D 8,9991,0 "},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.text);
    // TEST_F runs SetUp only once per test, so each case calls it again to start from clean state.
    SetUp();
    const std::string out = run(c.cmd, c.text);
    ASSERT_EQ(oplistcount(), 1);
    EXPECT_EQ(g_oplist.entry[0].function, c.op);
    const std::vector<float> got = values(0);
    ASSERT_EQ(got.size(), c.values.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.values[i], 1e-6) << i;
    if (*c.echo) {
      EXPECT_EQ(out, c.echo);
    }
  }
}

TEST_F(ColourModelTest, VersionChoosesTheOpVariant) {
  struct Case {
    void (*cmd)();
    const char* text;
    float version;
    OpFunc op;
  };
  // CD switches its op between versions 2.5 and 2.52, and R switches between 2.52 and 2.53.
  const Case cases[] = {
      {cmdcd, "2", 2.5f, opscalependingold}, {cmdcd, "2", 2.52f, opscalepending},
      {cmdr, "90", 2.52f, oprotateold},      {cmdr, "90", 2.53f, oprotate},
  };
  for (const Case& c : cases) {
    g_script.ScriptVersion = c.version;
    // run does not reset the list, so oplistreset makes entry 0 this command's op.
    oplistreset();
    run(c.cmd, c.text);
    EXPECT_EQ(g_oplist.entry[0].function, c.op) << c.text << " " << c.version;
  }
}

TEST_F(ColourModelTest, RotationDropsWholeTurnsAndKeepsTheSign) {
  struct Case {
    const char* text;
    double degrees;
  };
  // 450 drops a whole turn and gives 90, -90 keeps its sign and 50% gives 90. The op stores the
  // cosine and sine of the angle.
  for (const Case& c : {Case{"90", 90}, Case{"450", 90}, Case{"-90", -90}, Case{"50%", 90},
                        Case{"30\xDF", 30}}) {
    oplistreset();
    run(cmdr, c.text);
    const double rad = c.degrees * M_PI / 180.0;
    EXPECT_NEAR(g_oplist.entry[0].values[0], std::cos(rad), 1e-6) << c.text;
    EXPECT_NEAR(g_oplist.entry[0].values[1], std::sin(rad), 1e-6) << c.text;
  }
}

TEST_F(ColourModelTest, ColoursGoThroughTheLevelGammaAndSetTheRestartBit) {
  struct Case {
    void (*cmd)();
    const char* text;
    bool restart;
  };
  // In these cases, colours made only of 0 and 255 leave bit 0 clear, and any other component sets
  // it. 300 also sets it.
  const Case cases[] = {{cmdbl, "0,0,0", false},   {cmdbl, "255,255,255", false},
                        {cmdbl, "128,0,0", true},  {cmdbu, "10,0,0", true},
                        {cmdlc, "255,0,255", false}, {cmdll, "0,0,300", true}};
  for (const Case& c : cases) {
    g_run.RestartState = 0;
    oplistreset();
    run(c.cmd, c.text);
    EXPECT_EQ(g_run.RestartState & 1, c.restart ? 1 : 0) << c.text;
  }
  oplistreset();
  run(cmdlc, "128,64,0");
  // LC 128 goes through level gamma 1.8: 255 × (128/255)^1.8 is about 73.7.
  EXPECT_NEAR(g_oplist.entry[0].values[0], 255.0 * std::pow(128.0 / 255.0, 1.8), 1e-3);
  EXPECT_NEAR(g_oplist.entry[0].values[1], 255.0 * std::pow(64.0 / 255.0, 1.8), 1e-3);
}

TEST_F(ColourModelTest, BackgroundGoesToTheWindowAtOnceAndAColourForTheInputWithoutGamma) {
  // With ColorGamma 1 the values pass unchanged. The window's colour holds whole numbers, so 20.5
  // is stored as 20.
  g_run.LevelSettings[0].ColorGamma = 1.0f;
  EXPECT_EQ(run(cmdbc, "10,20.5,30"), "C 10,20.5,30 ");
  EXPECT_EQ(g_oplist.entry[0].function, opsetbackground);
  EXPECT_EQ(g_win.WinBgColour[1], 20);
  EXPECT_EQ(g_win.WinBgColour[2], 30);
  g_run.LevelSettings[0].ColorGamma = 1.8f;
  oplistreset();
  // AC appends no op and writes BackColor at once. Blue 255 lands in index 2, and gamma 1.8 is
  // ignored.
  EXPECT_EQ(run(cmdac, "0,0,255"), "C 0,0,255 ");
  EXPECT_EQ(oplistcount(), 0);
  EXPECT_EQ(g_pixeval.BackColor[1], 0.0f);
  EXPECT_EQ(g_pixeval.BackColor[2], 255.0f);
  EXPECT_EQ(g_pixeval.BackColor[3], 255.0f);
  run(cmdac, "128,0,0");
  EXPECT_EQ(g_pixeval.BackColor[0], 128.0f);  // no gamma curve
}

TEST_F(ColourModelTest, WhiteLevelOfTheRunIsAppendedOnceAtTheEnd) {
  // Only the last AWL value is kept, and nothing is appended until the flush. The second flush
  // appends nothing more.
  run(cmdawl, "200,200,200");
  run(cmdawl, "250,250,250");
  EXPECT_EQ(oplistcount(), 0);
  cmdflushwhitelevel();
  cmdflushwhitelevel();
  ASSERT_EQ(oplistcount(), 1);
  EXPECT_EQ(g_oplist.entry[0].function, opwhitelevel);
  EXPECT_NEAR(g_oplist.entry[0].values[0], 255.0 * std::pow(250.0 / 255.0, 1.8), 1e-3);
}

TEST_F(ColourModelTest, DistributionNamesByVersion) {
  struct Case {
    const char* text;
    float version;
    const char* name;
    int count;
  };
  // At 2.6, "G6" is stored as G6C and the long form "Gauss 12 Circle" as G12C. At 2.5 the stored
  // name keeps a trailing space. At 2.4 the parenthesised comma form is read. The first value,
  // 0.1, is 64 pixels over 640, and count is how many sizes were given.
  const Case cases[] = {
      {"G6 64", 2.6f, "G6C", 1},         {"G6RP 64,128", 2.6f, "G6RP", 2},
      {"Gauss 12 Circle 64", 2.6f, "G12C", 1},
      {"G6C 64", 2.5f, "G6C ", 1},       {"(G2CP,64,128)", 2.4f, "G2CP", 2},
  };
  for (const Case& c : cases) {
    g_script.ScriptVersion = c.version;
    oplistreset();
    const std::string out = run(cmdd, c.text);
    ASSERT_EQ(oplistcount(), 1) << c.text;
    EXPECT_STREQ(g_oplist.entry[0].name, c.name) << c.text;
    EXPECT_EQ(g_oplist.entry[0].valueCount, c.count) << c.text;
    EXPECT_FLOAT_EQ(g_oplist.entry[0].values[0], 0.1f) << c.text;
    EXPECT_EQ(g_oplist.entry[0].function, oplightdist);
  }
  g_script.ScriptVersion = 2.6f;
  oplistreset();
  EXPECT_EQ(run(cmdod, "H2 64,32"), "D H2C,0.1,0.05 ");
  EXPECT_EQ(g_oplist.entry[0].function, oplightdistover);
  EXPECT_EQ(g_oplist.entry[0].shape.letter, 'H');
}

TEST_F(ColourModelTest, SizeCommands) {
  // S sets the output width, level 0's scale and its image base to the same 800.
  EXPECT_EQ(run(cmds, "800,600"), " 800,600 ");
  EXPECT_EQ(g_run.OutputSizeX, 800.0f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 800.0f);
  EXPECT_EQ(g_run.LevelSettings[0].ImageBase, 800.0f);
  // While SizeFromImage is set, S still echoes its values but leaves the size alone.
  g_run.SizeFromImage = 1;
  EXPECT_EQ(run(cmds, "100,100"), " 100,100 ");
  EXPECT_EQ(g_run.OutputSizeX, 800.0f);  // the image's size stands
  run(cmdsf, "640,400");
  EXPECT_EQ(g_run.OutputSizeY, 400.0f);
  // After the reset, SL 500,500 changes only the width and scale, and Y stays 400. SLY then sets Y
  // alone to 300. SI adds 10,20 to give 510,320.
  runstatereset();
  run(cmdsl, "500,500");
  EXPECT_EQ(g_run.OutputSizeX, 500.0f);
  EXPECT_EQ(g_run.OutputSizeY, 400.0f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 500.0f);
  run(cmdsly, "300");
  EXPECT_EQ(g_run.OutputSizeY, 300.0f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 500.0f);
  run(cmdsi, "10,20");
  EXPECT_EQ(g_run.OutputSizeX, 510.0f);
  EXPECT_EQ(g_run.OutputSizeY, 320.0f);
  runstatereset();
  // RS 50% halves 640 × 400 to 320 × 200 and records the ratio 0.5.
  EXPECT_EQ(run(cmdrs, "50%"), "S 50%,50% ");
  EXPECT_EQ(g_run.OutputSizeX, 320.0f);
  EXPECT_EQ(g_run.OutputSizeY, 200.0f);
  EXPECT_EQ(g_run.SizeRatio, 0.5f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 320.0f);
  EXPECT_EQ(run(cmdss, "200"), "S 100 ");
  EXPECT_EQ(g_oplist.entry[0].values[0], 100.0f);
  // SF marks the size as the image's from 2.32 on; the float 2.32 lies just below it.
  runstatereset();
  g_script.ScriptVersion = 2.32f;
  run(cmdsfx, "300");
  EXPECT_EQ(g_run.SizeFromImage, 0);
  g_script.ScriptVersion = 2.33f;
  run(cmdsfx, "300");
  EXPECT_EQ(g_run.SizeFromImage, 1);
}

TEST_F(ColourModelTest, SizeMagnificationAndAspectFromImages) {
  // The slots are 320 × 240, 300 × 200 and 320 × 320. SC with no slot changes nothing. SC 2 takes
  // slot 2's size and marks SizeFromImage.
  slottablereset();
  ASSERT_EQ(slotnewblack(2, 320, 240), 0);
  ASSERT_EQ(slotnewblack(3, 300, 200), 0);
  ASSERT_EQ(slotnewblack(4, 320, 320), 0);
  EXPECT_EQ(run(cmdsc, ""), "C ");  // no input image: nothing changes
  EXPECT_EQ(g_run.OutputSizeX, 640.0f);
  EXPECT_EQ(run(cmdsc, "2"), "C 2 ");
  EXPECT_EQ(g_run.OutputSizeX, 320.0f);
  EXPECT_EQ(g_run.OutputSizeY, 240.0f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 320.0f);
  EXPECT_EQ(g_run.SizeFromImage, 1);
  runstatereset();
  // 1.25 is the 400-pixel output height over slot 4's 320, and 800 is 640 × 1.25. ACM's 2 is
  // 640/320. AA's 66.6667 is 200/300 in percent for slot 3.
  EXPECT_EQ(run(cmdam, "4"), "M 1.25 ");
  EXPECT_EQ(g_oplist.entry[0].values[0], 1.25f);
  EXPECT_EQ(g_run.LevelSettings[0].Scale, 800.0f);
  oplistreset();
  run(cmdacm, "4");
  EXPECT_EQ(g_oplist.entry[0].values[0], 2.0f);
  oplistreset();
  EXPECT_EQ(run(cmdaa, "3"), "A (66.6667) ");
  EXPECT_EQ(g_oplist.entry[0].function, opsetaspect);
  oplistreset();
  // With no slot, AA appends opsetaspectout with no values.
  EXPECT_EQ(run(cmdaa, ""), "A ");
  EXPECT_EQ(g_oplist.entry[0].function, opsetaspectout);
  EXPECT_EQ(g_oplist.entry[0].valueCount, 0);
  slottablereset();
}

TEST_F(ColourModelTest, TransparencySetsTheSlotAtOnceAndAppendsItsOp) {
  slottablereset();
  // TE 3,-1 sets slot 3's alpha mode at once. TE -1 echoes only "E " and leaves slot 3 as it was.
  EXPECT_EQ(run(cmdte, "3,-1"), "E 3,-1 ");
  EXPECT_EQ(slotgetalphamode(3), -1);
  EXPECT_EQ(g_oplist.entry[0].function, opsettransparency);
  oplistreset();
  EXPECT_EQ(run(cmdte, "-1"), "E ");
  EXPECT_EQ(slotgetalphamode(3), -1);
  slottablereset();
}

TEST_F(ColourModelTest, GammaCommands) {
  EXPECT_EQ(run(cmdog, "2.2"), "G  2.2 ");
  EXPECT_EQ(g_pixeval.PixelGamma, 2.2f);
  run(cmdpg, "0.5");
  EXPECT_EQ(g_gamma.OutGamma, 0.5f);
}

using ColourModelDeathTest = ColourModelTest;

// Each case must exit with code 2. For PD, 8 + 9992 passes the limit that 8,9991 above stays
// within. Slots 5, 6 and 7 were never loaded, so the FA cases fail.
TEST_F(ColourModelDeathTest, ScriptErrors) {
  struct Case {
    void (*cmd)();
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {cmdd, "G1000 1", "\nToo large function number."},
      {cmdd, "6 1", "\nNo function type assigned."},
      {cmdd, "G x", "\nNo function number assigned."},
      {cmdd, "G2", "\nNo parameter found."},
      {cmdpd, "8,9992", "\nPD index+cyclenum over memory range."},
      {cmdpd, "0,5", "\nPD cyclenum under zero."},
      {cmdpd, "4,-2", "\nPD index under zero."},
      {cmdog, "0", "\nOG under zero."},
      {cmdpg, "-1", "\nPG under zero."},
      {cmdcfx, "0", "\nFrame width X zero."},
      {cmdcf, "64,0", "\nFrame height Y zero."},
      {cmdrd, "1,2,3", "\n4th parameter not found."},
      {cmdsc, "5", "\nFA5 should be placed before SC5."},
      {cmdscx, "5", "\nFA5 should be placed before SC5."},
      {cmdscy, "7", "\nFA7 should be placed before SC7."},
      {cmdamy, "6", "\nFA6 should be placed before AM6."},
      {cmdacm, "6", "\nFA6 should be placed before ACM6."},
      {cmdam, "300", "out of range"},
  };
  for (const Case& c : cases) expectfails(c.cmd, c.text, c.message);
}

TEST_F(ColourModelDeathTest, AFullOpListIsAScriptError) {
  // The list is filled to OP_LIST_MAX, so the next command's append is refused.
  for (int i = 0; i < OP_LIST_MAX; ++i) ASSERT_EQ(oplistappend(opnegate, "", 0, nullptr), 0);
  expectfails(cmdni, "", "\nToo many colour-model operations");
}

}  // namespace
