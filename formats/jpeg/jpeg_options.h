// JPEG options and marker store: quality, sampling and marker flags, and the saved segments.
//
// The options change between images (script commands, settings file, run start); the store
// carries the COM, APP1 and APP12 segments of the last JPEG read into every JPEG written after
// it, in the order they were read.
#pragma once

#include <cstdint>
#include <memory>

struct jpeg_compress_struct;

// Marker flag bits (the whole byte is set by one script command).
constexpr int JPGCC_KEEP = 1;           // any non-zero value: save and re-emit markers
constexpr int JPGCC_MAKERNOTE = 2;      // the EXIF editor keeps the MakerNote tag
constexpr int JPGCC_FIRSTIFD = 4;       // the EXIF editor keeps the link to the 1st IFD
constexpr int JPGCC_DROPTHUMBTAGS = 8;  // ...and then drops its thumbnail tags

struct JpgOptions {
  int8_t MarkerFlags = 0;
  int32_t Quality = 94;  // handed to the compressor as given
  int32_t SamplingH = 1;  // luminance sampling factors: 1, 2 or 4 each, never both 4
  int32_t SamplingV = 1;
};

constexpr int JPG_MARKER_MAX = 256;

struct JpgMarkerBlock {
  int32_t Code = 0;  // second byte of the marker: 0xFE COM, 0xE1 APP1, 0xEC APP12
  int32_t Size = 0;  // payload bytes (segment length - 2)
  // Size + 16 bytes; the byte after the payload is 0 so that text payloads end.
  std::unique_ptr<uint8_t[]> Data;
};

struct JpgMarkerStore {
  JpgMarkerBlock Blocks[JPG_MARKER_MAX];
  int32_t Count = 0;
  int32_t Recent = 0;  // index of the block added last
};

extern JpgOptions g_jpgopts;
extern JpgMarkerStore g_jpgmarkers;

// Back to the start-up state: default options, empty store (tests).
void jpgoptionsreset();
// Run start (after the script test): quality 94, sampling 1x1, no markers kept. The stored
// markers stay until a reader replaces them.
void jpgoptionsrunstart();

int32_t jpgsetmarkerflags(int32_t flags);
int32_t jpgsetquality(int32_t quality);
// "HxV" with H and V each 1, 2 or 4, not both 4, x or X: 0; else prints why and returns -1.
int32_t jpgsetsampling(const char* text);
// Parses "HxV[,HxV...]" into the compressor's component sampling factors.
bool jpgsetsamplefactors(jpeg_compress_struct* cinfo, const char* text);

// Adds a block of size payload bytes: its index, or -1 (store full, or no memory).
int32_t jpgmarkeralloc(int32_t size, int32_t code);
int32_t jpgmarkercount();
int32_t jpgmarkersize(int32_t index);
int32_t jpgmarkertype(int32_t index);
uint8_t* jpgmarkerdata(int32_t index);
void jpgmarkersfree();
int32_t jpgmarkersatexit();
void jpgbufatexit();
void jpgbuffree();
