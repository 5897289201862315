// Window image save: writes exactly what the display window shows, as BMP or through the savers
// of the other formats.
#pragma once

// Saves the shown page: a 24-bit BMP for ".BMP" names, the other savers through
// outwinsaveplanes. Returns 0, -1 (cannot open), -2 (a write failed), 1 / 2 / 11 (header
// writes), 4 (unrecognised extension), 27 (ESC stopped it), or the saver's result.
int outwinsave(const char* path);
// Copies the shown page into the work planes and calls the saver of the extension
// (transparency 0). 0, -3 (no memory), 4 (no saver), 27 (ESC), or the saver's result.
int outwinsaveplanes(const char* path);
