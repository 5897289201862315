// Program exit: the one way the program ends itself on a fatal error.
//
// A fatal error (a script error, a broken JPEG the library refuses, a malformed segment header)
// ends the process with its exit code. A host that must outlive such an error, such as a test
// harness feeding inputs one after another, installs a hook: it is called with the code instead
// of the exit and must not return (it throws or ends the process itself).
#pragma once

using ProgExitHook = void (*)(int code);

// Registers the teardown run once before the program ends through progexit (the driver takes
// the display window down there); nullptr for none.
void progsetteardown(void (*teardown)());
// Installs the hook (nullptr: plain exit again); returns the previous one.
ProgExitHook progsetexithook(ProgExitHook hook);
// Flushes the console, runs the teardown, and ends the program with code, through the hook when
// one is installed.
[[noreturn]] void progexit(int code);
