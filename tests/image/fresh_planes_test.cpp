// Fresh planes hold only what the program wrote: every way a slot gets new planes hands them
// over with 0 in each byte it does not write (the 16 bytes behind the last pixel included), even
// when the heap's freed blocks held other bytes just before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/planes.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_paste.h"
#include "image/slot_resize.h"
#include "image/slot_table.h"
#include "tests/support/e2e.h"

namespace {

// Leaves freed blocks of about bytes bytes behind that hold 0xA5 in every byte, for the next
// allocations of that size to be handed.
void dirtyheap(int64_t bytes) {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  for (int i = 0; i < 16; ++i) {
    blocks.emplace_back(new uint8_t[static_cast<size_t>(bytes)]);
    std::memset(blocks.back().get(), 0xA5, static_cast<size_t>(bytes));
  }
}

// The bytes of slot n's planes from offset from to the end of the plane (its 16 bytes behind the
// last pixel included) that are not 0, by plane.
std::string nonzero(int n, int64_t from) {
  const PlaneBuf* planes[4] = {&g_slots.SlotPlaneR[n], &g_slots.SlotPlaneG[n],
                               &g_slots.SlotPlaneB[n], &g_slots.SlotPlaneA[n]};
  const int64_t end = int64_t{g_slots.SlotWidth[n]} * g_slots.SlotHeight[n] + kPlanePad;
  std::string found;
  for (int c = 0; c < 4; ++c) {
    int64_t count = 0;
    for (int64_t i = from; i < end; ++i) count += planes[c]->at(i) != 0;
    if (count > 0) found += "RGBA"[c] + std::string(": ") + std::to_string(count) + " bytes; ";
  }
  return found;
}

class FreshPlanesTest : public ::testing::Test {
 protected:
  void SetUp() override { slottablereset(); }
  void TearDown() override { slottablereset(); }
};

TEST_F(FreshPlanesTest, EveryMakerOfNewPlanesLeavesWhatItDoesNotWriteAtZero) {
  ScratchDir dir;
  const std::string file = dir.file("p.bmp");
  struct Maker {
    const char* name;
    std::function<int()> make;  // gives slot 2 new planes
    // The first byte of slot 2's planes the maker leaves unwritten: 0 for none written, the
    // pixel count when it writes every pixel. (A new image and a copy write every byte, their
    // 16 behind the last pixel too, and are not among them.)
    std::function<int64_t()> from;
  };
  const auto pixels = [] { return int64_t{g_slots.SlotWidth[2]} * g_slots.SlotHeight[2]; };
  const Maker makers[] = {
      {"planes for an empty slot", [] { return slotmakeplanes(2, 23, 17, false); },
       [] { return int64_t{0}; }},
      // Pastes slot 1's pixels into the bottom row only: every row above stays unpainted.
      {"paste into an empty slot",
       [] { return slotpaste(2, 0, 16, 1, 0, 0, 22, 0, 0, 0, 255, 255, 255, 255, 255, 3.0f); },
       [] { return int64_t{0}; }},
      {"resize", [] { return slotresize(2, 1, 2.0f, 0.0f, 0.0f); }, pixels},
      {"filtered resize", [] { return slotrescale(2, 1, 0.5f, 0.0f, 0.0f, 0.175f, 0.175f); },
       pixels},
      {"file load", [&file] { return slotload(2, file.c_str(), 1, "", LoadRules{}); }, pixels},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    slottablereset();
    ASSERT_EQ(slotnew(1, 23, 17, 50, 60, 70, 200), 0);
    ASSERT_EQ(slotsave(file.c_str(), 1, 0, SaveOptions{}), 0);
    for (const int64_t bytes : {int64_t{23} * 17 + kPlanePad, int64_t{46} * 34 + kPlanePad,
                                int64_t{12} * 9 + kPlanePad})
      dirtyheap(bytes);
    testing::internal::CaptureStdout();
    const int rc = m.make();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(slotinuse(2), -1);
    const int64_t from = m.from();
    // The paste painted its row: the bytes before it are the planes' own.
    if (std::string(m.name) == "paste into an empty slot") {
      EXPECT_EQ(nonzero(2, pixels()), "");
      const int64_t row16 = int64_t{16} * 23;
      for (int64_t i = 0; i < row16; ++i)
        ASSERT_EQ(g_slots.SlotPlaneR[2].at(i) | g_slots.SlotPlaneG[2].at(i) |
                      g_slots.SlotPlaneB[2].at(i) | g_slots.SlotPlaneA[2].at(i),
                  0)
            << "byte " << i;
      continue;
    }
    EXPECT_EQ(nonzero(2, from), "");
  }
}

// A plane made from a uniform one keeps its value; a plane of value 0 needs no pass of its own
// and still reads 0 everywhere, even over a dirtied heap.
TEST_F(FreshPlanesTest, PlanesAllocatedOrMaterialisedStartAtTheirValue) {
  for (const int64_t bytes : {int64_t{1}, int64_t{51}, int64_t{4096 + 16}, int64_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    dirtyheap(bytes);
    PlaneBuf fresh = planealloc(bytes);
    ASSERT_TRUE(fresh);
    PlaneBuf zero;
    zero.setuniform(bytes, 0);
    PlaneBuf seven;
    seven.setuniform(bytes, 7);
    ASSERT_NE(zero.get(), nullptr);
    ASSERT_NE(seven.get(), nullptr);
    int64_t bad = 0;
    for (int64_t i = 0; i < bytes; ++i)
      bad += fresh.at(i) != 0 || zero.at(i) != 0 || seven.at(i) != 7;
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
