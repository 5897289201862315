// Quick PNG reader: the common files (8-bit grey, RGB and RGBA, palettes of 1, 4 or 8 bits, not
// interlaced) inflated on a thread of its own while the rows are unfiltered with vector code.
//
// It takes a file only when libpng would read the same rows from it: anything else is declined
// before the sink sees a byte, and a fault met in the picture data (a CRC, a zlib error, data
// that ends early or runs on) hands the rest of the read to libpng, which then delivers and
// reports exactly what it always did.
#pragma once

#include <cstdint>

#include "formats/png/png_module.h"

enum class PngQuick {
  Read,      // every row went to the sink and the file ended cleanly
  Stopped,   // the sink stopped the read
  Declined,  // not a file this reader takes: the sink has seen nothing
  HandOver,  // the sink has the header and the first `rows` rows; the rest is libpng's
};

// Reads path into the sink as pngreadrows does (the same header record, the same rows, in the
// same layout). rows receives the rows the sink was given.
PngQuick pngquickread(const char* path, PngDib& dib, PngRowSink& sink, int32_t& rows);
