// Driver state: the names of a run move together, the program's directory follows its path,
// and every end of the counter range marks the counter as given.
#include "script/driver_state.h"

#include <gtest/gtest.h>

#include <string>

class DriverStateTest : public ::testing::Test {
 protected:
  void SetUp() override { driverstatereset(); }
  void TearDown() override { driverstatereset(); }
};

TEST_F(DriverStateTest, TheInputImageIsTheImageTheTitleShows) {
  drvshowscript("s.txt");
  drvsetinput("C:\\pics\\a.png", true);
  EXPECT_EQ(g_runloop.InputImagePath, "C:\\pics\\a.png");
  EXPECT_EQ(g_runloop.ImageName, "C:\\pics\\a.png");
  EXPECT_EQ(g_runloop.InputDropped, 255);
  EXPECT_EQ(g_runloop.ScriptName, "s.txt");
  drvsetinput("b.bmp", false);  // a named image after a dropped one is no longer dropped
  EXPECT_EQ(g_runloop.InputDropped, 0);

  drvshowscript("chosen.txt");  // a chosen script shows without the image
  EXPECT_EQ(g_runloop.ScriptName, "chosen.txt");
  EXPECT_EQ(g_runloop.ImageName, "");
  EXPECT_EQ(g_runloop.InputImagePath, "b.bmp");

  drvsetscript("C:\\lumivan.ini", "");
  EXPECT_EQ(g_runloop.ScriptPath, "C:\\lumivan.ini");
  EXPECT_EQ(g_runloop.ScriptName, "");
  drvsetinput("b.bmp", false);
  drvsetscript("t.txt", "t.txt");
  drvclearnames();
  EXPECT_EQ(g_runloop.InputImagePath, "");
  EXPECT_EQ(g_runloop.ImageName, "");
  EXPECT_EQ(g_runloop.ScriptName, "");
  EXPECT_EQ(g_runloop.ScriptPath, "t.txt");  // the file to run is kept
}

TEST_F(DriverStateTest, TheProgramsDirectoryFollowsItsPath) {
  const char* cases[][2] = {
      {"/opt/lumi/lumivane", "/opt/lumi/"},
      {"C:\\tools\\lumivane.exe", "C:\\tools\\"},
      {"lumivane", ""},
  };
  for (const auto& c : cases) {
    drvsetexe(c[0]);
    EXPECT_EQ(g_startup.ExePath, c[0]);
    EXPECT_EQ(g_startup.ExeDir, c[1]) << c[0];
  }
}

TEST_F(DriverStateTest, EveryEndOfTheCounterRangeMarksTheCounterGiven) {
  void (*const setters[])(int32_t) = {drvsetcounterfrom, drvsetcounterto, drvsetcounterstep};
  for (auto set : setters) {
    driverstatereset();
    set(-3);
    EXPECT_TRUE(g_startup.CounterGiven);
  }
  drvsetcounterfrom(2);
  drvsetcounterto(9);
  EXPECT_EQ(g_startup.CounterFrom, 2);
  EXPECT_EQ(g_startup.CounterTo, 9);
  EXPECT_EQ(g_startup.CounterStep, -3);
}

TEST_F(DriverStateTest, ArgumentNumbersAndHostFacts) {
  struct Case {
    const char* base;
    int32_t tail, head;
  };
  const Case cases[] = {{"t7", 7, -1}, {"12ab034", 34, 12}, {"pic", -1, -1}, {"", -1, -1}};
  for (const auto& c : cases) {
    drvsetargnumbers("99x99");
    drvsetargnumbers(c.base);
    EXPECT_EQ(g_runloop.ArgTailNumber, c.tail) << c.base;
    EXPECT_EQ(g_runloop.ArgHeadNumber, c.head) << c.base;
  }
  // The Shift-JIS code page counts only under the Japanese user interface.
  drvsethost(10.0f, false, true);
  EXPECT_EQ(g_startup.JapaneseUi, 0);
  EXPECT_EQ(g_startup.SjisCodePage, 0);
  drvsethost(10.0f, true, true);
  EXPECT_EQ(g_startup.JapaneseUi, 255);
  EXPECT_EQ(g_startup.SjisCodePage, 255);
  EXPECT_EQ(g_startup.WinVersion, 10.0f);
}
