// Key translation table: SDL keys to virtual keys, control and system characters, typed text.
#include "display/key_table.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

// none has no modifiers, and num differs only by numlock. Keypad 8 gives a code without numlock
// and 0 with it. Letters map to their upper case, digits to themselves, and F1 to F12 run
// contiguously from 0x70 to 0x7B.
TEST(KeyTable, VirtualKeys) {
  KeyMods none, num;
  num.numlock = true;
  struct Case {
    int32_t sdl;
    KeyMods mods;
    int32_t vk;
  };
  const Case cases[] = {
      {SDLK_LEFT, none, 0x25},   {SDLK_PAGEUP, none, 0x21}, {SDLK_DELETE, none, 0x2E},
      {SDLK_HOME, none, 0x24},   {SDLK_LSHIFT, none, 0x10}, {SDLK_RCTRL, none, 0x11},
      {SDLK_KP_8, none, 0x26},   {SDLK_KP_8, num, 0},       {SDLK_a, none, 'A'},
      {SDLK_7, none, '7'},       {SDLK_F1, none, 0x70},     {SDLK_F12, none, 0x7B},
  };
  // Streaming c.sdl names the failing key in the loop.
  for (const Case& c : cases) EXPECT_EQ(keytablevk(c.sdl, c.mods), c.vk) << c.sdl;
}

// Return gives 13 with or without ctrl, and ctrl+q gives 17, q being the 17th letter. Ctrl+space
// gives 32, and -1 means no control character. Alt gives the letter, in upper case with shift.
// Typed text is allowed only when neither ctrl nor alt is held.
TEST(KeyTable, ControlAndSystemCharacters) {
  KeyMods none, ctrl, alt, altshift;
  ctrl.ctrl = true;
  alt.alt = true;
  altshift.alt = altshift.shift = true;
  EXPECT_EQ(keytablecontrolchar(SDLK_RETURN, none), 13);
  EXPECT_EQ(keytablecontrolchar(SDLK_RETURN, ctrl), 13);
  EXPECT_EQ(keytablecontrolchar(SDLK_ESCAPE, none), 27);
  EXPECT_EQ(keytablecontrolchar(SDLK_q, ctrl), 17);
  EXPECT_EQ(keytablecontrolchar(SDLK_SPACE, ctrl), 32);
  EXPECT_EQ(keytablecontrolchar(SDLK_q, none), -1);
  EXPECT_EQ(keytablesyschar(SDLK_x, alt), 'x');
  EXPECT_EQ(keytablesyschar(SDLK_x, altshift), 'X');
  EXPECT_EQ(keytablesyschar(SDLK_x, none), -1);
  EXPECT_FALSE(keytabletextallowed(ctrl));
  EXPECT_FALSE(keytabletextallowed(alt));
  EXPECT_TRUE(keytabletextallowed(none));
}

// ASCII stays one byte, and a character with no code gives an empty vector rather than a
// substitute.
TEST(KeyTable, TypedTextBecomesShiftJisBytes) {
  EXPECT_EQ(keytabletextbytes("a"), (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(keytabletextbytes("\xE3\x81\x82"), (std::vector<uint8_t>{0x82, 0xA0}));  // hiragana a
  EXPECT_EQ(keytabletextbytes("\xEF\xBD\xB1"), (std::vector<uint8_t>{0xB1}));        // half-width kana
  EXPECT_TRUE(keytabletextbytes("\xF0\x9F\x98\x80").empty());                       // no code
}

}  // namespace
