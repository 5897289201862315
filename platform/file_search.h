// File search: the first file matching a path or pattern, with its time stamp and size.
//
// The directory part of the pattern is found through the OS path boundary (ignoring case
// where needed); its last component may hold the wildcards '*' (any run of characters) and
// '?' (one character), matched without regard to ASCII case, and a pattern ending in ".*"
// also matches a name without extension, as the file searches of the scripts' home system do.
// The entries are taken in name order, ignoring case; "." and ".." are never matches; names
// without a Shift-JIS form cannot be matched. A file whose name is the pattern as written is
// the match before any other, and without wildcards it is the only one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name (without directory, as stored on disk) of the first match that is not a directory:
// 0; -1 with an empty out when nothing matches or the only match is a directory; -2 when the
// first two matches are both directories.
int pathfindfile(std::string& out, std::string_view pattern);

// What tells one version of a file from another where its time cannot: the file itself (device
// and inode) and its change time, which the system sets on every change of the file and no
// user can set back. A file replaced by another with the old one's time put back (cp -p,
// touch -r, a restore from an archive) is a new version all the same.
struct FileVersion {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t ChangeSec = 0;
  int64_t ChangeNsec = 0;
  bool operator==(const FileVersion&) const = default;
};

// The last-write time of the match in 100-ns units since 1601 shifted right by 20 bits and
// kept in 32 bits (a unit of about 0.1 s); -1 or -2 as pathfindfile. Callers only compare a
// stamp with an earlier one and with -1. version, when given, gets the match's version from
// the same look-up (an empty one where there is none).
int32_t pathgetstamp(std::string_view pattern, FileVersion* version = nullptr);

// The size of the match in bytes, 2147483647 for every size of 2 GB or more; -1 or -2 as
// pathfindfile.
int32_t pathgetsize(std::string_view pattern);
