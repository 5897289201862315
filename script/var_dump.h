// Variable dump: the numeric script variables written as a script fragment that reads them back.
// (The snapshot taken around a run is in script/var_snapshot.h.)
#pragma once

// Writes "$n= value" lines for the variables first..last (clamped to 0..9999) that are not 0,
// or for all of them with `all`, after a ':' statement separator. 0 written; 1 a write error
// occurred (the file is not complete); -1 the file cannot be opened.
int exprvardump(const char* path, int first, int last, bool all);
