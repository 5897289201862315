// The registry of module state: every file-scope variable is named next to its definition,
// with the reset that puts it back as a fresh process has it, or with why it outlives a reset.
//
// An entry is constant data the linker gathers into one section: nothing runs before main, no
// module can be missed because nobody remembered to call it, and the program reset walks what
// is linked in. tools/state_check.py fails the suite when a writable file-scope variable of the
// program is named in no entry of its own file.
#pragma once

#include <span>

// Aligned to its own size: the compiler may raise the alignment of a variable this big, and a
// gap between two entries would break the walk, which steps through the section as an array.
struct alignas(64) StateReset {
  const char* file;   // the defining source, as the compiler names it
  const char* names;  // the file-scope variables it covers, separated by blanks
  void (*reset)();    // nullptr for state that outlives a reset
  const char* kept;   // why that state outlives a reset (nullptr when it is reset)
};

#define LUMI_STATE_JOIN2(a, b) a##b
#define LUMI_STATE_JOIN(a, b) LUMI_STATE_JOIN2(a, b)
#define LUMI_STATE_ENTRY(names, fn, why)                                                      \
  namespace {                                                                               \
  [[gnu::used, gnu::section("lumi_state")]] constinit const StateReset LUMI_STATE_JOIN(     \
      kStateEntry, __LINE__){__FILE__, names, fn, why};                                     \
  }                                                                                         \
  static_assert(true)

// Names the variables that fn puts back to their start values.
#define LUMI_STATE_RESET(names, fn) LUMI_STATE_ENTRY(names, fn, nullptr)
// Names variables that a reset leaves alone, and says why (a lock, a loaded library, an
// exit handler that must be installed once).
#define LUMI_STATE_KEPT(names, why) LUMI_STATE_ENTRY(names, nullptr, why)

// Every entry linked into the program, in link order.
std::span<const StateReset> stateentries();
