// AVI frame writing: a picture becomes frame n of an AVI file (the file created, the frame
// replaced in place, or frames appended), and the frame rate of a file is rewritten.
//
// A new file is one RIFF "AVI " list with one uncompressed video stream: 24-bit bottom-up BGR
// rows in "00db" chunks, or (32-bit request, full console program only) BGRA rows in "00dc"
// chunks. Frames replaced in or appended to an existing file take that file's format.
// An append and a rate change are made inside the file (AviPatch, avi_file.h): an append costs
// the new frames and the index, not the movie, and a rate change is one write. A replaced frame,
// and a file whose layout an in-place edit does not take, go through a temporary file renamed
// over the target (AviRewrite): whenever the process dies, the movie is the old one or the new
// one. An edit holds the movie's lock (AviLock) from its scan to its end.
#pragma once

#include <cstdint>

#include "formats/save_options.h"
#include "movie/avi_file.h"  // the results (AviResult)
#include "platform/result_codes.h"

// Writes a new file of frames copies of the picture. RESULT_OK; kAviNoFrames (frames < 1) or
// RESULT_CANNOT_OPEN; kAviLeadR, kAviLeadIff, kAviWriteFailed a write failed (the partial file
// is removed); kAviBadRate; kAviTooLarge.
int avicreate(const char* path, int32_t width, int32_t height, const uint8_t* r,
              const uint8_t* g, const uint8_t* b, const uint8_t* a, int64_t frames, float fps,
              uint8_t alpha32);

// Writes the picture as frame (from 0) of path, making the file hold at least count frames.
// alpha32 is the saver's transparency flag as a byte, read by the full console program only:
// non-zero makes a new file 32-bit; a frame written into a 32-bit file carries the alpha plane
// as the flag resolves it (TRANS_AUTO: only an alpha plane that is neither all 255 nor all 0),
// else it is opaque.
// Only a name with no file under it makes a new file; one that cannot be read is refused
// (avifind, avi_file.h), and one the scanner does not take for a movie is refused with
// "Cannot save NAME: it is no AVI movie a frame can be added to" (savereport). In a folder that
// keeps every name the new file is made only where none is there at the end; where one is, the
// frame goes into that movie instead (avi_file.h, aviplaceholder). RESULT_OK;
// RESULT_CANNOT_OPEN; kAviCompressed; kAviSizeDiffers; kAviWriteFailed (a needed field is
// missing or a copy failed); kAviNoFrameChunk; kAviChunkMisfit; kAviBadRate; kAviTooLarge;
// kAviBadCount; or the scanner's result. A new file gives avicreate's results.
int aviwriteframe(const char* path, int32_t frame, int64_t count, int32_t width, int32_t height,
                  const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a,
                  float fps, uint8_t alpha32);

// The ImageSaver for ".AVI" names: reads "L", "FR" and "FP" from the output name's fields (frame and
// rate otherwise the saving script's counter and rate) and writes the frame. A transparency request
// makes a new file 32-bit in the full console program. kAviNotAviName after
// "Not AVI extension: %s.\n".
int32_t avioutputframe(const char* spec, int32_t width, int32_t height, const uint8_t* r,
                       const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t trans,
                       const SaveOptions& opt);

// Rewrites the rate fields of path to fps unless its rate is already within 0.01 %. RESULT_OK
// (also for a missing file); kAviCompressed; kAviWriteFailed; kAviBadRate; the scanner's
// result; RESULT_CANNOT_OPEN (also a file that is there but cannot be read).
int avisetfps(const char* path, float fps);
// avisetfps for an output specification (rate from "FP", else the saving script's);
// kAviNotAviName for a name that is no AVI name.
int avioutputfps(const char* spec, const SaveOptions& opt);
