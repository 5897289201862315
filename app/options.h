// Command-line options: counters, presets and modes, read once at start-up and again per pass.
#pragma once

// Which reading of the options: the start-up reading sets the counter range and only checks
// variable presets; every argument pass reads them again, sets $c and assigns the presets from
// their place in the argument list on.
enum class OptPass { Startup, Run };

// Reads every option of one option argument (its first character is '-' or '/'); options may
// be chained ("-F1T9S2"). An unknown option character ends the program (exit code 2), as does a
// preset of a variable outside $0..$9999.
void optread(const char* arg, OptPass pass);

// True when the argument is an option argument: it begins with '-', or with '/' when it is no
// absolute path (no second '/' and no existing file of that name).
bool optisoption(const char* arg);
