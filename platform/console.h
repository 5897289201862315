// Console output: the one print function every message of the program goes through.
#pragma once

#include <cstdarg>

// printf-style print to standard output. Texts are Shift-JIS inside the program;
// prints nothing in the windowed builds.
void conprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void convprintf(const char* format, va_list args);
// puts-style: the text and a newline.
void conputs(const char* text);
// Flush what has been printed (before a long computation, a prompt or an exit).
void conflush();
