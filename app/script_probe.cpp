// Script probe: the quiet open of a script the program looks for rather than one it was given.
#include "app/script_probe.h"

#include "script/error_report.h"
#include "script/source_reader.h"

int probeopen(const char* path) {
  const int opened = scropenquiet(path);
  if (opened == kScrNoMemory) errexitbox(1);
  return opened;
}
