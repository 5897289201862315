// Pictures that only a plug-in reads, loaded into an image slot; names inside archives are
// extracted first, and a BMP or layered-image member goes back to the store's own loader.
#pragma once

#include <cstdint>

struct LoadRules;

// Loads slot n (0..255, checked by the caller) through an image plug-in. folder is where
// archive members are extracted (with its trailing separator). 0 loaded; -3 no plug-in loaded
// or no memory for the planes; -2 an archive level cannot be extracted; -1 no image plug-in
// accepts the file, the plug-in failed, or it handed back no block; 6, 10, 15 a header size,
// compression or bit count that cannot be read; 27 ESC stopped the rows; for a BMP or
// layered-image member the store loader's result. The plug-in's blocks are freed on every
// return. rules are the loading script's (its version decides whether a 40-byte 32-bit picture
// is opaque).
int spiloadpicture(int n, const char* name, const char* folder, const LoadRules& rules);
