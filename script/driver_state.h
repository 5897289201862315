// What the driver learns at start-up and for each argument, and the language reads: the
// program's place, the counter range and presets, the current input, the output directory.
// The driver (app/) fills these through the functions below; the script and executor layers
// read them, and change only what a command itself decides (SB, a window opened by a run).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The program as it was started; its directory follows from it.
void drvsetexe(const std::string& path);
// The host facts scripts read: $winv, the Japanese user interface, the Shift-JIS code page.
void drvsethost(float winversion, bool japanese, bool sjis);
void drvsetmenucolor(uint32_t color);
// Stream-BMP input on (-SB, SB in the settings file or a script) or off.
void drvsetstreambmp(bool on);
// The counter range of the $c loop, one end or the step at a time; each marks the counter as
// given, so that it shows in the output names.
void drvsetcounterfrom(int32_t v);
void drvsetcounterto(int32_t v);
void drvsetcounterstep(int32_t v);
// The -$0= preset that every run start copies into $0.
void drvsetvar0preset(float v);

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

// The input image of the runs, named on the command line or dropped on the window; it is also
// the image the title shows.
void drvsetinput(const std::string& path, bool dropped);
// No input image, and no script or image named in the title (before the sorting pass).
void drvclearnames();
// The file the executor runs, and the name the title shows for it (empty: none).
void drvsetscript(const std::string& path, const std::string& shown);
// The file the executor runs; the title keeps its names.
void drvsetscriptpath(const std::string& path);
// The title shows this script and no image (a default or chosen script).
void drvshowscript(const std::string& name);
void drvsetoutput(const std::string& name);
void drvsetoutdir(const std::string& dir);
// $fa and $fh from the argument's base name; an empty name gives -1 to both.
void drvsetargnumbers(std::string_view base);
void drvsettitle(const std::string& title);
// The first display window of the process has been made.
void drvwinopened();
// Puts both records back as the program starts with them (tests start from here).
void driverstatereset();
