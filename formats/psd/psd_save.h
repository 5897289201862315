// The layered-image (PSD) saver of the image store's saver family: chooses grey, indexed or RGB
// output from the picture's colours with the shared output palette, then writes the file.
#pragma once

#include <cstdint>

#include "formats/save_options.h"

// path, size, the four planes (w x h + 16 bytes each), transparency flag (0 none, non-zero
// transparent, bit 7 set: transparent unless the alpha plane is all 255 or all 0).
// 0; -1 cannot create; 1, 2 the signature could not be written; -2 a later write failed;
// -3 no memory; 27 ESC pressed.
int psdsave(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt);
