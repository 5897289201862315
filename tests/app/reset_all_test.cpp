// The reset of everything: state left by one test in modules of every layer is gone after it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/reset_all.h"
#include "display/mci_play.h"
#include "display/win_main.h"
#include "engine/op_list.h"
#include "executor/cmd_draw.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/exif.h"
#include "formats/palette.h"
#include "formats/png/png_module.h"
#include "formats/spi/spi_host.h"
#include "image/dither.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "movie/wav_scan.h"
#include "platform/file_channels.h"
#include "platform/state_reset.h"
#include "script/lexer.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "script/var_snapshot.h"
#include "sound/sound_flags.h"
#include "tests/support/e2e.h"

namespace {

// Does nothing; it only gives the op list one entry that the reset has to drop.
int dummyop(PixelContext&) { return 0; }

// Each step below leaves state behind in one module; after the single reset, each of these fields
// must be back at its program-start value.
TEST(ResetAll, PutsEveryLayerBackToTheProgramStart) {
  ScratchDir dir;
  const std::string script = dir.write("s.txt", "VQ\n");
  // Opening the script leaves a frame open in the source reader, which the checks after the reset
  // look for.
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
  // MciDone is read back through mcigetdone() rather than directly, and MidiSongEnded through
  // load().
  g_soundflags.MciDone = 0xFF;
  g_soundflags.MidiSongEnded = 0xFF;
  g_aviload.ImgPalette[3][1] = 9;
  g_wavscan.WavDataSize = 99;
  g_palette.PaletteCount = 3;
  g_pngopts.CompressionLevel = 1;
  g_exif.Pos = 4;
  // Stdout is captured only to keep the plugin load quiet; the captured text is thrown away.
  testing::internal::CaptureStdout();
  // Loading a plugin raises the plugin counts that the reset must bring back to zero.
  const int loaded = spiload((std::string(LUMI_BIN_DIR) + "/plugin_ppm.so").c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(loaded, 0);

  // The one call under test.
  resetprogramstate();

  EXPECT_EQ(g_srcreader.FrameOpen[0], 0);
  EXPECT_EQ(g_srcreader.FrameFile[0], nullptr);
  EXPECT_TRUE(g_srcreader.AtExitRegistered);  // an exit handler is never registered twice
  EXPECT_EQ(g_slots.SlotWidth[3], 0);
  EXPECT_EQ(oplistcount(), 0);
  // Comparing with a default-built struct keeps the check right if the struct's default value
  // changes.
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
  EXPECT_EQ(g_aviload.ImgPalette[3][1], 0);
  EXPECT_EQ(g_wavscan.WavDataSize, 0);
  EXPECT_EQ(g_palette.PaletteCount, 0);
  EXPECT_EQ(g_pngopts.CompressionLevel, PngOptions{}.CompressionLevel);
  EXPECT_EQ(g_exif.Pos, 0);
}

// Every entry either resets its variables or says why they outlive a reset, and the entries of
// every layer are linked in.
TEST(ResetAll, EveryStateEntryResetsOrSaysWhy) {
  // These record whether the entries for these three modules were linked in at all.
  bool slots = false, channels = false, frame = false;
  for (const StateReset& e : stateentries()) {
    SCOPED_TRACE(e.file);
    ASSERT_NE(e.names, nullptr);
    EXPECT_FALSE(std::string_view(e.names).empty());
    // Exactly one of reset and kept is set: an entry either resets or gives its reason for keeping
    // state.
    EXPECT_NE(e.reset == nullptr, e.kept == nullptr);
    EXPECT_TRUE(std::string_view(e.file).ends_with(".cpp"));
    // The slot entry is matched by substring because its names may list more than one variable,
    // while the other two must match exactly.
    slots |= std::string_view(e.names).find("g_slots") != std::string_view::npos;
    channels |= std::string_view(e.names) == "g_channels";
    frame |= std::string_view(e.names) == "g_runframe";
  }
  EXPECT_TRUE(slots);
  EXPECT_TRUE(channels);
  EXPECT_TRUE(frame);
}

void noreset() {}

// A source in a sub-folder of a layer resets with that layer, and within a layer the files go
// by name wherever they sit.
TEST(ResetAll, OrdersSubFoldersWithTheirLayer) {
  // Given out of order; resetorder must sort them. "fdcbga" traces as platform (f), then formats
  // by file name whatever the sub-folder (bmp_rows d, out_write c, psd_read b), then movie (g),
  // then engine (a). The sound entry has no reset function, only a reason, and is absent from the
  // order.
  const StateReset entries[] = {
      {"/src/engine/run_state.cpp", "a", noreset, nullptr},
      {"/src/formats/psd/psd_read.cpp", "b", noreset, nullptr},
      {"/src/formats/out_write.cpp", "c", noreset, nullptr},
      {"/src/formats/bmp/bmp_rows.cpp", "d", noreset, nullptr},
      {"/src/sound/mixer.cpp", "e", nullptr, "kept"},
      {"/src/platform/console.cpp", "f", noreset, nullptr},
      {"/src/movie/avi_load.cpp", "g", noreset, nullptr},
  };
  std::string names;
  for (const StateReset* e : resetorder(entries)) names += e->names;
  EXPECT_EQ(names, "fdcbga");
}

TEST(ResetAll, EveryEntryFindsItsLayerFolder) {
  // Each path is paired with the layer folder statefolder must find, or an empty string where the
  // path has none.
  const std::pair<const char*, const char*> cases[] = {
      {"/w/formats/psd/psd_read.cpp", "formats"},
      {"/w/formats/exif.cpp", "formats"},
      {"/home/image/p/front/entry.cpp", "front"},  // the nearest layer folder counts
      {"engine/pixel_eval.cpp", "engine"},
      {"/w/plugins/plugin_ppm.cpp", ""},
      {"x.cpp", ""},
  };
  for (const auto& [file, folder] : cases) EXPECT_EQ(statefolder(file), folder) << file;
  // Every registered entry must sit under some layer folder, or it would have no place in the
  // reset order.
  for (const StateReset& e : stateentries()) EXPECT_FALSE(statefolder(e.file).empty()) << e.file;
}

}  // namespace
