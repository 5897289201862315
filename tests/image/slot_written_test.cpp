// Slot writes: every writer of a slot's pixels, in place or with new planes, marks slot 0 as no
// longer holding its input as loaded, and a slot's size always describes the planes it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "image/flood_fill.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_paste.h"
#include "image/slot_resize.h"
#include "image/slot_table.h"
#include "tests/support/e2e.h"

namespace {

class SlotWrittenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slottablereset();
    fillreset();
  }
  void TearDown() override {
    slottablereset();
    fillreset();
  }
};

// Each writer runs on slot n while slots 0 and 2 hold a 6 x 4 image and slot 1 a 3 x 5 one;
// only a write of slot 0 marks it.
TEST_F(SlotWrittenTest, EveryWriterOfSlotZeroMarksItAndNoWriterOfAnotherSlotDoes) {
  ScratchDir dir;
  const std::string file = dir.file("p.bmp");
  const uint8_t px[4] = {1, 2, 3, 4};
  const uint8_t black[4] = {0, 0, 0, 0};
  struct Writer {
    const char* name;
    std::function<void(int)> write;
  };
  const Writer writers[] = {
      {"planes of the same size", [](int n) { slotmakeplanes(n, 6, 4, true); }},
      {"new image", [](int n) { slotnew(n, 2, 2, 9, 9, 9, 255); }},
      {"fill", [](int n) { slotfill(n, 9, 9, 9, 9); }},
      {"fill red", [](int n) { slotfillr(n, 9); }},
      {"fill alpha", [](int n) { slotfilla(n, 9); }},
      {"copy", [](int n) { slotcopy(n, 1, 0); }},
      {"baked copy", [](int n) { slotcopy(n, 1, 1); }},
      {"paste", [](int n) { slotpaste(n, 0, 0, 1, 0, 0, 2, 2, 0, 0, 255, 255, 255, 255, 255, 3.0f); }},
      {"negate", [](int n) { slotnegate(n); }},
      {"resize", [](int n) { slotresize(n, 1, 2.0f, 0.0f, 0.0f); }},
      {"pixel", [&px](int n) { slotwritepixel(n, 1, 1, px); }},
      {"red", [](int n) { slotwriter(n, 1, 1, 7); }},
      {"alpha", [](int n) { slotwritea(n, 1, 1, 7); }},
      {"mask copy",
       [&black](int n) {
         fillsettarget(n, black);
         fillsetbox(0, 0, 3, 3);
         maskcopy();
       }},
      {"rows given back", [](int n) { slotdroprows(n, 0, 2); }},
      {"freed", [](int n) { slotfreeplanes(n); }},
      {"file load", [&file](int n) { slotload(n, file.c_str(), 1, "", LoadRules{}); }},
  };
  for (const Writer& w : writers) {
    for (const int n : {0, 2}) {
      SCOPED_TRACE(std::string(w.name) + " into slot " + std::to_string(n));
      for (const int s : {0, 2}) ASSERT_EQ(slotnew(s, 6, 4, 10, 20, 30, 255), 0);
      ASSERT_EQ(slotnew(1, 3, 5, 50, 60, 70, 255), 0);
      ASSERT_EQ(slotsave(file.c_str(), 1, 0, SaveOptions{}), 0);
      slottakezerodirty();
      w.write(n);
      EXPECT_EQ(slottakezerodirty(), n == 0);
    }
  }
}

// The size goes with the planes: a freed slot, or one whose planes could not be made, has none;
// a load gives the size of the picture it put in, whatever the slot held before.
TEST_F(SlotWrittenTest, ASlotsSizeIsAlwaysThatOfItsPlanes) {
  ScratchDir dir;
  ASSERT_EQ(slotnew(1, 3, 5, 50, 60, 70, 255), 0);
  const std::string file = dir.file("p.bmp");
  ASSERT_EQ(slotsave(file.c_str(), 1, 0, SaveOptions{}), 0);
  struct Case {
    const char* name;
    std::function<void()> change;
    int w, h, inuse;
  };
  const Case cases[] = {
      {"freed", [] { slotfreeplanes(0); }, 0, 0, 0},
      {"beyond the limits", [] { slotmakeplanes(0, kSlotMaxSide + 1, 1, false); }, 0, 0, 0},
      {"loaded smaller", [&file] { slotload(0, file.c_str(), 1, "", LoadRules{}); }, 3, 5, -1},
      {"a failed load", [&dir] { slotload(0, dir.file("none.bmp").c_str(), 1, "", LoadRules{}); }, 64, 48, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(slotnew(0, 64, 48, 1, 2, 3, 255), 0);
    c.change();
    EXPECT_EQ(slotgetwidth(0), c.w);
    EXPECT_EQ(slotgetheight(0), c.h);
    EXPECT_EQ(slotinuse(0), c.inuse);
  }
}

}  // namespace
