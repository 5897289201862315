// Compositing end to end: the program pastes with a quarter turn and saves the slot; the file is
// decoded and its pixels compared.
#include <gtest/gtest.h>

#include <string>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "tests/image/pixel_helpers.h"
#include "tests/support/e2e.h"

namespace {

TEST(ComposeE2e, TurnedPasteIsSaved) {
  ScratchDir dir;
  dir.write("s.txt",
            "MCP 1 2,1 255,0,0 255\r\n"
            "PRA 1 1,0 1,0 0 0 255 255\r\n"
            "MCP 2 3,3 0,255,0 255\r\n"
            "CI 2 1,0 1 0,0 1,0 90\r\n"
            "MIS 2 out.png\r\n"
            "VQ\r\n");
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                       {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"}, .timeoutseconds = 60.0});
  ASSERT_FALSE(r.timedout);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  slottablereset();
  ASSERT_EQ(slotload(9, dir.file("out.png").c_str(), 0, dir.path().c_str(), LoadRules{}), 0);
  ASSERT_EQ(slotgetwidth(9), 3);
  // Turned clockwise: the red-then-blue row becomes a column, red on top.
  EXPECT_EQ(rawpx(9, 1, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(rawpx(9, 1, 1), (Px{0, 0, 255, 255}));
  EXPECT_EQ(rawpx(9, 0, 0), (Px{0, 255, 0, 255}));
  EXPECT_EQ(rawpx(9, 1, 2), (Px{0, 255, 0, 255}));
  slottablereset();
}

}  // namespace
