// Layered-image (PSD) layer replacement: the two read-only scanners (one layer's record and
// pixel data with the section sizes; the image resources that a rewrite drops) and the rewrite
// that gives one layer of a file the geometry, channels, mask, name and pixels of a layer of
// another file, copying everything else through.
#pragma once

#include <cstdint>
#include <string>

// What the layer scanner finds about one layer, and about the file's layer section.
struct PsdLayerScan {
  int32_t Channels = 0;
  int16_t Ids[8] = {};
  int32_t Lens[8] = {};
  int32_t Extra = 0, MaskLen = 0, BlendLen = 0, NameLen = 0;
  int32_t Width = 0, Height = 0, Left = 0, Top = 0;
  char Name[256] = {};
  int32_t Mode = 0;
  char Key[5] = {};
  // Byte positions from the first byte of the file (a MacBinary header included).
  int64_t RecordStart = 0, RecordEnd = 0, PixelStart = 0, PixelEnd = 0;
  int64_t LayerInfoSize = 0, LayerMaskSize = 0;  // as recorded
  uint8_t Pad = 0;  // bytes padding the layer information after its records and pixels
};

// Scans layer `layer` (from 1) of path, printing what it finds. 0; -1 cannot open; 2 not a
// PSD; 11 the file ended in the colour mode data; -2 no layer section or no such layer; 100
// 256 layers or more; 12 a record without "8BIM", or with more than 8 channels; 6 the file
// ended inside the padding or the rest of the section, the padding is not what any writer
// makes, or the merged compression is neither 0 nor 1.
int psdchklayerbytes(PsdLayerScan* out, const char* path, int layer);

struct PsdResourceScan {
  int32_t Mode = 0;
  int64_t Size = 0;       // the resource section's length
  int64_t Increment = 0;  // always 0: the rewrite adds no resource
  int64_t Decrement = 0;  // the bytes of the blocks the rewrite drops (thumbnails)
};

// Scans the image resources of path. 0, -1, 2 or 11 as psdchklayerbytes.
int psdchkImgResource(PsdResourceScan* out, const char* path);

// Why the last scan or rewrite failed, for the line a user reads on stderr: the file it was
// reading and the line it printed about it ("" when the code alone tells).
struct PsdLayerWhy {
  std::string Path;
  std::string Text;
};
const PsdLayerWhy& psdlayerwhy();

// Writes outpath as the file at copypath with layer dlayer replaced by layer slayer of srcpath
// (its rectangle moved by shiftx, shifty). Both inputs are only read and may be one file, the
// output among them: the result goes into a temporary file beside outpath that replaces it only
// when the whole rewrite succeeded, and is removed otherwise. outpath's own lock (flock) is held
// from before the first read until then: two rewrites of one file take turns. 0; -1 a file
// cannot be opened; 1, 2 the signature could not be written or a file is not a PSD; -2 the
// temporary file cannot be made or a write failed (the save has said why on stderr; psdlayerwhy
// is then empty), no layer section or no such layer; the scanners' other codes.
int psdlayerreplace(const char* outpath, const char* copypath, int dlayer, const char* srcpath,
                    int slayer, int shiftx, int shifty);
