// Sound stream add and remove: the sample data of a WAV file becomes the audio stream of an AVI
// (one "01wb" chunk, byte for byte), or the audio stream is taken out again. Both rebuild the
// file through a temporary file renamed over it.
#pragma once

#include <cstdint>

// Adds the WAV's data as the AVI's sound. replace non-zero: an existing sound gives way to it,
// in one edit (the movie without the old sound is made in a temporary file, the new sound added
// to that, and the result renamed over the movie once); 0: an existing sound stays (RESULT_OK after "WAV already exists in AVI.\n"). The WAV is
// opened once; one that is no plain file (a named pipe) is read whole into memory first.
// RESULT_OK;
// RESULT_CANNOT_OPEN a file does not open; the WAV scanner's or the AVI scanner's result;
// kAviWriteFailed a needed field or identifier missing or a copy failed; kAviSoundCopyFailed the
// sound data copy failed; kAviBadRate; kAviTooLarge.
int aviaddwav(const char* avipath, const char* wavpath, uint8_t replace);

// Removes the AVI's sound stream (RESULT_OK after "WAV not exist in AVI.\n" when it has none).
// RESULT_OK; RESULT_CANNOT_OPEN; the scanner's result; kAviWriteFailed (also when what would be
// dropped is not one audio stream list at the end of the header list, or the audio chunks and
// entries are not where the scan counted them); kAviSoundCopyFailed; kAviBadRate.
int avidelwav(const char* avipath);
