// Argument pool: the text of every program argument and dropped file, with the script and image lists.
//
// All texts live one after another in one 64 KB block, each ended by a NUL; the table points at
// each. Entry 0 is the program path. The lists index the table.
#pragma once

#include <cstdint>
#include <span>

constexpr int kArgPoolSize = 65536;
constexpr int kArgMax = 511;  // arguments the table holds

struct ArgStore {
  char ArgPool[kArgPoolSize] = {};
  int32_t ArgPoolLength = 0;
  // One more entry than arguments: after each argument the next free entry points at the end
  // of the pool, where the next argument will start.
  char* ArgTable[kArgMax + 1] = {};
  int32_t ArgCount = 0;
  int32_t ScriptArgList[kArgMax] = {};
  int32_t ScriptArgCount = 0;
  int32_t ImageArgList[kArgMax] = {};
  int32_t ImageArgCount = 0;
};

extern ArgStore g_args;

// Empties the pool, the table and both lists (entry 0 then points at the pool's start).
void argreset();

// Appends one argument to the pool: 0. An empty text adds nothing. A text that begins with a
// double quote is taken up to the next one, without the quotes. A text that does not fit is cut
// at the pool's end. -1, with nothing added, when the table has no free entry left.
int argadd(int32_t* count, std::span<char*> table, const char* text);
// Appends a dropped file and files it in the image or the script list: argadd's result (-1
// refused when the table is full). An empty path adds nothing.
int argaddfile(int32_t* count, std::span<char*> table, const char* path);
// -1 when the file has an image extension (as stored on disk, ignoring case; the built-in
// kinds and those of loaded plug-ins), 0 otherwise. An extension that only an image plug-in
// could read asks whether to go on; the answer No ends the program with exit code 1.
int argisimage(const char* path);
