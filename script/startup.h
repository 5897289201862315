// Program start-up: the shared main logic of the four programs.
#pragma once

// The program's main: returns the process exit code.
int lumimain(int argc, char** argv);
