// Window procedure of the display window and the input state it keeps.
#include "display/win_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "display/win_draw.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "platform/os_path.h"
#include "platform/state_reset.h"

namespace {

// Called with each accepted dropped name after the first; null leaves those names unused.
void (*g_dropadd)(const char* path) = nullptr;
LUMI_STATE_KEPT("g_dropadd", "a hook the driver installs at start-up");
bool (*g_closekeyarmed)() = nullptr;
LUMI_STATE_KEPT("g_closekeyarmed", "a hook the driver installs at start-up");

// Closing or minimising gives ESC while the script's frame timer asks for it.
void closekey() {
  if (g_closekeyarmed != nullptr && g_closekeyarmed()) g_win.WinKey = 27;
}

// Paint: the shown page is copied onto the screen over the creation paint rectangle, grown to
// the client size.
int32_t paint() {
  // The same rectangle as winrepaint, with the busy counter raised only around the copy. Clearing
  // PaintPending answers the later paint that winrepaint waits for, and the window position is
  // recorded at each paint.
  int32_t w = std::max(g_win.WinPaint.right - g_win.WinPaint.left, hostclientw());
  int32_t h = std::max(g_win.WinPaint.bottom - g_win.WinPaint.top, hostclienth());
  ++g_win.WinBusyCount;
  winshowpagetoscreen(g_win.WinPaint.left, g_win.WinPaint.top, w, h);
  --g_win.WinBusyCount;
  g_win.PaintPending = false;
  g_win.WinPaintPos[0] = g_win.HostLeft;
  g_win.WinPaintPos[1] = g_win.HostTop;
  return 0;
}

void storekey(int32_t code) {
  // Key codes stored through here also go to keysetlast; mouse button codes are written to WinKey
  // directly and skip it.
  g_win.WinKey = code;
  keysetlast(code);
}

int32_t keydown(int32_t vk) {
  if (vk == kVkShift) g_win.WinShiftDown = -1;
  if (vk == kVkControl) g_win.WinCtrlDown = -1;
  // Shift and Control are tracked before the range test; only codes 0x21 to 0x2E are stored, as
  // 0x100 plus the code, 0x200 plus with Shift, 0x300 with Control, 0x400 with both: 0x25 with
  // Control gives 0x325.
  if (vk < 0x21 || vk > 0x2E) return 0;
  int32_t base = 0x100;
  if (g_win.WinShiftDown != 0 && g_win.WinCtrlDown != 0) {
    base = 0x400;
  } else if (g_win.WinCtrlDown != 0) {
    base = 0x300;
  } else if (g_win.WinShiftDown != 0) {
    base = 0x200;
  }
  storekey(base + vk);
  return 0;
}

// Pointer positions: client coordinates come as unsigned 16-bit values, content coordinates
// add the scroll position.
int32_t cx16(int32_t v) { return v & 0xFFFF; }

void storemouse(const WinMessage& m) {
  g_win.WinMouseCX = cx16(m.a);
  g_win.WinMouseCY = cx16(m.b);
  g_win.WinMouseX = g_win.WinMouseCX + g_win.WinHScroll;
  g_win.WinMouseY = g_win.WinMouseCY + g_win.WinVScroll;
}

// Percent of the content width from the content's centre, as the click report gives it.
double percent(int32_t v, int32_t size) {
  // Both axes use this, each with its own size for the centre but both divided by the content
  // width; at width 640, x 0 gives (0 - 319.5) * 100 / 640, about -49.9. A zero width gives 0.
  if (g_win.WinWidth == 0) return 0.0;
  return (v - (size - 1) * 0.5) * 100.0 / g_win.WinWidth;
}

// The code of a button press with the modifiers the message carries, which it also prints.
int32_t clickkey(int32_t base, int32_t mods) {
  // Control adds 0x200 and Shift 0x100, printed as prefixes before the click report: a left press
  // with both gives 0x1300.
  if ((mods & kMkControl) != 0) {
    base += 0x200;
    conprintf("CTRL+");
  }
  if ((mods & kMkShift) != 0) {
    base += 0x100;
    conprintf("SHIFT+");
  }
  return base;
}

int32_t leftdown(const WinMessage& m) {
  // A drag starts with every left press; the press point is kept in client and content coordinates
  // for the click and drag reports.
  g_win.WinDragging = -1;
  g_win.WinLeftPressed = -1;
  storemouse(m);
  g_win.WinClickCX = g_win.WinMouseCX;
  g_win.WinClickCY = g_win.WinMouseCY;
  g_win.WinClickX = g_win.WinMouseX;
  g_win.WinClickY = g_win.WinMouseY;
  g_win.WinKey = clickkey(0x1000, m.mods);
  conprintf("L-Click(%d,%d)=(%5.1f%%,%5.1f%%)\n", g_win.WinClickX, g_win.WinClickY,
            percent(g_win.WinClickX, g_win.WinWidth), percent(g_win.WinClickY, g_win.WinHeight));
  g_win.WinLeftClick = -1;
  winsetcursor(g_win.WinDragCursor);
  return 0;
}

int32_t leftup(const WinMessage& m) {
  g_win.WinDragging = 0;
  g_win.WinLeftPressed = 0;
  storemouse(m);
  // Ends the console line that the drag report keeps rewriting with a carriage return.
  conprintf("\n");
  winsetcursor(g_win.WinCursor);
  g_win.WinClicked = -1;
  g_win.WinLeftUp = -1;
  return 0;
}

int32_t mousemove(const WinMessage& m) {
  storemouse(m);
  g_win.WinMouseIn = -1;
  // No left button in the message means the button is up, so any drag ends here without a release
  // message.
  if ((m.mods & kMkLButton) == 0) {
    if (g_win.WinDragging != 0) conprintf("\n");
    g_win.WinDragging = 0;
    g_win.WinLeftPressed = 0;
  }
  if (g_win.WinDragging != 0) {
    g_win.WinDragCX = g_win.WinMouseCX;
    g_win.WinDragCY = g_win.WinMouseCY;
    g_win.WinDragX = g_win.WinMouseX;
    g_win.WinDragY = g_win.WinMouseY;
    // Both offsets are percentages of the content width, a zero width counting as 1: 64 right and
    // 48 down at width 640 give 10, 7.5 and r 12.5.
    float w = static_cast<float>(g_win.WinWidth == 0 ? 1 : g_win.WinWidth);
    float dx = static_cast<float>(g_win.WinDragX - g_win.WinClickX) * 100.0f / w;
    float dy = static_cast<float>(g_win.WinDragY - g_win.WinClickY) * 100.0f / w;
    float r = std::sqrt(dx * dx + dy * dy);
    conprintf("\rL-drag to (%d,%d)=(%5.1f%%,%5.1f%%)(r=%5.1f%%)  ", g_win.WinDragX, g_win.WinDragY,
              static_cast<double>(dx), static_cast<double>(dy), static_cast<double>(r));
    g_win.WinDragged = -1;
  }
  g_win.WinMouseMoved = -1;
  return 0;
}

int32_t ncmousemove(const WinMessage& m) {
  storemouse(m);
  // WinMouseIn 0 marks the pointer over the frame, -1 over the client area.
  g_win.WinMouseIn = 0;
  if ((m.mods & kMkLButton) == 0) {
    if (g_win.WinDragging != 0) conprintf("\n");
    g_win.WinDragging = 0;
    g_win.WinLeftPressed = 0;
    winsetcursor(g_win.WinCursor);
  } else if (g_win.WinDragging != 0) {
    // A drag that reaches the frame ends there.
    g_win.WinDragging = 0;
    g_win.WinDragged = -1;
    g_win.WinDragCX = g_win.WinMouseCX;
    g_win.WinDragCY = g_win.WinMouseCY;
    g_win.WinDragX = g_win.WinMouseX;
    g_win.WinDragY = g_win.WinMouseY;
    conprintf("\rL-drag to (%d,%d)  ", g_win.WinDragX, g_win.WinDragY);
    winsetcursor(g_win.WinCursor);
  }
  g_win.WinMouseMoved = -1;
  return 0;
}

// A number as "%10.2f%%" or "%4d" would print it, without the leading blanks.
std::string trimmed(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

int32_t rightdown(const WinMessage& m) {
  g_win.WinRClickCX = cx16(m.a);
  g_win.WinRClickCY = cx16(m.b);
  g_win.WinRClickX = g_win.WinRClickCX + g_win.WinHScroll;
  g_win.WinRClickY = g_win.WinRClickCY + g_win.WinVScroll;
  g_win.WinKey = clickkey(0x2000, m.mods);
  conprintf("R-Click(%d,%d)", g_win.WinRClickX, g_win.WinRClickY);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d,%d", g_win.WinRClickX, g_win.WinRClickY);
  std::string text = buf;
  if ((m.mods & kMkShift) != 0) {
    // The centre here is half the size (the left-click report uses (size - 1) / 2).
    double w = g_win.WinWidth == 0 ? 1.0 : g_win.WinWidth;
    // At width 640 a click at x 480 gives (480 - 320) * 100 / 640, printed as 25.00%; the vertical
    // value is also divided by the width.
    std::snprintf(buf, sizeof buf, "%10.2f%%", (g_win.WinRClickX - g_win.WinWidth * 0.5) * 100.0 / w);
    text = trimmed(buf);
    std::snprintf(buf, sizeof buf, "%10.2f%%", (g_win.WinRClickY - g_win.WinHeight * 0.5) * 100.0 / w);
    text += "," + trimmed(buf);
  }
  if ((m.mods & kMkControl) != 0) {
    // Control replaces whatever text came before, Shift's percentages included, with R, G, B of
    // the shown page's pixel.
    uint8_t rgb[3];
    winreadpixel(rgb, g_win.WinRClickX, g_win.WinRClickY);
    text.clear();
    for (int i = 0; i < 3; ++i) {
      std::snprintf(buf, sizeof buf, "%4d", rgb[i]);
      if (i > 0) text += ",";
      text += trimmed(buf);
    }
  }
  // The block stays the window's until the clipboard accepts it.
  g_win.WinClipMem = text;
  g_win.WinClipHeld = true;
  // A non-zero result is a failure: the text then stays held until the DestroyClipboard message
  // releases it.
  if (hostsetclipboard(text) != 0) {
    conprintf(" Failed setting Clipboard data.\n");
  } else {
    g_win.ClipboardText = text;
    g_win.WinClipHeld = false;
    g_win.WinClipMem.clear();
    conprintf(" (=> Clipboard: %s)", text.c_str());
  }
  conprintf("\n");
  return 0;
}

int32_t destroyclipboard() {
  // Prints only when a failed copy left the text held.
  if (g_win.WinClipHeld) {
    g_win.WinClipHeld = false;
    g_win.WinClipMem.clear();
    conprintf(" (Clipboard memory released.) \n");
  }
  return 0;
}

int32_t dropfiles(const WinMessage& m) {
  int32_t cx = cx16(m.a), cy = cx16(m.b);
  int32_t n = static_cast<int32_t>(m.files.size());
  conprintf("D&D at (%d,%d) %d File(s).\n", cx + g_win.WinHScroll, cy + g_win.WinVScroll, n);
  g_win.DropCX = cx;
  g_win.DropCY = cy;
  g_win.DropX = cx + g_win.WinHScroll;
  g_win.DropY = cy + g_win.WinVScroll;
  // Only the name at index 0 becomes DropFile; each other accepted name goes to the hook, also
  // when index 0 was refused. FilesDropped is set only when some name is accepted, and windropdone
  // clears it.
  for (int32_t i = 0; i < n; ++i) {
    std::string name;
    if (osnametosjis(name, m.files[i]) != 0) {
      // A name Shift-JIS cannot hold would open another file, or none: refused, loudly.
      osnameerror(m.files[i]);
      continue;
    }
    // A name must be shorter than kDropPathMax bytes after conversion.
    if (name.size() >= kDropPathMax) {
      conprintf("Path Too Long.\n");
      continue;
    }
    if (i == 0) {
      g_win.DropFile = name;
    } else {
      if (g_dropadd != nullptr) g_dropadd(name.c_str());
    }
    g_win.FilesDropped = 0xFF;
    conprintf("D&D: %s\n", name.c_str());
  }
  return 0;
}

// What the platform does with a message after (or instead of) the procedure.
int32_t defaultprocessing(const WinMessage& m) {
  switch (m.kind) {
    case WinMsg::SysMinimize: hostminimize(); break;
    case WinMsg::SysMaximize: hostmaximize(g_win.WinFitSize[0], g_win.WinFitSize[1]); break;
    case WinMsg::SysRestore: hostrestore(); break;
    case WinMsg::EraseBackground: break;
    default: break;
  }
  return 0;
}

}  // namespace

void winsetdrophook(void (*addfile)(const char* path)) { g_dropadd = addfile; }

void winsetclosekeyhook(bool (*armed)()) { g_closekeyarmed = armed; }

int32_t winproc(const WinMessage& m) {
  switch (m.kind) {
    case WinMsg::Paint: return paint();
    case WinMsg::EraseBackground: return defaultprocessing(m);
    // Minimising only stores ESC when armed, then goes on to winscrollmsg below like any message
    // the switch leaves.
    case WinMsg::SysMinimize:
      closekey();
      break;
    case WinMsg::Close:
      // The user's close is flagged, ESC stored when armed and the window destroyed here;
      // winforgetclosed clears the flag.
      g_win.WinClosedByUser = 0xFF;
      closekey();
      windestroy();
      return 0;
    case WinMsg::KeyDown: return keydown(m.a);
    case WinMsg::KeyUp:
      if (m.a == kVkShift) g_win.WinShiftDown = 0;
      if (m.a == kVkControl) g_win.WinCtrlDown = 0;
      return 0;
    case WinMsg::Char: {
      int32_t ch = m.a & 0xFF;
      // Only the low byte counts; with Control held, space and Enter become 0x320 and 0x30D.
      storekey(g_win.WinCtrlDown != 0 && (ch == 32 || ch == 13) ? 0x300 + ch : ch);
      return 0;
    }
    case WinMsg::SysChar:
      // Codes 0x41 to 0x7A become 0x500 plus the code; the message then still gets the default
      // handling.
      if (m.a >= 0x41 && m.a <= 0x7A) storekey(0x500 + m.a);
      return defaultprocessing(m);
    case WinMsg::LButtonDown: return leftdown(m);
    case WinMsg::LButtonUp: return leftup(m);
    case WinMsg::MouseMove: return mousemove(m);
    case WinMsg::NcMouseMove: return ncmousemove(m);
    case WinMsg::RButtonDown: return rightdown(m);
    case WinMsg::RButtonUp: return 0;
    case WinMsg::MButtonDown:
    case WinMsg::MButtonUp: {
      int32_t key = m.kind == WinMsg::MButtonDown ? 0x5000 : 0x5800;
      // The modifiers come from the tracked key state, not from the message: a middle release with
      // Shift gives 0x5900.
      if (g_win.WinCtrlDown != 0) key += 0x200;
      if (g_win.WinShiftDown != 0) key += 0x100;
      g_win.WinKey = key;
      return 0;
    }
    case WinMsg::DestroyClipboard: return destroyclipboard();
    case WinMsg::DropFiles: return dropfiles(m);
    default: break;
  }
  bool fallthrough = false;
  // Messages that no case returns on go to the scroll handler, which asks for default processing
  // through fallthrough.
  int32_t rc = winscrollmsg(m, &fallthrough);
  if (fallthrough) return defaultprocessing(m);
  return rc;
}

void windropdone() { g_win.FilesDropped = 0; }

void winforgetclosed() { g_win.WinClosedByUser = 0; }

int32_t wingetkey() { return g_win.WinKey; }

int32_t wintakekey() { return wintake(g_win.WinKey); }

int32_t wintakeleftup() { return wintake(g_win.WinLeftUp); }

int32_t wingetleftpressed() { return g_win.WinLeftPressed; }
int32_t wingetleftclick() { return g_win.WinLeftClick; }

int32_t wintakeleftclick() { return wintake(g_win.WinLeftClick); }

int32_t wingetclicked() { return g_win.WinClicked; }

int32_t wintakeclicked() { return wintake(g_win.WinClicked); }

int32_t wingetclickx() { return g_win.WinClickX; }
int32_t wingetclicky() { return g_win.WinClickY; }
int32_t wingetclickcx() { return g_win.WinClickCX; }
int32_t wingetclickcy() { return g_win.WinClickCY; }
int32_t wingetdragging() { return g_win.WinDragging; }
int32_t wingetdragged() { return g_win.WinDragged; }

int32_t wintakedragged() { return wintake(g_win.WinDragged); }

int32_t wingetdragx() { return g_win.WinDragX; }
int32_t wingetdragy() { return g_win.WinDragY; }
int32_t wingetdragcx() { return g_win.WinDragCX; }
int32_t wingetdragcy() { return g_win.WinDragCY; }
int32_t wingetmoved() { return g_win.WinMouseMoved; }

int32_t winclearmoved() {
  g_win.WinMouseMoved = 0;
  return 0;
}

int32_t wingetmousex() { return g_win.WinMouseX; }
int32_t wingetmousey() { return g_win.WinMouseY; }
int32_t wingetmousecx() { return g_win.WinMouseCX; }
int32_t wingetmousecy() { return g_win.WinMouseCY; }
int32_t wingetmousein() { return g_win.WinMouseIn; }
