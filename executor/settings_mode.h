// Settings-file mode: the reduced statement loop that reads the settings file before every run.
#pragma once

// Reads the open settings file (and what it includes) to its end: 0, or the result the run
// ends with. Refused statements end the program through the error reporter.
int settingsrun();

// The size commands of the settings file: as in the script, and from version 2.5813 on they
// also set the level's image base to the new width (SL and SLX only when the limit applied).
int settingsrs();
int settingssf();
int settingssfx();
int settingssl();
int settingsslx();
int settingssc();
int settingsscx();
// SE swaps the size as in the script; from version 2.5813 the image base follows the new width.
int settingsse();
// M prints its factor after a blank; R always appends the old rotation.
int settingsm();
int settingsr();
// SP loads a plug-in as in the script; one that does not load is no error in the settings file.
int settingssp();
// IS: archived includes are extracted beside the program.
int settingsis();
