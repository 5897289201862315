// Keys and the message pump: the pending-key register, console keys, and the one poll that
// every long loop calls.
//
// keypoll pumps the window events (through the hook the display window registers) and reads at
// most one console key without waiting. Console keys come from a terminal on stdin, put in raw
// non-blocking mode on first use and restored at exit and on terminating signals; escape
// sequences (arrows, function keys) are swallowed so that only a lone ESC gives 27. With stdin
// not a terminal, in the windowed builds and after the console is released, no console key is
// read.
#pragma once

#include <atomic>
#include <cstdint>

struct KeyState {
  // The key code waiting to be taken; 0 = none. The MIDI thread writes it through keyput.
  std::atomic<int32_t> PendingKey{0};
  // The last key code seen from any source; the script reads it as $k.
  std::atomic<int32_t> LastKey{0};
};
extern KeyState g_keys;

// Pumps the window events, reads at most one console key, returns PendingKey (not taken).
// On any thread but the main one it only returns PendingKey.
int32_t keypoll();
// Sets the last key code seen (the script's $k) without making a key pending: a window key,
// an assignment to $k, a restored variable snapshot, or 0 when a run forgets it.
void keysetlast(int32_t code);
// Returns PendingKey and sets it to 0.
int32_t keytake();
// Stores the code as PendingKey and returns the code that was pending before.
int32_t keyput(int32_t code);
// For long loads and saves that stop on ESC: polls, and takes a pending key; true when it was
// ESC. Any other key pressed meanwhile is dropped.
bool keyescpressed();

// The display window registers the function that drains its events (nullptr to remove it);
// keypoll calls it on the main thread.
void keysetpump(void (*pump)());

// Reads console keys from this terminal instead (-1: read none; kKeyConsoleStdin: stdin when it
// is a terminal, looked at on the next poll, the default) and puts it in raw mode now; the
// previous one is restored first. For tests and for a console opened later.
constexpr int kKeyConsoleStdin = -2;
void keysetconsole(int fd);
// True when a console key can come at all: a console build whose console is not released and
// whose keys come from a terminal. A wait for a console key without one would never end.
bool keyconsolereadable();
// Puts the console terminal back as it was before raw mode (also done at exit).
void keyrestoreconsole();
// Forgets the pending and last key and any console bytes not yet delivered.
void keyreset();
