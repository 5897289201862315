// Layered-image (PSD) readers: the header probe, the merged-image reader, the layer reader, the
// store of image resources that every read fills and the writer puts back, and the pieces of
// the file layout the scanners and the layer replacement share.
//
// All reading goes through the RD channel (RD(2) where a caller asks for it). Planes are w x h
// + 16 bytes, pixel (x, y) at x + y * w, top row first.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/img_probe.h"
#include "formats/planes.h"
#include "platform/result_codes.h"

using PsdPlane = PlaneBuf;

// Image resources kept from the files read during the process, written back by the saver so
// that resolution, print settings, the copyright flag and the light angles survive a save.
// A length of 0 means the entry is empty.
struct PsdKeptResources {
  uint8_t Res1001[127] = {};
  int32_t Len1001 = 0;
  uint8_t Res1005[15] = {};
  int32_t Len1005 = 0;
  uint8_t Res1011[15] = {};
  int32_t Len1011 = 0;
  uint8_t Res1013[79] = {};
  int32_t Len1013 = 0;
  uint8_t Res1016[119] = {};
  int32_t Len1016 = 0;
  uint8_t Res10000[15] = {};
  int32_t Len10000 = 0;
  uint8_t Copyright = 0;  // ORed from every file read; never goes back to 0
  int32_t GlobalAngle = 30;
  int32_t LenGlobalAngle = 0;
  int32_t GlobalAltitude = 30;
  int32_t LenGlobalAltitude = 0;
};

extern PsdKeptResources g_psdkept;
// Puts the state back as the program starts with it (tests start from here).
void psdkeptreset();

// Largest side and pixel count a reader accepts: beyond them no real file exists, and a forged
// header must not make a reader allocate or loop for them.
constexpr int64_t PSD_MAX_SIDE = 300000;
constexpr int64_t PSD_MAX_PIXELS = int64_t{1} << 30;
// Channels a layer may carry (colour, transparency and user mask with room to spare).
constexpr int PSD_MAX_LAYER_CHANNELS = 8;
constexpr int PSD_MAX_LAYERS = 255;

// The layered-image readers' own results, besides RESULT_OK, RESULT_CANNOT_OPEN,
// RESULT_NO_MEMORY, RESULT_FILE_ENDED (the file ended inside the pixels) and the ESC key.
constexpr int PSD_NOT_PSD = 2;              // no signature, or a size no reader accepts
constexpr int PSD_BAD_SECTION = 6;          // an unknown compression, or a section that
                                            // cannot be followed to its end
constexpr int PSD_COLOUR_TABLE_ENDED = 11;  // the file ended in the colour mode data
constexpr int PSD_BAD_LAYER_RECORD = 12;    // a layer record without its blend signature, or
                                            // with more channels than a layer may carry
constexpr int PSD_TOO_MANY_LAYERS = 100;    // 256 layers or more
constexpr int PSD_NO_LAYER = -2;  // no layer section, no such layer, or a layer without pixels
                                  // (the value of RESULT_FILE_ENDED: callers take both alike)

// What the readers take from the caller rather than from globals.
struct PsdReadOptions {
  float ScriptVersion = 0.0f;  // user masks are ignored by scripts of 2.562 to below 2.5649
  // The reader's colour table out: a 768-byte table of the file is stored here as (R, G, B,
  // 255); other files leave it as it was. May be null.
  uint8_t (*ImgPalette)[4] = nullptr;
};

// Header probe: size, depth, colour mode, colour table, resources (overwriting the kept
// entries) and layer count into the header record info. Prints "%d-ch (%ld,%ld) (rgbmode=%d) CT=%ld
// IR=%ld LMI=%ld (%d[+F] layer[s]) ". 0; -1 cannot open; 2 not a PSD or an impossible size;
// 11 the file ended inside the colour table.
int psdinfo(const char* path, ImageInfo& info);

// Reads the merged image into four new planes of the targets (the old ones are freed first).
// The record takes the size once the header has passed its checks, and an alpha flag of 255
// when the channel count reaches the colour mode's alpha threshold. The targets' in-use flag is
// left to the caller (it may be null). 0; -1; 2; 11; 6 unsupported compression; -3 no memory;
// -2 the file ended inside the pixels (or is far too short for its size); 27 ESC pressed.
int psdplanememload(const char* path, const PsdReadOptions& opt, const PlaneTargets& to,
                    DecodedPicture& out);

// What the layer reader reports of a layer besides its picture.
struct PsdLayerFacts {
  uint8_t Opacity = 255;
  uint8_t Flags = 0;
  int32_t Blend = 0;    // index in the blend-key table, or the key as a big-endian number
  char Name[256] = {};  // the layer's name
};

// Reads layer `layer` (from 1) with its mask into the targets: the in-use flag is 0 while the
// planes are replaced and 255 once all four exist. When the layer is read whole (or ESC stopped
// it), the record takes its size, position and alpha flag (255), and facts its opacity, flags,
// blend key and name. 0; -1; 2; 11; 12 a record without its blend signature, or with more than
// 8 channels; 100 256 layers or more; -2 no layer section, no such layer, a layer without
// pixels, or the file ended inside the pixels; -3 no memory; 27 ESC pressed.
int psdlayermemload(const char* path, int layer, const PsdReadOptions& opt,
                    const PlaneTargets& to, DecodedPicture& out, PsdLayerFacts& facts);

// Index of a four-character blend key in the table of known keys, or the key itself.
int32_t psdblendindex(uint32_t key);

// ---- Pieces shared with the scanners and the layer replacement ----

// The two reading channels the layered-image code uses.
struct PsdChannel {
  int (*getc)();
  int (*kip)(int64_t);
  int32_t (*get16)();
  int32_t (*get32)();
  int64_t (*pos)();
  int (*closed)();
  void (*close)();
};
extern const PsdChannel PSD_RD;
extern const PsdChannel PSD_RD2;

// Skips n bytes forward (nothing for n <= 0).
void psdskip(const PsdChannel& ch, int64_t n);
// The signature with MacBinary tolerance: the first byte, or the byte at 128, must be '8';
// `opened` (when given) is printed then; then "BPS". 0, or 2 with the channel closed.
int psdsigcheck(const PsdChannel& ch, const char* opened);
// The layer count against the wanted layer: 100 (256 layers or more) or -2 ("Layer %d not
// found.\n", also for numbers below 1) with the channel closed, else 0.
int psdlayercheck(const PsdChannel& ch, int32_t count, int layer);
// Size of the open RD file (for the sanity checks of sizes read from it).
int64_t psdrdfilesize();

// One layer record of the layer information, read the same way by the layer reader, the
// layer scanner and the layer replacement.
struct PsdLayerRecord {
  int64_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  int Channels = 0;
  int16_t Ids[PSD_MAX_LAYER_CHANNELS] = {};  // the low byte, sign-extended
  int64_t Lens[PSD_MAX_LAYER_CHANNELS] = {};
  uint8_t Blend[8] = {};  // the blend key, then opacity, clipping, flags and filler
  int64_t Extra = 0;      // the length of the extra data
  int64_t ExtraEnd = 0;   // where the extra data ends
  // Read from the extra data only when details are asked for and there is extra data.
  int64_t MaskLen = 0;
  bool HasMask = false;  // the mask field holds a rectangle, a default colour and flags
  int64_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
  int MaskDefault = 0, MaskFlags = 0;
  int64_t BlendRangesLen = 0;
  int NameLen = 0;
  char Name[256] = {};
};

// What a pass takes of a record's extra data.
enum class PsdRecordTail {
  Skip,      // nothing: the read goes on to the record's end
  Detailed,  // the mask, the blending ranges length and the name, then on to the record's end
  Copy,      // nothing: the read stops before the extra data, for the caller to copy
};

// Reads a record's rectangle and channel count, then its channel list when the count is at
// most PSD_MAX_LAYER_CHANNELS. false (with the list unread) when the count is more.
bool psdrecordhead(const PsdChannel& ch, PsdLayerRecord& r);
// Reads the rest of a record after its channel list: the "8BIM" signature, the blend fields,
// the extra data length and, by `tail`, the extra data. Opacity, clipping, flags and filler are
// read when `flags` is set and skipped otherwise. 0, or PSD_BAD_LAYER_RECORD without the
// signature (the read stops at the first byte that differs).
int psdrecordtail(const PsdChannel& ch, PsdLayerRecord& r, bool flags, PsdRecordTail tail);

// Decodes one PackBits row of `width` bytes from RD into dst. Every packet is clipped to the
// row: the bytes of a literal that runs past the end are read and dropped. Returns the bytes
// filled (fewer when the file ended).
int64_t psdunpackrow(uint8_t* dst, int64_t width);
