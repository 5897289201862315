// Window procedure of the display window: paint, keys, mouse, drags, right-click clipboard
// text and dropped files, turned into plain state that the key loop and the render loops poll.
//
// Messages are ours (WinMessage), made by the event pump from SDL events through the key
// translation table (display/key_table.h), or sent synchronously by the window calls. Nothing
// is queued: each event overwrites the state it sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class WinMsg {
  Create,
  Paint,
  EraseBackground,
  SysMinimize,
  SysMaximize,
  SysRestore,
  Sizing,        // a = edge (kEdge...)
  Size,          // a, b = new client width, height
  ExitSizeMove,  // the user released the frame or the caption
  GetMinMaxInfo,
  HScroll,       // a = request (kSb...), b = thumb position
  VScroll,
  MouseWheel,    // a = signed delta, 120 a notch
  NcHitTest,
  Close,
  KeyDown,       // a = virtual key
  KeyUp,
  Char,          // a = character byte
  SysChar,
  LButtonDown,   // a, b = client position; mods = kMk... flags
  LButtonUp,
  MouseMove,
  NcMouseMove,
  RButtonDown,
  RButtonUp,
  MButtonDown,
  MButtonUp,
  DestroyClipboard,
  DropFiles,     // a, b = client drop point; files = OS (UTF-8) names
};

struct WinMessage {
  WinMsg kind;
  int32_t a = 0;
  int32_t b = 0;
  int32_t mods = 0;
  std::vector<std::string> files;

  explicit WinMessage(WinMsg k, int32_t a0 = 0, int32_t b0 = 0, int32_t m0 = 0) : kind(k), a(a0), b(b0), mods(m0) {}
};

// Button and modifier flags of mouse messages.
constexpr int32_t kMkLButton = 0x1;
constexpr int32_t kMkShift = 0x4;
constexpr int32_t kMkControl = 0x8;
// Scroll requests.
constexpr int32_t kSbLineUp = 0, kSbLineDown = 1, kSbPageUp = 2, kSbPageDown = 3;
constexpr int32_t kSbThumbPosition = 4, kSbThumbTrack = 5, kSbTop = 6, kSbBottom = 7, kSbEndScroll = 8;
// Edges of a sizing drag.
constexpr int32_t kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 3, kEdgeTopLeft = 4, kEdgeTopRight = 5;
constexpr int32_t kEdgeBottom = 6, kEdgeBottomLeft = 7, kEdgeBottomRight = 8;
// Virtual keys the procedure looks at.
constexpr int32_t kVkShift = 0x10;
constexpr int32_t kVkControl = 0x11;

// The window procedure: handles one message, returns its result.
int32_t winproc(const WinMessage& msg);

// Where the files of a drop after the first go (the first is the drop file the key loop
// takes): the driver registers its argument list here. Without a hook they are only shown.
void winsetdrophook(void (*addfile)(const char* path));
// Whether closing or minimising the window counts as ESC (27 in the key register): the driver
// registers where its run state answers. Without a hook it never does.
void winsetclosekeyhook(bool (*armed)());
// The drop was taken or refused: the flag is down until files are dropped again.
void windropdone();
// A close by the user is forgotten: the next argument's window starts as not closed.
void winforgetclosed();

// Input getters and takers (a taker returns the value and clears it).
int32_t wingetkey();
int32_t wintakekey();
int32_t wintakeleftup();
int32_t wingetleftpressed();
int32_t wingetleftclick();
int32_t wintakeleftclick();
int32_t wingetclicked();
int32_t wintakeclicked();
int32_t wingetclickx();
int32_t wingetclicky();
int32_t wingetclickcx();
int32_t wingetclickcy();
int32_t wingetdragging();
int32_t wingetdragged();
int32_t wintakedragged();
int32_t wingetdragx();
int32_t wingetdragy();
int32_t wingetdragcx();
int32_t wingetdragcy();
int32_t wingetmoved();
int32_t winclearmoved();
int32_t wingetmousex();
int32_t wingetmousey();
int32_t wingetmousecx();
int32_t wingetmousecy();
int32_t wingetmousein();
