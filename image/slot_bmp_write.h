// Slot BMP writer: writes four planes to a file by the name's extension, as BMP here (indexed
// when the picture has few colours, 32-bit or with an alpha companion file when it carries
// transparency) and through the format writers otherwise.
#pragma once

#include <cstdint>

#include "formats/planes.h"
#include "formats/save_options.h"

// TRANS_AUTO, transscan and transresolve: formats/planes.h.

// Writes a w x h picture of four planes (pixel x + y * w, top row first). The extension of the
// path's first ';' field picks the writer; everything that is not a layered image, PNG, GIF,
// JPEG or movie name is written as BMP under the whole path. trans non-zero writes the alpha
// (TRANS_AUTO: when the plane holds any). Returns 0, -1 a file cannot be opened, -2 a write
// failed, 1 / 2 / 5 / 11 / 14 / 16 a header write failed (1 also a picture without pixels,
// refused on stderr before any file is made), 27 ESC stopped it, or the format writer's result;
// kinds without a writer print "Unrecognized file type: %s.\n" and give 4.
// opt carries what the saving script decides (formats/save_options.h).
int imgsave(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt);

// Writes the planes as BMP under path (the BMP branch of imgsave).
int imgsavebmp(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
               const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt);
