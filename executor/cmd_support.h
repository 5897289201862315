// Shared steps of the colour-model commands: appending ops, level bookkeeping, version tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/pixel_context.h"
#include "executor/run_state.h"

// What a command handler returns: 0 to go on with the next statement, kStmtEnd when the
// script ends here (END outside an include file), any other value to end the run with it.
constexpr int kStmtEnd = 0x7ffffff0;

// Prints a printf-style echo through the console.
void cmdecho(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a message as it stands (no line end is added).
void cmdmsg(const char* text);
// Prints the message and ends the program with the statement's error, code 1.
[[noreturn]] void cmdfail(const char* text);

// Appends an op; a full op list is a script error, never a silently shorter program.
void cmdappend(OpFunc function, const char* name, int valueCount, const float* values);
// The LevelSettings entry of the current block level.
LevelSetting& cmdlevel();
// A value chained on a level field: at level 0 the field is multiplied by v (repeated commands
// accumulate); above it the field becomes the parent's times v.
void cmdchain(float LevelSetting::*field, float v);
// Sets RestartState bit 0 when any channel lies from 0.1 to 254.9 or is 255.1 or more.
void cmdcolourrule(const float rgb[3]);
// The script version of the statement is at or above the threshold.
bool cmdversion(double threshold);
// A required value (scrreadnum) or a required value with its '%' taken of base (scrreadnumpct);
// a missing one ends the program with the command's error.
float cmdreadnum();
float cmdreadnumpct(float base);
// A count, slot number or index read from the script ('%' taken of 1) and converted by floattocount;
// a missing value ends the program with the text `missing`.
int32_t cmdreadint(const char* missing);
// A required slot number ('%' taken of 1) converted by floattoslot: one written below 0 is
// negative, never slot 0. A missing one ends the program with the text `missing`.
int32_t cmdreadslot(const char* missing);
// Reads a file text as the commands take it: the string (into a buffer of readlen bytes; a longer
// one ends the program with `toolong`), its '%' escapes expanded into at most `capacity` bytes
// (terminator included) and its slashes turned into backslashes. raw (when given) receives the
// text as read. The sizes differ from command to command, each as it always was.
std::string cmdreadfiletext(int readlen, int capacity,
                            const char* toolong = "\nCannot get file name (len. over).",
                            std::string* raw = nullptr);
// cmdreadfiletext for a name the command writes to: a name that does not fit in `capacity` once
// its escapes are expanded ends the program with `toolong`, never cut into another file's name.
// An escape that fails otherwise has said why, and the name expanded so far is used.
std::string cmdreadsavename(int readlen, int capacity,
                            const char* toolong = "\nCannot get file name (len. over).",
                            std::string* raw = nullptr);
// The existence test of the file channels: the file is opened on RD and closed again at once
// (an RD file open before is closed with it, as with every RD open).
bool cmdcanopen(const std::string& path);
// The existence test of the file searches: something (not a directory) matches the path.
bool cmdhasfile(const std::string& path);
// Where a relative file name is found: in the folder `first`, else in the folder `second` when
// there is one (an empty `second` is no folder). `exists` is the command's own existence test.
struct CmdPlace {
  std::string dir;   // the folder the name was found in; when in neither, the last one tried
  std::string path;  // dir + name: the path the command goes on with
  bool found = false;
};
CmdPlace cmdlookup(const std::string& name, const std::string& first, const std::string& second,
                   bool (*exists)(const std::string&) = cmdcanopen);
// After a "Cannot find" message for a path that cmdcanopen refused: why, when the file is not
// simply missing (" (Permission denied)", " (Is a directory)"...), on the same line.
void cmdsaywhy(const std::string& path);
// The name up to its first ';' (the rest are further fields of a file specification).
std::string cmdfirstfield(const std::string& name);
// A name with an absolute directory part is used as given; any other is relative to the
// directory of the file being read.
bool cmdgivenabsolute(const std::string& first);
// A reader's result: anything but 0 ends the program with the command's error.
void cmdneed(int result);
// The open dialog of image files, started from path: false when cancelled (" " printed);
// otherwise path is the chosen file, which must exist, else "\nCannot find <what> file (2.5) :
// %s" ends the script.
bool cmdaskopen(std::string& path, const char* what);
// A colour command: R, G, B through the level's gamma curve, the op appended with them, the
// echo and the colour rule. rgb (when given) receives the colour.
void cmdcolourop(OpFunc op, const char* echo, float* rgb = nullptr);
// Old scripts may wrap a parameter list in parentheses.
void cmdskipoldopen();
void cmdskipoldclose();
