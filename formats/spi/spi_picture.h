// Pictures from image plug-ins: the newest image plug-in that accepts a file hands over its
// picture, which is decoded into four planes that the caller provides once the size is known.
#pragma once

#include <cstdint>
#include <functional>

#include "formats/spi/spi_dib.h"

// The four planes a picture is decoded into, each of width x height pixels, top row first.
struct SpiPlanes {
  uint8_t* R = nullptr;
  uint8_t* G = nullptr;
  uint8_t* B = nullptr;
  uint8_t* A = nullptr;
};

// Provides the planes for a picture of l.Width x l.Height: false when they cannot be had (the
// provider says why).
using SpiPlaneAlloc = std::function<bool(const DibLayout& l, SpiPlanes& planes)>;

// Results of spireadpicture besides 0 and the codes of dibreadheader.
constexpr int kSpiPictureNotTaken = -2;  // no image plug-in is loaded or accepts the file
constexpr int kSpiPictureFailed = -1;    // the file cannot be read, or the plug-in failed
constexpr int kSpiPictureNoMemory = -3;  // the provider had no planes

// Asks the newest image plug-in that accepts path (a file, no archive fields) for its picture
// and decodes it into the planes alloc provides; the colour table goes to table (256 entries
// of R, G, B, A). l is the picture's layout. 0 decoded; 27 ESC stopped the rows (those decoded
// are kept); kSpiPictureNotTaken, kSpiPictureFailed, kSpiPictureNoMemory; 6, 10, 15 or
// kDibBadSize for a header that cannot be read. The plug-in's blocks are freed on every return,
// and the host's step code is left at the failing step.
int spireadpicture(const char* path, DibLayout& l, uint8_t (*table)[4], const SpiPlaneAlloc& alloc);
