// Lossless JPEG rotation and EXIF thumbnails: turns a JPEG by right angles without
// recompressing it, and takes its EXIF thumbnail out and puts a turned one back in place.
#pragma once

#include <cstdint>

// Turns src into dest (0, 90, 180 or 270 degrees; a negative angle has 360 added) with all
// markers copied and partial edge blocks trimmed. 0; 2 src cannot be opened; -1 dest cannot
// be created; 3 an angle that is not a right angle. Library errors end the program.
int32_t jpgrotate(const char* dest, const char* src, int32_t angle);
// Copies the EXIF thumbnail of src into dest: 0; 1 none found (or not all of it written);
// -1 a file cannot be opened; 2 src is not a JPEG; 5 the reader closed right after SOI.
int32_t jpggetthumbnail(const char* dest, const char* src);
// Writes dest as src with its EXIF thumbnail replaced in place by the file thumb, the length,
// pixel sizes and (swap) the resolution pairs brought up to date. 0; 1 no thumbnail to
// replace or incomplete output; -1 a name or file problem; 2, 5 as above; 4 the new thumbnail
// is larger than the old one; 6 a copy step fell short.
int32_t jpgsetthumbnail(const char* dest, const char* src, int32_t swap, const char* thumb);

// The command's angle: the value rounded (+ 0.5, truncated toward zero), a negative angle
// + 360, then snapped to the nearest right angle within 5 degrees.
int32_t jpgfirsnapangle(float value);
// Turns the JPEG src by angle into dest together with its EXIF thumbnail. Every file is made
// as a temporary file beside dest and renamed into place at the end, so src may be dest.
// confirm is asked whether to go on when the turned thumbnail no longer fits (true: keep the
// old thumbnail unturned; false: abort, dest untouched). 0 done or aborted; 1 failed (the
// message has been printed).
int32_t jpgfir(const char* src, int32_t angle, const char* dest, bool (*confirm)());
// The command's question when the turned thumbnail grew: a message box (OK / Cancel) in the
// user's language; true for OK. A run without a display or terminal answers Cancel.
bool jpgfirconfirm();
