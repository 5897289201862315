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

// Moves the window from outside, as a user dragging its caption would.
void move(const std::string& display, unsigned long win, int x, int y) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) return;
  XMoveWindow(dpy, win, x, y);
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

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "display/disp_list.h"
#include "display/mci_play.h"
#include "sound/mix_out.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "image/dither.h"
#include "image/slot_create.h"
#include "image/slot_table.h"
#include "platform/keys.h"
#include "platform/ticks.h"
#include "tests/display/xvfb_fixture.h"
#include "tests/executor/exec_fixture.h"
#include "tests/support/xvfb.h"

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
  HostOnXvfb x;
  ASSERT_TRUE(x.ok());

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
  startuphooks();
  g_runframe.WinCloseKey = -1;
  SDL_PushEvent(&c);
  keypoll();
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_EQ(g_win.WinClosedByUser, 0xFF);
  runframereset();
#endif
}
#ifdef LUMI_HAVE_X11
// The user sizing or moving the window at once after the program's own sizing, moving or
// z-order change: the event is the user's all the same, and the end of it is reported.
TEST(WinXvfb, AUserMoveOrSizeRightAfterTheProgramsOwnIsTheUsers) {
  if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed";
  HostOnXvfb x;
  ASSERT_TRUE(x.ok());
  struct Case {
    const char* program;  // what the program did just before
    bool usermoves;       // the user moves (else sizes) the window
  };
  const Case cases[] = {
      {"create", false}, {"create", true}, {"nottopmost", false}, {"nottopmost", true},
      {"resize", false}, {"resize", true}, {"fit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.usermoves ? " then a move" : " then a size"));
    ASSERT_EQ(wincreate(200, 100, 1, "t", 0), 0);
    if (std::string(c.program) != "create") pumpfor(200);
    wintakesized();
    wintakemoved();
    if (std::string(c.program) == "nottopmost") winnottopmost();
    if (std::string(c.program) == "resize") winresize(240, 120, 1, "t");
    if (std::string(c.program) == "fit") {
      winshowhbar();
      winfit();
    }
    const unsigned long xwin = xread::windowof(wingethwnd());
    ASSERT_NE(xwin, 0u);
    const int32_t left = winouterleft();
    if (c.usermoves) {
      xread::move(x.name(), xwin, 300, 200);
    } else {
      xread::resize(x.name(), xwin, 150, 80);
    }
    pumpfor(550);
    EXPECT_EQ(wintakesized(), -1);
    if (c.usermoves) {
      EXPECT_NE(winouterleft(), left);
      // Nothing was painted since the z-order change: the move ended away from the place of
      // the last paint.
      if (std::string(c.program) == "nottopmost") {
        EXPECT_TRUE(wintakemoved());
      }
    } else {
      // The user's size stays, with the bars to scroll the rest.
      EXPECT_EQ(winclientwidth(), 150 - hostbarw());
      EXPECT_TRUE(g_win.HostHBarVisible);
    }
    windestroy();
  }
  // The program's own sizing and moving alone is no sizing by the user.
  ASSERT_EQ(wincreate(200, 100, 1, "t", 0), 0);
  pumpfor(200);
  wintakesized();
  winresize(260, 130, 1, "t");
  winresize(2000, 1500, 1, "t");  // larger than the screen: moved to the work area's corner
  pumpfor(550);
  EXPECT_EQ(wintakesized(), 0);
  EXPECT_FALSE(wintakemoved());
}

// Scripts that draw into a real window; what the window shows is read back from the X server.
class XvfbScript : public XvfbFixture {
 protected:
  void SetUp() override {
    XvfbFixture::SetUp();
    if (started()) slotinit();
  }
  void TearDown() override {
    slotfreeall();
    XvfbFixture::TearDown();
  }
  // The window as the server shows it.
  std::vector<uint8_t> shown() {
    std::vector<uint8_t> px;
    hostpresent(true);
    pumpfor(150);
    hostpresent(true);
    const unsigned long w = xread::windowof(wingethwnd());
    EXPECT_NE(w, 0u);
    EXPECT_TRUE(xread::pixels(x_->name(), w, g_win.WinWidth, g_win.WinHeight, px));
    return px;
  }
  static uint32_t at(const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = px.data() + (static_cast<size_t>(y) * g_win.WinWidth + x) * 3;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

// The screen and the room for a window are the display's from the start, before any window
// was opened.
TEST_F(XvfbScript, TheScreenSizeIsTheDisplaysBeforeTheFirstWindow) {
  Result r = run("$1=$sdx\n$2=$sdy\n$3=$sux\n$4=$suy\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_EQ(wingetstate(), 0);
  EXPECT_EQ(var(1), 1024.0f);
  EXPECT_EQ(var(2), 768.0f);
  // A display without a desktop panel: the work area is the whole screen.
  EXPECT_EQ(var(3), static_cast<float>(1024 - 2 * winframewidth()));
  EXPECT_EQ(var(4), static_cast<float>(768 - wincaptionheight() - 2 * winframeheight()));
}

TEST_F(XvfbScript, DrawingCommandsDrawTheirShapesExactly) {
  Result r = run("S 120,80\nGC 255,0,0\nGB 10,10,20,20\nGC 0,255,0\nGBF 30,10,35,15\nGC 0,0,255\nGL 40,10,50,15\n"
                 "GC 255,255,0\nGS 13\nGO 60,10,79,29\nGC 0,255,255\nGS 40\nGOF 85,10,104,29\n"
                 "GC 255,0,255\nGTF 10,40,30,40,10,60\nGC 255,255,255\nGCF 40,40,60,60\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("GB 10,10,20,20 "), std::string::npos) << r.printed;
  EXPECT_EQ(g_runframe.ScriptDrewWindow, 255);
  ASSERT_EQ(g_win.WinWidth, 120);
  const std::vector<uint8_t> px = shown();
  struct Case {
    int x, y;
    uint32_t rgb;
  };
  const Case cases[] = {
      // GB: an 11 x 11 outline, corners included, nothing inside or beyond.
      {10, 10, 0xFF0000}, {20, 10, 0xFF0000}, {10, 20, 0xFF0000}, {20, 20, 0xFF0000}, {15, 10, 0xFF0000},
      {11, 11, 0}, {15, 15, 0}, {21, 10, 0}, {10, 21, 0},
      // GBF: both corners filled.
      {30, 10, 0x00FF00}, {35, 15, 0x00FF00}, {36, 15, 0}, {35, 16, 0},
      // GL: with its end point.
      {40, 10, 0x0000FF}, {50, 15, 0x0000FF}, {51, 15, 0},
      // GO with radius 13: the corner is cut, the edges and the inside are not.
      {60, 10, 0}, {70, 10, 0xFFFF00}, {70, 29, 0xFFFF00}, {70, 20, 0},
      // GOF with a radius beyond the box: the middle filled, the corner cut.
      {95, 20, 0x00FFFF}, {85, 10, 0},
      // GTF inside its three corners only.
      {10, 40, 0xFF00FF}, {12, 42, 0xFF00FF}, {28, 58, 0},
      // GCF inside its box, the right edge outside.
      {50, 50, 0xFFFFFF}, {40, 40, 0}, {60, 50, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(at(px, c.x, c.y), c.rgb) << c.x << "," << c.y;
}

TEST_F(XvfbScript, SlotImagesTurnKeyAndBlend) {
  ASSERT_EQ(slotnew(1, 3, 2, 0, 0, 0, 255), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) g_slots.SlotPlaneR[1][x + y * 3] = static_cast<uint8_t>(10 + x + 10 * y);
  // Slot 2: black, red, black with alpha 128 in the last pixel.
  ASSERT_EQ(slotnew(2, 3, 1, 0, 0, 0, 255), 0);
  g_slots.SlotPlaneR[2][1] = 255;
  g_slots.SlotPlaneA[2][2] = 128;
  Result r = run("S 60,20\nGC 255,255,255\nGBF 0,10,59,19\nRI 1\n"
                 "GP 0,0\nGI 0,0,2,1\nGIR 90\nGP 10,0\nGI 0,0,2,1\nGIR 180\nGP 20,0\nGI 0,0,2,1\n"
                 "GIR -90\nGP 30,0\nGI 0,0,2,1\nGIR 0\n"
                 "RI 2\nGC 0,0,0\nGIA 1\nGP 0,12\nGI 0,0,2,0\n"
                 "QL 300\nGIA -1\nGP 10,12\nGI 0,0,2,0\n"
                 "RI 300\nGIA 0\nGP 20,12\nGI 0,0,2,0\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const std::vector<uint8_t> px = shown();
  auto red = [&](int x, int y) { return static_cast<int>(at(px, x, y) >> 16); };
  // 0 degrees; 90 (two wide, three high, the top-left is the source's bottom-left); 180; -90.
  const int expect[4][6] = {{10, 11, 12, 20, 21, 22}, {20, 10, 21, 11, 22, 12}, {22, 21, 20, 12, 11, 10},
                            {12, 22, 11, 21, 10, 20}};
  const int width[4] = {3, 2, 3, 2};
  for (int a = 0; a < 4; ++a) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(red(a * 10 + i % width[a], i / width[a]), expect[a][i]) << "turn " << a << " pixel " << i;
    }
  }
  // GIA 1 with the key colour black skips exactly the black pixels.
  EXPECT_EQ(at(px, 0, 12), 0xFFFFFFu);
  EXPECT_EQ(at(px, 1, 12), 0xFF0000u);
  // GIA -1: alpha 128 of black over white gives 127; full alpha draws as it is.
  EXPECT_EQ(at(px, 12, 12), 0x7F7F7Fu);
  EXPECT_EQ(at(px, 11, 12), 0xFF0000u);
  // A current slot past the table draws nothing.
  EXPECT_EQ(at(px, 21, 12), 0xFFFFFFu);
}

TEST_F(XvfbScript, RevealedImagesDrawEveryRow) {
  ASSERT_EQ(slotnew(1, 2, 5, 0, 200, 0, 255), 0);
  Result r = run("S 20,8\nRI 1\nGIW -3\nGP 0,0\nGI 0,0,1,4\nGIW 7\nGP 5,0\nGI 0,0,1,4\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const std::vector<uint8_t> px = shown();
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(at(px, 0, y), 0x00C800u) << y;
    EXPECT_EQ(at(px, 6, y), 0x00C800u) << y;
  }
  EXPECT_EQ(at(px, 0, 5), 0u);
}

// Samples the window from the server every few milliseconds on another thread while the list
// plays, and gives the time at which each of the watched pixels first showed its colour.
class ScreenWatch {
 public:
  ScreenWatch(const std::string& display, unsigned long win, int w, int h) {
    thread_ = std::thread([=, this] {
      const uint32_t start = tickcount();
      while (!stop_) {
        std::vector<uint8_t> px;
        if (xread::pixels(display, win, w, h, px)) {
          std::lock_guard<std::mutex> lock(m_);
          frames_.push_back({tickcount() - start, std::move(px)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
  }
  ~ScreenWatch() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Frame {
    uint32_t ms;
    std::vector<uint8_t> px;
  };
  std::vector<Frame> frames_;

 private:
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::thread thread_;
};

TEST_F(XvfbScript, ADisplayListVisiblyPlaysAfterTheRun) {
  Result r = run("S 60,20\nNR\nGC 0,0,0\nGBF 0,0,0,0\nTC 255,0,0\nTW 600\nTBF 0,0,9,9\nTD 600\nTBF 10,0,19,9\n"
                 "TD 600\nTBF 20,0,29,9\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(dispreccount(), 6);
  hostpresent(true);
  pumpfor(100);
  ScreenWatch watch(x_->name(), xread::windowof(wingethwnd()), 60, 20);
  const uint32_t start = tickcount();
  int32_t key = 0;
  uint8_t run = 255;
  EXPECT_EQ(dispplayall(&key, &run, 1), 6);
  const uint32_t took = tickcount() - start;
  pumpfor(200);
  watch.finish();
  EXPECT_GE(took, 1790u);
  // When each square first appeared on the screen.
  uint32_t seen[3] = {0, 0, 0};
  for (const ScreenWatch::Frame& f : watch.frames_) {
    for (int n = 0; n < 3; ++n) {
      const uint8_t* p = f.px.data() + static_cast<size_t>(5 * 60 + n * 10 + 5) * 3;
      if (seen[n] == 0 && p[0] == 255) seen[n] = f.ms;
    }
  }
  ASSERT_NE(seen[0], 0u);
  ASSERT_NE(seen[1], 0u);
  ASSERT_NE(seen[2], 0u);
  for (int n = 1; n < 3; ++n) {
    const int32_t gap = static_cast<int32_t>(seen[n] - seen[n - 1]);
    EXPECT_GE(gap, 450) << n;
    EXPECT_LE(gap, 800) << n;
  }
}

TEST_F(XvfbScript, ATypewriterTextGrowsCharacterByCharacter) {
  Result r = run("S 200,40\nNR\nGC 0,0,0\nGBF 0,0,0,0\nTC 255,255,255\nTFS 24\nTP 2,2\nTTS 150\nTT \"MMMM\"\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  hostpresent(true);
  pumpfor(100);
  ScreenWatch watch(x_->name(), xread::windowof(wingethwnd()), 200, 40);
  int32_t key = 0;
  uint8_t run = 255;
  dispplayall(&key, &run, 1);
  pumpfor(200);
  watch.finish();
  // The count of lit pixels rises in steps, one per character.
  std::vector<int> counts;
  for (const ScreenWatch::Frame& f : watch.frames_) {
    int lit = 0;
    for (size_t i = 0; i < f.px.size(); i += 3) lit += f.px[i] > 128;
    if (counts.empty() || lit != counts.back()) counts.push_back(lit);
  }
  ASSERT_GE(counts.size(), 4u);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
  EXPECT_GT(counts.back(), 0);
}
// A movie cued at TP's place plays in a child rectangle there, as large as the movie, and its
// end is notified. The movie is made by ffmpeg: red 16 x 16 pictures with a tone.
TEST_F(XvfbScript, AMovieCuePlaysAtItsPlaceAndNotifies) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string avi = dir.file("m.avi");
  const std::string cmd = "/usr/bin/ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x16:r=10 -f lavfi "
                          "-i sine=frequency=440:sample_rate=22050 -t 1 -c:v rawvideo -pix_fmt bgr24 "
                          "-c:a pcm_s16le '" + avi + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Result r = run("S 64,48\nNR\nGC 0,0,0\nGBF 0,0,0,0\nTP 20,10\nTC 0,0,255\nTPS \"m.avi\"\nTW 1800\nVQ\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  ASSERT_EQ(dispreccount(), 2);
  int32_t key = 0;
  uint8_t run = 255;
  testing::internal::CaptureStdout();
  dispplayall(&key, &run, 1);
  conflush();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("size x=16 y=16\nmovie started.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("MM Notify (movie) detected.\n"), std::string::npos) << out;
  EXPECT_EQ(mcigetdone(), -1);
  const std::vector<uint8_t> px = shown();
  // The last picture stays in the rectangle from (20,10) to (35,25); the rest is the page.
  // ffmpeg's red passes through its own colour conversion, so it is red within a margin.
  auto red = [](uint32_t c) { return (c >> 16) >= 0xF0 && (c & 0xFFFF) < 0x1010; };
  EXPECT_TRUE(red(at(px, 20, 10))) << std::hex << at(px, 20, 10);
  EXPECT_TRUE(red(at(px, 35, 25))) << std::hex << at(px, 35, 25);
  EXPECT_EQ(at(px, 19, 10), 0u);
  EXPECT_EQ(at(px, 36, 25), 0u);
  EXPECT_EQ(at(px, 20, 26), 0u);
  mcistopall();
  EXPECT_FALSE(g_win.ChildShown);
  mixclose();
  unsetenv("SDL_AUDIODRIVER");
}
#endif

}  // namespace
