// Command-line splitter of the windowed builds: one whole command line into the argument store.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Sizes of the argument store that the splitter fills.
constexpr int32_t ARG_POOL_SIZE = 65536;
constexpr int32_t ARG_TABLE_MAX = 511;  // arguments, the program path included

// Splits the whole command line (program path first) into pool and table: blanks and tabs at
// the start are skipped; each blank outside quotes ends an argument, so repeated blanks give
// empty arguments; '"' toggles quoting and is dropped; a Shift-JIS lead byte protects the byte
// after it. At most 511 arguments and 65,275 bytes of them are taken, a line longer than
// 65,534 bytes is cut; the rest is dropped without a message. A lone blank after the program
// path adds no argument. Every argument ends with a NUL in pool; table[k] points at argument
// k, and table[count] (when the table has room for it) at an empty text just behind the last
// one. Stores the count and the bytes of pool in use, the last terminator included (an
// argument added later goes behind it); returns 0. The pool should hold ARG_POOL_SIZE bytes and
// the table ARG_TABLE_MAX + 1 entries; smaller ones only hold less.
int argsplitcmdline(std::string_view cmdline, std::span<char> pool, std::span<char*> table,
                    int32_t& count, int32_t& poollength);

// Builds the whole command line that argsplitcmdline takes from the process's argument
// vector (UTF-8 from the OS): each argument converted to Shift-JIS, joined by single blanks,
// and quoted when it holds a blank or a tab or is empty. Returns -1 when every argument was
// converted, else the index of the first argument that cannot be carried: one without a
// Shift-JIS form (osnametosjis) or one holding a '"', which the split always drops.
int argjoincmdline(std::string& out, int argc, const char* const* argv);
// Prints why argjoincmdline refused an argument (as the OS gave it): it has no Shift-JIS form,
// or it holds a '"', for which the split has no escape.
void argrefusalerror(std::string_view osarg);
