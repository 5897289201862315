// What the driver learns at start-up and for each argument, and the language reads: the
// program's place, the counter range and presets, the current input, the output directory.
// The driver (app/) fills these; the script and executor layers only read them.
#pragma once

#include <cstdint>
#include <string>

struct StartupState {
  std::string ExePath;  // the program as it was started, made absolute
  std::string ExeDir;   // its directory, up to and including the last separator
  float WinVersion = 0.0f;
  uint8_t JapaneseUi = 0;    // 255 when the user language is Japanese
  uint8_t SjisCodePage = 0;  // 255 when, besides, the code page is Shift-JIS
  uint32_t MenuColor = 0;
  uint8_t StreamBmpMode = 0;  // 255 after -SB (or SB in the settings file or a script)
  float Var0Preset = 0.0f;    // the -$0= preset; every run start copies it into $0
  // The counter range of the $c loop; CounterGiven adds the counter to output names.
  int32_t CounterFrom = 0;
  int32_t CounterTo = 0;
  int32_t CounterStep = 1;
  bool CounterGiven = false;
};

extern StartupState g_startup;

struct RunLoopState {
  std::string InputImagePath;  // the image of the current run; empty when there is none
  uint8_t InputDropped = 0;    // 255 when that image was dropped on the window
  std::string OutDir;          // directory of the output file and of extracted archive members
  int32_t ArgTailNumber = -1;  // $fa: the number ending the current argument's base name
  int32_t ArgHeadNumber = -1;  // $fh: the number it begins with
  // The four names the sorting pass leaves and each argument updates.
  std::string ScriptName;  // the script shown in the title
  std::string ImageName;   // the image shown in the title
  std::string ScriptPath;  // the file the executor runs
  std::string OutputName;  // the output name before the script's own choice
  std::string Title;
  uint8_t WinNotYetOpened = 255;  // until the first display window of the process
};

extern RunLoopState g_runloop;
// Puts both records back as the program starts with them (tests start from here).
void driverstatereset();
