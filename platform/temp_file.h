// Temporary files beside their target: made with mkstemp (never a fixed name that could meet a
// user's file), and renamed over the target only when the work they hold is complete.
//
// Every temporary file made here is entered in one table until it is put in place or removed;
// what the table still holds is removed when the program ends, normally, through a fatal error,
// or by SIGINT, SIGTERM, SIGHUP or SIGQUIT.
#pragma once

#include <string>

// Internal path of a new, empty temporary file in the directory of path; "" on failure. The
// name starts with `prefix` (ASCII), goes on with six generated characters and ends in
// `suffix` (ASCII).
std::string tempbeside(const std::string& path, const char* prefix = ".lumtmp",
                       const char* suffix = "");
// Removes the file (nothing for an empty path).
void tempremove(const std::string& path);
// The permissions a file put in place at the OS path osdest gets: those of the file it
// replaces, or what the umask gives a new file.
unsigned tempmodefor(const std::string& osdest);
// Renames the finished temporary file over dest, giving it dest's permissions (or the usual
// ones for a new file): 0, or -1.
int tempputinplace(const std::string& temp, const char* dest);

// The table itself, for writers that keep the OS path. tempmake creates the file from the OS
// path template ostempl (ending in six X, then suffixlen more characters), enters it, and
// returns its descriptor (-1 with errno on failure) and its entry (-1 when the table is full).
int tempmake(std::string& ostempl, int suffixlen, int& entry);
// Forgets an entry once its file is renamed into place or removed (-1: nothing).
void templeave(int entry);
