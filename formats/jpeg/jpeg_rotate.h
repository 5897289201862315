// Lossless JPEG rotation and EXIF thumbnails: turns a JPEG by right angles without
// recompressing it, and takes its EXIF thumbnail out and puts a turned one back in place.
#pragma once

#include <cstdint>

// Results of the turn and the thumbnail tools besides RESULT_OK, RESULT_CANNOT_OPEN and the
// results of jpgopensoi for a source that is no JPEG.
constexpr int32_t JPEG_TURN_NO_SOURCE = 2;    // the source cannot be opened
constexpr int32_t JPEG_TURN_BAD_ANGLE = 3;    // not a right angle
constexpr int32_t JPEG_THUMB_NONE = 1;        // no thumbnail, or the output is incomplete
constexpr int32_t JPEG_THUMB_TOO_LARGE = 4;   // the new thumbnail does not fit the old room
constexpr int32_t JPEG_THUMB_SHORT_COPY = 6;  // the source ended before a field to change

// Turns src into dest (0, 90, 180 or 270 degrees; a negative angle has 360 added) with all
// markers copied and partial edge blocks trimmed. RESULT_OK; JPEG_TURN_NO_SOURCE;
// RESULT_CANNOT_OPEN when dest cannot be created; RESULT_WRITE_FAILED when it cannot be written
// whole (a full disk: the save has said why); JPEG_TURN_BAD_ANGLE. Library errors in the
// pictures end the program. A save of dest that fails is reported under shown when given: the
// user's name for the file of which dest is a hidden copy.
int32_t jpgrotate(const char* dest, const char* src, int32_t angle, const char* shown = nullptr);
// Copies the EXIF thumbnail of src into dest: RESULT_OK; JPEG_THUMB_NONE none found (or the
// source ended before all of it); RESULT_CANNOT_OPEN src cannot be opened (dest is not made
// then); RESULT_WRITE_FAILED dest cannot be made or written (the save has said why, naming
// shown when given, as jpgrotate does); the results of jpgopensoi.
int32_t jpggetthumbnail(const char* dest, const char* src, const char* shown = nullptr);
// Writes dest as src with its EXIF thumbnail replaced in place by the file thumb, the length,
// pixel sizes and (swap) the resolution pairs brought up to date. RESULT_OK; JPEG_THUMB_NONE
// no thumbnail to replace or incomplete output; RESULT_CANNOT_OPEN a name or file problem;
// the results of jpgopensoi; JPEG_THUMB_TOO_LARGE; JPEG_THUMB_SHORT_COPY (dest not made).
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
