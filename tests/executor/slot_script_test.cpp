// Slot commands run from whole scripts through the executor: create, fill, copy with the keys
// baked, negate, save with a palette, load back, and the slot built-ins reading the result.
#include <gtest/gtest.h>

#include <string>

#include "formats/img_probe.h"
#include "image/slot_table.h"
#include "tests/executor/exec_fixture.h"
#include "tests/support/bmp_fixture.h"

namespace {

class SlotScriptTest : public ExecFixture {
 protected:
  void TearDown() override {
    ExecFixture::TearDown();
    slottablereset();
  }
};

TEST_F(SlotScriptTest, CreateFillCopyNegateSaveLoad) {
  Result r = run(
      "MCP 1 6,4 255,0,0 255\n"
      "MPF 1 255,0,0,255\n"
      "MCP 2 3,2 0,0,255 255\n"
      "FITC 2 0,0,255 0\n"
      "ITC 2 3\n"
      "NMI 1\n"
      "MIS 1 cyan.bmp 0\n"
      "MIS 3 keyed.bmp 1\n"
      "FA 4 cyan.bmp\n"
      "$1=$ir4 $2=$avrg4 $3=$isx4 $4=$maxa3\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  // Slot 1 negated from red: cyan, saved as a 1-bit file with its palette.
  std::string cyan = dir.read("cyan.bmp");
  ASSERT_GE(cyan.size(), 62u);
  EXPECT_EQ(bmpget16(cyan, 28), 1u);
  EXPECT_NE(r.printed.find("(1 colors)"), std::string::npos);
  // Slot 3: the key made every pixel transparent, written with its alpha.
  std::string keyed = dir.read("keyed.bmp");
  ASSERT_GE(keyed.size(), 134u);
  EXPECT_EQ(bmpget16(keyed, 28), 32u);
  EXPECT_EQ(static_cast<uint8_t>(keyed[134 + 3]), 0);
  EXPECT_EQ(g_slots.SlotPlaneA[3][0], 0);
  // Loaded back into slot 4 and read by the built-ins.
  ASSERT_EQ(slotinuse(4), -1);
  EXPECT_EQ(var(1), 0.0f);      // red of cyan at the image cursor (0, 0)
  EXPECT_EQ(var(2), 255.0f);    // mean green
  EXPECT_EQ(var(3), 6.0f);
  EXPECT_EQ(var(4), 0.0f);      // largest alpha of slot 3
}

TEST_F(SlotScriptTest, SlotOutOfRangeEndsTheScript) {
  // MPF's guard: a slot beyond the table holds no image.
  EXPECT_EXIT(runtoerr("MPF 300 1,2,3,4\n"), testing::ExitedWithCode(2), "Img. mem. 300 unloaded.");
  EXPECT_EXIT(runtoerr("MPFG 300 1\n"), testing::ExitedWithCode(2), "New Img. No. out of range");
  EXPECT_EXIT(runtoerr("FITC 256 1,2,3\n"), testing::ExitedWithCode(2), "Illegal img. No. 256");
}

// FIT is the start of FITC and FITCR, no command of its own: refused after its echo.
TEST_F(SlotScriptTest, FitAloneIsRefusedAfterItsEcho) {
  EXPECT_EXIT(runtoerr("FIT 3\n"), testing::ExitedWithCode(2),
              "FIT \nSyntax: Unexpected command or string : FIT");
}

}  // namespace
