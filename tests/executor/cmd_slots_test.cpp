// Image-slot commands read from script text: what each does to the slots and the run frame,
// what it echoes, and the failures that end the script.
#include "app/reset_all.h"
#include "executor/cmd_slots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/run_loop.h"
#include "engine/pixel_eval.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/img_probe.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

class CmdSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    g_errreport.NoErrorBox = -1;
  }
  void TearDown() override {
    scrcloseall();
    slottablereset();
    channelsreset();
    g_errreport.NoErrorBox = 0;
  }
  // Runs a handler on the parameters text; the echo lands in out.
  void run(int (*handler)(), const std::string& params) {
    scrcloseall();
    ASSERT_EQ(scropen(dir.write("s.txt", params + "\n").c_str()), 0);
    g_srcreader.ScriptDir = dir.path() + "/";
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler(), 0);
    conflush();
    out = testing::internal::GetCapturedStdout();
  }
  // A handler that must end the script: exits with the script-error code after printing
  // message (the console output of the ended process is kept in a file).
  void fails(int (*handler)(), const std::string& params, const std::string& message) {
    scrcloseall();
    ASSERT_EQ(scropen(dir.write("s.txt", params + "\n").c_str()), 0);
    g_srcreader.ScriptDir = dir.path() + "/";
    std::string log = dir.file("log.txt");
    EXPECT_EXIT(
        {
          std::freopen(log.c_str(), "w", stdout);
          handler();
          std::exit(0);
        },
        testing::ExitedWithCode(2), "")
        << params;
    EXPECT_NE(dir.read("log.txt").find(message), std::string::npos)
        << params << ": " << dir.read("log.txt");
  }
  static uint8_t px(int n, int x, int y, int c) {
    size_t o = static_cast<size_t>(x) + static_cast<size_t>(y) * g_slots.SlotWidth[n];
    const PlaneBuf* planes[4] = {g_slots.SlotPlaneR, g_slots.SlotPlaneG, g_slots.SlotPlaneB,
                                 g_slots.SlotPlaneA};
    return planes[c][n][o];
  }
  ScratchDir dir;
  std::string out;
};

TEST_F(CmdSlotsTest, CreateCommands) {
  run(cmdmcp, "3 4,2 255,0,0 50%");
  ASSERT_EQ(slotinuse(3), -1);
  EXPECT_EQ(slotgetwidth(3), 4);
  EXPECT_EQ(slotgetheight(3), 2);
  EXPECT_EQ(px(3, 3, 1, 0), 255);
  EXPECT_EQ(px(3, 3, 1, 3), 127);  // 50% of 255 = 127.5, + 0.1 truncated
  EXPECT_EQ(g_runframe.LastImageSlot, 3);
  EXPECT_NE(out.find("255,0,0,127.5 "), std::string::npos) << out;
  EXPECT_EQ(g_run.RestartState & 1, 0);
  run(cmdmcp, "-1 4,2 200,0,0 255");
  EXPECT_EQ(g_run.RestartState & 1, 1);  // the colour rule applies even without a slot
  EXPECT_EQ(g_runframe.LastImageSlot, 3);

  run(cmdmbi, "0 3,2");
  EXPECT_EQ(slotgetwidth(0), 3);
  EXPECT_EQ(px(0, 2, 1, 3), 0);
  EXPECT_EQ(g_slots.SlotZeroDirty, 255);
}

TEST_F(CmdSlotsTest, CopyFillNegate) {
  slotnew(2, 3, 1, 10, 20, 30, 255);
  slotaddkey(2, 10, 20, 30, 0);
  run(cmdic, "2 5");
  EXPECT_EQ(out, "C 5: ");
  EXPECT_EQ(px(5, 0, 0, 3), 255);
  EXPECT_EQ(g_slots.SlotKeyCount[5], 1);
  run(cmditc, "2 6");
  EXPECT_EQ(px(6, 0, 0, 3), 0);  // the key baked into the alpha
  EXPECT_EQ(g_runframe.LastImageSlot, 6);
  run(cmdic, "2 -1");  // no destination: nothing
  EXPECT_EQ(g_runframe.LastImageSlot, 6);
  slotsetbg(2, 1, 2, 3, 4);
  run(cmdic, "2 0");
  EXPECT_EQ(g_pixeval.BackColor[2], 3.0f);

  run(cmdmpf, "5 1,2,3,4");
  EXPECT_EQ(px(5, 2, 0, 2), 3);
  run(cmdmpfr, "5 300");
  EXPECT_EQ(px(5, 1, 0, 0), 255);
  run(cmdmpft, "5 50%");
  EXPECT_EQ(px(5, 1, 0, 3), 127);
  run(cmdmpf, "-1 9,9,9,9");
  EXPECT_EQ(px(5, 1, 0, 1), 2);

  g_runframe.CurrentSlot = 2;
  run(cmdgm, "7");
  EXPECT_EQ(slotgetwidth(7), 3);
  EXPECT_EQ(px(7, 2, 0, 0), 255);
  EXPECT_EQ(px(7, 2, 0, 3), 255);

  g_script.ScriptVersion = 2.5f;  // GC copies the current slot in older scripts
  run(cmdgc, "8");
  EXPECT_EQ(px(8, 2, 0, 2), 30);
  g_script.ScriptVersion = kScriptVersionBuiltin;

  run(cmdnmi, "5");
  EXPECT_EQ(px(5, 0, 0, 1), 253);
  EXPECT_EQ(g_runframe.LastImageSlot, 5);
}

TEST_F(CmdSlotsTest, BackgroundsKeysAndOutputSlot) {
  slotnew(4, 2, 2, 0, 0, 0, 255);
  run(cmdfc, "4,255,0,0");
  EXPECT_EQ(g_slots.SlotBgR[4], 255);
  EXPECT_EQ(g_slots.SlotBgA[4], 255);
  run(cmdfe, "");
  run(cmdfitc, "4 255,255,255 10");
  EXPECT_EQ(g_slots.SlotKeyCount[4], 1);
  EXPECT_EQ(g_slots.SlotKeyTol[4][0], 10);
  EXPECT_NE(out.find("(adm 10) "), std::string::npos);
  run(cmdfitc, "4 0,0,0");
  EXPECT_EQ(out.find("(adm"), std::string::npos);
  EXPECT_EQ(g_slots.SlotKeyTol[4][1], 8);
  run(cmdfitcr, "4");
  EXPECT_EQ(g_slots.SlotKeyCount[4], 0);
  run(cmdmo, "7");
  EXPECT_EQ(g_runframe.MovieOutSlot, 7);
  EXPECT_EQ(g_runframe.CurrentSlot, 7);
}

TEST_F(CmdSlotsTest, LoadAndSave) {
  slotnew(1, 3, 2, 40, 50, 60, 255);
  std::filesystem::create_directory(dir.file("out"));
  g_runloop.OutDir = dir.file("out") + "/";
  run(cmdmis, "1 pic");
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/pic.bmp")));
  run(cmdfa, "3 out/pic.bmp");  // relative to the script's folder
  ASSERT_EQ(slotinuse(3), -1);
  EXPECT_EQ(px(3, 2, 1, 1), 50);
  EXPECT_EQ(g_runframe.CurrentSlot, 3);
  run(cmdfa, "4 pic.bmp");  // found in the output folder
  EXPECT_EQ(slotinuse(4), -1);
  // Slot 0 loaded: the stand-in colour follows its background.
  run(cmdfa, "0 out/pic.bmp");
  EXPECT_EQ(g_pixeval.BackColor[0], 40.0f);
  // A pattern first field stands for the input image, its further fields kept.
  g_runloop.InputImagePath = dir.file("out/pic.bmp");
  run(cmdfa, "5 *.*");
  EXPECT_STREQ(g_slots.SlotFileName[5], dir.file("out/pic.bmp").c_str());
  g_runloop.OutDir.clear();
  run(cmdmis, "1 here.bmp");
  EXPECT_TRUE(std::filesystem::exists(dir.file("here.bmp")));
  run(cmdmis, "0 zero");  // slot 0, saved next to the script
  EXPECT_TRUE(std::filesystem::exists(dir.file("zero.bmp")));
}

TEST_F(CmdSlotsTest, FailuresEndTheScript) {
  slotnew(2, 2, 2, 0, 0, 0, 0);
  fails(cmdmcp, "1 40000,2 0,0,0 0", "\nIllegal img. size X.");
  fails(cmdmcp, "1 2,40000 0,0,0 0", "\nIllegal img. size Y.");
  fails(cmdic, "2 2", "\nCannot assign same img. No.");
  fails(cmdic, "9 3", "Source img. 9 unloaded.");
  fails(cmdic, "2 300", "Dest. Img. No. out of range (0<n<255). \n");
  fails(cmdmpf, "9 1,2,3,4", "Img. mem. 9 unloaded.");
  fails(cmdmpfr, "300 1", "New Img. No. out of range (0<n<255). \n");
  fails(cmdnmi, "300", "Img. No. out of range (0<n<255). \n");
  fails(cmdfc, "300,1,2,3", "\nIllegal img. No. 300.");
  fails(cmdfitc, "256 1,2,3", "\nIllegal img. No. 256.");
  fails(cmdmo, "256", "\nIllegal img. No. 256.");
  fails(cmdfa, "pic.bmp", "\nIllegal img. No. -1");
  fails(cmdfa, "256 pic.bmp", "\nIllegal img. No. 256");
  fails(cmdfa, "3 missing.bmp", "\nCannot find image file (2) : ");
  fails(cmdmis, "9 x.bmp", "\nNo img. 9 found ");
  fails(cmdmbi, "3 -5,2", "Memory Allocation 3 FAILED.\n");
  EXPECT_EQ(slotinuse(3), 0);
  // The reference slot may be named 256: beyond the table there is no image to size by or copy.
  g_runframe.CurrentSlot = 256;
  fails(cmdgm, "7", "\nSource img. 256 unloaded.");
  fails(cmdgcslot, "7", "Source img. 256 unloaded.");
}

// FA's file lookup: with an output folder the name must be found in one of the two folders;
// a file the reader cannot finish names its kind of failure.
TEST_F(CmdSlotsTest, LoadLookupAndReaderFailures) {
  std::filesystem::create_directory(dir.file("out"));
  g_runloop.OutDir = dir.file("out") + "/";
  fails(cmdfa, "3 missing.bmp", "\nCannot find image file (1) : missing.bmp");
  BmpFixture cut;  // 2 x 2 pixels of 24 bits, the file ending inside the first row
  cut.width = 2;
  cut.height = 2;
  cut.pixels = std::string(3, '\x7F');
  dir.write("cut.bmp", bmpfixturebytes(cut));
  fails(cmdfa, "3 cut.bmp", "\nUnsupported image file : ");
}

}  // namespace
