// Window re-creation: a new window at the same place keeps the pages, the shown page and the
// scroll state; a re-creation that finds no way to make a window leaves none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/win_draw.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "tests/display/win_fixture.h"

namespace {

class WinRecreateTest : public WinTest {};

TEST_F(WinRecreateTest, KeepsPagesShownPageAndScrollState) {
  open(2000, 1500, 2);
  winsetdrawpage(1);
  winfillrect(0, 10, 10, 20, 20, 1, 2, 3);
  winsetshowpage(1);
  winshowhbar();
  winshowvbar();
  const int32_t hpos = g_win.WinHScrollMax / 2, vpos = g_win.WinVScrollMax / 3;
  ASSERT_GT(hpos, 0);
  ASSERT_GT(vpos, 0);
  winsethscroll(hpos);
  winsetvscroll(vpos);
  ASSERT_EQ(wingethscroll(), hpos);
  const int32_t left = g_win.HostLeft, top = g_win.HostTop;
  const int32_t ow = g_win.HostOuterW, oh = g_win.HostOuterH;
  capture([] { EXPECT_EQ(winrecreate(), 0); });
  EXPECT_EQ(g_win.WinState, -1);
  EXPECT_EQ(g_win.WinWidth, 2000);
  EXPECT_EQ(wingetshowpage(), 1);
  EXPECT_EQ(page(1, 15, 15), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(wingethscroll(), hpos);
  EXPECT_EQ(wingetvscroll(), vpos);
  EXPECT_EQ(g_win.HostLeft, left);
  EXPECT_EQ(g_win.HostTop, top);
  EXPECT_EQ(g_win.HostOuterW, ow);
  EXPECT_EQ(g_win.HostOuterH, oh);
}

TEST_F(WinRecreateTest, WithoutAWindowOrAWayToMakeOneNoneIsLeft) {
  EXPECT_EQ(winrecreate(), -1);
  EXPECT_EQ(g_win.WinState, 0);
  open(64, 32, 1);
  // No display and no driver: the new window cannot be made.
  const char* display = std::getenv("DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const std::string keepdisplay = display ? display : "", keepdriver = driver ? driver : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  hostsetmemory(false);
  capture([] { EXPECT_EQ(winrecreate(), -1); });
  if (!keepdisplay.empty()) setenv("DISPLAY", keepdisplay.c_str(), 1);
  if (!keepdriver.empty()) setenv("SDL_VIDEODRIVER", keepdriver.c_str(), 1);
  EXPECT_EQ(g_win.WinState, 0);
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_TRUE(g_win.WinPageBuf[0].empty());
}

}  // namespace
