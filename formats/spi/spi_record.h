// Record of extracted archive members: which files an extraction wrote, and what each held.
//
// Members are extracted beside the user's own files, so a file under a member's name may be
// the user's. The record tells an earlier extraction's copy, which a later one may refresh,
// from anything else: it keeps, for each file by its whole path, the size, the modification
// time and a hash of the bytes an extraction wrote. A file matches only while all of them
// still hold, so a copy that someone edited or replaced since is no longer ours.
//
// The record lives in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), in a folder
// of the program's name (made with its parents when missing), never beside the user's files,
// and serves later runs as well as the running one. It is rewritten whole through a temporary
// file renamed into place, read and rewritten under a lock that programs extracting at once
// take in turn, so that none loses what another noted. A record that cannot be read as
// written (damaged, cut short, not a plain file) is taken as empty: nothing is ours then. When
// it cannot be written (a read-only cache), what this process extracted is still known to it,
// but a later run cannot refresh those copies.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// Start value of the content hash (64-bit FNV-1a); spirecordhash goes on from any earlier
// value, so that a file read in pieces hashes as a whole.
constexpr uint64_t kSpiRecordHashStart = 0xCBF29CE484222325ull;
uint64_t spirecordhash(const uint8_t* data, uint64_t size,
                       uint64_t hash = kSpiRecordHashStart);

// The hash an extraction recorded for the file at the OS path ospath, whose status is st:
// true with hash set when the record holds an entry for the file's whole path with st's size
// and modification time. The file is that extraction's unchanged copy when its bytes still
// hash so; without such an entry it is not ours, and need not be read at all.
bool spirecordrecalled(const std::string& ospath, const struct stat& st, uint64_t& hash);

// Notes that an extraction has just put the file at ospath in place, its bytes hashing to
// hash. A file that cannot be found again is not noted.
void spirecordnote(const std::string& ospath, uint64_t hash);

// The record file's OS path; "" when neither XDG_CACHE_HOME (a whole path) nor HOME is set.
std::string spirecordpath();
