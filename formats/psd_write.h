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
// The bytes psdwriterow writes for a row: pieces of 128 encoded one by one.
int64_t psdrowsize(const uint8_t* row, int64_t length);
// Encodes a row and writes it on WR: the bytes written, or -1 when WR is closed afterwards.
int64_t psdwriterow(const uint8_t* row, int64_t length);
