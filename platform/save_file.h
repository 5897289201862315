// Whole-file saves: every picture is written under a temporary name beside its destination and
// renamed into place only when it is complete.
//
// A save that fails (full disk, missing or read-only folder, a writer that gives up, ESC, a
// terminating signal) therefore never leaves a damaged file under the final name and never
// truncates the good file that was there before. The temporary file is the copy of
// platform/temp_file.h: in the destination's own folder (so the rename stays on one file
// system), named after the file it replaces, held while it is written; a save first removes
// the copies killed saves of the same file left. A symbolic link is written through: the file
// it names is replaced (a dangling link's file is created) and the link stays. A replaced file
// keeps its owner, group and mode. Where the copy cannot be given the owner or group (a user may
// not give a file away) or cannot be made beside the file (a folder the user may not write: the
// copy is then made in the temporary folder, without a name), the finished copy is written over
// the file in place instead: the file keeps its owner, group, mode and links, a disk that cannot
// hold the new content refuses the save before the file changes, the save counts as done only
// once the new data is on the disk (a failed sync fails it), and only a kill during that last
// copy (or, where the file system cannot reserve room, another program filling the disk during
// it) can leave it cut. A folder that is append-only (names may be added, never renamed or
// removed) gets no copy either: the file is written in place as well, and a new name is made
// there as a new file at the commit. A temporary folder that cannot hold the copy is named in
// the reason. A mode that cannot be given to the copy refuses the save, and the file stays as it
// was.
// Otherwise a hard-linked file's name gets a new file: its other links keep the old content.
// Temporary files still open when the program ends or is ended by SIGINT, SIGTERM, SIGHUP,
// SIGQUIT or SIGPIPE are removed.
#pragma once

#include <cstdio>
#include <string>

struct SaveFile {
  FILE* fp = nullptr;     // the open temporary file; nullptr when none
  std::string path;       // the destination as the program names it (Shift-JIS)
  std::string osdest;     // the destination's OS path
  std::string ostemp;     // the temporary file's OS path
  bool inplace = false;   // the finished copy is written over the destination, not renamed
  bool away = false;      // the copy is in the temporary folder (without a name: ostemp "")
  int error = 0;          // errno of the first failure, 0 when none
  std::string why;        // what the failure means, when the system's reason alone does not say
  int slot = -1;          // entry in the list of temporary files to remove on a signal
  SaveFile() = default;
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  ~SaveFile();
};

// Opens a new temporary file for path: its stream, or nullptr with f.error set (nothing is
// printed: the caller prints its own message, then savereport). A destination that exists and
// is not a plain file is written directly, unless plainonly: then it is never opened (a pipe
// would wait for a reader for ever) and the result is nullptr with f.error EEXIST. A
// temporary file of this process (one step of a longer rewrite) is written directly too, and
// so is a name of the program's own output (/dev/stdout, /dev/fd/N: see osownoutput), through a
// copy of its descriptor: nothing the output holds is cut or replaced.
FILE* saveopen(SaveFile& f, const char* path, bool plainonly = false);
// Whether saveopen(path) would open the file, found by the same choices without making
// anything or opening anything but a character device (closed at once): for a save made later
// (the variable dump after the run) a test open now would create the file early, and the reader
// of a pipe under the name would take the test's close for its end. What exists is refused as
// saveopen refuses it (temprefused: a folder, a file the user may not write, a socket, a
// terminal that cannot be opened now, an append-only file, a file of the kernel's); a new file
// needs a folder that can take it, and none of the kernel's (temprefused again). The script's
// text output asks the same before its open, with appends for its A form, which may add to an
// append-only file. 0, or -1 with errno saying why (what the open would say), and why, when
// given, set to what the failure means where errno alone does not say ("" otherwise). A name
// that passes can still fail at the open (a full disk, a folder changed meanwhile).
int savecheck(const char* path, std::string* why = nullptr, bool appends = false);
// Notes that a write to the file failed (errno at the failure); the commit then refuses. A copy
// in the temporary folder that found no room there gets that folder's reason in why.
void savefail(SaveFile& f, int err);
// Flushes the temporary file, puts it in place of the destination (renamed over it, or written
// over it in place) and only then closes it, so that it stays locked until then: 0, or -1 with
// f.error set when anything failed since the open (the temporary file is then removed).
int savecommit(SaveFile& f);
// As savecommit, but a file already under the destination's name is never replaced: -1 with
// f.error EEXIST then (also when one appeared while the temporary file was written).
int savecommitnew(SaveFile& f);
// Closes and removes the temporary file; the destination is left as it was.
void saveabort(SaveFile& f);
// Removes the temporary files that saves of path left when their process was killed (a save
// holds its file while it writes it; one that nobody holds is a leftover). The number removed.
// saveopen does this for every save; a movie editor calls it once it holds the movie's lock.
int savedropleftovers(const char* path);
// True while a temporary file is open.
inline bool saveisopen(const SaveFile& f) { return f.fp != nullptr; }

// Reports why a save of path failed: "Cannot save <path>: <reason>" on the console and on
// stderr, and remembers that a save failed (savefailed). The reason is why when given and not
// empty, else the system's text for err; err 0 gives no reason text.
void savereport(const char* path, int err, const char* why = nullptr);
// As savereport, for the save f (its error, and its why where it has one).
inline void savereport(const char* path, const SaveFile& f) {
  savereport(path, f.error, f.why.c_str());
}
// The reason the last savereport gave since the last saveopen (the text after "Cannot save
// <path>: "), for a command that names the file in a message of its own; "" when none.
std::string savelastwhy();
// Remembers a failed save whose message the caller printed itself.
void savemarkfailed();
// True once any save of this process failed; a run without a window then exits non-zero.
bool savefailed();
// Forgets failed saves (tests).
void savefailedreset();
