// Settings-file mode: the reduced statement loop that reads the settings file before every run.
#pragma once

// Reads the open settings file (and what it includes) to its end: 0, or the result the run
// ends with. Refused statements end the program through the error reporter.
int settingsrun();
