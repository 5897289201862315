// Input-image filter: every pixel of the run's input image goes through the colour program as
// its start colour, and the results are written to the output file. A BMP input is streamed
// row by row into a BMP output; every other case loads the whole input into the work planes.
#pragma once

#include <cstdint>

#include "platform/result_codes.h"

// Streams a BMP input into a BMP output (output kind by the alpha settings; a 12-byte-header
// input without alpha output keeps its 12-byte header; rows keep the input's order). Other
// kinds, run-length input and outputs of the plane formats go to outfilterimage. The code is
// RESULT_OK, CANNOT_OPEN, WRITE_FAILED (also for input that ends early), 1 / 2 / 5 / 11 / 14 /
// 16 (header writes) or 2 / 5 / 6 / 10 / 11 / 14 / 15 (the input's header); or the stop key
// (ESC, 'Q', 'q', Ctrl-Q), and nothing is written under the name then. frame: the movie frame or animation
// image an input of those kinds gives (the counter of the run being saved).
SaveResult outfilterbmp(const char* outpath, const char* inpath, int32_t frame);

// Loads the input into the work planes (BMP, layered, GIF, PNG, JPEG, movie frame or a picture
// a plug-in reads), runs the colour program over them and saves them by the output's
// extension. The code is RESULT_OK, CANNOT_OPEN, WRITE_FAILED, NO_MEMORY, 2 (no known kind) or
// a loader's or the saver's code; or the stop key. A stopped filter writes nothing. A movie
// frame past the last is the last, the frame slot 0 holds for that counter; a frame that cannot
// be loaded is tried again as frame 0.
SaveResult outfilterimage(const char* outpath, const char* inpath, int32_t frame);

// Renders the picture into slot n with the pixels of the BMP file at path as start colours,
// read row by row; the slot takes the file's size. Returns 0, the key that stopped it, -1 /
// 1 / 2 / 5 / 6 / 10 / 11 / 14 / 15 / 16 / -2 for the file's faults, or renderslot's result
// for run-length input.
int32_t renderslotstream(int32_t slot, const char* path);
