// Loading and saving slots by file type: recognises a file by its first bytes, parses the
// ';' assignments of a load specification, and hands the file to the BMP reader or a format
// loader; saves by the extension of the output name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/format_table.h"
#include "formats/planes.h"
#include "formats/save_options.h"
#include "movie/avi_load.h"
#include "platform/script_version.h"

// What a load takes from the running script: its version (older scripts keep the older rules
// of a loader) and its counter $c (the frame or layer a name without "L" or "FR" reads).
struct LoadRules {
  float ScriptVersion = kScriptVersionBuiltin;
  int32_t Counter = 0;
  // A movie frame beyond the last: a failed load, or the last frame.
  AviPastEnd MoviePastEnd = AviPastEnd::Fail;
};

// What a load specification's assignment fields ask for.
struct SlotLoadAssign {
  int32_t L = -1;    // "L" n: the trailing digits (-1 when the field ends in none)
  int32_t FR = -1;   // "FR" n
  bool HasL = false;
  bool HasFR = false;
  bool HasFP = false;
  float FP = 0.0f;   // "FP" x: the trailing number
  bool Mix = false;  // "M" or "C" was given
};

// The keywords a loader knows, besides "L" and "FR" which all of them take.
enum SlotAssignKeys : unsigned {
  kAssignFP = 1,  // "FP"
  kAssignMC = 2,  // "M" and "C"
};

// Parses the assignment fields (from field 1 on) of spec. Leading blanks, tabs and line ends
// of a field are skipped; the first of "L", "FR", "FP", "M", "C" that the field begins with
// (ASCII case ignored) decides. A field that begins with none of the keywords in keys (plus
// "L" and "FR") prints "Unrecognized assignment: %s.\n".
SlotLoadAssign slotparseassign(std::string_view spec, unsigned keys);

// Image kinds: formats/format_table.h.

// Sets the fields a successful format load gives slot n (the loader has installed the planes
// and the size): file name = spec, empty layer data, background from the top-left pixel, no
// keys, statistics cleared, and the alpha mode by trans, the file kind and the script version.
void slotloadfinish(int n, const char* spec, bool trans, ImgKind kind, float scriptversion);

// For a format loader run outside slotload (on a thread of its own): slot n's planes and in-use
// flag as the loader's targets, and, once it has the picture, what slotload then gives the
// slot: the size w x h and the fields of slotloadfinish. slotloadtargets touches nothing of the
// slot (it may be called on the loader's thread); slotloadinstall, on the caller's thread,
// marks the slot written as every load does.
PlaneTargets slotloadtargets(int n);
void slotloadinstall(int n, const char* spec, int32_t w, int32_t h, bool trans, ImgKind kind,
                     float scriptversion);

// Loads slot n from spec. flag non-zero allows a file with ';' assignments; dir is where
// archive members are extracted. Returns 0, -4 (slot out of range), RESULT_CANNOT_OPEN,
// RESULT_NOT_READABLE (no known kind, or a kind this program does not read), the loader's result
// (RESULT_FILE_ENDED, RESULT_NO_MEMORY, a header code...), or RESULT_ESC_STOPPED.
int slotload(int n, const char* spec, uint8_t flag, const char* dir, const LoadRules& rules);

// The kind the last slotload read file as, when it read that file: ImgKind::None for a file of
// no kind of the program's own (an image plug-in's, or none). false when the last load was of
// another file or did not get as far as the file's first bytes. A failed load's reason is told
// by the kind the loader met, not by what the file may hold by the time it is looked at again.
bool slotloadreadkind(const std::string& file, ImgKind& kind);

// The format loaders: load the file of spec (its first field) into slot n, taking the
// assignments their kind knows. 0, -4 (slot out of range), or the format module's code.
int slotloadgif(int n, const char* spec, const LoadRules& rules);
int slotloadpng(int n, const char* spec, const LoadRules& rules);
int slotloadjpg(int n, const char* spec, const LoadRules& rules);
int slotloadpsd(int n, const char* spec, const LoadRules& rules);
int slotloadavi(int n, const char* spec, const LoadRules& rules);

// Saves slot n to path by the extension of its first ';' field: -2 when the slot is empty,
// else the saver's result (imgsave).
int slotsave(const char* path, int n, int8_t trans, const SaveOptions& opt);
