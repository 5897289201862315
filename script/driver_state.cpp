// What the driver learns at start-up and for each argument, and the language reads.
#include "script/driver_state.h"

#include "platform/path_helpers.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

StartupState g_startup;
RunLoopState g_runloop;
LUMI_STATE_RESET("g_startup g_runloop", driverstatereset);

void driverstatereset() {
  g_startup = StartupState{};
  g_runloop = RunLoopState{};
}

void drvsetexe(const std::string& path) {
  g_startup.ExePath = path;
  // ExeDir is taken from the stored ExePath, so the path must be assigned before this call.
  pathgetdir(g_startup.ExeDir, g_startup.ExePath);
}

void drvsethost(float winversion, bool japanese, bool sjis) {
  g_startup.WinVersion = winversion;
  g_startup.JapaneseUi = japanese ? 255 : 0;
  // SjisCodePage becomes 255 only when both flags hold; (false, true) gives 0, since the code page
  // counts only under a Japanese user interface.
  g_startup.SjisCodePage = japanese && sjis ? 255 : 0;
}

void drvsetmenucolor(uint32_t color) { g_startup.MenuColor = color; }

void drvsetstreambmp(bool on) { g_startup.StreamBmpMode = on ? 255 : 0; }

void drvsetcounterfrom(int32_t v) {
  g_startup.CounterFrom = v;
  // Any of the three counter setters marks the counter as given, even one that sets a default,
  // such as step 1.
  g_startup.CounterGiven = true;
}

void drvsetcounterto(int32_t v) {
  g_startup.CounterTo = v;
  g_startup.CounterGiven = true;
}

void drvsetcounterstep(int32_t v) {
  g_startup.CounterStep = v;
  g_startup.CounterGiven = true;
}

void drvsetvar0preset(float v) { g_startup.Var0Preset = v; }

void drvsetinput(const std::string& path, bool dropped) {
  g_runloop.InputImagePath = path;
  g_runloop.InputDropped = dropped ? 255 : 0;
  // The title's image name follows the input path until drvshowscript or drvclearnames empties it.
  g_runloop.ImageName = path;
}

void drvclearnames() {
  g_runloop.InputImagePath.clear();
  g_runloop.ScriptName.clear();
  g_runloop.ImageName.clear();
}

void drvsetscript(const std::string& path, const std::string& shown) {
  g_runloop.ScriptPath = path;
  g_runloop.ScriptName = shown;
}

// Unlike drvsetscript, this leaves ScriptName as it was, so the title keeps its names.
void drvsetscriptpath(const std::string& path) { g_runloop.ScriptPath = path; }

void drvshowscript(const std::string& name) {
  g_runloop.ScriptName = name;
  g_runloop.ImageName.clear();
}

void drvsetoutput(const std::string& name) { g_runloop.OutputName = name; }

void drvsetoutdir(const std::string& dir) { g_runloop.OutDir = dir; }

void drvsetargnumbers(std::string_view base) {
  g_runloop.ArgTailNumber = strgettailint(base);
  g_runloop.ArgHeadNumber = strgetheadint(base);
}

void drvsettitle(const std::string& title) { g_runloop.Title = title; }

// Only driverstatereset puts the flag back to 255.
void drvwinopened() { g_runloop.WinNotYetOpened = 0; }
