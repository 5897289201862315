// Layered-image (PSD) writer: four 8-bit planes as a grey, indexed or RGB file with the kept
// image resources, and when the picture is transparent one layer "(new layer)" that carries
// it with its alpha. Every pixel row is PackBits-compressed.
#pragma once

#include <cstdint>

enum class PsdOutKind { Grey, Indexed, Rgb };

// What the caller decided about the picture, and the option values the writer follows.
struct PsdWriteSpec {
  PsdOutKind Kind = PsdOutKind::Rgb;
  bool Transparent = false;
  // Indexed output: the colour table and the index of a colour (a colour not found gives 0).
  const uint8_t (*Palette)[4] = nullptr;
  int (*FindIndex)(int r, int g, int b) = nullptr;
  float ScriptVersion = 0.0f;  // resources from 2.556 on, the transparency layer from 2.5556
  int32_t OutputDpi = 72;
  bool OutputDpiSet = false;
};

// Writes path (used as given). 0 written; -1 cannot be created; 1 the first byte or 2 one of
// "BPS" could not be written; -2 a later write failed; 27 ESC pressed (the partial file stays).
int psdwritefile(const char* path, int32_t width, int32_t height, const uint8_t* r,
                 const uint8_t* g, const uint8_t* b, const uint8_t* a, const PsdWriteSpec& spec);

// PackBits of one piece of at most 128 bytes into out (room for 132): the encoded length.
int psdpackbits(uint8_t* out, const uint8_t* in, int count);
// The encoded size of a row: pieces of 128 bytes encoded one by one, so that no packet spans
// two pieces. The writer encodes each row twice (once for the count table that precedes the
// rows), holding no compressed copy of the picture.
int64_t psdrowsize(const uint8_t* row, int64_t length);
