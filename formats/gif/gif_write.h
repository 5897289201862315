// GIF writer and save driver: four planes -> colour table and indices -> one-image GIF89a.
//
// gifsave picks the table: the picture's own colours when there are few enough (two colours
// are one entry when no channel differs by more than 1), a 256-level grey ramp for greys, or
// a fixed 3-3-2 (2-3-2 with a transparent entry) quantisation; gifwritefile writes the file
// through the WR channel with the LZW coder.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/save_options.h"

constexpr int GIF_COLOR_LIST_MAX = 1024;

struct GifColorListState {
  uint8_t R[GIF_COLOR_LIST_MAX] = {};
  uint8_t G[GIF_COLOR_LIST_MAX] = {};
  uint8_t B[GIF_COLOR_LIST_MAX] = {};
  int Count = 0;
  bool GreyRamp = false;  // the list is the 256-level ramp: lookups answer exact greys
};

// One entry of the written colour table; a flag below 128 marks the transparent entry.
struct GifOutEntry {
  uint8_t R = 0, G = 0, B = 0, Flag = 255;
};

struct GifWriter {
  GifColorListState GifColorList;
  GifOutEntry GifOutPalette[256];
  std::unique_ptr<uint8_t[]> GifSaveBuf;  // one index per pixel, during one save
  bool ExitHandlerSet = false;
};

extern GifWriter g_gifwrite;

// The saver of the image store's family: path, size, the four planes (w x h + 16 bytes
// each), transparency flag (0 none, 1 transparent, bit 7 set: decide from the alpha plane).
// The writer's result; -3 when the index buffer cannot be had; 27 when ESC cut the
// conversion short (the file is written all the same).
int gifsave(const char* path, int width, int height, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t transparency, const SaveOptions& opt);
// 0 written; -1 cannot open; 1 the first byte failed; 2 a later write failed.
int gifwritefile(const char* path, int colorbits, const uint8_t* indexbuf, int width, int height,
                 const GifOutEntry* table);

// ---- The colour list ----
int gifcoltblclear();
// Index of the entry within +-1 per channel, or of the new entry; -1 when full.
int gifaddcolor(int r, int g, int b);
// Index of the first entry within +-1; in ramp mode the level of an exact grey; -1 otherwise.
int giffindcolortbl(int r, int g, int b);
int gifcolcount();
int gifchkgrey();     // -1 when every entry is grey (also when empty), else 0
int gifsortcoltbl();  // black to the front, white to the end; -1
int gifgreytbl(int transparency);

// ---- The index buffer ----
void gifbufatexit();
void gifbuffree();
