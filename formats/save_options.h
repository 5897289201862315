// What a saver takes from the script that asks for the file. The language layer fills the
// record at the call; the savers never ask the script themselves.
#pragma once

#include <cstdint>

#include "platform/script_version.h"

struct SaveOptions {
  // Older scripts keep the older form of what they wrote: the 32-bit BMP layout, the PSD
  // colour table, the software text of an EXIF block.
  float ScriptVersion = kScriptVersionBuiltin;
  int32_t Counter = 0;    // $c: the frame a movie name without "L" or "FR" writes
  float MovieFps = 4.0f;  // the rate a movie name without "FP" writes
};
