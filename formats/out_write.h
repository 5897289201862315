// Output stage: the four work planes of a picture and the dispatch that hands them to the saver
// of the output name's extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/planes.h"
#include "formats/save_options.h"

// The output stage's planes R, G, B, A of width x height + 16 bytes each, pixel x + y * width,
// top row first. They exist only during one save.
struct WorkPlanes {
  // Plane buffers of the image store's kind, so that the loaders can install theirs.
  PlaneBuf R, G, B, A;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Allocated = 0;  // 255 while all four are held
};

extern WorkPlanes g_outplanes;

// The extension of a path's first ';' field (a path may carry fields after the file name).
std::string outextension(const char* path);
// True for the extensions written from planes by a saver: every format but BMP.
bool outplaneext(const std::string& ext);

// Releases the four planes (and the GIF loader's index buffer, when one is held).
void outplanesfree();
// Registers outplanesfree as an exit handler the first time; nothing afterwards.
void outplanesatexit();
// The result of a size refused for planes, its reason already reported: the caller adds no
// memory message of its own.
constexpr int kPlanesRefused = -4;
// 0 when a picture of w x h may be held in planes; else kPlanesRefused.
int outplanesfit(int32_t w, int32_t h);
// Releases any planes and allocates four of w x h + 16 bytes (zeroed): 0, -3 when the memory
// cannot be had, or kPlanesRefused (nothing is held after either).
int outplanesalloc(int32_t w, int32_t h);

// Stores count pixels (R, G, B, A bytes each) into the planes from (x, y) rightwards; the
// caller keeps them inside the picture.
void outplanesput(int32_t x, int32_t y, const uint8_t* rgba, int32_t count);
// The planes as a loader's targets: the loader frees and replaces them, and outplanestaken
// then says what it installed.
PlaneTargets outplanestargets(uint8_t* inuse);
// The planes a loader installed hold a picture of w x h: false, with nothing recorded, when one
// of the four is missing or the size is empty.
bool outplanestaken(int32_t w, int32_t h);
// The storage of the four planes allocated by outplanesalloc, for a decoder that writes into
// planes it is handed (an image plug-in's picture).
void outplanesstorage(uint8_t*& r, uint8_t*& g, uint8_t*& b, uint8_t*& a);

// A saver's size rule: "" when a file of the kind (its name, "PNG") can hold w x h pixels,
// 1 to maxside a side; otherwise the line that says why path is not saved, for stderr
// ("Cannot save z.png: a PNG holds 1 to ... pixels a side, the picture is 0 x 4"). A file
// without pixels is refused with it: most readers reject one, and it would pass for a picture.
std::string outsidewhy(const char* path, const char* kind, int64_t maxside, int64_t w, int64_t h);

// The saver of a path's extension (its first ';' field), called with the whole path: AVI, PNG,
// GIF, JPEG or PSD. Returns the saver's result; 1 after "Not PSD/AVI/JPEG extension: %s.\n"
// when the extension has none.
int outsaveplanes(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
                  const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt);
