// Why a slot load failed: the file and the reason in words, for the line a user reads on stderr
// (the loaders' own console lines give only their codes).
#pragma once

#include <string>

#include "formats/format_table.h"

// The reason that slotload's result rc gives for spec (its first ';' field names the file when
// there are more): a kind or a compression not supported, a damaged file, a missing one, a
// picture too large for a slot, a stop by ESC. The file's first bytes are read again for its
// kind and the size its header gives; nothing else is touched.
std::string slotloadwhy(const char* spec, int rc);
// The same for a loader that read the file as kind (ImgKind::None: a file of no kind of the
// program's own, which went to the image plug-ins): the code is the one that kind's loader
// gives, whatever the file holds now.
std::string slotloadwhy(const char* spec, int rc, ImgKind kind);

// Says on stderr which file a failed slot load could not read and why:
// "Cannot read the image <file>: <reason>", by the kind the last slot load read it as when it
// was that file's.
void slotloadreport(const char* spec, int rc);
