// Platform side of the display window: SDL's video, geometry, screen, scroll bars and events.
#include "display/win_host.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "display/key_table.h"
#include "display/mci_play.h"
#include "display/win_caption.h"
#include "display/win_draw.h"
#include "display/win_events.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/cursors.h"
#include "platform/display_lost.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/msgbox.h"
#include "platform/sdl_lib.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"
#include "platform/ticks.h"

namespace {

bool envnonempty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0;
}

constexpr uint32_t kFrameMs = 33;          // screen presented at most this often while drawing
constexpr uint32_t kSizeMoveSettleMs = 250; // a user's move or size counts as ended after this
constexpr uint32_t kArrowDelayMs = 350;     // held scroll arrows repeat after this
constexpr uint32_t kArrowRepeatMs = 60;
constexpr int32_t kTaskBar = 40;            // the desktop's task bar below the work area

constexpr size_t kAskedMax = 8;  // asks remembered; the oldest goes first

enum class AskKind { Size, Place };
constexpr AskKind kAskSize = AskKind::Size;
constexpr AskKind kAskPlace = AskKind::Place;
struct HostAsk {
  AskKind kind;
  int32_t a, b;  // width and height, or left and top
};

struct HostState {
  bool memory = false;
  bool videostarted = false;
  bool atexitset = false;
  std::string failedsession;  // the display session whose video start failed ("" none)
  uint32_t lastpresent = 0;
  // A move or size made by the user, waiting to be ended.
  bool usersizing = false;
  uint32_t usersizetick = 0;
  // The sizes and places the program asked for (SDL window pixels) since the events were last
  // drained: an event that carries one is the program's own answer, not the user's. Each ask
  // waits for the display, so its answer is read with the next drain; an ask still here after
  // it got no event and is dropped.
  std::vector<HostAsk> asked;
  // A scroll bar interaction: the arrow held, or the thumb dragged.
  int arrowbar = -1;
  int32_t arrowrequest = 0;
  uint32_t arrownext = 0;
  int thumbbar = -1;
  int32_t thumbgrab = 0;
  // Files of a drop in progress.
  bool dropping = false;
  std::vector<std::string> dropfiles;
  // Maximise keeps the rectangle to restore.
  bool maximized = false;
  int32_t restore[4] = {};
  // Modifier keys held as of the last key event taken from the queue (SDL's KMOD_ flags).
  uint16_t keymod = 0;
};
HostState g_host;
LUMI_STATE_KEPT("g_host",
                "the video system and its exit handler; winreset keeps the memory mode it holds");

// A window on a display that went away is only forgotten: every call would reach the broken
// connection.
bool sdlwindow() { return g_win.HostWindow != nullptr && !displaylost(); }

void noteasked(AskKind kind, int32_t a, int32_t b) {
  std::vector<HostAsk>& v = g_host.asked;
  if (v.size() >= kAskedMax) v.erase(v.begin());
  v.push_back({kind, a, b});
}

// True when an event of the kind carrying (a, b) answers something the program asked for.
bool answered(AskKind kind, int32_t a, int32_t b) {
  std::vector<HostAsk>& v = g_host.asked;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->kind == kind && it->a == a && it->b == b) {
      v.erase(it);
      return true;
    }
  }
  return false;
}

// The SDL window is the client area plus the visible bars; the frame and the caption are the
// desktop's (outside it), except for the full-screen popup, which has none.
int32_t decow() { return g_win.WinFullScreen != 0 ? 0 : 2 * hostframe(); }
int32_t decoh() { return g_win.WinFullScreen != 0 ? 0 : 2 * hostframe() + hostcaption(); }
int32_t sdlw() { return std::max(1, g_win.HostOuterW - decow()); }
int32_t sdlh() { return std::max(1, g_win.HostOuterH - decoh()); }
int32_t sdlx() { return g_win.HostLeft + (g_win.WinFullScreen != 0 ? 0 : hostframe()); }
int32_t sdly() { return g_win.HostTop + (g_win.WinFullScreen != 0 ? 0 : hostframe() + hostcaption()); }

// What the desktop made of the program's request, read back at once: another size or place
// (its limits, its placement of a window being shown) is taken as it is and noted as asked, or
// the end-of-size fit would only ask for the refused size again.
void takeanswer(bool size, bool place) {
  int w = 0, h = 0, x = 0, y = 0;
  sdl.SDL_GetWindowSize(g_win.HostWindow, &w, &h);
  sdl.SDL_GetWindowPosition(g_win.HostWindow, &x, &y);
  if (place && (x != sdlx() || y != sdly())) {
    noteasked(kAskPlace, x, y);
    g_win.HostLeft += x - sdlx();
    g_win.HostTop += y - sdly();
  }
  if (size && (w != sdlw() || h != sdlh())) {
    noteasked(kAskSize, w, h);
    g_win.HostOuterW = w + decow();
    g_win.HostOuterH = h + decoh();
  }
}

// The display the session names and the driver chosen for it: a failed start is remembered
// for this text.
std::string displaysession() {
  std::string key;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* v = std::getenv(name);
    key += v != nullptr ? v : "";
    key += '\n';
  }
  return key;
}

// The displays a session can name, in the order SDL tries their drivers.
struct NamedDisplay {
  const char* var;
  const char* driver;
};
constexpr NamedDisplay kNamedDisplays[] = {{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}};

// The displays the session names ("" none): their drivers as SDL takes a list of them
// ("x11,wayland"), or the names themselves as the user gave them (":0 or wayland-0").
std::string nameddisplays(bool drivers) {
  std::string s;
  for (const NamedDisplay& d : kNamedDisplays) {
    if (!envnonempty(d.var)) continue;
    if (!s.empty()) s += drivers ? "," : " or ";
    s += drivers ? d.driver : std::getenv(d.var);
  }
  return s;
}

// A display the session names that cannot be had: without a word the run would turn into a
// batch run, and a user waiting for a window would not know why none came. Said once for a
// display; no display at all is the ordinary batch run and says nothing.
void tellnodisplay(const char* why) {
  const std::string display = nameddisplays(false);
  if (display.empty()) return;
  conerroronly(std::string(buildprogname(buildkind())) + ": no window could be opened on display " + display +
               " (" + (why != nullptr && *why != 0 ? why : "no reason given") +
               "); running without a display.\n");
}

// SDL's video drivers that show nothing, named as SDL would surely start them: it takes the
// off-screen driver's name in any case, the dummy's only as written. Other spellings and lists
// of names ("offscreen,x11") are left to SDL, which answers them as it does.
bool showsnothing(const char* driver) {
  return strcasecmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// The display's own facts are read from it once one can be had, also before the first window.
bool displayup() { return !g_host.memory && (g_host.videostarted || hostvideostart() == 0); }

void hostvideostopimpl() {
  // A display that went away leaves SDL's video as it is: its shutdown would talk to it.
  if (!g_host.videostarted || displaylost()) return;
  if (g_win.WinState != 0) windestroy();
  cursorfree();
  msgboxsetowner(nullptr);
  sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
  g_host.videostarted = false;
}

void sendsize() {
  hostscreenfit();
  g_win.PaintPending = true;
  WinMessage m{WinMsg::Size};
  m.a = hostclientw();
  m.b = hostclienth();
  winproc(m);
}

// ---- Scroll bars: geometry, drawing and clicks ----

struct BarLayout {
  int32_t x, y, w, h;  // the bar in SDL window pixels
  int32_t len;         // its length along the axis
  int32_t arrow;       // arrow box length
  int32_t thumbpos, thumblen;  // along the axis, from the bar's start
};

BarLayout barlayout(int bar) {
  BarLayout b{};
  int32_t cw = hostclientw(), ch = hostclienth();
  int32_t range = bar == kBarH ? g_win.HostHRange : g_win.HostVRange;
  int32_t pos = bar == kBarH ? g_win.HostHThumb : g_win.HostVThumb;
  if (bar == kBarH) {
    b = {0, ch, cw, hostbarh(), cw, hostbarh(), 0, 0};
  } else {
    b = {cw, 0, hostbarw(), ch, ch, hostbarw(), 0, 0};
  }
  b.arrow = std::min(b.arrow, b.len / 2);
  int32_t trough = b.len - 2 * b.arrow;
  int64_t page = b.len, total = static_cast<int64_t>(range) + page;
  b.thumblen = total > 0 ? static_cast<int32_t>(std::max<int64_t>(8, trough * page / total)) : trough;
  b.thumblen = std::min(b.thumblen, std::max(trough, 0));
  b.thumbpos = b.arrow + (range > 0 ? static_cast<int32_t>(static_cast<int64_t>(trough - b.thumblen) * pos / range) : 0);
  return b;
}

void fill(SDL_Surface* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rgb) {
  SDL_Rect r{x, y, w, h};
  sdl.SDL_FillRect(s, &r,
                   sdl.SDL_MapRGB(s->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
}

void drawbar(SDL_Surface* s, int bar) {
  BarLayout b = barlayout(bar);
  fill(s, b.x, b.y, b.w, b.h, 0xF0F0F0);
  bool h = bar == kBarH;
  auto box = [&](int32_t at, int32_t len, uint32_t rgb) {
    if (h) {
      fill(s, b.x + at, b.y + 1, len, b.h - 2, rgb);
    } else {
      fill(s, b.x + 1, b.y + at, b.w - 2, len, rgb);
    }
  };
  box(0, b.arrow, 0xDCDCDC);
  box(b.len - b.arrow, b.arrow, 0xDCDCDC);
  box(b.thumbpos, b.thumblen, 0xC0C0C0);
}

// Which part of a bar a point along it hits.
int32_t barrequest(int bar, int32_t along, bool* thumb) {
  BarLayout b = barlayout(bar);
  *thumb = false;
  if (along < b.arrow) return kSbLineUp;
  if (along >= b.len - b.arrow) return kSbLineDown;
  if (along < b.thumbpos) return kSbPageUp;
  if (along >= b.thumbpos + b.thumblen) return kSbPageDown;
  *thumb = true;
  return kSbThumbTrack;
}

int32_t thumbfrom(int bar, int32_t along) {
  BarLayout b = barlayout(bar);
  int32_t range = bar == kBarH ? g_win.HostHRange : g_win.HostVRange;
  int32_t room = b.len - 2 * b.arrow - b.thumblen;
  if (room <= 0 || range <= 0) return 0;
  int64_t p = static_cast<int64_t>(along - g_host.thumbgrab - b.arrow) * range / room;
  return static_cast<int32_t>(std::clamp<int64_t>(p, 0, range));
}

void sendscroll(int bar, int32_t request, int32_t thumb) {
  WinMessage m{bar == kBarH ? WinMsg::HScroll : WinMsg::VScroll};
  m.a = request;
  m.b = thumb;
  winproc(m);
}

// ---- Events ----

// The modifiers at the current event's place in the queue. A key event carries the state it
// leaves; the other events take the state of the last key event before them. SDL's own state
// is the one after the whole batch, which has lost a modifier released before the batch was
// drained (a chord typed while the program was busy rendering).
KeyMods currentmods() {
  const uint16_t k = g_host.keymod;
  KeyMods m;
  m.shift = (k & KMOD_SHIFT) != 0;
  m.ctrl = (k & KMOD_CTRL) != 0;
  m.alt = (k & KMOD_LALT) != 0;
  m.numlock = (k & KMOD_NUM) != 0;
  return m;
}

int32_t mousemods(uint32_t buttons) {
  KeyMods k = currentmods();
  int32_t m = 0;
  if ((buttons & SDL_BUTTON_LMASK) != 0) m |= kMkLButton;
  if (k.shift) m |= kMkShift;
  if (k.ctrl) m |= kMkControl;
  return m;
}

bool inclient(int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < hostclientw() && y < hostclienth(); }

// The bar under a point, or -1.
int barat(int32_t x, int32_t y) {
  int32_t cw = hostclientw(), ch = hostclienth();
  if (g_win.HostHBarVisible && y >= ch && y < ch + hostbarh() && x >= 0 && x < cw) return kBarH;
  if (g_win.HostVBarVisible && x >= cw && x < cw + hostbarw() && y >= 0 && y < ch) return kBarV;
  return -1;
}

void mousemsg(WinMsg kind, int32_t x, int32_t y, int32_t mods) {
  WinMessage m{kind};
  m.a = x;
  m.b = y;
  m.mods = mods;
  winproc(m);
}

void onbutton(const SDL_MouseButtonEvent& e, bool down) {
  int32_t x = e.x, y = e.y;
  // The button held is the event's too: only the left one counts in the message.
  int32_t mods = mousemods(e.button == SDL_BUTTON_LEFT && down ? SDL_BUTTON_LMASK : 0);
  if (e.button == SDL_BUTTON_LEFT) {
    if (!down) {
      g_host.arrowbar = -1;
      if (g_host.thumbbar >= 0) {
        int bar = g_host.thumbbar;
        g_host.thumbbar = -1;
        sendscroll(bar, kSbThumbPosition, thumbfrom(bar, bar == kBarH ? x : y));
        sendscroll(bar, kSbEndScroll, 0);
        return;
      }
    }
    int bar = barat(x, y);
    if (down && bar >= 0) {
      bool thumb = false;
      int32_t along = bar == kBarH ? x : y;
      int32_t req = barrequest(bar, along, &thumb);
      if (thumb) {
        g_host.thumbbar = bar;
        g_host.thumbgrab = along - barlayout(bar).thumbpos;
      } else {
        sendscroll(bar, req, 0);
        g_host.arrowbar = bar;
        g_host.arrowrequest = req;
        g_host.arrownext = tickcount() + kArrowDelayMs;
      }
      return;
    }
    if (!inclient(x, y)) return;
    mousemsg(down ? WinMsg::LButtonDown : WinMsg::LButtonUp, x, y, mods);
  } else if (e.button == SDL_BUTTON_RIGHT) {
    if (inclient(x, y)) mousemsg(down ? WinMsg::RButtonDown : WinMsg::RButtonUp, x, y, mods);
  } else if (e.button == SDL_BUTTON_MIDDLE) {
    if (inclient(x, y)) mousemsg(down ? WinMsg::MButtonDown : WinMsg::MButtonUp, x, y, mods);
  }
}

void onmotion(const SDL_MouseMotionEvent& e) {
  winproc(WinMessage{WinMsg::NcHitTest});
  int32_t mods = mousemods(e.state);
  if (g_host.thumbbar >= 0) {
    hostsetbarthumb(g_host.thumbbar, thumbfrom(g_host.thumbbar, g_host.thumbbar == kBarH ? e.x : e.y));
    return;
  }
  mousemsg(inclient(e.x, e.y) ? WinMsg::MouseMove : WinMsg::NcMouseMove, e.x, e.y, mods);
}

void onkey(const SDL_KeyboardEvent& e, bool down) {
  g_host.keymod = e.keysym.mod;
  KeyMods mods = currentmods();
  int32_t vk = keytablevk(e.keysym.sym, mods);
  WinMessage m{down ? WinMsg::KeyDown : WinMsg::KeyUp};
  m.a = vk;
  if (vk != 0) winproc(m);
  if (!down) return;
  int32_t sys = keytablesyschar(e.keysym.sym, mods);
  if (sys >= 0) {
    WinMessage s{WinMsg::SysChar};
    s.a = sys;
    winproc(s);
    return;
  }
  int32_t ch = keytablecontrolchar(e.keysym.sym, mods);
  if (ch >= 0) {
    WinMessage c{WinMsg::Char};
    c.a = ch;
    winproc(c);
  }
}

void ontext(const char* text) {
  if (!keytabletextallowed(currentmods())) return;
  for (uint8_t b : keytabletextbytes(text)) {
    WinMessage c{WinMsg::Char};
    c.a = b;
    winproc(c);
  }
}

void onwindow(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED: g_win.PaintPending = true; break;
    case SDL_WINDOWEVENT_CLOSE: winproc(WinMessage{WinMsg::Close}); break;
    case SDL_WINDOWEVENT_MINIMIZED:
      if (!g_win.HostMinimized) {
        g_win.HostMinimized = true;
        winproc(WinMessage{WinMsg::SysMinimize});
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
      // The restore command's default processing takes the window out of its minimised state.
      if (g_win.HostMinimized) winproc(WinMessage{WinMsg::SysRestore});
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      // The desktop maximised it: the window's own rule decides the size.
      sdl.SDL_RestoreWindow(g_win.HostWindow);
      winproc(WinMessage{WinMsg::SysMaximize});
      break;
    case SDL_WINDOWEVENT_LEAVE: {
      // The pointer left over the frame.
      int x = 0, y = 0;
      uint32_t buttons = sdl.SDL_GetMouseState(&x, &y);
      mousemsg(WinMsg::NcMouseMove, x, y, mousemods(buttons));
      break;
    }
    case SDL_WINDOWEVENT_MOVED: {
      // The answer to the program's own move was taken when it was asked for.
      if (answered(kAskPlace, e.data1, e.data2)) break;
      int32_t left = e.data1 - (sdlx() - g_win.HostLeft), top = e.data2 - (sdly() - g_win.HostTop);
      if (left == g_win.HostLeft && top == g_win.HostTop) break;
      g_win.HostLeft = left;
      g_win.HostTop = top;
      g_host.usersizing = true;
      g_host.usersizetick = tickcount();
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      if (answered(kAskSize, e.data1, e.data2)) break;
      if (e.data1 == sdlw() && e.data2 == sdlh()) break;
      bool wchanged = e.data1 != sdlw(), hchanged = e.data2 != sdlh();
      // A size the program did not ask for is the user's, however soon it follows the
      // program's own sizing.
      WinMessage s{WinMsg::Sizing};
      s.a = wchanged && hchanged ? kEdgeBottomRight : (wchanged ? kEdgeRight : kEdgeBottom);
      winproc(s);
      g_win.HostOuterW = e.data1 + decow();
      g_win.HostOuterH = e.data2 + decoh();
      sendsize();
      g_host.usersizing = true;
      g_host.usersizetick = tickcount();
      break;
    }
    default: break;
  }
}

void ondrop(const SDL_DropEvent& e) {
  if (e.type == SDL_DROPBEGIN) {
    g_host.dropping = true;
    g_host.dropfiles.clear();
    return;
  }
  if (e.type == SDL_DROPFILE) {
    if (e.file != nullptr) g_host.dropfiles.emplace_back(e.file);
    if (g_host.dropping) return;  // more may follow until the drop completes
  }
  if (g_host.dropfiles.empty()) {
    g_host.dropping = false;
    return;
  }
  // SDL gives no drop point: the pointer's position over the window stands for it.
  int gx = 0, gy = 0;
  sdl.SDL_GetGlobalMouseState(&gx, &gy);
  WinMessage m{WinMsg::DropFiles};
  m.a = std::max(0, gx - sdlx());
  m.b = std::max(0, gy - sdly());
  m.files = std::move(g_host.dropfiles);
  g_host.dropfiles.clear();
  g_host.dropping = false;
  winproc(m);
}

bool ours(uint32_t windowid) {
  return sdlwindow() && windowid == sdl.SDL_GetWindowID(g_win.HostWindow);
}

void dispatch(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (ours(e.window.windowID)) onwindow(e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (ours(e.key.windowID)) onkey(e.key, e.type == SDL_KEYDOWN);
      break;
    case SDL_TEXTINPUT:
      if (ours(e.text.windowID)) ontext(e.text.text);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ours(e.button.windowID)) onbutton(e.button, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEMOTION:
      if (ours(e.motion.windowID)) onmotion(e.motion);
      break;
    case SDL_MOUSEWHEEL:
      if (ours(e.wheel.windowID) && e.wheel.y != 0) {
        WinMessage m{WinMsg::MouseWheel};
        m.a = e.wheel.y * 120;
        winproc(m);
      }
      break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPCOMPLETE:
      if (e.type == SDL_DROPFILE || ours(e.drop.windowID)) ondrop(e.drop);
      if (e.type == SDL_DROPFILE && e.drop.file != nullptr) sdl.SDL_free(e.drop.file);
      break;
    case SDL_CLIPBOARDUPDATE: winproc(WinMessage{WinMsg::DestroyClipboard}); break;
    default: break;
  }
}

}  // namespace

void hostvideostop() { hostvideostopimpl(); }
void hostsetmemory(bool on) { g_host.memory = on; }
bool hostmemory() { return g_host.memory; }

int hostvideostart() {
  if (g_host.memory) return 0;
  if (g_host.videostarted) return 0;
  // A display that failed once is not asked again while the session names the same one: the
  // screen size a script reads would try it anew at every read.
  const std::string session = displaysession();
  if (g_host.failedsession == session) return -1;
  // Only a display the session names is tried: a driver probed without one (the Wayland
  // client looking for its runtime folder) prints its complaints on stderr of every batch run.
  // A driver the user chose is left to SDL. Where the answer is certain without SDL (no display
  // named, or a chosen driver that shows nothing) SDL is not even loaded: a batch run spends
  // neither the time nor the memory of its fifty libraries.
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool choseone = chosen != nullptr && *chosen != 0;
  const std::string drivers = nameddisplays(true);
  if (!choseone && drivers.empty()) return -1;
  if (choseone && showsnothing(chosen)) return -1;
  if (!sdlopen()) {
    g_host.failedsession = session;
    tellnodisplay(sdlerror().c_str());
    return -1;
  }
  sdl.SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The screen buffer is presented as the window's own surface, as is: SDL would otherwise put
  // it through an OpenGL texture, loading a GL driver for a plain copy (and Mesa's software
  // driver, under a virtual display, leaves blocks behind when it is unloaded).
  sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // An empty SDL_VIDEODRIVER chooses none, but SDL would take it over the hint and probe every
  // driver: the hint overrides it.
  sdl.SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  // Only the drivers of the named displays: past them SDL would go on to one that shows
  // nothing (the off-screen driver), and the named display's failure would pass unsaid.
  if (!choseone)
    sdl.SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_host.failedsession = session;
    tellnodisplay(sdl.SDL_GetError());
    return -1;
  }
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  if (driver == nullptr || showsnothing(driver)) {
    // A driver that shows nothing is no display: nobody could see the window or answer it.
    // That is a batch run the user chose, and it says nothing.
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_host.failedsession = session;
    return -1;
  }
  g_host.videostarted = true;
  if (std::strcmp(driver, "x11") == 0) displaylostwatch();
  if (!g_host.atexitset) {
    std::atexit(hostvideostopimpl);
    g_host.atexitset = true;
  }
  return 0;
}

void hostscreensize(int32_t* w, int32_t* h) {
  SDL_Rect r;
  if (displayup() && sdl.SDL_GetDisplayBounds(0, &r) == 0) {
    *w = r.w;
    *h = r.h;
    return;
  }
  *w = hostsysmetric(kSmCxScreen);
  *h = hostsysmetric(kSmCyScreen);
}

WinRect hostworkarea() {
  SDL_Rect r;
  if (displayup() && sdl.SDL_GetDisplayUsableBounds(0, &r) == 0) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
  }
  int32_t w, h;
  hostscreensize(&w, &h);
  return {0, 0, w, h - kTaskBar};
}

// The overlapped style's frame: the sizing frame plus the padded border.
int32_t hostframe() { return hostsysmetric(kSmCxFrame) + hostsysmetric(92); }
int32_t hostcaption() { return hostsysmetric(kSmCyCaption); }
int32_t hostbarw() { return hostsysmetric(kSmCxVScroll); }
int32_t hostbarh() { return hostsysmetric(kSmCyHScroll); }

int hostcreate(int32_t left, int32_t top, int32_t w, int32_t h, bool fullscreen, const std::string& title) {
  g_win.HostLeft = left;
  g_win.HostTop = top;
  g_win.HostOuterW = w;
  g_win.HostOuterH = h;
  g_win.HostHBarVisible = g_win.HostVBarVisible = false;
  g_win.HostHRange = g_win.HostVRange = 0;
  g_win.HostHThumb = g_win.HostVThumb = 0;
  g_win.HostMinimized = false;
  g_win.HostTopmost = false;
  HostState fresh;
  fresh.memory = g_host.memory;
  fresh.videostarted = g_host.videostarted;
  fresh.atexitset = g_host.atexitset;
  fresh.failedsession = g_host.failedsession;
  g_host = std::move(fresh);
  if (!g_host.memory) {
    std::string caption;
    sjistoutf8show(caption, title);
    bool place = left != INT32_MIN;
    uint32_t flags = SDL_WINDOW_HIDDEN;
    flags |= fullscreen ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    int x = place ? sdlx() : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    int y = place ? sdly() : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    // Made hidden, so that the caption is set before anyone sees it, through the one way
    // that keeps every character.
    g_win.HostWindow = sdl.SDL_CreateWindow("", x, y, sdlw(), sdlh(), flags);
    if (g_win.HostWindow == nullptr) return -1;
    captionset(g_win.HostWindow, caption);
    int ax = 0, ay = 0;
    sdl.SDL_GetWindowPosition(g_win.HostWindow, &ax, &ay);
    g_win.HostLeft = ax - (fullscreen ? 0 : hostframe());
    g_win.HostTop = ay - (fullscreen ? 0 : hostframe() + hostcaption());
    cursorcreate();
    msgboxsetowner(g_win.HostWindow);
    sdl.SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    g_host.keymod = static_cast<uint16_t>(sdl.SDL_GetModState());
  } else if (left == INT32_MIN) {
    // The desktop's default place for a new window.
    WinRect wa = hostworkarea();
    g_win.HostLeft = wa.left + 26;
    g_win.HostTop = wa.top + 26;
  }
  keysetpump(hostpump);
  sendsize();
  return 0;
}

void hostdestroy() {
  if (sdlwindow()) {
    msgboxsetowner(nullptr);
    sdl.SDL_DestroyWindow(g_win.HostWindow);
  }
  g_win.HostWindow = nullptr;
  g_win.ScreenBuf.clear();
  g_win.ScreenW = g_win.ScreenH = 0;
  g_win.PaintPending = false;
  g_win.ScreenDirty = false;
  g_host.usersizing = false;
  g_host.thumbbar = g_host.arrowbar = -1;
}

void hostsetpos(int32_t left, int32_t top, int32_t w, int32_t h, unsigned flags) {
  int32_t oldw = hostclientw(), oldh = hostclienth();
  if ((flags & kHostNoMove) == 0) {
    g_win.HostLeft = left;
    g_win.HostTop = top;
  }
  if ((flags & kHostNoSize) == 0) {
    g_win.HostOuterW = std::max(w, 1);
    g_win.HostOuterH = std::max(h, 1);
  }
  if ((flags & kHostNotTopmost) != 0) g_win.HostTopmost = false;
  if (sdlwindow()) {
    // A z-order change asks for no size or place: the events that follow it are not its.
    if ((flags & kHostNotTopmost) != 0) sdl.SDL_SetWindowAlwaysOnTop(g_win.HostWindow, SDL_FALSE);
    if ((flags & kHostNoSize) == 0) {
      noteasked(kAskSize, sdlw(), sdlh());
      sdl.SDL_SetWindowSize(g_win.HostWindow, sdlw(), sdlh());
    }
    if ((flags & kHostNoMove) == 0) {
      noteasked(kAskPlace, sdlx(), sdly());
      sdl.SDL_SetWindowPosition(g_win.HostWindow, sdlx(), sdly());
    }
    takeanswer((flags & kHostNoSize) == 0, (flags & kHostNoMove) == 0);
  }
  g_win.ScreenDirty = true;
  if (hostclientw() != oldw || hostclienth() != oldh) sendsize();
}

void hostshowbar(int bar, bool show) {
  bool& visible = bar == kBarH ? g_win.HostHBarVisible : g_win.HostVBarVisible;
  if (visible == show) return;
  int32_t oldw = hostclientw(), oldh = hostclienth();
  visible = show;
  g_win.ScreenDirty = true;
  if (hostclientw() != oldw || hostclienth() != oldh) sendsize();
}

void hostsetbarrange(int bar, int32_t max) {
  (bar == kBarH ? g_win.HostHRange : g_win.HostVRange) = std::max(max, 0);
  hostsetbarthumb(bar, bar == kBarH ? g_win.HostHThumb : g_win.HostVThumb);
  // An empty range hides a window's scroll bar, a range brings it back.
  hostshowbar(bar, max > 0);
}

void hostsetbarthumb(int bar, int32_t pos) {
  int32_t range = bar == kBarH ? g_win.HostHRange : g_win.HostVRange;
  (bar == kBarH ? g_win.HostHThumb : g_win.HostVThumb) = std::clamp(pos, 0, range);
  g_win.ScreenDirty = true;
}

int32_t hostclientw() {
  if (g_win.WinState == 0 && g_win.HostOuterW == 0) return 0;
  return std::max(0, sdlw() - (g_win.HostVBarVisible ? hostbarw() : 0));
}

int32_t hostclienth() {
  if (g_win.WinState == 0 && g_win.HostOuterH == 0) return 0;
  return std::max(0, sdlh() - (g_win.HostHBarVisible ? hostbarh() : 0));
}

void hostscreenfit() {
  int32_t w = hostclientw(), h = hostclienth();
  if (w == g_win.ScreenW && h == g_win.ScreenH && !g_win.ScreenBuf.empty()) return;
  std::vector<uint8_t> next(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < next.size(); i += 3) {
    next[i] = static_cast<uint8_t>(g_win.WinClassBg[0]);
    next[i + 1] = static_cast<uint8_t>(g_win.WinClassBg[1]);
    next[i + 2] = static_cast<uint8_t>(g_win.WinClassBg[2]);
  }
  int32_t cw = std::min(w, g_win.ScreenW), ch = std::min(h, g_win.ScreenH);
  for (int32_t y = 0; y < ch; ++y) {
    std::memcpy(next.data() + static_cast<size_t>(y) * w * 3, g_win.ScreenBuf.data() + static_cast<size_t>(y) * g_win.ScreenW * 3,
                static_cast<size_t>(cw) * 3);
  }
  g_win.ScreenBuf = std::move(next);
  g_win.ScreenW = w;
  g_win.ScreenH = h;
  g_win.ScreenDirty = true;
}

void hostscrollscreen(int32_t dx, int32_t dy) {
  int32_t w = g_win.ScreenW, h = g_win.ScreenH;
  if (w <= 0 || h <= 0) return;
  std::vector<uint8_t> next(g_win.ScreenBuf.size());
  for (size_t i = 0; i < next.size(); i += 3) {
    next[i] = static_cast<uint8_t>(g_win.WinClassBg[0]);
    next[i + 1] = static_cast<uint8_t>(g_win.WinClassBg[1]);
    next[i + 2] = static_cast<uint8_t>(g_win.WinClassBg[2]);
  }
  for (int32_t y = 0; y < h; ++y) {
    int64_t sy = static_cast<int64_t>(y) - dy;
    if (sy < 0 || sy >= h) continue;
    int64_t x0 = std::max<int64_t>(0, dx), x1 = std::min<int64_t>(w, static_cast<int64_t>(w) + dx);
    if (x0 >= x1) continue;
    std::memcpy(next.data() + (static_cast<size_t>(y) * w + x0) * 3,
                g_win.ScreenBuf.data() + (static_cast<size_t>(sy) * w + (x0 - dx)) * 3, static_cast<size_t>(x1 - x0) * 3);
  }
  g_win.ScreenBuf = std::move(next);
  g_win.PaintPending = true;
  g_win.ScreenDirty = true;
}

void hostsettitle(const std::string& caption) {
  if (!sdlwindow()) return;
  std::string utf8;
  sjistoutf8show(utf8, caption);
  captionset(g_win.HostWindow, utf8);
}

void hostsetcursor(SDL_Cursor* cursor) {
  if (sdlwindow() && cursor != nullptr) sdl.SDL_SetCursor(cursor);
}

int hostsetclipboard(const std::string& text) {
  if (!sdlwindow()) return 0;
  return sdl.SDL_SetClipboardText(text.c_str()) == 0 ? 0 : -1;
}

void hostminimize() {
  g_win.HostMinimized = true;
  if (sdlwindow()) sdl.SDL_MinimizeWindow(g_win.HostWindow);
}

void hostrestore() {
  if (g_win.HostMinimized) {
    g_win.HostMinimized = false;
    if (sdlwindow()) sdl.SDL_RestoreWindow(g_win.HostWindow);
    // The client area comes back from nothing: the size message that follows is what shows
    // the bars the restore command wanted again.
    sendsize();
    return;
  }
  if (g_host.maximized) {
    g_host.maximized = false;
    hostsetpos(g_host.restore[0], g_host.restore[1], g_host.restore[2], g_host.restore[3], 0);
  }
}

void hostmaximize(int32_t w, int32_t h) {
  if (!g_host.maximized) {
    g_host.restore[0] = g_win.HostLeft;
    g_host.restore[1] = g_win.HostTop;
    g_host.restore[2] = g_win.HostOuterW;
    g_host.restore[3] = g_win.HostOuterH;
  }
  g_host.maximized = true;
  g_win.HostMinimized = false;
  if (sdlwindow()) sdl.SDL_RestoreWindow(g_win.HostWindow);
  WinRect wa = hostworkarea();
  hostsetpos(wa.left, wa.top, w, h, 0);
}

void hostraise(bool topmost) {
  g_win.HostTopmost = topmost;
  if (!sdlwindow()) return;
  sdl.SDL_SetWindowAlwaysOnTop(g_win.HostWindow, topmost ? SDL_TRUE : SDL_FALSE);
  const bool hidden = (sdl.SDL_GetWindowFlags(g_win.HostWindow) & SDL_WINDOW_HIDDEN) != 0;
  sdl.SDL_ShowWindow(g_win.HostWindow);
  sdl.SDL_RaiseWindow(g_win.HostWindow);
  if (!hidden) return;
  // The desktop places a window as it first shows it, before it is mapped: its answers are
  // read in now, ahead of anything the user can do to a window that is on the screen.
  sdl.SDL_PumpEvents();
  const int32_t oldw = hostclientw(), oldh = hostclienth();
  takeanswer(true, true);
  if (hostclientw() != oldw || hostclienth() != oldh) sendsize();
}

void hostpresent(bool force) {
  if (!sdlwindow() || g_win.HostMinimized) return;
  uint32_t now = tickcount();
  if (!force && (!g_win.ScreenDirty || now - g_host.lastpresent < kFrameMs)) return;
  SDL_Surface* ws = sdl.SDL_GetWindowSurface(g_win.HostWindow);
  if (ws == nullptr) return;
  if (!g_win.ScreenBuf.empty()) {
    SDL_Surface* src = sdl.SDL_CreateRGBSurfaceWithFormatFrom(
        g_win.ScreenBuf.data(), g_win.ScreenW, g_win.ScreenH, 24, g_win.ScreenW * 3, SDL_PIXELFORMAT_RGB24);
    if (src != nullptr) {
      SDL_Rect dst{0, 0, g_win.ScreenW, g_win.ScreenH};
      sdl.SDL_UpperBlit(src, nullptr, ws, &dst);
      sdl.SDL_FreeSurface(src);
    }
  }
  if (g_win.ChildShown && !g_win.ChildBuf.empty()) {
    // A child window lies over the client area, clipped to it.
    SDL_Surface* src = sdl.SDL_CreateRGBSurfaceWithFormatFrom(
        g_win.ChildBuf.data(), g_win.ChildW, g_win.ChildH, 24, g_win.ChildW * 3, SDL_PIXELFORMAT_RGB24);
    if (src != nullptr) {
      SDL_Rect clip{0, 0, hostclientw(), hostclienth()};
      sdl.SDL_SetClipRect(ws, &clip);
      SDL_Rect dst{g_win.ChildX, g_win.ChildY, g_win.ChildW, g_win.ChildH};
      sdl.SDL_UpperBlit(src, nullptr, ws, &dst);
      sdl.SDL_SetClipRect(ws, nullptr);
      sdl.SDL_FreeSurface(src);
    }
  }
  if (g_win.HostHBarVisible) drawbar(ws, kBarH);
  if (g_win.HostVBarVisible) drawbar(ws, kBarV);
  if (g_win.HostHBarVisible && g_win.HostVBarVisible) {
    fill(ws, hostclientw(), hostclienth(), hostbarw(), hostbarh(), 0xF0F0F0);
  }
  sdl.SDL_UpdateWindowSurface(g_win.HostWindow);
  g_win.ScreenDirty = false;
  g_host.lastpresent = now;
}

void hostpump() {
  // Plays end and movie pictures come due whether or not a window is open.
  mcipump();
  if (sdlwindow()) {
    SDL_Event e;
    while (sdlwindow() && sdl.SDL_PollEvent(&e) != 0) dispatch(e);
    g_host.asked.clear();
  }
  if (g_win.WinState == 0) return;
  uint32_t now = tickcount();
  if (g_host.usersizing && now - g_host.usersizetick >= kSizeMoveSettleMs) {
    g_host.usersizing = false;
    winproc(WinMessage{WinMsg::ExitSizeMove});
  }
  if (g_host.arrowbar >= 0 && static_cast<int32_t>(now - g_host.arrownext) >= 0) {
    g_host.arrownext = now + kArrowRepeatMs;
    sendscroll(g_host.arrowbar, g_host.arrowrequest, 0);
  }
  if (g_win.PaintPending && g_win.WinState != 0) winproc(WinMessage{WinMsg::Paint});
  hostpresent(false);
}
