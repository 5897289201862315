// Key translation table: SDL keys to the window's virtual keys and characters.
#include "display/key_table.h"

#include <SDL.h>

#include "platform/sjis.h"

namespace {

struct KeyPair {
  SDL_Keycode sdl;
  int32_t vk;
};

// Navigation and editing keys (the range the window reports with modifier bits), modifiers,
// and the other keys scripts may see as virtual keys.
constexpr KeyPair kVirtualKeys[] = {
    {SDLK_PAGEUP, 0x21},   {SDLK_PAGEDOWN, 0x22}, {SDLK_END, 0x23},         {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},     {SDLK_UP, 0x26},       {SDLK_RIGHT, 0x27},       {SDLK_DOWN, 0x28},
    {SDLK_SELECT, 0x29},   {SDLK_EXECUTE, 0x2B},  {SDLK_PRINTSCREEN, 0x2C}, {SDLK_INSERT, 0x2D},
    {SDLK_DELETE, 0x2E},   {SDLK_LSHIFT, 0x10},   {SDLK_RSHIFT, 0x10},      {SDLK_LCTRL, 0x11},
    {SDLK_RCTRL, 0x11},    {SDLK_LALT, 0x12},     {SDLK_RALT, 0x12},        {SDLK_BACKSPACE, 0x08},
    {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},   {SDLK_KP_ENTER, 0x0D},    {SDLK_ESCAPE, 0x1B},
    {SDLK_SPACE, 0x20},    {SDLK_PAUSE, 0x13},    {SDLK_CAPSLOCK, 0x14},
};

// Keypad keys without Num Lock.
constexpr KeyPair kKeypadNavigation[] = {
    {SDLK_KP_9, 0x21}, {SDLK_KP_3, 0x22}, {SDLK_KP_1, 0x23}, {SDLK_KP_7, 0x24}, {SDLK_KP_4, 0x25},
    {SDLK_KP_8, 0x26}, {SDLK_KP_6, 0x27}, {SDLK_KP_2, 0x28}, {SDLK_KP_0, 0x2D}, {SDLK_KP_PERIOD, 0x2E},
};

// These keys give control characters whatever the modifiers are.
constexpr KeyPair kControlChars[] = {
    {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13}, {SDLK_ESCAPE, 27}, {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},
};

// A linear search in which the first match wins. It returns -1 when the key is absent, a value
// none of the tables use.
template <size_t N>
int32_t find(const KeyPair (&table)[N], int32_t key) {
  for (const KeyPair& p : table) {
    if (p.sdl == key) return p.vk;
  }
  return -1;
}

}  // namespace

int32_t keytablevk(int32_t sdlkey, KeyMods mods) {
  // With Num Lock off, keypad keys are checked before the main table, so KP_8 gives 0x26 just like
  // Up.
  if (!mods.numlock) {
    int32_t vk = find(kKeypadNavigation, sdlkey);
    if (vk >= 0) return vk;
  }
  int32_t vk = find(kVirtualKeys, sdlkey);
  if (vk >= 0) return vk;
  // Letters are upper-cased ('q' gives 0x51), digits pass through unchanged, and F1..F12 become
  // 0x70..0x7B. Any other key gives 0.
  if (sdlkey >= 'a' && sdlkey <= 'z') return sdlkey - 'a' + 'A';
  if (sdlkey >= '0' && sdlkey <= '9') return sdlkey;
  if (sdlkey >= SDLK_F1 && sdlkey <= SDLK_F12) return 0x70 + (sdlkey - SDLK_F1);
  return 0;
}

int32_t keytablecontrolchar(int32_t sdlkey, KeyMods mods) {
  // Keys in the table answer whatever the modifiers. Beyond them, only Ctrl without Alt yields a
  // character: Ctrl+C gives 3 and Ctrl+[ gives 27.
  int32_t c = find(kControlChars, sdlkey);
  if (c >= 0) return c;
  if (!mods.ctrl || mods.alt) return -1;
  if (sdlkey >= 'a' && sdlkey <= 'z') return sdlkey - 'a' + 1;
  switch (sdlkey) {
    case '[': return 27;
    case '\\': return 28;
    case ']': return 29;
    case ' ': return 32;
    default: return -1;
  }
}

int32_t keytablesyschar(int32_t sdlkey, KeyMods mods) {
  // Only Alt without Ctrl on a printable ASCII key (32..126) counts. Shift upper-cases letters, so
  // Alt+Shift+a gives 'A'; other keys come back as they are.
  if (!mods.alt || mods.ctrl || sdlkey < 32 || sdlkey > 126) return -1;
  if (mods.shift && sdlkey >= 'a' && sdlkey <= 'z') return sdlkey - 'a' + 'A';
  return sdlkey;
}

bool keytabletextallowed(KeyMods mods) { return !mods.ctrl && !mods.alt; }

std::vector<uint8_t> keytabletextbytes(std::string_view utf8) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    // A position utf8get cannot read is skipped one byte at a time, and ASCII bytes are kept as
    // they are.
    int32_t cp = utf8get(utf8, pos);
    if (cp < 0) {
      ++pos;
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    int32_t code = sjisfromuni(cp);
    // Code points that sjisfromuni maps to 0 are dropped, as are those above 0xFFFF.
    if (code == 0 || cp > 0xFFFF) continue;
    // A code above 0xFF is written high byte first; a smaller code is written as a single byte.
    if (code > 0xFF) out.push_back(static_cast<uint8_t>(code >> 8));
    out.push_back(static_cast<uint8_t>(code & 0xFF));
  }
  return out;
}
