// Window image save: writes exactly what the display window shows, as BMP or through the savers
// of the other formats.
#pragma once

#include "formats/save_options.h"
#include "platform/result_codes.h"

// Saves the shown page: a 24-bit BMP for ".BMP" names, the other savers through
// outwinsaveplanes. The code is RESULT_OK, CANNOT_OPEN, WRITE_FAILED, 1 / 2 / 11 (header
// writes), UNKNOWN_TYPE or the saver's code; the stop key is ESC when ESC stopped it (only ESC
// stops a window save). opt goes to the saver of the other formats.
SaveResult outwinsave(const char* path, const SaveOptions& opt);
// Copies the shown page into the work planes and calls the saver of the extension
// (transparency 0): RESULT_OK, NO_MEMORY, UNKNOWN_TYPE or the saver's code; or the stop by ESC.
SaveResult outwinsaveplanes(const char* path, const SaveOptions& opt);
