// Output settings that a script run sets and the image writers read.
#pragma once

#include <cstdint>

struct OutputSettings {
  // Resolution in dots per inch written into BMP, PSD, PNG and JPEG files: 72 at the start of
  // every script run; OutputDpiSet is 255 once the script's resolution command set it.
  int32_t OutputDpi = 72;
  uint8_t OutputDpiSet = 0;
};

extern OutputSettings g_output;
