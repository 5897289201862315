// The hooks lower layers call up through are installed by the driver's start-up, not before.
#include <gtest/gtest.h>

#include "app/reset_all.h"
#include "app/startup.h"
#include "display/disp_list.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/format_table.h"
#include "formats/spi/spi_host.h"
#include "movie/avi_write.h"
#include "movie/movie_formats.h"
#include "script/builtins.h"
#include "script/error_report.h"
#include "script/win_builtins.h"

namespace {

// Without a flag source, dispflags() reports NoKeyStop 0 even though DispNoKeyStop is 1. Once
// startuphooks() installs the source, both fields come from g_runframe. resetprogramstate() on
// both sides keeps the installed hooks from leaking into other tests.
TEST(StartupHooks, TheDisplayListReadsTheRunFlagsOnceInstalled) {
  resetprogramstate();
  dispsetflagsource(nullptr);
  g_runframe.DispNoKeyStop = 1;
  g_runframe.KeyListCount = 2;
  EXPECT_EQ(dispflags().NoKeyStop, 0);
  startuphooks();
  EXPECT_EQ(dispflags().NoKeyStop, 1);
  EXPECT_EQ(dispflags().KeyListCount, 2);
  resetprogramstate();
}

// before + 7 differs from the current kind, so an unchanged value shows the step reached no hook.
TEST(StartupHooks, APlugInStepNamesTheErrorPhaseOnceInstalled) {
  resetprogramstate();
  spisetstephook(nullptr);
  const int32_t before = g_errreport.RuntimeErrorKind;
  spisetstep(before + 7, "x.spi");
  EXPECT_EQ(g_errreport.RuntimeErrorKind, before);
  startuphooks();
  spisetstep(before + 7, "x.spi");
  EXPECT_EQ(g_errreport.RuntimeErrorKind, before + 7);
  EXPECT_EQ(g_errreport.RuntimeErrorArg, "x.spi");
  resetprogramstate();
}

// Clearing the movie entries leaves the AVI row without a reader or a saver until startuphooks()
// puts aviinfo and avioutputframe in.
TEST(StartupHooks, TheAviRowGetsTheMovieReaderAndSaver) {
  formatsetmovie(nullptr, nullptr);
  const FormatRow* row = formatbykind(ImgKind::Avi);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Info, nullptr);
  EXPECT_EQ(formatsaver(".avi"), nullptr);
  startuphooks();
  EXPECT_EQ(row->Info, aviinfo);
  EXPECT_EQ(row->Save, avioutputframe);
  EXPECT_EQ(formatsaver(".avi"), avioutputframe);
}

TEST(StartupHooks, TheScriptReadsThePictureSizeOnceInstalled) {
  resetprogramstate();
  builtinsetpicturesize(nullptr);
  runsetimagesize(321, 123);
  runsizefromimage();
  // 199.5 is (400-1)/2. With the 321x123 image installed, the centre becomes (123-1)/2 = 61.
  EXPECT_EQ(winvaloutputwidth(), 640.0f);  // without a source: the size a run starts from
  EXPECT_EQ(winvalcentre('y'), 199.5f);
  startuphooks();
  EXPECT_EQ(winvaloutputwidth(), 321.0f);
  EXPECT_EQ(winvalcentre('y'), 61.0f);
  resetprogramstate();
}

}  // namespace
