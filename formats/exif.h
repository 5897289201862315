// EXIF reader and editor: walks the TIFF directories of one APP1 payload in memory.
//
// The editor adapts a stored APP1 block to the image being written (pixel size, orientation,
// colour fields, software name, dropped tags); the reader finds where the thumbnail, the
// resolutions and the size fields lie. Both go through one cursor that honours the TIFF byte
// order and never reads or writes outside the payload.
#pragma once

#include <cstdint>

struct ExifCursor {
  uint8_t* Data = nullptr;  // payload + 6 (the TIFF header); not owned
  int32_t Length = 0;       // payload size - 6
  int32_t Pos = 0;
  uint8_t Order = 0;  // 255 "II" (little-endian), 0 "MM" (big-endian)
};

extern ExifCursor g_exif;

// Where the fields of one EXIF block lie (TIFF offsets, 0 when absent).
struct ExifFieldPos {
  uint8_t Order = 0;
  int32_t ThumbOffset = 0;
  int32_t ThumbLength = 0;
  int32_t ThumbLengthPos = 0;  // the value field of JPEGInterchangeFormatLength
  int32_t PixelXPos = 0;
  int32_t PixelYPos = 0;
  bool PixelXShort = false;
  bool PixelYShort = false;
  int32_t ImageResX = 0, ImageResY = 0;
  int32_t FocalResX = 0, FocalResY = 0;
  int32_t ThumbResX = 0, ThumbResY = 0;
};

// Cursor operations.
int32_t exifgetpos();
int32_t exifsetpos(int32_t position);
int32_t exifgetbyte();
int32_t exifget16();
int32_t exifget32();
int32_t exifshortval(int32_t v);
int32_t exifshortfield(int32_t s);
int32_t exifswap32(int32_t v);
int32_t exifswap32b(int32_t v);
int32_t exifput32(int32_t v);
int32_t exifgetstr(char* destination, int32_t n, int32_t offset);
// The 32-bit word at p in either byte order; the caller has checked that four bytes are there.
int32_t exifword32(const uint8_t* p, bool little);
int32_t exifputstr(int32_t n, int32_t offset, const char* text);

// Directory and block operations. Results: 1 walked to the end, 0 no EXIF data, negative
// codes for a broken structure. The editors write the picture's size, and the program's name
// with version (the saving script's) as the software text.
int32_t exifdeltag(int32_t ifd, int32_t tag);
int32_t exifedit(int32_t width, int32_t height, float version, int32_t size, uint8_t* payload);
int32_t exifeditall(int32_t width, int32_t height, float version);
int32_t exifread(int32_t size, const uint8_t* payload, ExifFieldPos& fields);
