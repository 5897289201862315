// The one way the program ends outside the error reporter's boxes: the console is flushed and
// the teardown the driver registered runs (the display window goes down) before the process
// ends, whichever layer decided to end it.
#pragma once

// Registers the teardown run before every exitprogram; nullptr for none.
void exitsetteardown(void (*teardown)());

// Flushes the console, runs the registered teardown once, and ends the process with code.
[[noreturn]] void exitprogram(int code);
