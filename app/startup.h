// Program start-up: the shared main logic of the four programs, and the facts it gathers first.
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

// The program's main: returns the process exit code (other ends go through exit).
int lumimain(int argc, char** argv);
