// Program start-up: the shared main logic of the four programs, and the facts it gathers first.
#pragma once

#include "script/driver_state.h"

// Connects the lower layers to the driver: the format table's AVI row gets the movie reader
// and saver, dropped files reach the argument list, the argument counts reach the built-ins,
// the display list players read the run's flags, a plug-in step names the error phase, and
// every exit takes the window down first. lumimain calls it first; test fixtures that drive
// those paths call it too.
void startuphooks();

// Exit code of a run without a window in which a save failed (the other codes: 0 done, 1 the
// fatal start-up and pairing failures, 2 a script or command-line error, 3 an internal one).
constexpr int kExitSaveFailed = 4;

// How a script from a pipe is run, as the manual gives it: through a name with an extension,
// which sorts it as a script (a bare "-" or /dev/stdin has none). The messages that refuse
// another way name this one.
constexpr const char* kPipedScriptWay =
    "a script from a pipe is read through a link named with its extension: "
    "ln -s /dev/stdin p.txt; gen | lumivane p.txt";

// The program's main: returns the process exit code (other ends go through exit).
int lumimain(int argc, char** argv);
