// A real display window under a virtual X server started by the test: what it shows is read
// back from the server, its title is UTF-8, and SDL events reach the window procedure.
// Skipped when Xvfb is not installed.
//
// The X11 client headers come first and stay in the block below: their macros (None, Bool,
// Status) would collide with the test framework's names.
#include <SDL.h>
#include <SDL_syswm.h>  // brings the X11 client headers on this platform
#ifdef LUMI_HAVE_X11
#include <X11/Xutil.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xread {

#ifdef LUMI_HAVE_X11
// The X window behind an SDL window (0 when it is not an X11 window).
unsigned long windowof(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

// The window's pixels as the server holds them, R, G, B per pixel.
bool pixels(const std::string& display, unsigned long win, int w, int h, std::vector<uint8_t>& out) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return false;
  XImage* img = XGetImage(dpy, win, 0, 0, w, h, AllPlanes, ZPixmap);
  if (img == nullptr) {
    XCloseDisplay(dpy);
    return false;
  }
  out.assign(static_cast<size_t>(w) * h * 3, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      uint8_t* d = out.data() + (static_cast<size_t>(y) * w + x) * 3;
      d[0] = static_cast<uint8_t>((p >> 16) & 0xFF);
      d[1] = static_cast<uint8_t>((p >> 8) & 0xFF);
      d[2] = static_cast<uint8_t>(p & 0xFF);
    }
  }
  XDestroyImage(img);
  XCloseDisplay(dpy);
  return true;
}

// The window's UTF-8 name property.
std::string name(const std::string& display, unsigned long win) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return "";
  Atom netname = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, win, netname, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(dpy);
  return text;
}

// Sizes the window from outside, as a user dragging its corner would.
void resize(const std::string& display, unsigned long win, int w, int h) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return;
  XResizeWindow(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSync(dpy, False);
  XCloseDisplay(dpy);
}
#endif

}  // namespace xread

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "tests/support/xvfb.h"
#include "display/win_scroll.h"
#include "platform/keys.h"
#include "platform/ticks.h"

extern char** environ;

namespace {

void pumpfor(int ms) {
  uint32_t start = tickcount();
  while (tickcount() - start < static_cast<uint32_t>(ms)) {
    keypoll();
    usleep(5000);
  }
}

TEST(WinXvfb, RealWindowShowsThePageAndTakesEvents) {
  if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed";
#ifndef LUMI_HAVE_X11
  GTEST_SKIP() << "built without the X11 client library";
#else
  VirtualDisplay x;
  ASSERT_TRUE(x.ok());
  setenv("DISPLAY", x.name().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  hostsetmemory(false);
  winreset();

  // The title holds a hiragana letter (Shift-JIS inside).
  ASSERT_EQ(wincreate(200, 100, 1, "Lumivane \x82\xA0", 0), 0);
  ASSERT_NE(wingethwnd(), nullptr);
  winfillrect(0, 0, 0, 199, 99, 255, 0, 0);
  winfillrect(0, 50, 20, 149, 79, 0, 0, 255);
  winline(0, 0, 99, 199, 99, 0, 255, 0);
  hostpresent(true);
  pumpfor(300);
  hostpresent(true);

  unsigned long xwin = xread::windowof(wingethwnd());
  ASSERT_NE(xwin, 0u);
  std::vector<uint8_t> shown;
  ASSERT_TRUE(xread::pixels(x.name(), xwin, 200, 100, shown));
  auto rgb = [&](int px, int py) {
    const uint8_t* p = shown.data() + (static_cast<size_t>(py) * 200 + px) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb(5, 5), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb(100, 50), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb(199, 50), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rgb(30, 99), (std::array<int, 3>{0, 255, 0}));

  // The caption reached the server as UTF-8.
  winsettitle("Pic \x82\xA0");
  pumpfor(100);
  EXPECT_EQ(xread::name(x.name(), xwin), "Pic \xE3\x81\x82");

  // The user makes the window smaller than the picture: both bars come, and once the sizing
  // has settled the window keeps its size with the ranges to scroll.
  pumpfor(400);
  xread::resize(x.name(), xwin, 150, 80);
  pumpfor(800);
  EXPECT_EQ(wintakesized(), -1);
  EXPECT_EQ(winouterwidth(), 150 + 2 * hostframe());
  EXPECT_TRUE(g_win.HostHBarVisible);
  EXPECT_TRUE(g_win.HostVBarVisible);
  EXPECT_EQ(g_win.WinHScrollMax, 200 - winclientwidth());
  EXPECT_EQ(winclientwidth(), 150 - hostbarw());

  // Events pushed into SDL's queue come out of the key poll as window key codes.
  uint32_t id = SDL_GetWindowID(wingethwnd());
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = id;
  e.key.keysym.sym = SDLK_LEFT;
  SDL_PushEvent(&e);
  keypoll();
  EXPECT_EQ(wingetkey(), 0x125);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  t.text.windowID = id;
  std::memcpy(t.text.text, "q", 2);
  SDL_PushEvent(&t);
  keypoll();
  EXPECT_EQ(wingetkey(), 'q');
  SDL_Event c{};
  c.type = SDL_WINDOWEVENT;
  c.window.windowID = id;
  c.window.event = SDL_WINDOWEVENT_CLOSE;
  g_win.WinCloseKey = -1;
  SDL_PushEvent(&c);
  keypoll();
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_EQ(g_win.WinClosedByUser, 0xFF);

  hostvideostop();
  winreset();
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
#endif
}

}  // namespace
