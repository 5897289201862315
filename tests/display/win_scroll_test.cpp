// Scrolling and fitting: arrow acceleration, pages, thumb, wheel, clamping, fits and the end of
// a user's size or move.
#include "display/win_scroll.h"

#include "display/win_draw.h"

#include "tests/display/win_fixture.h"

namespace {

// Test helper: opens a 640 x 400 window, then sets both the procedure's horizontal maximum and the
// host's horizontal range to the same value, so each test picks its own scroll range.
class WinScrollTest : public WinTest {
 protected:
  // A window whose horizontal view can scroll over a range maximum.
  void scrollable(int32_t max) {
    open(640, 400);
    g_win.WinHScrollMax = max;
    g_win.HostHRange = max;
  }
};

TEST_F(WinScrollTest, ArrowClicksAccelerateAfterNine) {
  scrollable(1000);
  // Nine clicks of 2 each reach 18. After that the step grows by one per click: the 10th moves 3
  // (to 21) and the 11th moves 4 (to 25).
  const int32_t want[] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 21, 25};
  for (int32_t w : want) {
    send(WinMsg::HScroll, kSbLineDown);
    EXPECT_EQ(wingethscroll(), w);
  }
  // Taking the changed flag clears it, so the second read gives 0.
  EXPECT_EQ(wintakehchanged(), -1);
  EXPECT_EQ(wintakehchanged(), 0);
  send(WinMsg::NcHitTest);  // the pointer moved: the series starts again
  send(WinMsg::HScroll, kSbLineDown);
  EXPECT_EQ(wingethscroll(), 27);
}

TEST_F(WinScrollTest, SmallRangeStopsTheAcceleratedStep) {
  scrollable(5);
  // Alternating down and up from 0 ends at 2 (five downs, four ups). The position stays inside the
  // range of 5 while the click count still reaches nine.
  for (int i = 0; i < 9; ++i) send(WinMsg::HScroll, i % 2 == 0 ? kSbLineDown : kSbLineUp);
  int32_t before = wingethscroll();
  send(WinMsg::HScroll, kSbLineDown);  // the 10th: step 0
  EXPECT_EQ(wingethscroll(), before);
}

TEST_F(WinScrollTest, PageThumbAndOtherRequests) {
  scrollable(1000);
  // With a range of 1000, one page request moves the position 100.
  send(WinMsg::HScroll, kSbPageDown);
  EXPECT_EQ(wingethscroll(), 100);
  send(WinMsg::HScroll, kSbThumbPosition, 0x10000 + 640);  // 16-bit position
  EXPECT_EQ(wingethscroll(), 640);
  // Neither a thumb track nor a top request moves the position here; it stays at the 640 set by
  // the thumb position.
  send(WinMsg::HScroll, kSbThumbTrack, 10);
  send(WinMsg::HScroll, kSbTop);
  EXPECT_EQ(wingethscroll(), 640);
  // 5000 is past the maximum and is clamped to 1000.
  send(WinMsg::HScroll, kSbThumbPosition, 5000);
  EXPECT_EQ(wingethscroll(), 1000);
  // The reset and the fresh in-memory host let the window be opened again with a range of 9. There
  // a page request moves nothing.
  winreset();
  hostsetmemory(true);
  scrollable(9);
  send(WinMsg::HScroll, kSbPageDown);
  EXPECT_EQ(wingethscroll(), 0);
}

TEST_F(WinScrollTest, ScrollingMovesThePictureOnTheScreenAndAPaintFillsTheRest) {
  open(1000, 200);
  // Narrows the client to 500 without moving the window, so only half of the 1000-wide page shows.
  hostsetpos(0, 0, 500 + 2 * hostframe(), winouterheight(), kHostNoMove);
  g_win.WinHScrollMax = 500;
  // A red column at page x 50 and a green one at x 520, just past the visible 500.
  winfillrect(-1, 50, 0, 50, 199, 255, 0, 0);
  winfillrect(-1, 520, 0, 520, 199, 0, 255, 0);
  send(WinMsg::Paint);
  ASSERT_EQ(screen(50, 5)[0], 255);
  // Scrolling by 30 brings red to screen x 20. Green now belongs at screen x 490, inside the newly
  // uncovered strip, so it appears only after the paint.
  winscrollh(30);
  EXPECT_EQ(screen(20, 5)[0], 255);  // moved with the view
  EXPECT_EQ(screen(490, 5)[1], 0);   // the uncovered strip waits for the paint
  EXPECT_TRUE(g_win.PaintPending);
  keypoll();  // the pump delivers the paint
  EXPECT_FALSE(g_win.PaintPending);
  EXPECT_EQ(screen(490, 5)[1], 255);
}

TEST_F(WinScrollTest, WheelSteps) {
  open(640, 400);
  g_win.WinVScrollMax = 1000;
  // A wheel delta of -120 first moves 120. Once the step is 40, each message moves 40 whatever its
  // delta: -120 takes 120 to 160, and +240 comes back only to 120.
  send(WinMsg::MouseWheel, -120);
  EXPECT_EQ(wingetvscroll(), 120);
  winsetwheelstep(40);
  send(WinMsg::MouseWheel, -120);
  EXPECT_EQ(wingetvscroll(), 160);
  send(WinMsg::MouseWheel, 240);
  EXPECT_EQ(wingetvscroll(), 120);
  EXPECT_EQ(wintakevchanged(), -1);
}

TEST_F(WinScrollTest, SetPositionsClampAndLeaveTheScreen) {
  scrollable(300);
  wintakehchanged();  // the size message of the creation
  winsethscroll(-5);
  EXPECT_EQ(wingethscroll(), 0);
  winsethscroll(999);
  EXPECT_EQ(wingethscroll(), 300);
  EXPECT_EQ(wintakehchanged(), 0);  // not a view change of the procedure
  winscrollh(-50);
  EXPECT_EQ(wingethscroll(), 250);
  // A delta near the smallest int still ends clamped at 0.
  winscrollh(-2147483647);
  EXPECT_EQ(wingethscroll(), 0);
}

TEST_F(WinScrollTest, LargeContentFillsTheWorkAreaAndTheDraggedEdgeBringsTheBar) {
  open(2000, 1500);
  WinRect wa = hostworkarea();
  EXPECT_EQ(winouterwidth(), wa.right - wa.left);
  EXPECT_EQ(winouterheight(), wa.bottom - wa.top);
  EXPECT_EQ(winouterleft(), wa.left);
  EXPECT_EQ(winoutertop(), wa.top);
  // A sizing message on the right edge, then an outer width of 1500, brings the horizontal bar.
  // Its maximum is the content width minus the new client width.
  send(WinMsg::Sizing, kEdgeRight);
  hostsetpos(0, 0, 1500, winouterheight(), kHostNoMove);
  EXPECT_EQ(g_win.WinHBarShown, 1);
  EXPECT_TRUE(g_win.HostHBarVisible);
  EXPECT_EQ(g_win.WinHScrollMax, 2000 - winclientwidth());
  // The picture is taller than the work area too: its vertical bar came with the window.
  EXPECT_TRUE(g_win.HostVBarVisible);
  // The client loses two frame widths and the vertical bar's width.
  EXPECT_EQ(winclientwidth(), 1500 - 2 * hostframe() - hostbarw());
}

TEST_F(WinScrollTest, PictureLargerThanTheScreenOpensWithTheBarsItNeeds) {
  struct Case {
    int32_t w, h;
    bool hbar, vbar;
  };
  const WinRect wa = hostworkarea();
  const int32_t waw = wa.right - wa.left, wah = wa.bottom - wa.top;
  const Case cases[] = {
      {2000, 1500, true, true},
      {waw * 2, 50, true, false},  // only as wide: the horizontal bar alone
      {50, wah * 2, false, true},
      {300, 200, false, false},  // fits: no bars
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    windestroy();
    open(c.w, c.h);
    EXPECT_EQ(g_win.WinHBarShown, c.hbar ? 1 : 0);
    EXPECT_EQ(g_win.WinVBarShown, c.vbar ? 1 : 0);
    EXPECT_EQ(g_win.HostHBarVisible, c.hbar);
    EXPECT_EQ(g_win.HostVBarVisible, c.vbar);
    // Each maximum is content minus client when its bar shows, and 0 otherwise.
    EXPECT_EQ(g_win.WinHScrollMax, c.hbar ? c.w - winclientwidth() : 0);
    EXPECT_EQ(g_win.WinVScrollMax, c.vbar ? c.h - winclientheight() : 0);
    // The whole picture can be reached.
    winsethscroll(c.w);
    winsetvscroll(c.h);
    EXPECT_EQ(wingethscroll() + winclientwidth(), std::max(c.w, winclientwidth()));
    EXPECT_EQ(wingetvscroll() + winclientheight(), std::max(c.h, winclientheight()));
  }
  // A resize to a larger picture brings them too.
  windestroy();
  open(300, 200);
  winresize(2000, 1500, 1, "");
  EXPECT_EQ(g_win.WinHBarShown, 1);
  EXPECT_EQ(g_win.WinVBarShown, 1);
}

TEST_F(WinScrollTest, PureMoveKeepsTheFitSize) {
  open(640, 400);
  int32_t w = winouterwidth(), h = winouterheight();
  send(WinMsg::Paint);
  // Changes only the position. The end of the move must leave the size alone and be reported once
  // through wintakesized.
  hostsetpos(winouterleft() + 30, winoutertop() + 20, 0, 0, kHostNoSize);
  send(WinMsg::ExitSizeMove);
  EXPECT_EQ(winouterwidth(), w);
  EXPECT_EQ(winouterheight(), h);
  EXPECT_EQ(wintakesized(), -1);
  EXPECT_EQ(wingetsized(), 0);
  EXPECT_EQ(g_win.WinMoved, 0xFF);
}

TEST_F(WinScrollTest, UserSizeLargerThanTheContentSnapsBack) {
  open(640, 400);
  // Outer size 900 x 700 is larger than a 640 x 400 content needs.
  hostsetpos(0, 0, 900, 700, kHostNoMove);
  send(WinMsg::ExitSizeMove);
  EXPECT_EQ(winouterwidth(), g_win.WinFitSize[0]);
  EXPECT_EQ(winouterheight(), g_win.WinFitSize[1]);
  EXPECT_EQ(winclientwidth(), 640);
  EXPECT_EQ(winclientheight(), 400);
}

TEST_F(WinScrollTest, ViewRightOfAScrolledClient) {
  open(1000, 400);
  hostsetpos(0, 0, 640 + 2 * hostframe(), winouterheight(), kHostNoMove);
  ASSERT_EQ(winclientwidth(), 640);
  g_win.WinHScroll = 100;
  // The view starts at the scroll position 100 and spans 640 columns, so its inclusive right edge
  // is 100 + 640 - 1 = 739.
  EXPECT_EQ(wingetviewright(), 739);
  EXPECT_EQ(wingetviewleft(), 100);
}

TEST_F(WinScrollTest, ShowBarsAndFit) {
  open(1000, 800);
  hostsetpos(0, 0, 700, 500, kHostNoMove);
  winshowhbar();
  winshowvbar();
  EXPECT_TRUE(g_win.HostHBarVisible);
  EXPECT_TRUE(g_win.HostVBarVisible);
  EXPECT_EQ(g_win.WinHScrollMax, 1000 - winclientwidth());
  // With both bars showing, fitting uses the size that includes the bars.
  winfit();
  EXPECT_EQ(winouterwidth(), g_win.WinFitBarSize[0]);
  EXPECT_EQ(winouterheight(), g_win.WinFitBarSize[1]);
  winhidehbar();
  winhidevbar();
  EXPECT_FALSE(g_win.HostHBarVisible);
  EXPECT_EQ(g_win.WinHBarShown, 0);
  // A small content needs no bar: showing it drops it again.
  winreset();
  hostsetmemory(true);
  // A 200 x 100 content fits, so its scroll range is 0 and the bar is not kept.
  open(200, 100);
  winshowhbar();
  EXPECT_EQ(g_win.WinHBarShown, 0);
  EXPECT_FALSE(g_win.HostHBarVisible);
}

TEST_F(WinScrollTest, MaximiseAndRestore) {
  open(640, 400);
  // Maximising content that fits gives its fit size, not the whole screen.
  winmaximize();
  EXPECT_EQ(wingetmaximized(), -1);
  EXPECT_EQ(winouterwidth(), g_win.WinFitSize[0]);
  send(WinMsg::SysRestore);
  EXPECT_EQ(wingetmaximized(), 0);
}

TEST_F(WinScrollTest, RestoreFromMinimisedBringsBackTheBarsThatHaveARange) {
  open(1000, 200);
  hostsetpos(0, 0, 700, 600, kHostNoMove);
  winshowhbar();
  winshowvbar();  // nothing to scroll upright: dropped again
  ASSERT_GT(g_win.WinHScrollMax, 0);
  ASSERT_EQ(g_win.WinVScrollMax, 0);
  // The hidden bar keeps a horizontal range above 0. Restoring from minimised shows it again,
  // while the vertical bar with range 0 stays off.
  winhidehbar();  // A: hidden, its range kept
  ASSERT_FALSE(g_win.HostHBarVisible);
  send(WinMsg::SysMinimize);
  EXPECT_TRUE(g_win.HostMinimized);
  send(WinMsg::SysRestore);
  EXPECT_FALSE(g_win.HostMinimized);
  EXPECT_EQ(g_win.WinHBarShown, 1);
  EXPECT_TRUE(g_win.HostHBarVisible);
  EXPECT_EQ(g_win.WinHScrollMax, 1000 - winclientwidth());
  EXPECT_EQ(g_win.WinVBarShown, 0);
  EXPECT_FALSE(g_win.HostVBarVisible);
}

TEST_F(WinScrollTest, ScrollStepLastsUntilTheNextCreate) {
  // A step set before the window opens does not survive the creation, which leaves 2. A step set
  // afterwards is kept through a resize.
  winsetscrollstep(7);
  open(640, 400);
  EXPECT_EQ(g_win.WinScrollStep, 2);
  winsetscrollstep(5);
  winresize(320, 200, 1, "");
  EXPECT_EQ(g_win.WinScrollStep, 5);
}

}  // namespace
