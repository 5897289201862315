// Image and archive plug-in host: loads plug-ins, keeps the extensions they read, finds the
// newest plug-in that accepts a file, and owns the blocks plug-ins hand back.
//
// Plug-ins are shared objects with the interface of formats/spi/spi_abi.h. They stay loaded from
// the command that names them to the end of the process; the newest is asked first, so a later
// plug-in overrides an earlier one for the same kind of file. The host's progress through a
// plug-in call is kept as a step code (and the plug-in or file concerned), which the error
// reporter shows when a failing step ends the script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/spi/spi_abi.h"

constexpr int kSpiMax = 64;
constexpr int kSpiExtMax = 128;
constexpr int kSpiExtLen = 17;  // 16 characters and the NUL
// The head of a probed file: 2,048 bytes for the plug-in, behind a possible 128-byte
// MacBinary header.
constexpr int kSpiHeadSize = 2048 + 128;

// Step codes of the host's work, kept for the error report.
enum SpiStep : int32_t {
  kSpiStepDone = 0,
  kSpiStepFile = 1,         // reading or writing a file around a plug-in call
  kSpiStepLoad = 2,         // loading a plug-in
  kSpiStepScan = 3,         // asking plug-ins whether they accept a file
  kSpiStepFileInfo = 4,     // asking an archive plug-in for a member's information
  kSpiStepGetFile = 5,      // extracting an archive member
  kSpiStepGetPicture = 6,   // asking an image plug-in for a picture
  kSpiStepConvert = 7,      // converting the picture a plug-in delivered
};

// Which plug-ins spifind asks.
enum SpiKind : int32_t { kSpiAny = 0, kSpiImage = 1, kSpiArchive = 2 };

struct SpiPlugin {
  std::string path;      // the name it was loaded by, as given
  void* module = nullptr;  // dlopen handle (nullptr for plug-ins linked into the program)
  char api[8] = {};      // first four characters of the interface text, then zeros
  SpiIsSupported IsSupported = nullptr;
  SpiGetPictureInfo GetPictureInfo = nullptr;  // image plug-ins
  SpiGetPicture GetPicture = nullptr;
  SpiGetFileInfo GetFileInfo = nullptr;        // archive plug-ins
  SpiGetFile GetFile = nullptr;
};

struct SpiHost {
  SpiPlugin SpiPluginTable[kSpiMax];
  int32_t SpiCount = 0;
  char SpiExtList[kSpiExtMax][kSpiExtLen] = {};
  int32_t SpiExtCount = 0;
  uint8_t SpiLoaded = 0;      // non-zero once a plug-in is loaded
  bool LoadBusy = false;      // spiload is under way
  int32_t MacBinOffset = 0;   // 0 or 128: where the last accepted file was offered
  int32_t Step = kSpiStepDone;
  std::string StepArg;        // the plug-in or file of the step
  uint8_t SpiHeadBuf[kSpiHeadSize] = {};
};

extern SpiHost g_spi;

// ---- Loading ----
// Loads the plug-in by name: 0 loaded, or loaded before under the same name (letters compared
// without regard to case); -1 not loaded (table full, loader busy, or a failure it prints). A
// bare name is looked for beside the program, then in the working folder, then by the
// system's library search.
int spiload(const char* name);
// The program's folder as it was started (it may be a link elsewhere): bare plug-in names are
// looked for there first, then beside the executable itself.
void spisetexedir(const char* dir);
// Loads a plug-in whose functions are found through resolve (name -> function) instead of a
// library; module is kept as its handle. The checks, messages and results of spiload.
int spiloadwith(const char* name, void* (*resolve)(void* module, const char* symbol),
                void* module);
// Unloads every plug-in, newest first, and empties the table and the extension list.
void spifreeall();

// ---- Finding ----
// spifind's answers besides an index into the table.
constexpr int SPI_FIND_CANNOT_READ = -1;  // cannot be opened, or shorter than 3 bytes
constexpr int SPI_FIND_NOT_TAKEN = -2;    // no plug-in of the kind accepts the file
constexpr int SPI_FIND_NONE_LOADED = -3;  // no plug-in is loaded
// The index of the newest plug-in that accepts the file (kind: kSpiAny, kSpiImage,
// kSpiArchive), or one of the answers above (a message says why it cannot be read).
int spifind(const char* path, int32_t kind);
// The progress callback handed to every plug-in call: -1 (stop) when ESC is pressed.
int32_t spiprogress(int32_t position, int32_t total, intptr_t data);

// -1 when ext begins (letters compared without case) with an extension of a loaded plug-in.
int spiextmatch(std::string_view ext);
// -1 when ext begins with an extension that image plug-ins commonly read.
int spiknownext(std::string_view ext);
// Reports that no plug-in reads the extension and asks whether to go on: 6 Yes, 7 No.
int spinotfound(const char* ext, const char* path, const char* ext2);
// The file patterns of the loaded plug-ins' extensions ("*.ppm"...), in load order, for the
// open dialog's image filters.
std::vector<std::string> spiopenpatterns();

// ---- Steps and blocks ----
// Sets the step code and, when arg is given, the name shown with it.
void spisetstep(int32_t step, const char* arg = nullptr);
// The error reporter's record of the step: called with every step change.
void spisetstephook(void (*hook)(int32_t step, const char* arg));
// The data of a block a plug-in handed back and the size it declares (0 for none).
const uint8_t* spiblockdata(const void* block, uint64_t& size);
// Frees a block a plug-in handed back (nullptr is fine).
void spiblockfree(void* block);
// A block a plug-in hands back through &block, freed when the scope ends.
struct SpiBlockGuard {
  void* block = nullptr;
  SpiBlockGuard() = default;
  SpiBlockGuard(const SpiBlockGuard&) = delete;
  SpiBlockGuard& operator=(const SpiBlockGuard&) = delete;
  ~SpiBlockGuard() { spiblockfree(block); }
};
// Little-endian values in memory a plug-in delivered.
uint32_t spigetle32(const uint8_t* p);
uint16_t spigetle16(const uint8_t* p);
// The OS path a plug-in is handed for an internal path: "" when it cannot be converted.
std::string spiospath(const char* path);
