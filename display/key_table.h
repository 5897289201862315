// Key translation table: SDL keys become the virtual keys and characters the display window's
// procedure works with, in one place.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Modifier state as the translation needs it.
struct KeyMods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;     // the left Alt: system characters
  bool numlock = false;
};

// The virtual key of an SDL key code (0 when it has none). Keypad keys without Num Lock are
// the navigation keys they carry.
int32_t keytablevk(int32_t sdlkey, KeyMods mods);
// The control character a key types that SDL's text input does not deliver: Enter 13, ESC 27,
// Backspace 8, Tab 9, and with Ctrl the letters 1 to 26, '[' 27, '\' 28, ']' 29, space 32.
// -1 for none.
int32_t keytablecontrolchar(int32_t sdlkey, KeyMods mods);
// The character of Alt + key (a system character): the key's ASCII character, upper case with
// Shift for letters; -1 for none.
int32_t keytablesyschar(int32_t sdlkey, KeyMods mods);
// True when typed text is taken from SDL's text input (no Ctrl, no left Alt held): otherwise
// the key-down translation above delivers the character.
bool keytabletextallowed(KeyMods mods);
// The bytes the window receives for typed UTF-8 text: each character as its Shift-JIS code,
// a double-byte one as lead then trail; characters without a code are dropped.
std::vector<uint8_t> keytabletextbytes(std::string_view utf8);
