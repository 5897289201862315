// The movie rows of the format table.
#include "movie/movie_formats.h"

#include <climits>

#include "formats/bmp/bmp_format.h"
#include "formats/format_table.h"
#include "formats/img_probe.h"
#include "movie/avi_load.h"
#include "movie/avi_write.h"
#include "platform/console.h"

// Copies frame 0's probe into the BMP header record, then checks it as a BMP header: planes must
// be 1, compression 0 to 3, and bits one of 1, 2, 4, 8, 16, 24 or 32.
int aviinfo(const char* path, ImageInfo& g) {
  AviProbe a;
  const int rc = aviprobe(path, a);
  if (rc != 0) return rc;
  g.ImgWidth = a.width;
  g.ImgHeight = a.height;
  conprintf("(%ld,%ld)(%g fps) ", static_cast<long>(a.width), static_cast<long>(a.height),
            static_cast<double>(a.fps));
  g.ImgColorMode = 3;
  g.ImgLayerCount = a.frames;
  g.ImgLayerAlpha = 0;
  // The frame's chunk stands for the file: its data starts at framepos and ends framesize bytes
  // later.
  g.BmpFileSize = static_cast<int32_t>(a.framepos + a.framesize);
  g.BmpReserved1 = 0;
  g.BmpReserved2 = 0;
  g.BmpDataOffset = static_cast<int32_t>(a.framepos);
  g.BmpHeaderKind = a.biSize;
  g.BmpPlaneCount = a.biPlanes;
  g.BmpBitCount = a.biBitCount;
  g.BmpCompression = a.biCompression;
  g.BmpImageSize = a.biSizeImage;
  g.BmpXPelsPerMeter = a.biXPelsPerMeter;
  g.BmpYPelsPerMeter = a.biYPelsPerMeter;
  g.BmpColorsUsed = a.biClrUsed;
  g.BmpColorsImportant = a.biClrImportant;
  if (a.biPlanes != 1) {
    conprintf("plane %d  sizeY %ld \n", static_cast<int>(a.biPlanes), static_cast<long>(a.height));
    return AVI_PLANES;
  }
  if (a.biCompression != 0)
    conprintf("(compression type %04X) ", static_cast<unsigned>(a.biCompression));
  if (a.biCompression < 0 || a.biCompression > 3) return BMP_BAD_COMPRESSION;
  // Planes is 1 by this point, so bits equals biBitCount.
  const int32_t bits = a.biBitCount * a.biPlanes;
  g.BmpBitCount = bits;
  // A negative height marks a top-down bitmap; INT32_MIN has no positive counterpart, so it
  // becomes INT32_MAX.
  if (g.ImgHeight < 0) g.ImgHeight = g.ImgHeight == INT32_MIN ? INT32_MAX : -g.ImgHeight;
  conprintf("%d-bit (%ld,%ld) ", static_cast<int>(bits), static_cast<long>(g.ImgWidth),
            static_cast<long>(g.ImgHeight));
  switch (bits) {
    case 1: g.BmpPaletteMode = 2; break;
    case 2: g.BmpPaletteMode = 4; break;
    case 4: g.BmpPaletteMode = 16; break;
    case 8: g.BmpPaletteMode = 256; break;
    // Direct-colour depths have no palette, marked -1.
    case 16: case 24: case 32: g.BmpPaletteMode = -1; break;
    default: return BMP_BAD_BIT_COUNT;
  }
  const int64_t w = g.ImgWidth < 0 ? 0 : g.ImgWidth;
  g.BmpPixelsPerWord = 32 / bits;
  int64_t stride = 0, pad = 0;
  if (bits == 24) {
    // Rows round up to 4 bytes: width 5 gives 15 bytes, stride 16, pad 1.
    stride = (3 * w + 3) & ~int64_t{3};
    pad = stride - 3 * w;
  } else if (bits == 16) {
    // Width 3 gives 6 bytes, stride 8, pad 2.
    stride = 4 * ((w + 1) / 2);
    pad = 2 * (w % 2);
  } else {
    // Packed pixels fill 32-bit words: at 4 bits, 8 per word, so width 10 takes 2 words and stride
    // 8.
    stride = 4 * ((w + g.BmpPixelsPerWord - 1) / g.BmpPixelsPerWord);
  }
  g.BmpRowStride = static_cast<int32_t>(stride > INT32_MAX ? INT32_MAX : stride);
  g.BmpRowPad = static_cast<int32_t>(pad);
  return 0;
}

// Must run at start-up before the format table probes or saves an AVI.
void movieformatsregister() { formatsetmovie(aviinfo, avioutputframe); }
