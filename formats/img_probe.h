// Image header probe: reads an input image's header into the header globals (size, depth,
// BMP header fields) without decoding pixels.
//
// The globals belong to whichever probe, format info reader or BMP output set-up ran last.
// ImgWidth and ImgHeight are also the size of the output picture.
#pragma once

#include <cstdint>
#include <string_view>

struct ImageInfo {
  int32_t ImgWidth = 0;
  int32_t ImgHeight = 0;
  // Info-header size: 12, 40, 56, 108 or 124. Readers of other formats set 40 or 108; only 12
  // changes later behaviour (output for an old-style input uses the 12-byte header again).
  int32_t BmpHeaderKind = 40;
  int32_t BmpFileSize = 0;
  int32_t BmpReserved1 = 0;
  int32_t BmpReserved2 = 0;
  int32_t BmpDataOffset = 0;  // includes a 128-byte MacBinary header before the BMP
  int32_t BmpPlaneCount = 0;
  int32_t BmpBitCount = 0;
  int32_t BmpCompression = 0;
  int32_t BmpImageSize = 0;
  int32_t BmpXPelsPerMeter = 0;
  int32_t BmpYPelsPerMeter = 0;
  int32_t BmpColorsUsed = 0;
  int32_t BmpColorsImportant = 0;
  int32_t BmpRedMask = 0;
  int32_t BmpGreenMask = 0;
  int32_t BmpBlueMask = 0;
  int32_t BmpAlphaMask = 0;
  int32_t BmpGamma[3] = {};  // red, green, blue, 16.16 fixed point
  // Colour-table size of the depth (2, 4, 16, 256), or -1 for direct colour.
  int32_t BmpPaletteMode = -1;
  int32_t BmpPixelsPerWord = 1;
  int32_t BmpRowStride = 0;
  int32_t BmpRowPad = 0;
  uint8_t BmpPalette[256][4] = {};  // R, G, B, A
  int32_t ImgColorMode = 3;         // 3 RGB; a layered image's own colour-mode number
  int32_t ImgLayerCount = 0;        // layers, animation images or movie frames; 0 for BMP
  // 1 when the first layer or image carries transparency (the script's layer flag).
  int32_t ImgLayerAlpha = 0;
};

extern ImageInfo g_imginfo;
// Puts the state back as the program starts with it (tests start from here).
void imginforeset();

// Reads the header of the image file at path (BMP read here; other kinds by their info
// reader). 0, -1 cannot open, 2 unknown kind, or a BMP header code (5, 6, 10, 11, 14, 15, -2).
int imginfo(const char* path);
// The one rule by which every reader of pictures finds a file's kind: the lead byte of the
// image file open on RD, read at offset 0 or, when that names no kind, at 128 behind a
// MacBinary header (macbin is set to the offset): 'B', '8', 'G', 'R', 0x89 or 0xFF, or -1 for
// no known kind. The 128 bytes before the lead are not looked at: Mac transfers left headers of
// every version, and blank ones.
int imgleadbyte(int32_t& macbin);
// The same rule over the first bytes of a file held in memory (at least 129 of them for a lead
// behind a MacBinary header): the lead, or -1.
int imgleadof(std::string_view head, int32_t& macbin);
// Not a byte: a loaded image plug-in claims the file.
constexpr int kImgLeadPlugin = 0x100;
// Opens path on RD and reads its lead byte by imgleadbyte's rule, except that a file whose byte
// 0 names no kind is offered to the loaded image plug-ins before its byte 128 is looked at, so
// that a plug-in's picture is never taken for a format by a byte its data happens to hold there.
// The lead with RD open after it; kImgLeadPlugin or -1 (no known kind) with RD closed; -2 when
// the file cannot be opened (the channel said why).
int imgleadopen(const char* path, int32_t& macbin);

struct BmpHeader;
// Puts a BMP header read from a file into the header globals, with the colour-table size and
// the row geometry of its depth (which must be one bmpbitsok accepts), and its colour table.
void imginfosetbmp(const BmpHeader& h, const uint8_t (*table)[4]);
// The output picture's size: a filtered input's size once it is read.
void imginfosetsize(int32_t w, int32_t h);
// The layer count the script reads: 0 for a picture that a plug-in loaded flat into slot 0.
void imginfosetlayercount(int32_t n);
