// Temporary files beside their target: made with mkstemp (never a fixed name that could meet a
// user's file), and renamed over the target only when the work they hold is complete.
#pragma once

#include <string>

// Internal path of a new, empty temporary file in the directory of path; "" on failure. The
// name starts with `prefix` (ASCII) and ends in six generated characters.
std::string tempbeside(const std::string& path, const char* prefix = ".lumtmp");
// Removes the file (nothing for an empty path).
void tempremove(const std::string& path);
// The permissions a file put in place at the OS path osdest gets: those of the file it
// replaces, or what the umask gives a new file.
unsigned tempmodefor(const std::string& osdest);
// Renames the finished temporary file over dest, giving it dest's permissions (or the usual
// ones for a new file): 0, or -1.
int tempputinplace(const std::string& temp, const char* dest);
