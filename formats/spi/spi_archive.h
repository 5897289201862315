// Archive members as files: a name "archive;member;member..." names a file inside an archive,
// and further inside archives within it. Each level is extracted through the archive plug-in
// that accepts it into a folder the caller names; the innermost file is what the caller opens.
#pragma once

#include <cstdint>
#include <string>

// Deepest member level a name may reach; fields behind it are ignored.
constexpr int kSpiLevelMax = 16;

// Extracts one member of archive into the file destination: 0 extracted; -3 no plug-in is
// loaded; -1 no archive plug-in accepts the archive, a plug-in call failed, or the destination
// cannot be written. The member is written whole or not at all, and never longer than the
// block the plug-in handed back, whatever size it reported. A file already under the
// destination's name is replaced only when it is an earlier extraction's copy that nobody
// changed since (spi_record.h): one with the same bytes is kept as the extracted copy (0),
// any other refused (-1, with a message). A destination that is not a plain file (a pipe, a
// device, a folder, a link to one) is refused so too, without being opened.
int spiextract(const char* destination, const char* member, const char* archive);

// Walks the member levels of name into folder (which ends with a separator): each level's
// member is written as folder + its file-name part. With always, every level is extracted
// anew; otherwise a destination that exists is used as it is. A failing level prints
// "Cannot Extract %s from %s.\n" ("Cannot extract" with lowercase) and gives -2; no plug-in
// loaded gives -3. last is the innermost destination, or name itself when it has no member.
int spiextractlevels(std::string& last, const char* name, const char* folder, bool always,
                     bool lowercase = false);

// 0 with the path of the innermost extracted file (or name itself without member fields);
// -3 no plug-in loaded; -2 a level cannot be extracted; -1 the final file does not exist.
int spiextractnested(std::string& result, const char* name, const char* folder);

// For callers that take plain names too: 0 with the path of an existing file; -1 none; -2 and
// -3 as spiextractnested. archives non-zero lets the name point into an archive.
int spiresolve(std::string& result, const char* name, uint8_t archives, const char* folder);
