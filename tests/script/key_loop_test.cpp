// Key loop: the names of the saves.
#include "script/key_loop.h"

#include <gtest/gtest.h>

#include "executor/run_frame.h"

namespace {

// Each row gives OutName, OutNameSet, whether the save is of the window, the counter and the
// expected name: with set 0 the counter goes before the extension as "-s" for the window or "-hs"
// otherwise, padded to four digits (7 gives 0007, 12345 stays whole); set 255 or an .avi name
// (either case) keeps OutName unchanged.
TEST(KeyLoopTest, SaveNamesCarryTheCounterUnlessTheScriptNamedTheFile) {
  const struct {
    const char* outname;
    uint8_t set;
    bool window;
    int32_t counter;
    const char* name;
  } cases[] = {
      {"d/pic.png", 0, true, 7, "d/pic-s0007.png"},
      {"d/pic.png", 0, false, 7, "d/pic-hs0007.png"},
      {"pic.bmp", 0, false, 12345, "pic-hs12345.bmp"},
      {"d/mine.bmp", 255, true, 7, "d/mine.bmp"},
      {"d/movie.AVI;L3", 0, true, 7, "d/movie.AVI;L3"},
      {"d/movie.avi", 0, false, 2, "d/movie.avi"},
  };
  for (const auto& c : cases) {
    // g_runframe is global, so it is reset before each row and again after the loop to keep fields
    // from leaking into the next row or test.
    g_runframe = RunFrame{};
    g_runframe.OutName = c.outname;
    g_runframe.OutNameSet = c.set;
    EXPECT_EQ(keysavename(c.window, c.counter), c.name) << c.outname;
  }
  g_runframe = RunFrame{};
}

}  // namespace
