// Sub-process launcher: starts further instances of the program on scripts and tracks their end.
//
// A child is the program itself, started with an argument vector (never through a shell): the
// words of the option text first, each one argument, and the script last, whole, so that no
// name can turn into further arguments. The parent
// never waits for a child; it only asks whether one has ended. Children outlive the parent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int PROC_MAX = 64;

// Slot states.
constexpr uint8_t kProcFree = 0;
constexpr uint8_t kProcRunning = 1;
constexpr uint8_t kProcEnded = 255;  // ended and not yet reaped

struct ProcTable {
  uint8_t ProcState[PROC_MAX] = {};
  // The exit status the end reported (128 + signal for a killed child). Only informative: a
  // child counts as ended because the system said so, whatever code it ended with.
  uint32_t ProcExitCode[PROC_MAX] = {};
  pid_t ProcInfo[PROC_MAX] = {};  // the child's process id
  int32_t ProcCount = 0;          // slots 0..ProcCount-1 are considered
};

extern ProcTable g_proc;

// Empties the table: 0.
int procinit();
// A slot made ready for a new process, or -1 when all 64 are running or ended and not reaped.
int procalloc();
// -1 when any child has ended (and is not reaped), else 1 when any runs, else 0.
int procpoll();
// Frees the slots of ended children and shortens the table: 0.
int procreap();
// Starts the program on a script: 0 started; -1 script not found; -2 program file not found
// or archive extraction failed; -3 the process could not be created (also when a word cannot
// be given to it) or no plug-in is loaded for an archive; -4 table full. The child is this
// program again: exepath as it was started, exedir its directory (the child's working
// directory; none when empty).
int procstartscript(const char* script, uint8_t archives, const char* dir, const char* options,
                    const std::string& exepath, const std::string& exedir);
// Starts a script that lies inside an archive (archive;member...): each level is extracted
// into dir and the innermost file started. -3 no plug-in loaded; -2 a level cannot be
// extracted; else procstartscript's result.
int procstartarcscript(const char* spec, const char* dir, const char* options,
                       const std::string& exepath, const std::string& exedir);

// The archive plug-ins, as the plug-in host registers them once one is loaded: find gives 0
// or more when a plug-in accepts the file; extract walks the member levels of spec into
// folder, extracting each anew, and gives 0 with the innermost file in last, or a negative
// code having printed its message (lowercase: "Cannot extract").
struct ProcArchiveHooks {
  int (*find)(const char* name) = nullptr;
  int (*extract)(std::string& last, const char* spec, const char* folder) = nullptr;
};
void procsetarchivehooks(const ProcArchiveHooks& hooks);

// ---- The pieces of a start ----
// Splits the option text into the child's arguments as a command line is split: blanks and
// tabs separate, a double quote groups (and is dropped), a double-byte character is never
// split. Options and file names alike are passed. 0.
int procsplitoptions(std::vector<std::string>& words, const char* options);
