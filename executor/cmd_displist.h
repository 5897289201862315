// Display-list commands: the T settings that later entries copy, and the entries (timed text,
// numbers, shapes, images, repaints, waits, raises) a run records for the players.
#pragma once

#include <cstddef>
#include <cstdint>

// Entry settings; set back at every run start and at the restarts that read the script again.
struct DispEntrySettings {
  int32_t DispPosX = 0, DispPosY = 0;
  int32_t DispTextSize = 13;
  int32_t DispTextFlags = 0;
  char DispTextFace[64] = {};
  uint8_t DispTextColor[3] = {255, 255, 255};
  int32_t DispTextAngle = 0;
  int32_t DispImgRotation = 0, DispImgMode = 0;
  int8_t DispImgAlpha = 0;
  int32_t DispCharDelay = 0, DispWideCharDelay = 0, DispPunctDelay = 0, DispWidePunctDelay = 0;
};
extern DispEntrySettings g_dispentry;

struct DisplayEntry;
// Appends an entry of the kind with the run's draw target and text colour; a full list ends
// the script with its message.
DisplayEntry& cmddispentry(uint8_t kind);

// Run start (and restart): the recorded list emptied, the entry settings back to their start.
void cmddispreset();
// Installs the source the display list players read the run's flags from (the driver calls it
// at start-up).
void cmddispsethooks();

// The text of a number as TN writes it: without a format (format <= 0) "%3d " of the number
// rounded; else "%W.Pf " with the width and precision digits taken from the format; then "%"
// when asked for, and one blank.
void cmdnumbertext(char* out, size_t size, float number, bool hasformat, float format, bool percent);

int cmdtp();
int cmdts();
int cmdtfs();
int cmdta();
int cmdtfa();
int cmdtfr();
int cmdtf();
int cmdtc();
int cmdtia();
int cmdtir();
int cmdtiw();
int cmdtts();
int cmdttsm();
int cmdttp();
int cmdttpm();
int cmdtt();
int cmdtn();
int cmdtb();
int cmdtbf();
int cmdtl();
int cmdtcf();
int cmdto();
int cmdtof();
int cmdttf();
int cmdti();
int cmdtu();
int cmdtw();
int cmdtd();
int cmdpu();
