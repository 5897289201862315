// The image formats the program knows, in one table: the byte a file of the kind begins with,
// the extensions that name it, the header reader that fills the header globals, and the saver
// that writes four planes. The probe, the slot loaders, the savers, the argument pool and the
// output names all ask this table instead of keeping their own lists.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/save_options.h"

enum class ImgKind { None, Bmp, Psd, Gif, Png, Jpeg, Avi };

// Writes w x h pixels from four planes (x + y * w) under path (its first ';' field names the
// file, the further fields are the saver's options). 0 or the saver's error code; ESC that
// stopped it gives RESULT_ESC_STOPPED. opt carries what the saving script decides.
using PlaneSaver = int (*)(const char* path, int32_t w, int32_t h, const uint8_t* r,
                           const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t trans,
                           const SaveOptions& opt);
struct ImageInfo;
// Reads a file's header into the header record it is given (formats/img_probe.h): 0 or its
// error code.
using HeaderReader = int (*)(const char* path, ImageInfo& info);

// One extension of a format, as the names compare it (upper case, matched at the head of a
// name's extension, so ".JPE" also takes ".JPEG").
struct FormatExt {
  const char* Key;    // ".JPE"
  const char* Lower;  // the extension output names are given: ".jpeg"
  bool Written;       // a name with it is written in the format (else as BMP)
};

struct FormatRow {
  ImgKind Kind;
  const char* Name;  // "PNG"
  int Lead;          // the first byte of a file of the kind (at 0, or at 128 behind MacBinary)
  const FormatExt* Exts;
  int ExtCount;
  HeaderReader Info;  // nullptr: the probe reads the header itself (BMP)
  PlaneSaver Save;    // nullptr: written by the BMP writers of the caller
  // A converted input of the kind gives an output of its own kind (else a BMP).
  bool KeepsKindWhenConverted;
};

// Gives the AVI row its header reader and saver: the movie layer above registers them at
// start-up; until then the row names its kind and extensions only.
void formatsetmovie(HeaderReader info, PlaneSaver save);
// Every row, BMP first.
const FormatRow* formatrows(int* count);
// The row of a file's first byte; nullptr when no known kind begins with it.
const FormatRow* formatbylead(int lead);
// The row an extension names (".png", ".JPEG"...), and in ext the entry that matched; nullptr
// for an extension of no known kind.
const FormatRow* formatbyext(std::string_view ext, const FormatExt** matched = nullptr);
// The kind an extension names (ImgKind::None for one of no known kind).
ImgKind formatkindofext(std::string_view ext);
// True when the extension names a movie (the AVI row's ".AVI" at its head, any case).
bool formatismovie(std::string_view ext);
// The same for a name, by the extension of its first ';' field ("clip.avi;L3" is a movie).
bool formatismoviename(std::string_view name);
// The row of a kind; nullptr for ImgKind::None.
const FormatRow* formatbykind(ImgKind kind);
// The saver for a name's extension (its first ';' field): nullptr when the extension is not
// one of a format written from planes (BMP, unknown or no extension).
PlaneSaver formatsaver(std::string_view ext);
// The kind a file of a name with this extension is written in: BMP for the extensions of no
// format written from planes.
ImgKind formatwrittenkind(std::string_view ext);
