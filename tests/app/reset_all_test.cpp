// The reset of everything: state left by one test in modules of every layer is gone after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/reset_all.h"
#include "display/mci_play.h"
#include "display/win_main.h"
#include "engine/op_list.h"
#include "engine/run_state.h"
#include "executor/cmd_draw.h"
#include "executor/run_frame.h"
#include "formats/spi_host.h"
#include "image/dither.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "script/lexer.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "script/var_snapshot.h"
#include "sound/sound_flags.h"
#include "tests/support/e2e.h"

namespace {

int dummyop(PixelContext&) { return 0; }

// An image plug-in linked into the test: its functions answer through fakeresolve.
int32_t fakeinfo(int32_t no, char* buf, int32_t len) {
  const char* text = no == 0 ? "00IN" : (no == 2 ? "*.fak" : "");
  if (!*text) return 0;
  std::snprintf(buf, static_cast<size_t>(len), "%s", text);
  return static_cast<int32_t>(std::strlen(text));
}
int32_t fakesupported(const char*, const void*) { return 0; }
int32_t fakepictureinfo(const char*, intptr_t, uint32_t, void*) { return -1; }
int32_t fakepicture(const char*, intptr_t, uint32_t, void**, void**, SpiProgress, intptr_t) {
  return -1;
}
void* fakeresolve(void*, const char* symbol) {
  const std::string s = symbol;
  if (s == "GetPluginInfo") return reinterpret_cast<void*>(fakeinfo);
  if (s == "IsSupported") return reinterpret_cast<void*>(fakesupported);
  if (s == "GetPictureInfo") return reinterpret_cast<void*>(fakepictureinfo);
  if (s == "GetPicture") return reinterpret_cast<void*>(fakepicture);
  return nullptr;
}

TEST(ResetAll, PutsEveryLayerBackToTheProgramStart) {
  ScratchDir dir;
  const std::string script = dir.write("s.txt", "VQ\n");
  ASSERT_EQ(scropenquiet(script.c_str()), 0);
  scrregatexit();
  ASSERT_EQ(slotnew(3, 4, 2, 1, 2, 3, 255), 0);
  ASSERT_EQ(oplistappend(dummyop, "d", 0, nullptr), 0);
  g_dither.QuantLevels[1] = 2.0f;
  g_run.RestartState = 1;
  g_win.WinScrollStep = 9;
  g_drawstate.DrawSize = 40;
  g_lexer.CommaSeen = 1;
  g_varsnapshot.CCounter = 5;
  g_script.ScriptVersion = 1.0f;
  g_runframe.KeyListCount = 2;
  g_mci.MoviePos[0] = 12;
  g_soundflags.MciDone = 0xFF;
  g_soundflags.MidiSongEnded = 0xFF;
  ASSERT_EQ(spiloadwith("fake.spi", fakeresolve, nullptr), 0);

  resetprogramstate();

  EXPECT_EQ(g_srcreader.FrameOpen[0], 0);
  EXPECT_EQ(g_srcreader.FrameFile[0], nullptr);
  EXPECT_TRUE(g_srcreader.AtExitRegistered);  // an exit handler is never registered twice
  EXPECT_EQ(g_slots.SlotWidth[3], 0);
  EXPECT_EQ(oplistcount(), 0);
  EXPECT_EQ(g_dither.QuantLevels[1], DitherState{}.QuantLevels[1]);
  EXPECT_EQ(g_run.RestartState, 0);
  EXPECT_EQ(g_win.WinScrollStep, DisplayWindow{}.WinScrollStep);
  EXPECT_EQ(g_drawstate.DrawSize, DrawState{}.DrawSize);
  EXPECT_EQ(g_lexer.CommaSeen, 0);
  EXPECT_EQ(g_varsnapshot.CCounter, 0);
  EXPECT_EQ(g_script.ScriptVersion, ScriptState{}.ScriptVersion);
  EXPECT_EQ(g_runframe.KeyListCount, 0);
  EXPECT_EQ(g_mci.MoviePos[0], 0);
  EXPECT_EQ(mcigetdone(), 0);
  EXPECT_EQ(g_soundflags.MidiSongEnded.load(), 0);
  EXPECT_EQ(g_spi.SpiCount, 0);
  EXPECT_EQ(g_spi.SpiExtCount, 0);
}

}  // namespace
