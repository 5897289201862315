// Slot BMP writer: writes four planes to a file by the name's extension, as BMP here (indexed
// when the picture has few colours, 32-bit or with an alpha companion file when it carries
// transparency) and through the format writers otherwise.
#pragma once

#include <cstdint>

// Transparency flag of the savers: bit 7 set lets the alpha plane decide.
constexpr int8_t TRANS_AUTO = -1;

// The AND and the OR of count alpha values (255 and 0 for none). The alpha plane asks for
// transparency unless every value is 255 (AND 255) or every one is 0 (OR 0).
struct AlphaBits {
  int andv = 255;
  int orv = 0;
  bool mixed() const { return andv != 255 && orv != 0; }
};
AlphaBits transscan(const uint8_t* a, int64_t count);

// Resolves TRANS_AUTO: 1 unless every alpha value is 255 or every one is 0 (then 0); any other
// flag is returned as it is.
int8_t transresolve(int8_t trans, const uint8_t* a, int32_t w, int32_t h);

// Writes a w x h picture of four planes (pixel x + y * w, top row first). The extension of the
// path's first ';' field picks the writer; everything that is not a layered image, PNG, GIF,
// JPEG or movie name is written as BMP under the whole path. trans non-zero writes the alpha
// (TRANS_AUTO: when the plane holds any). Returns 0, -1 a file cannot be opened, -2 a write
// failed, 1 / 2 / 5 / 11 / 14 / 16 a header write failed, 27 ESC stopped it, or the format
// writer's result; kinds without a writer print "Unrecognized file type: %s.\n" and give 4.
int imgsave(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t trans);

// Writes the planes as BMP under path (the BMP branch of imgsave).
int imgsavebmp(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
               const uint8_t* b, const uint8_t* a, int8_t trans);
