// Mouse cursors: the table of the nine cursors the display window shows.
#include "platform/cursors.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/display_lost.h"
#include "platform/host.h"
#include "platform/sdl_lib.h"
#include "platform/state_reset.h"

CursorState g_cursors;

namespace {

// Entries 0 to 7 in table order.
constexpr SDL_SystemCursor kSystemCursors[8] = {
    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_WAIT,
    SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_SIZENWSE,
    SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,
};

// The hand: '#' black, 'o' white, '.' transparent; rows 20 to 31 are transparent.
constexpr const char* kHandPicture[20] = {
    ".........##.....................", "......###oo###..................",
    ".....#oo#oo#oo###...............", ".....#oo#oo#oo#o#...............",
    ".....#oo#oo#oo#oo#..............", ".....#oo#oo#oo#oo#..............",
    ".....#oo#oo#oo#oo#..............", ".##..#oo#oo#oo#oo#..............",
    "#oo#.#oo#oo#oo#oo#..............", "#oo#.#oo#ooooo#oo#..............",
    "#ooo##oo#ooooo#oo#..............", "#oooo#ooooooooooo#..............",
    ".#ooo#ooooooooooo#..............", ".#ooooooooooooooo#..............",
    "..#oooooooooooooo#..............", "..#ooooooooooooo#...............",
    "...#oooooooooooo#...............", "...#ooooooooooo#................",
    "....#oooooooooo#................", ".....##########.................",
};
constexpr int kHotX = 10;
constexpr int kHotY = 10;

bool atexitregistered = false;
LUMI_STATE_KEPT("g_cursors atexitregistered",
                "the mouse cursors are made once and freed by the exit handler");

// SDL's video can run only once SDL is in the process; asking must not load it.
// On a display that went away it counts as stopped: its cursors are only forgotten.
bool videorunning() {
  return !displaylost() && sdlloaded() && sdl.SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

bool drivercanshowcursors() {
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

}  // namespace

void cursorhandmasks(uint8_t andmask[128], uint8_t xormask[128]) {
  std::memset(andmask, 0xFF, 128);
  std::memset(xormask, 0x00, 128);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 32; ++x) {
      char c = kHandPicture[y][x];
      if (c == '.') continue;
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      andmask[y * 4 + x / 8] &= static_cast<uint8_t>(~bit);
      if (c == 'o') xormask[y * 4 + x / 8] |= bit;
    }
  }
}

int32_t cursorinit() {
  g_cursors.CursorOwnedFrom = CURSOR_HAND;
  g_cursors.CursorCount = 9;
  if (!atexitregistered) {
    std::atexit(cursorfree);
    atexitregistered = true;
  }
  if (videorunning()) return cursorcreate();
  return 0;
}

int32_t cursorcreate() {
  if (g_cursors.created) return 0;
  if (!videorunning() || !drivercanshowcursors()) return 0;
  for (int i = 0; i < 8; ++i) {
    g_cursors.CursorTbl[i] = sdl.SDL_CreateSystemCursor(kSystemCursors[i]);
    if (g_cursors.CursorTbl[i] == nullptr) {
      conprintf("\nLoadCursor error.");
      cursorfree();
      return -1;
    }
  }
  // SDL's masks: data 1 mask 1 black, data 0 mask 1 white, mask 0 transparent.
  uint8_t andmask[128], xormask[128], data[128], mask[128];
  cursorhandmasks(andmask, xormask);
  for (int i = 0; i < 128; ++i) {
    mask[i] = static_cast<uint8_t>(~andmask[i]);
    data[i] = static_cast<uint8_t>(~andmask[i] & ~xormask[i]);
  }
  int w = hostsysmetric(kSmCxCursor), h = hostsysmetric(kSmCyCursor);
  g_cursors.CursorTbl[CURSOR_HAND] = sdl.SDL_CreateCursor(data, mask, w, h, kHotX, kHotY);
  if (g_cursors.CursorTbl[CURSOR_HAND] == nullptr) {
    conprintf("\nCreateCursor error.");
    cursorfree();
    return -1;
  }
  g_cursors.created = true;
  return 0;
}

void cursorfree() {
  // After SDL's video has shut down its cursors are gone with it.
  bool alive = videorunning();
  for (int i = 15; i >= 0; --i) {
    if (g_cursors.CursorTbl[i] != nullptr && alive) sdl.SDL_FreeCursor(g_cursors.CursorTbl[i]);
    g_cursors.CursorTbl[i] = nullptr;
  }
  g_cursors.created = false;
}

SDL_Cursor* cursorget(int32_t index) {
  if (index < 0 || index >= g_cursors.CursorCount || index >= 16) return nullptr;
  return g_cursors.CursorTbl[index];
}
