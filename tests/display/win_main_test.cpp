// Display window life cycle: create, pages, resize, destroy, titles, colours, cursors,
// ensure-open, and the headless refusal.
#include "display/win_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/key_loop.h"
#include "app/run_loop.h"
#include "display/win_draw.h"
#include "display/win_scroll.h"
#include "executor/run_frame.h"
#include "executor/run_state.h"
#include "platform/cursors.h"
#include "platform/msgbox.h"
#include "platform/sdl_lib.h"
#include "tests/display/win_fixture.h"

namespace {

class WinMainTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
  }
};

TEST_F(WinMainTest, CreateFitsTheContentAndFillsTheBackground) {
  winsetbgcol(10, 20, 30);
  ASSERT_EQ(wincreate(640, 400, 1, "title", 0), 0);
  EXPECT_EQ(wingetstate(), -1);
  EXPECT_EQ(wingetpages(), 1);
  EXPECT_EQ(winouterwidth(), 640 + 2 * hostframe());
  EXPECT_EQ(winouterheight(), 400 + 2 * hostframe() + hostcaption());
  EXPECT_EQ(winclientwidth(), 640);
  EXPECT_EQ(winclientheight(), 400);
  EXPECT_TRUE(g_win.HostTopmost);
  EXPECT_EQ(page(0, 0, 0), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(page(0, 639, 399), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(wincreate(10, 10, 1, "again", 0), -1);
  EXPECT_EQ(wingetwidth(), 640);
  EXPECT_EQ(g_win.WinTitle, "title");
}

TEST_F(WinMainTest, ContentLargerThanTheWorkAreaSitsInItsCorner) {
  open(3000, 2000);
  WinRect wa = hostworkarea();
  EXPECT_EQ(winouterwidth(), wa.right - wa.left);
  EXPECT_EQ(winouterheight(), wa.bottom - wa.top);
  EXPECT_EQ(winouterleft(), wa.left);
  EXPECT_EQ(winoutertop(), wa.top);
}

TEST_F(WinMainTest, SizesThatCannotBePagesAreRefused) {
  std::string out = capture([] {
    EXPECT_EQ(wincreate(0, 400, 1, "", 0), -1);
    EXPECT_EQ(wincreate(100000, 100000, 1, "", 0), -1);
  });
  EXPECT_NE(out.find("Cannot make a window"), std::string::npos);
  EXPECT_EQ(wingetstate(), 0);
  open(64, 64);
  EXPECT_EQ(winresize(-3, 5, 1, ""), -1);
  EXPECT_EQ(wingetwidth(), 64);
}

TEST_F(WinMainTest, NoDisplayMeansNoWindow) {
  hostsetmemory(false);
  // A driver that shows nothing counts as no display.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  EXPECT_EQ(wincreate(64, 64, 1, "", 0), -1);
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_EQ(wingethwnd(), nullptr);
  EXPECT_EQ(winclientwidth(), -1);
}

// SDL is opened once per process on first need: without it a named display is no display and
// says why, the cursors start without one, and a box goes to the terminal. Each in a fresh
// process, since the library's one open is what is tested.
TEST_F(WinMainTest, WithoutSdlANamedDisplayIsNoDisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sdlsetlib("libSDL2-missing.so.0");
        setenv("DISPLAY", ":4242", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        const int null = ::open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        hostsetmemory(false);
        const int32_t created = wincreate(64, 64, 1, "", 0);
        const int32_t again = wincreate(64, 64, 1, "", 0);
        const int32_t cursors = cursorinit();
        msgboxsetmode(-1);
        const int32_t answer = msgbox("Go on?", "Question", MB_YESNO);
        std::fprintf(stderr, "created=%d again=%d cursors=%d answer=%d\n", static_cast<int>(created),
                     static_cast<int>(again), static_cast<int>(cursors), static_cast<int>(answer));
        std::_Exit(created == -1 && wingetstate() == 0 && wingethwnd() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^lumivane: no window could be opened on display :4242 \\(libSDL2-missing\\.so\\.0: cannot open "
      "shared object file[^\n]*\\); running without a display\\.\n\n\\[Question\\]\nGo on\\?\n"
      "\\(no terminal to ask: No\\)\ncreated=-1 again=-1 cursors=0 answer=7\n$");
}

TEST_F(WinMainTest, ResizeRebuildsPagesKeepsCaption) {
  open(64, 48, 1);
  winfillrect(-1, 0, 0, 63, 47, 200, 0, 0);
  ASSERT_EQ(winresize(100, 80, 2, "new"), 0);
  EXPECT_EQ(wingetpages(), 2);
  EXPECT_EQ(wingetwidth(), 100);
  EXPECT_EQ(page(0, 5, 5)[0], 0);  // cleared
  EXPECT_EQ(winsetdrawpage(1), 1);
  EXPECT_EQ(g_win.WinTitle, "new");
  EXPECT_EQ(winsettitle("new"), 0);
  EXPECT_EQ(winsettitle("newer"), 1);
  char buf[4];
  wingettitle(buf, sizeof buf);
  EXPECT_STREQ(buf, "new");
  EXPECT_EQ(winclientwidth(), 100);
  EXPECT_EQ(winclientheight(), 80);
  EXPECT_EQ(winresize(10, 10, 1, ""), 0);
  EXPECT_EQ(wingetdrawpage(), 0);
}

TEST_F(WinMainTest, DestroyAndCodesWithoutAWindow) {
  EXPECT_EQ(windestroy(), 1);
  EXPECT_EQ(winresize(10, 10, 1, ""), -1);
  EXPECT_EQ(winaddpage(), 1);
  EXPECT_EQ(winminimize(), 1);
  EXPECT_EQ(winrestore(), -1);
  EXPECT_EQ(winsetcursor(0), -1);
  open(10, 10);
  EXPECT_EQ(windestroy(), 0);
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_EQ(wingetpages(), 0);
  EXPECT_EQ(wingethwnd(), nullptr);
}

TEST_F(WinMainTest, BackgroundColourIsClamped) {
  winsetbgcol(-5, 300, 128);
  EXPECT_EQ(g_win.WinBgColour[0], 0);
  EXPECT_EQ(g_win.WinBgColour[1], 255);
  EXPECT_EQ(g_win.WinBgColour[2], 128);
}

TEST_F(WinMainTest, CursorIndexesAndReentry) {
  cursorinit();
  open(10, 10);
  EXPECT_EQ(winsetcursor(g_cursors.CursorCount), -1);
  EXPECT_EQ(winsetcursor(-1), -1);
  g_win.WinCursorBusy = 0xFF;
  EXPECT_EQ(winsetcursor(0), 1);
  g_win.WinCursorBusy = 0;
  winsetcursorkind(3);
  winsetdragcursor(1);
  EXPECT_EQ(g_win.WinCursor, 3);
  EXPECT_EQ(g_win.WinDragCursor, 1);
}

TEST_F(WinMainTest, EnsureOpenCreatesAndAppliesRequests) {
  g_run.OutputSizeX = 1999.995f;
  g_run.OutputSizeY = 1500.0f;
  g_runframe.PageCount = 2;
  g_runframe.WinHBarReq = 255;
  g_runframe.WinHScrollReq = 255;
  g_runframe.WinHScrollReqPos = 50;
  g_runframe.CursorFormReq = 8;
  g_runloop.WinNotYetOpened = 255;
  EXPECT_EQ(runensurewindow(), 0);
  EXPECT_EQ(wingetwidth(), 2000);
  EXPECT_EQ(wingetheight(), 1500);
  EXPECT_EQ(wingetpages(), 2);
  EXPECT_EQ(g_win.WinRebuilt, 0xFF);
  EXPECT_EQ(g_runloop.WinNotYetOpened, 0);
  EXPECT_EQ(g_win.WinHBarShown, 1);
  EXPECT_EQ(wingethscroll(), 50);
  EXPECT_EQ(g_win.WinDragCursor, 8);
  // Another size resizes the open window; a changed full-screen request makes a new one.
  g_win.WinRebuilt = 0;
  g_run.OutputSizeX = 320.0f;
  g_run.OutputSizeY = 200.0f;
  runensurewindow();
  EXPECT_EQ(wingetwidth(), 320);
  EXPECT_EQ(g_win.WinRebuilt, 0xFF);
  g_runfacts.FullScreenReq = 255;
  std::string out = capture([] { runensurewindow(); });
  EXPECT_EQ(out, "please wait ... \n");
  EXPECT_EQ(wingetfullscreen(), 1);
  EXPECT_EQ(winouterleft(), 0);
}

// The run's window stage and the drawing commands share the step; the stage's own rules.
TEST_F(WinMainTest, EnsureOpenForTheRunStage) {
  WinOpenRequest req;
  req.Width = 64;
  req.Height = 48;
  req.RunStage = true;
  req.Title = "Run";
  g_win.DispListLoaded = 255;  // a display list from before the window: kept, and paged for
  bool tried = false;
  EXPECT_EQ(winensureopen(req, &tried), 0);
  EXPECT_TRUE(tried);
  EXPECT_EQ(g_win.WinTitle, "Run");
  EXPECT_EQ(g_win.DispListLoaded, 255);
  EXPECT_EQ(wingetpages(), 2);
  // The stage applies the requests to the open window on every run; a command only to a
  // window it made.
  req.DragCursor = 8;
  EXPECT_EQ(winensureopen(req, &tried), 0);
  EXPECT_FALSE(tried);
  EXPECT_EQ(g_win.WinDragCursor, 8);
  req.RunStage = false;
  req.DragCursor = 3;
  winensureopen(req, nullptr);
  EXPECT_EQ(g_win.WinDragCursor, 8);
  // A run that keeps the shape leaves the open window at its size.
  req.RunStage = true;
  req.Reshape = false;
  req.Width = 100;
  winensureopen(req, nullptr);
  EXPECT_EQ(wingetwidth(), 64);
  req.Reshape = true;
  winensureopen(req, nullptr);
  EXPECT_EQ(wingetwidth(), 100);
  // A command that makes the window starts it without a loaded display list.
  windestroy();
  req.RunStage = false;
  winensureopen(req, &tried);
  EXPECT_TRUE(tried);
  EXPECT_EQ(g_win.DispListLoaded, 0);
}

}  // namespace
