// Program start-up: the shared main logic of the four programs, and the facts it gathers first.
#pragma once

#include "script/driver_state.h"

// Connects the lower layers to the driver: dropped files reach the argument list, the
// argument counts reach the built-ins, and every exit takes the window down first. lumimain
// calls it first; test fixtures that drive those paths call it too.
void startuphooks();

// The program's main: returns the process exit code (other ends go through exit).
int lumimain(int argc, char** argv);
