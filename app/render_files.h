// Renders into files: the picture rendered a second time straight into a BMP file, row by row,
// or into the savers of the other formats.
#pragma once

// Writes the picture (size and header set up by bmpoutsetup) into path: as BMP, or through
// outwriteplanes for the names of the other formats. Returns 0, -1 (cannot open), -2 (a write
// failed), 1 / 2 / 5 / 11 / 16 (header writes), or the key that stopped it (27, 'Q', 'q', 17).
int outwrite(const char* path);
// Renders the picture (ImgWidth x ImgHeight) into the work planes and calls the saver of the
// path's extension. Returns 0, -3 (no memory), the stopping key, or the saver's result.
int outwriteplanes(const char* path);
