// Renders into files: the picture rendered a second time straight into a BMP file, row by row,
// or into the savers of the other formats.
#pragma once

#include "platform/result_codes.h"

// Writes the picture (size and header set up by bmpoutsetup) into path: as BMP, or through
// outwriteplanes for the names of the other formats. The code is RESULT_OK, CANNOT_OPEN,
// WRITE_FAILED or 1 / 2 / 5 / 11 / 16 (header writes); the stop key ESC, 'Q', 'q' or Ctrl-Q
// when a key stopped it (nothing is written under the name then). alpha: the alpha output (the
// colour divided by the alpha, a transparent file or an alpha companion); off for a window
// picture saved opaque.
SaveResult outwrite(const char* path, bool alpha);
// Renders the picture (ImgWidth x ImgHeight) into the work planes and calls the saver of the
// path's extension: RESULT_OK, NO_MEMORY or the saver's code; or the stop key.
SaveResult outwriteplanes(const char* path, bool alpha);
