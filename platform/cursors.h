// Mouse cursors: the table of the nine cursors the display window shows.
//
// cursorinit fills the table's bookkeeping at start-up and never fails for want of a display;
// the SDL cursors themselves are made by cursorcreate once the display window exists (SDL's
// video must be running), and destroyed by cursorfree.
#pragma once

#include <cstdint>

struct SDL_Cursor;

// Indexes: 0 arrow, 1 cross, 2 wait, 3 no, 4 size-all, 5 NW-SE, 6 N-S, 7 W-E, 8 the hand.
constexpr int32_t CURSOR_HAND = 8;

struct CursorState {
  SDL_Cursor* CursorTbl[16] = {};  // nullptr until cursorcreate (or without cursor support)
  int32_t CursorCount = 0;         // entries in use: 9 after cursorinit
  int32_t CursorOwnedFrom = 0;     // first entry the program built itself (the hand)
  bool created = false;            // cursorcreate has made the SDL cursors
};
extern CursorState g_cursors;

// Fills the cursor table (9 entries) and registers cursorfree at exit; makes the SDL cursors
// at once when SDL's video is already running. 0, or -1 as cursorcreate.
int32_t cursorinit();
// Makes the SDL cursors (once). A video driver without cursor support (offscreen, dummy)
// leaves them null and succeeds. 0, or -1 after printing "\nLoadCursor error." or
// "\nCreateCursor error.".
int32_t cursorcreate();
// Destroys the SDL cursors, last entry first (the display calls it before it shuts SDL's video
// down; at exit it does nothing once the video is gone).
void cursorfree();
// The cursor of an entry, nullptr while it has not been made or for an index out of range.
SDL_Cursor* cursorget(int32_t index);

// The hand cursor's 32 x 32 monochrome picture as AND and XOR masks of 128 bytes (rows of 4
// bytes, top row first, leftmost pixel in the high bit): AND 0 XOR 0 black, AND 0 XOR 1 white,
// AND 1 XOR 0 transparent.
void cursorhandmasks(uint8_t andmask[128], uint8_t xormask[128]);
