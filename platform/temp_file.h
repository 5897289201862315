// Temporary files beside their target: made with mkstemp (never a fixed name that could meet a
// user's file), and renamed over the target only when the work they hold is complete.
#pragma once

#include <string>

// Internal path of a new, empty temporary file in the directory of path; "" on failure. The
// name starts with `prefix` (ASCII) and ends in six generated characters.
std::string tempbeside(const std::string& path, const char* prefix = ".lumtmp");
// Removes the file (nothing for an empty path).
void tempremove(const std::string& path);
// Renames the finished temporary file over dest, giving it dest's permissions (or the usual
// ones for a new file): 0, or -1.
int tempputinplace(const std::string& temp, const char* dest);
