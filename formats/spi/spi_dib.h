// Pictures as plug-ins deliver them: a device-independent bitmap in two blocks, the info
// block (header and colour table) and the pixel rows, turned into four 8-bit planes.
//
// Every layout plug-ins hand over in practice is read: 1, 2, 4 and 8 bits with a colour
// table, RLE8 and RLE4, 16 bits in 5-5-5 or 5-6-5, 24 and 32 bits, header sizes 12, 40, 56,
// 108 and 124. Nothing is read outside the two blocks: a header or colour table the info
// block cannot hold is refused or left black, rows the pixel block does not hold stay black,
// and runs that reach past a row or the picture are clipped.
#pragma once

#include <cstdint>

struct DibLayout {
  int32_t HeaderSize = 0;
  int64_t Width = 0;
  int64_t Height = 0;     // absolute value
  bool TopDown = false;   // stored height was negative: first stored row is the top row
  int32_t BitCount = 0;
  int32_t Compression = 0;
  uint32_t Mask[4] = {};  // red, green, blue, alpha (0 where the header has none)
  bool Is565 = false;     // 16 bits: 5-6-5 rather than 5-5-5
  int32_t Colours = 0;    // colour-table entries (0 for 16, 24 and 32 bits)
};

// Results of dibreadheader besides 0.
constexpr int kDibBadHeader = 6;       // a header size other than 12, 40, 56, 108, 124
constexpr int kDibBadCompression = 10; // a 40-byte header with a compression outside 0..3
constexpr int kDibBadBitCount = 15;    // a bit count other than 1, 2, 4, 8, 16, 24, 32
constexpr int kDibBadSize = -1;        // no pixels, or more than the bits block can hold

// Reads the header from the info block (size bytes at info), printing what the loader
// reports, and checks the picture's size against the bits block (bitssize bytes) as every
// bitmap reader does: 0 or one of the codes above. A picture past the plane limits passes
// here; the allocator refuses it.
int dibreadheader(DibLayout& l, const uint8_t* info, uint64_t size, uint64_t bitssize);

// Reads the colour table into table (256 entries of R, G, B, A): entries the info block does
// not hold, and those beyond the bit count's, are black and opaque. The 12- and 40-byte
// headers give A = 255, the larger ones the stored fourth byte.
void dibreadtable(const DibLayout& l, const uint8_t* info, uint64_t size,
                  uint8_t (*table)[4]);

// Decodes the rows (size bytes at bits) into the planes, each of Width x Height pixels, top
// row first. The keyboard is polled once per row; ESC stops the rows and gives 27, else 0.
int dibdecode(const DibLayout& l, const uint8_t* bits, uint64_t size,
              const uint8_t (*table)[4], uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);
