// Cursor table: headless start-up, the hand's masks, drivers without cursors.
#include "platform/cursors.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

TEST(Cursors, InitSucceedsWithoutADisplay) {
  // Video must not be running yet, so this test depends on coming before the offscreen test, which
  // starts and stops it.
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(cursorinit(), 0);
  EXPECT_EQ(g_cursors.CursorCount, 9);
  EXPECT_EQ(g_cursors.CursorOwnedFrom, 8);
  // cursorget returns null for every index from -1 to 16, in range or not, while nothing has been
  // created.
  for (int i = -1; i <= 16; ++i) EXPECT_EQ(cursorget(i), nullptr) << i;
  EXPECT_EQ(cursorcreate(), 0);  // no video running: nothing to make yet
  EXPECT_FALSE(g_cursors.created);
}

TEST(Cursors, DriverWithoutCursorsLeavesThemNull) {
  // The offscreen driver runs video without cursors; cursorinit still returns 0 and the entries
  // stay null.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  EXPECT_EQ(cursorinit(), 0);
  EXPECT_EQ(cursorget(0), nullptr);
  EXPECT_EQ(cursorget(CURSOR_HAND), nullptr);
  cursorfree();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(Cursors, HandMasks) {
  uint8_t andmask[128], xormask[128];
  cursorhandmasks(andmask, xormask);
  // The masks are 32 × 32 at 4 bytes a row with the leftmost pixel in the high bit; for (9,0) that
  // is byte 1, bit 0x40. AND clear gives '#' or 'o' according to the XOR bit, and AND set gives
  // '.' or '?'.
  auto pixel = [&](int x, int y) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    bool a = andmask[y * 4 + x / 8] & bit, x1 = xormask[y * 4 + x / 8] & bit;
    return a ? (x1 ? '?' : '.') : (x1 ? 'o' : '#');
  };
  struct Case {
    int x, y;
    char want;
  };
  const Case cases[] = {
      {9, 0, '#'},  {10, 0, '#'}, {8, 0, '.'},  {11, 0, '.'},  {9, 1, 'o'},  {6, 1, '#'},
      {15, 3, 'o'}, {16, 3, '#'}, {0, 8, '#'},  {1, 8, 'o'},   {4, 8, '.'},  {10, 10, 'o'},
      {17, 11, '#'}, {18, 11, '.'}, {5, 19, '#'}, {14, 19, '#'}, {15, 19, '.'}, {31, 0, '.'},
  };
  for (const auto& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.want) << c.x << "," << c.y;
  int black = 0, white = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      char p = pixel(x, y);
      black += p == '#';
      white += p == 'o';
      // Rows 20 to 31 must be entirely '.'.
      if (y >= 20) {
        EXPECT_EQ(p, '.') << x << "," << y;
      }
    }
  }
  // Over the whole 32 × 32 grid, 88 pixels are '#' and 184 are 'o'.
  EXPECT_EQ(black, 88);
  EXPECT_EQ(white, 184);
}

}  // namespace
