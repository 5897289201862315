// Program exit: the one way the program ends itself on a fatal error.
//
// A fatal error (a script error, a broken JPEG the library refuses, a malformed segment header)
// ends the process with its exit code. A host that must outlive such an error, such as a test
// harness feeding inputs one after another, installs a hook: it is called with the code instead
// of the exit and must not return (it throws or ends the process itself).
//
// Only the thread that owns a piece of work ends the program. Threads that help it (render
// bands, compressed bands, pages faulted in) run their work through progworker: a fatal error
// there is kept and unwinds that thread only, and the owner, once every helper has stopped, ends
// the program with it through progexitpending. Helpers still running when the owner itself
// meets a fatal error are stopped first through the ProgStopGuard their owner holds, so that no
// thread uses what the exit handlers take down.
#pragma once

#include <functional>

using ProgExitHook = void (*)(int code);

// Registers the teardown run once before the program ends through progexit (the driver takes
// the display window down there); nullptr for none.
void progsetteardown(void (*teardown)());
// Registers what must run, on the calling thread, before the program ends itself or puts a
// finished file in place (work still going on another thread whose failure would have ended
// the program before); nullptr for nothing. It runs once: the registration is cleared first.
void progsetsettle(void (*settle)());
// Runs the registered settle function when called on the thread that registered it.
void progsettle();
// Installs the hook (nullptr: plain exit again); returns the previous one.
ProgExitHook progsetexithook(ProgExitHook hook);
// Flushes the console, stops the helper threads still running, runs the teardown, and ends the
// program with code, through the hook when one is installed. On a helper thread: keeps the code
// for the owner and unwinds the helper's work.
[[noreturn]] void progexit(int code);

// True for the first fatal error met while the program is not already ending: the one whose
// message is printed when several helper threads meet the same error at once.
bool progexitfirst();

// Runs work on a helper thread; false when a fatal error ended it (the owner ends the program
// with it through progexitpending once its helpers have stopped).
bool progworker(const std::function<void()>& work);
// On the owner's thread, once its helpers have stopped: ends the program with the fatal error
// one of them met, if any.
void progexitpending();

// While it lives, the owner's fatal error stops its helpers (stop must make them end and join
// them) before anything else of the exit runs.
class ProgStopGuard {
 public:
  explicit ProgStopGuard(std::function<void()> stop);
  ~ProgStopGuard();
  ProgStopGuard(const ProgStopGuard&) = delete;
  ProgStopGuard& operator=(const ProgStopGuard&) = delete;

 private:
  std::function<void()> stop_;
};
