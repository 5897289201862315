// What a user does to a real window reaches the program: chords typed while the program was
// busy, closing and minimising under the frame timer, a drop and its point, the bars after a
// minimise and restore, and captions with every character they hold. Each runs under a virtual
// X server started by the test, with SDL events pushed as the desktop would queue them; skipped
// when Xvfb is not installed.
//
// The X11 client headers come first and stay in the block below: their macros (None, Bool,
// Status) would collide with the test framework's names.
#include <SDL.h>
#include <SDL_syswm.h>  // brings the X11 client headers on this platform

#include <string>

namespace xname {

#ifdef LUMI_HAVE_X11
// The window's UTF-8 name as the desktop reads it; empty unless it is held as UTF8_STRING.
std::string utf8(const std::string& display, SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return "";
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return "";
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, info.info.x11.window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XInternAtom(dpy, "UTF8_STRING", False)) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(dpy);
  return text;
}
#endif

}  // namespace xname

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/key_loop.h"
#include "app/run_loop.h"
#include "app/startup.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "executor/run_frame.h"
#include "platform/keys.h"
#include "platform/ticks.h"
#include "tests/display/xvfb_fixture.h"
#include "tests/support/xvfb.h"

namespace {

class WinInputXvfb : public XvfbFixture {
 protected:
  void SetUp() override {
    XvfbFixture::SetUp();
    startuphooks();  // the driver's hooks: the close key of the frame timer, the drop list
  }
  void TearDown() override {
    runframereset();
    XvfbFixture::TearDown();
  }
  void open(int32_t w, int32_t h, const char* title = "t") {
    ASSERT_EQ(wincreate(w, h, 1, title, 0), 0);
    id_ = SDL_GetWindowID(wingethwnd());
  }
  static void pumpfor(uint32_t ms) {
    const uint32_t start = tickcount();
    while (tickcount() - start < ms) {
      keypoll();
      usleep(5000);
    }
  }
  // The events wait in SDL's queue together, as they do while the program renders, and one
  // key poll takes them all.
  static void batch(std::vector<SDL_Event> events) {
    for (SDL_Event& e : events) SDL_PushEvent(&e);
    keypoll();
  }
  SDL_Event key(bool down, SDL_Keycode sym, uint16_t mod) const {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id_;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }
  SDL_Event text(const char* utf8) const {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id_;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
  }
  SDL_Event button(bool down, uint8_t which, int32_t x, int32_t y) const {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id_;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
  }
  SDL_Event window(uint8_t event) const {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id_;
    e.window.event = event;
    return e;
  }
  SDL_Event drop(uint32_t type, const std::string& file = "") const {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = id_;
    if (!file.empty()) e.drop.file = SDL_strdup(file.c_str());  // the pump frees it, as SDL's own
    return e;
  }
  uint32_t id_ = 0;
};

TEST_F(WinInputXvfb, ChordsKeepTheModifiersOfTheirPlaceInTheQueue) {
  open(100, 80);
  const uint16_t alt = KMOD_LALT, ctrl = KMOD_LCTRL, shift = KMOD_LSHIFT;
  struct Case {
    const char* chord;
    std::vector<SDL_Event> events;  // the modifier is let go within the same batch
    int32_t code;
  };
  const Case cases[] = {
      {"Alt+x",
       {key(true, SDLK_LALT, alt), key(true, SDLK_x, alt), text("x"), key(false, SDLK_x, alt), key(false, SDLK_LALT, 0)},
       0x578},
      {"Ctrl+space",
       {key(true, SDLK_LCTRL, ctrl), key(true, SDLK_SPACE, ctrl), key(false, SDLK_SPACE, ctrl),
        key(false, SDLK_LCTRL, 0)},
       0x320},
      {"Ctrl+left click",
       {key(true, SDLK_LCTRL, ctrl), button(true, SDL_BUTTON_LEFT, 10, 10), button(false, SDL_BUTTON_LEFT, 10, 10),
        key(false, SDLK_LCTRL, 0)},
       0x1200},
      {"Ctrl+Shift+left click",
       {key(true, SDLK_LCTRL, ctrl), key(true, SDLK_LSHIFT, ctrl | shift), button(true, SDL_BUTTON_LEFT, 10, 10),
        key(false, SDLK_LSHIFT, ctrl), key(false, SDLK_LCTRL, 0), button(false, SDL_BUTTON_LEFT, 10, 10)},
       0x1300},
      {"Shift+right click",
       {key(true, SDLK_LSHIFT, shift), button(true, SDL_BUTTON_RIGHT, 12, 34), key(false, SDLK_LSHIFT, 0),
        button(false, SDL_BUTTON_RIGHT, 12, 34)},
       0x2100},
      // A modifier let go before the click is not the click's.
      {"Ctrl, then a left click",
       {key(true, SDLK_LCTRL, ctrl), key(false, SDLK_LCTRL, 0), button(true, SDL_BUTTON_LEFT, 10, 10),
        button(false, SDL_BUTTON_LEFT, 10, 10)},
       0x1000},
  };
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    wintakekey();
    batch(c.events);
    EXPECT_EQ(wingetkey(), c.code) << c.chord;
  }
  testing::internal::GetCapturedStdout();
}

// The same with the X server's own input: xdotool types each chord while the program takes
// no events, as while it renders, and the next key poll finds the whole chord at once.
TEST_F(WinInputXvfb, ChordsTypedWhileTheProgramIsBusyKeepTheirModifiers) {
  if (!xdotoolinstalled()) GTEST_SKIP() << "xdotool is not installed";
  open(100, 80, "chords");
  pumpfor(200);
  ASSERT_TRUE(xdotoolrun(x_->name(), {"search", "--sync", "--onlyvisible", "--name", "chords", "windowfocus",
                                      "--sync", "mousemove", "--window", "%1", "10", "10"}));
  pumpfor(200);
  const struct {
    std::vector<std::string> xdotool;
    int32_t code;
  } cases[] = {
      {{"key", "alt+x"}, 0x578},
      {{"key", "ctrl+space"}, 0x320},
      {{"keydown", "ctrl", "click", "1", "keyup", "ctrl"}, 0x1200},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    wintakekey();
    ASSERT_TRUE(xdotoolrun(x_->name(), c.xdotool));
    usleep(100000);
    keypoll();
    EXPECT_EQ(wingetkey(), c.code) << c.xdotool[1];
  }
  testing::internal::GetCapturedStdout();
}

TEST_F(WinInputXvfb, UnderTheFrameTimerMinimisingAndClosingGiveEsc) {
  // Without CW the window gives no key.
  open(100, 80);
  batch({window(SDL_WINDOWEVENT_MINIMIZED)});
  EXPECT_EQ(wingetkey(), 0);
  batch({window(SDL_WINDOWEVENT_RESTORED)});
  ASSERT_EQ(run("CW 2\n").rc, 0);
  batch({window(SDL_WINDOWEVENT_MINIMIZED)});
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(wingetstate(), -1);  // a minimised window stays
  wintakekey();
  batch({window(SDL_WINDOWEVENT_RESTORED)});
  EXPECT_EQ(wingetkey(), 0);
  batch({window(SDL_WINDOWEVENT_CLOSE)});
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(wingetstate(), 0);
}

TEST_F(WinInputXvfb, RestoreAfterMinimiseShowsTheBarsThatHaveARange) {
  open(300, 200);
  hostsetpos(0, 0, 200, 150, kHostNoMove);
  winshowhbar();
  winshowvbar();
  ASSERT_GT(g_win.WinHScrollMax, 0);
  ASSERT_GT(g_win.WinVScrollMax, 0);
  winhidehbar();  // A: both hidden, their ranges kept
  winhidevbar();
  batch({window(SDL_WINDOWEVENT_MINIMIZED)});
  batch({window(SDL_WINDOWEVENT_RESTORED)});
  EXPECT_FALSE(g_win.HostMinimized);
  EXPECT_EQ(g_win.WinHBarShown, 1);
  EXPECT_EQ(g_win.WinVBarShown, 1);
  EXPECT_TRUE(g_win.HostHBarVisible);
  EXPECT_TRUE(g_win.HostVBarVisible);
  EXPECT_GT(g_win.WinHScrollMax, 0);
  EXPECT_GT(g_win.WinVScrollMax, 0);
}

TEST_F(WinInputXvfb, ADroppedScriptReadsWhereItWasDropped) {
  const std::string script = dir.write("d.txt", "$1=$fd $2=$fdx $3=$fdy\n");
  open(100, 80);
  runpassbegin();
  pumpfor(200);
  SDL_WarpMouseInWindow(wingethwnd(), 30, 40);  // SDL gives no drop point: the pointer's stands for it
  pumpfor(100);
  testing::internal::CaptureStdout();
  batch({drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, script), drop(SDL_DROPCOMPLETE)});
  ASSERT_EQ(g_win.FilesDropped, 0xFF);
  g_runpass.RunFlag = 255;
  g_runpass.Key = 0;
  keyloop();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_runloop.ScriptPath, script);
  EXPECT_NE(g_runpass.RunFlag, 0);
  // The dropped script's run.
  oplistreset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(screxecute(script.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(var(1), 1.0f);
  EXPECT_EQ(var(2), 30.0f);
  EXPECT_EQ(var(3), 40.0f);
}

TEST_F(WinInputXvfb, CaptionsShowEveryCharacter) {
#ifndef LUMI_HAVE_X11
  GTEST_SKIP() << "built without the X11 client library";
#else
  open(60, 40, "New \x81\x5C");  // the full-width dash of Shift-JIS, in the creation title
  EXPECT_EQ(xname::utf8(x_->name(), wingethwnd()), "New \xE2\x80\x94");
  const struct {
    const char* sjis;
    const char* utf8;
  } cases[] = {
      {"Pic \x81\x5C", "Pic \xE2\x80\x94"},                 // U+2014
      {"Pic \x82\x9C", "Pic \xE2\x80\x93"},                 // U+2013
      {"\x82\xA0\x81\x5C\x82\xA0", "\xE3\x81\x82\xE2\x80\x94\xE3\x81\x82"},
      {"Pic", "Pic"},
  };
  for (const auto& c : cases) {
    winsettitle(c.sjis);
    EXPECT_EQ(xname::utf8(x_->name(), wingethwnd()), c.utf8) << c.sjis;
    // The legacy name holds the same characters: tools that read only it find the window.
    if (xdotoolinstalled()) {
      EXPECT_TRUE(xdotoolrun(x_->name(), {"search", "--name", c.utf8})) << c.sjis;
    }
  }
#endif
}

}  // namespace
