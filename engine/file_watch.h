// File-change watch: notices a saved script while a picture renders or main waits for keys, and
// decides before each run whether the input image must be loaded again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_search.h"

struct WatchState {
  // The script watch.
  std::string Name;          // the watched path
  std::string PrevName;      // the name the watch was last armed or polled with
  int32_t Stamp = 0;         // last-write stamps (-1 not found, -2 a directory)
  int32_t PrevStamp = 0;
  FileVersion Version;       // the file behind Stamp: a replaced one is a change whatever its time
  uint32_t LastPoll = 0;     // tick count of the last look-up
  int32_t ChangeCode = 0;    // sticky until watchstart
  // The input check.
  std::string PrevInputPath;
  int32_t PrevInputStamp = 0;
  FileVersion PrevInputVersion;
  int32_t PrevInputCounter = 0;  // $c at the last check
};

extern WatchState g_watch;

// Names the script to watch: 0 for an empty path or the name already watched; otherwise the
// change code, ORed with 7 (a new script counts as changed).
int watchsetname(const char* path);
// Arms the watch on the name: 0, or -1 after "Not found.\n" / "Directory.\n".
int watchstart();
// 0 while the script is unchanged, else the sticky change code (2 after a new stamp). Looks at
// the file at most every 300 ms.
int watchpoll();
// The input check before a run: 0 when the input needs no new load; 5 a new path, 2 a changed
// file (a new time, or another file or a changed one whatever its time), 1 slot 0 was written
// by the script, -1 / -2 the file is missing / a directory. counter is the script's $c, the
// frame a movie input without fields is read at.
int watchchkinput(const char* path, int32_t counter);
// Forgets everything (tests).
void watchreset();
