// Path helpers over Shift-JIS byte strings: parts of a path, relative paths and wildcards.
//
// Both '\' and '/' separate path components (scripts use '\', the OS gives '/'); a trail byte
// of a double-byte character is never taken for a separator, '.' or ':'. Inputs end at their
// first NUL byte. The file-system searches are in platform/file_search.h.
#pragma once

#include <string>
#include <string_view>

// -1 when the path begins with a separator or with a letter 'A'-'Z'/'a'-'z' and ':'; else 0.
int pathisabs(std::string_view path);

// Turns every separator into '/' in place, the form the names a script gives keep inside
// and show in every message (a trail byte 0x5C stays); 0.
int pathslashes(std::string& path);

// The path as the user is shown it: every separator a '/', whatever form it has inside.
std::string pathshown(std::string_view path);

// The path up to and including its last separator; empty when it has none.
void pathgetdir(std::string& out, std::string_view path);

// What follows the last separator.
void pathgetname(std::string& out, std::string_view path);

// Everything before the last '.' anywhere in the path (a '.' in a directory name counts too);
// the whole path when it has no '.'.
void pathcutext(std::string& out, std::string_view path);

// The text from the last '.' on (the extension with its '.'): -1 when there is one, else 0
// with an empty out.
int pathgetext(std::string& out, std::string_view path);

// The same two for the file part alone, as the program reads what a file is from its name: a
// '.' in a folder name is no extension ("v1.2/tour" has none, "./tour" neither). The path
// without the extension of its file part, whole when that has no '.'.
void pathcutfileext(std::string& out, std::string_view path);

// The extension of the file part with its '.': -1 when there is one, else 0 with an empty out.
int pathgetfileext(std::string& out, std::string_view path);

// Drops one trailing separator in place, but not from a lone separator or a drive root
// ("C:\"). A path of 259 bytes or more is instead cut to 259 bytes (258 when that would split
// a double-byte character) and keeps its last character, separator or not. 0.
int pathcutsep(std::string& path);

// The target relative to the directory of the reference file, written with '/': one "../"
// for every separator of the reference below the common directory. A target on another drive
// or share is copied unchanged. Prints the "Tgt:", "Ref:" and "=>" trace lines. 0.
int pathmakerel(std::string& out, std::string_view target, std::string_view reference);

// 0 when the name matches the wildcard pattern, else the first non-zero result of the head
// and tail tests on the bases and then on the extensions. ASCII letters compare without case;
// '?' matches any one character of the name but not its end. Follows the established quirks: the
// characters between the first and the last '*' are not tested, head and tail may overlap in
// a short name, and '*.*' needs an extension.
int pathwildmatch(std::string_view name, std::string_view pattern);

// Compares name and pattern from the start up to the pattern's first '*' (0 there); -1 on a
// mismatch; a pattern that ends without '*' matches only where the name ends or has a '.'.
int pathwildhead(std::string_view name, std::string_view pattern);

// Compares the pattern's part after its last '*' with the end of the name: 0 without a '*' or
// when the pattern ends with it; -2 for a pattern over 292 bytes or a name over 516; 1 when the
// name is shorter than the part before the last '*'; else -1 at the first mismatch or 0. A name
// shorter than the tail is compared with the tail's beginning.
int pathwildtail(std::string_view name, std::string_view pattern);

// The file a specification "archive;member;..." starts with: its first ';' field when a member
// field follows (and then "(archive) " is printed), else the whole text.
std::string patharchivefile(std::string_view spec);
