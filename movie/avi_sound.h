// Sound stream add and remove: the sample data of a WAV file becomes the audio stream of an AVI
// (one "01wb" chunk, byte for byte), or the audio stream is taken out again. Both rebuild the
// file through a temporary file renamed over it.
#pragma once

#include <cstdint>

// Adds the WAV's data as the AVI's sound. replace non-zero: an existing sound is removed first;
// 0: an existing sound stays (0 after "WAV already exists in AVI.\n"). 0; -1 a file does not
// open; the WAV scanner's or the AVI scanner's result; 3 a needed field or identifier missing
// or a copy failed; 4 the sound data copy failed; kAviBadRate; kAviTooLarge.
int aviaddwav(const char* avipath, const char* wavpath, uint8_t replace);

// Removes the AVI's sound stream (0 after "WAV not exist in AVI.\n" when it has none). 0; -1;
// the scanner's result; 3 (also when what would be dropped is not one audio stream list at the
// end of the header list, or the audio chunks and entries are not where the scan counted
// them); 4; kAviBadRate.
int avidelwav(const char* avipath);
