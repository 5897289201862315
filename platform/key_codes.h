// Key codes: the control characters the run reacts to, the window's own Ctrl-Q codes, the codes
// the window and the run loop post for what is not a key press (a redraw request, a save, the
// window gone, a drop), and the checks every layer makes on them.
//
// Window key codes carry SHIFT (0x100) and CTRL (0x200) above a virtual key in the low byte.
#pragma once

#include <cstdint>

constexpr int32_t KEY_NONE = 0;
constexpr int32_t KEY_ENTER = 13;
constexpr int32_t KEY_CTRLQ = 17;
constexpr int32_t KEY_ESC = 27;
constexpr int32_t KEY_SPACE = 32;
constexpr int32_t KEY_WINCTRLQ1 = 0x351;   // Ctrl-Q as the window reports it (with and
constexpr int32_t KEY_WINCTRLQ2 = 0x371;   // without SHIFT folded in)
constexpr int32_t KEY_DROPPED = 0x999;     // files were dropped on the window
constexpr int32_t KEY_MOUSEFIRST = 4096;   // window codes from here on are mouse buttons
constexpr int32_t KEY_REDRAW = 0x4020;     // a redraw request
constexpr int32_t KEY_SAVEFILE = 0x4042;   // render the picture into the output file
constexpr int32_t KEY_WINGONE = 0x4051;    // the window is gone: end like Q
constexpr int32_t KEY_SAVEWINDOW = 0x4053; // save the window image

// Ctrl-Q from the console or the window.
constexpr bool keyisctrlq(int32_t k) { return k == KEY_CTRLQ || k == KEY_WINCTRLQ1 || k == KEY_WINCTRLQ2; }

// The keys that end the argument: Q, q, Ctrl-Q and the window gone.
constexpr bool keyisquit(int32_t k) { return k == 'Q' || k == 'q' || k == KEY_WINGONE || keyisctrlq(k); }

// An arrow key from the window, alone or with SHIFT and / or CTRL.
constexpr bool isarrow(int32_t k) {
  const int32_t low = k & 0xFF, high = k >> 8;
  return high >= 1 && high <= 4 && low >= 0x25 && low <= 0x28;
}

// Whether a listed 0 counts. 0 is also "no key": the key loop must not see a listed 0 as a key
// pressed on every pass without one, while the render stop check keeps the rule that a listed
// code matches whatever it is.
enum class KeyZero { NeverListed, AsListed };

// True when the first count codes of list hold k (k = 0 follows the zero rule).
constexpr bool keyinlist(const int32_t* list, int32_t count, int32_t k, KeyZero zero) {
  if (k == KEY_NONE && zero == KeyZero::NeverListed) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (list[i] == k) return true;
  }
  return false;
}
