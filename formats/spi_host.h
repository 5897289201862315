// Image plug-in host state: the extensions loaded plug-ins read, and the question asked for a
// file that looks like an image no loaded plug-in reads.
//
// No plug-in can be loaded on this platform yet (Windows plug-in libraries do not load here),
// so the list stays empty and every such file leads to the question.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int kSpiExtMax = 128;
constexpr int kSpiExtLen = 17;  // 16 characters and the NUL

struct SpiHost {
  char SpiExtList[kSpiExtMax][kSpiExtLen] = {};
  int32_t SpiExtCount = 0;
  uint8_t SpiLoaded = 0;  // non-zero once a plug-in is loaded
};

extern SpiHost g_spi;

// -1 when ext begins (letters compared without case) with an extension of a loaded plug-in.
int spiextmatch(std::string_view ext);
// -1 when ext begins with an extension that image plug-ins commonly read.
int spiknownext(std::string_view ext);
// Reports that no plug-in reads the extension and asks whether to go on: 6 Yes, 7 No.
int spinotfound(const char* ext, const char* path, const char* ext2);
