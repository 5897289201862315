// Why a slot load failed: the file and the reason in words, for the line a user reads on stderr
// (the loaders' own console lines give only their codes).
#pragma once

#include <string>

// The reason that slotload's result rc gives for spec (its first ';' field names the file when
// there are more): a kind or a compression not supported, a damaged file, a missing one, a
// picture too large for a slot, a stop by ESC. The file's first bytes are read again for its
// kind and the size its header gives; nothing else is touched.
std::string slotloadwhy(const char* spec, int rc);

// Says on stderr which file a failed slot load could not read and why:
// "Cannot read the image <file>: <reason>".
void slotloadreport(const char* spec, int rc);
