// Render loops: rows into a window without a display, the stop checks, the rectangle rules, the
// coarse-to-fine passes and the render into a slot.
#include "app/render_calls.h"

#include "engine/render_loops.h"

#include <algorithm>
#include <string>

#include "display/win_draw.h"
#include "engine/file_watch.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "formats/img_probe.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/proc_launch.h"
#include "tests/display/win_fixture.h"
#include "tests/support/picture_size_op.h"

namespace {

// Red = 30 x, green = 50 y, blue 7, alpha 0.5: every pixel tells where it was evaluated.
int patternop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  a[0] = ctx.PixelInput.x * 30.0f;
  a[1] = ctx.PixelInput.y * 50.0f;
  a[2] = 7.0f;
  a[3] = 0.5f;
  return 0;
}

class RenderLoopsTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    g_pixeval.PixelGamma = 1.0f;
    g_dither.QuantLevels[0] = 0.0f;
    ASSERT_EQ(oplistappend(patternop, "pat", 0, nullptr), 0);
  }
  void TearDown() override {
    g_render.BatchMode = 0;
    slotfreeall();
    WinTest::TearDown();
  }
  // A window of the output size, as main makes it before rendering.
  void output(int32_t w, int32_t h) {
    g_imginfo.ImgWidth = w;
    g_imginfo.ImgHeight = h;
    winsetbgcol(1, 2, 3);
    open(w, h);
    g_win.WinRebuilt = 255;  // as main marks a window it made
  }
  static std::array<int, 3> want(int x, int y) {
    return {std::min(30 * x, 255), std::min(50 * y, 255), 7};
  }
  static std::array<int, 3> bg() { return {1, 2, 3}; }
  static int32_t quiet(int32_t (*f)()) {
    int32_t r = 0;
    capture([&] { r = f(); });
    return r;
  }
};

// Every loop that renders into the window.
struct WinLoop {
  const char* name;
  int32_t (*render)();
};
const WinLoop kWinLoops[] = {
    {"bottom up", [] { return renderwin(1); }},
    {"top down", [] { return renderwin(-1); }},
    {"stream", [] { return renderwinstream(); }},
    {"progressive", [] { return renderwinprogressive("T"); }},
};

TEST_F(RenderLoopsTest, EveryLoopDrawsTheWholeFreshWindow) {
  for (const WinLoop& c : kWinLoops) {
    SCOPED_TRACE(c.name);
    winreset();
    output(7, 5);
    ASSERT_EQ(g_win.WinRebuilt, 0xFF);
    EXPECT_EQ(quiet(c.render), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) ASSERT_EQ(page(0, x, y), want(x, y)) << x << "," << y;
    EXPECT_EQ(g_win.WinRebuilt, 0);
  }
}

TEST_F(RenderLoopsTest, ProgressivePassesEndInFullResolutionAndTitleTheBlockSize) {
  output(30, 20);  // blocks of 9, 3, 1
  EXPECT_EQ(quiet([] { return renderwinprogressive("Pic"); }), 0);
  EXPECT_EQ(g_win.WinTitle, "Pic (x1)");
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(page(0, x, y), want(x, y)) << x << "," << y;
}

TEST_F(RenderLoopsTest, RoundAreaAroundTheMouseKeepsTheCoarseBlocks) {
  output(30, 20);
  g_runframe.RoundAreaRadius = 4;
  send(WinMsg::MouseMove, 15, 10);
  ASSERT_NE(wingetmoved(), 0);
  quiet([] { return renderwinprogressive("T"); });
  // The 9-pixel blocks' sample at (13, 13) fills the block 9..17 x 9..17 around the mouse;
  // the passes of 3 and 1 leave the disc (widened by their blocks) alone.
  EXPECT_EQ(page(0, 15, 10), want(13, 13));
  EXPECT_EQ(page(0, 2, 2), want(2, 2));
  EXPECT_EQ(page(0, 29, 19), want(29, 19));
}

TEST_F(RenderLoopsTest, StopKeysAndTheKeysThatOnlyCarryOver) {
  struct Case {
    int32_t key;
    uint8_t nokeystop;
    int32_t listed;  // a KRE key, 0 = none
    int32_t result;
    bool drawn;  // every row drawn
  } cases[] = {
      {27, 0, 0, 27, false},       {0x4051, 0, 0, 0x4051, false}, {17, 255, 0, 17, false},
      {'b', 0, 0, 'b', false},     {'b', 255, 0, 0, true},        {'Q', 255, 0, 'Q', false},
      {0x226, 0, 0, 0x226, false}, {'Z', 0, 'Z', 'Z', false},     {'Z', 0, 0, 0, true},
      {'w', 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    winreset();
    output(4, 3);
    g_runframe.DispNoKeyStop = c.nokeystop;
    g_runframe.KeyListCount = c.listed ? 1 : 0;
    g_runframe.KeyList[0] = c.listed;
    keyput(c.key);
    EXPECT_EQ(quiet([] { return renderwin(-1); }), c.result);
    EXPECT_EQ(page(0, 3, 2) == want(3, 2), c.drawn);
  }
  // A key that stops nothing is returned when an event stops the loop later.
  winreset();
  output(4, 3);
  keyput('X');
  g_win.FilesDropped = 255;
  EXPECT_EQ(quiet([] { return renderwin(-1); }), 'X');
  EXPECT_EQ(page(0, 0, 0), bg());
}

TEST_F(RenderLoopsTest, LeadBandRunsAheadOnlyBottomUpOnTheShownPage) {
  output(3, 8);
  keyput(27);  // stops before the first row: only the band is drawn
  EXPECT_EQ(quiet([] { return renderwin(1); }), 27);
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(page(0, 1, y), (y >= 3 ? std::array<int, 3>{0, 0, 0} : bg())) << y;
  winreset();
  output(3, 8);
  keyput(27);
  quiet([] { return renderwin(-1); });
  EXPECT_EQ(page(0, 1, 7), bg());
  winreset();
  output(3, 8);
  g_runfacts.TitleFormat = 256;
  keyput(27);
  quiet([] { return renderwin(1); });
  EXPECT_EQ(page(0, 1, 7), bg());
}

TEST_F(RenderLoopsTest, RedrawCoversTheClampedRenderRectangleUnlessTheWindowIsFresh) {
  output(6, 4);
  g_runframe.RenderRectOn = 255;
  g_runframe.RenderRectLeft = 4;
  g_runframe.RenderRectTop = -3;
  g_runframe.RenderRectRight = 99;
  g_runframe.RenderRectBottom = 1;
  g_win.WinRebuilt = 0;
  EXPECT_EQ(quiet([] { return renderwin(1); }), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(page(0, x, y), (x >= 4 && y <= 1) ? want(x, y) : bg()) << x << "," << y;
  // A fresh window is drawn whole, the rectangle notwithstanding.
  winreset();
  output(6, 4);
  quiet([] { return renderwin(1); });
  EXPECT_EQ(page(0, 0, 3), want(0, 3));
}

TEST_F(RenderLoopsTest, RowsWiderThanTheOldFixedBufferAreDrawnWhole) {
  output(40000, 1);
  if (wingetwidth() != 40000) GTEST_SKIP() << "window refused the width";
  EXPECT_EQ(quiet([] { return renderwin(1); }), 0);
  EXPECT_EQ(page(0, 39999, 0)[2], 7);
  EXPECT_EQ(page(0, 8, 0)[0], 240);
}

TEST_F(RenderLoopsTest, RenderIntoASlot) {
  g_imginfo.ImgWidth = 3;
  g_imginfo.ImgHeight = 2;
  ASSERT_EQ(slotnewblack(5, 9, 9), 0);
  // Without a window the render stops before its first row, the slot already re-made.
  EXPECT_EQ(quiet([] { return renderslot(5, 1); }), 0);
  EXPECT_EQ(slotgetwidth(5), 3);
  EXPECT_EQ(slotreadr(5, 2, 1), 0);
  // A batch run has no window to lose: the slot is rendered, alpha included.
  g_render.BatchMode = 255;
  EXPECT_EQ(quiet([] { return renderslot(5, -1); }), 0);
  uint8_t px[4];
  slotreadpixel(px, 5, 2, 1);
  EXPECT_EQ(px[0], 60);
  EXPECT_EQ(px[1], 50);
  EXPECT_EQ(px[2], 7);
  EXPECT_EQ(px[3], 128);
  EXPECT_EQ(quiet([] { return renderslot(256, 1); }), -1);
}

// A run without a display is never redrawn: a sub-process that ended (ESFR) or an edit of the
// script leaves its render into a slot whole. With a window either stops the render.
TEST_F(RenderLoopsTest, RenderIntoASlotWithoutADisplayIsNotStoppedByRedrawTriggers) {
  for (const bool subprocess : {true, false}) {
    SCOPED_TRACE(subprocess ? "sub-process ended" : "script edited");
    output(3, 2);
    g_runframe.RedrawOnSubprocEnd = subprocess ? 255 : 0;
    g_proc.ProcCount = subprocess ? 1 : 0;
    g_proc.ProcState[0] = kProcEnded;
    g_watch.ChangeCode = subprocess ? 0 : 2;
    int32_t key = 0;
    EXPECT_TRUE(renderstopcheck(key));
    windestroy();
    g_render.BatchMode = 255;
    EXPECT_FALSE(renderstopcheck(key));
    ASSERT_EQ(slotnewblack(5, 3, 2), 0);
    EXPECT_EQ(quiet([] { return renderslot(5, 1); }), 0);
    uint8_t px[4];
    slotreadpixel(px, 5, 2, 1);
    EXPECT_EQ(px[0], 60);
    EXPECT_EQ(px[1], 50);
    g_render.BatchMode = 0;
  }
  procinit();
  watchreset();
  runframereset();
}

// The picture's size is the script's, not the window's or the slot's, whichever loop renders.
TEST_F(RenderLoopsTest, EveryLoopAndTheSlotRenderSeeThePicturesSize) {
  oplistreset();
  ASSERT_EQ(oplistappend(picturesizeop, "size", 0, nullptr), 0);
  runsetimagesize(100, 60);
  runsizefromimage();
  const std::array<int, 3> sized{100, 60, 7};
  for (const WinLoop& c : kWinLoops) {
    SCOPED_TRACE(c.name);
    winreset();
    output(7, 5);
    EXPECT_EQ(quiet(c.render), 0);
    EXPECT_EQ(page(0, 0, 0), sized);
    EXPECT_EQ(page(0, 6, 4), sized);
  }
  rendersetbatchmode(true);
  ASSERT_EQ(quiet([] { return renderslot(5, 1); }), 0);
  uint8_t px[4];
  slotreadpixel(px, 5, 6, 4);
  EXPECT_EQ(px[0], 100);
  EXPECT_EQ(px[1], 60);
  runstatereset();
}

TEST_F(RenderLoopsTest, ChordHalf) {
  const struct {
    int32_t dy, r, half;
  } cases[] = {{0, 20, 20}, {12, 20, 16}, {20, 20, 0}, {-25, 20, 0}, {-12, 20, 16}, {3, -5, 4}};
  for (const auto& c : cases) EXPECT_EQ(renderchordhalf(c.dy, c.r), c.half) << c.dy << "," << c.r;
}

}  // namespace
