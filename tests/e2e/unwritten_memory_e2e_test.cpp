// No picture, slot or file holds memory the program never wrote: a paste into an empty slot
// starts from planes that are 0 in every channel (black, alpha 0), and every file a script
// writes is the same whatever the allocator left in the blocks it hands out. Each script runs
// twice with fresh blocks filled with different bytes (glibc's MALLOC_PERTURB_, and the address
// sanitizer's malloc_fill_byte in the sanitized build); the two runs must write the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

// The two fillings: each byte is what a fresh block holds until the program writes it.
constexpr int kFillA = 165;
constexpr int kFillB = 90;

RunResult runfilled(const ScratchDir& dir, int fill, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = dir.path();
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env = {"LC_ALL=C", "MALLOC_PERTURB_=" + std::to_string(fill),
           std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
               "malloc_fill_byte=" + std::to_string(fill) + ":max_malloc_fill_size=1073741824"};
  return e2erun(e2eprogram("lumivane"), args, o);
}

// A 60 x 50 picture with a different colour at every pixel, c.bmp.
void writesource(const ScratchDir& dir) {
  BmpFixture f;
  f.width = 60;
  f.height = 50;
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 60; ++x) {
      f.pixels += static_cast<char>(40 + x);       // blue
      f.pixels += static_cast<char>(60 + 3 * y);   // green
      f.pixels += static_cast<char>(200 - x - y);  // red
    }
  }
  dir.write("c.bmp", bmpfixturebytes(f));
}

// A picture loaded back into this process: its size and its four planes as stored.
struct Decoded {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> p[4];
};

Decoded decode(const ScratchDir& dir, const std::string& name) {
  slottablereset();
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = slotload(9, dir.file(name).c_str(), 0, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  Decoded d;
  EXPECT_EQ(rc, 0) << name;
  if (rc != 0) return d;
  d.w = g_slots.SlotWidth[9];
  d.h = g_slots.SlotHeight[9];
  const PlaneBuf* planes[4] = {&g_slots.SlotPlaneR[9], &g_slots.SlotPlaneG[9],
                               &g_slots.SlotPlaneB[9], &g_slots.SlotPlaneA[9]};
  for (int c = 0; c < 4; ++c)
    for (int64_t i = 0; i < int64_t{d.w} * d.h; ++i) d.p[c].push_back(planes[c]->at(i));
  slottablereset();
  return d;
}

struct PasteCase {
  const char* name;
  const char* line;  // pastes source slot 1's rectangle 0,0 - 49,39 into empty slot 5 at 10,10
};

class PasteIntoEmpty : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteIntoEmpty, LeavesBlackTransparentPlanesWherePastedOntoNothing) {
  const PasteCase& c = GetParam();
  Decoded got[2];
  const int fills[2] = {kFillA, kFillB};
  for (int k = 0; k < 2; ++k) {
    ScratchDir dir;
    writesource(dir);
    // Saved with its alpha plane whatever it holds, so that alpha 0 reads back as 0.
    dir.write("s.txt", std::string("FA 1 \"c.bmp\"\n") + c.line + "\nMIS 5 \"s5.png\" 1\nVQ\n");
    const RunResult r = runfilled(dir, fills[k], {"s.txt"});
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    ASSERT_TRUE(dir.exists("s5.png")) << r.out;
    got[k] = decode(dir, "s5.png");
  }
  // The slot takes the source's size.
  ASSERT_EQ(got[0].w, 60);
  ASSERT_EQ(got[0].h, 50);
  ASSERT_EQ(got[1].w, 60);
  ASSERT_EQ(got[1].h, 50);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(got[0].p[ch], got[1].p[ch]) << "channel " << ch;
  // The paste covers x 10..59, y 10..49: the rows above it and the columns left of it were
  // never painted.
  int64_t unpainted = 0, wrong = 0;
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (x >= 10 && y >= 10) continue;
      ++unpainted;
      const int64_t i = x + int64_t{y} * 60;
      for (int ch = 0; ch < 4; ++ch) {
        if (got[0].p[ch][i] != 0) {
          if (wrong++ < 3)
            ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << ch << " is "
                          << int(got[0].p[ch][i]);
        }
      }
    }
  }
  EXPECT_EQ(unpainted, 60 * 50 - 50 * 40);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PasteIntoEmpty,
    testing::Values(PasteCase{"MIT", "MIT 5 10,10 1 0,0 49,39 0 50%"},
                    PasteCase{"AIT", "AIT 5 10,10 1 0,0 49,39 0 50%"},
                    PasteCase{"SIT", "SIT 5 10,10 1 0,0 49,39 0 50%"},
                    PasteCase{"MMI", "MMI 5 10,10 1 0,0 49,39 0 50%"},
                    PasteCase{"DMI", "DMI 5 10,10 1 0,0 49,39 0 50%"},
                    PasteCase{"MITC", "MITC 5 10,10 1 0,0 49,39 0 50% 1,2,3"},
                    PasteCase{"MMICP", "MMICP 5 10,10 1 0,0 49,39 0 10,20,30"},
                    PasteCase{"MOCP", "MOCP 5 10,10 1 0,0 49,39 0 10,20,30 200"}),
    [](const testing::TestParamInfo<PasteCase>& i) { return std::string(i.param.name); });

// Slots made every way (loaded, pasted into, created, resized both ways, turned, text images),
// saved in every format the slots and the render write, and a render of a picture whose BMP
// rows need padding: each file of one filling is byte for byte that of the other.
TEST(UnwrittenMemoryE2e, EveryFileAScriptWritesIsTheSameWhateverTheHeapHeld) {
  const std::vector<std::string> files = {"p5.bmp", "a.bmp", "a.psd", "a.gif", "b.png",
                                          "c.psd",  "d.gif", "e.png", "e.bmp", "f.bmp",
                                          "g.bmp",  "h.avi", "h.jpg", "r0000.bmp"};
  std::string got[2][14];
  const int fills[2] = {kFillA, kFillB};
  for (int k = 0; k < 2; ++k) {
    ScratchDir dir;
    writesource(dir);
    BmpFixture odd;  // 37 x 23: three bytes of padding behind every 24-bit row
    odd.width = 37;
    odd.height = 23;
    for (int i = 0; i < 23; ++i)
      odd.pixels += std::string(37 * 3, static_cast<char>(9 * i)) + std::string(3, '\0');
    dir.write("o.bmp", bmpfixturebytes(odd));
    dir.write("all.txt",
              "FA 1 \"c.bmp\"\n"
              "MIT 5 10,10 1 0,0 49,39 90 50%\n"
              "MBI 2 37,23\n"
              "MIT 2 3,3 1 0,0 20,10 90 70%\n"
              "MCP 3 13,7 10,20,30 40\n"
              "ISC 1 4 0.37\n"
              "ISCF 1 6 1.9\n"
              "ISC 2 7 2.3\n"
              "GFF \"DejaVu Sans\" 17\n"
              "GFIA 8 \"Ag\"\n"
              "GFI 10 \"Wy\"\n"
              "MIS 5 \"p5.bmp\" 1\n"
              "MIS 2 \"a.bmp\"\n"
              "MIS 2 \"a.psd\"\n"
              "MIS 2 \"a.gif\"\n"
              "MIS 4 \"b.png\"\n"
              "MIS 6 \"c.psd\"\n"
              "MIS 7 \"d.gif\"\n"
              "MIS 8 \"e.png\" 1\n"
              "MIS 8 \"e.bmp\" 1\n"
              "MIS 10 \"f.bmp\"\n"
              "MIS 3 \"g.bmp\" 1\n"
              "MIS 5 \"h.avi\"\n"
              "MIS 5 \"h.jpg\"\n"
              "VQ\n");
    dir.write("r.txt", "QL 0\nG 1\nFI 0\nOFN \"r%$c.bmp\"\nBS\n");
    const RunResult slots = runfilled(dir, fills[k], {"all.txt"});
    ASSERT_EQ(slots.exitcode, 0) << slots.out << slots.err;
    const RunResult render = runfilled(dir, fills[k], {"r.txt", "o.bmp"});
    ASSERT_EQ(render.exitcode, 0) << render.out << render.err;
    for (size_t f = 0; f < files.size(); ++f) {
      ASSERT_TRUE(dir.exists(files[f])) << files[f] << "\n" << slots.out << render.out;
      got[k][f] = dir.read(files[f]);
    }
  }
  for (size_t f = 0; f < files.size(); ++f) EXPECT_TRUE(got[0][f] == got[1][f]) << files[f];
}

}  // namespace
