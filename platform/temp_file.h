// Temporary files beside their target: the copies a save writes before it renames them over the
// file they replace, and the table that removes what is left of them when the program ends.
//
// The copy of a save of DIR/NAME is DIR/.NAME.lumsave-NN, NN being the first free of the slots
// 00 to 31 (several saves of one file may be at work at once: two programs, or the four steps of a
// lossless JPEG turn). Where that name would be longer than a file name may be (NAME_MAX), NAME is
// replaced by "#" and 16 hex digits of a 64-bit hash of the whole name: DIR/.#<hash>.lumsave-NN.
// A copy is never named after a name cut short, so it belongs to one file only. A symbolic link
// is followed first (through a chain of links, and a dangling one to the file it names): the
// copy lies beside the file the link names and is named after it, and the rename replaces that
// file and keeps the link.
//
// What marks a copy as the program's own, so that no user's file is ever taken for one: the exact
// name of a slot (a user's .NAME.backup, .NAME.ABC123 or .NAME.tmp001 never has one); a plain
// file with a single link; no live process holding it: a save holds an flock on its copy from the
// moment it is made until it is renamed into place or removed, and where the file system grants
// leases, a file that any other process has open is refused one and is not taken either. The next
// save of the same file (every kind: pictures, dumps, movie edits, PSD layer rewrites, lossless
// JPEG turns) removes the copies that killed saves of it left (tempsweep), and nothing else.
//
// Every file made here is entered in one table until it is put in place or removed; what the
// table still holds is removed when the program ends, normally, through a fatal error, or by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT.
#pragma once

#include <sys/types.h>

#include <string>

// The file a save of the OS path osgiven writes: the path itself, or the file a symbolic link
// names.
struct TempTarget {
  std::string os;       // its OS path, links followed
  bool exists = false;  // something is there under that path
  bool plain = true;    // a plain file, or nothing yet: a copy is renamed over it. Otherwise (a
                        // device, a pipe) it can only be written directly.
  uid_t uid = 0;        // the existing file's owner, group and mode
  gid_t gid = 0;
  mode_t mode = 0;
};
// Fills t for osgiven: 0, or -1 with errno (ELOOP for links that never end in a file).
int temptarget(TempTarget& t, const std::string& osgiven);

// Removes the copies that killed saves of the plain file osdest left beside it (see above): the
// number removed.
int tempsweep(const std::string& osdest);

// Makes the copy for a save of the plain file osdest in the first free slot and enters it in the
// table: its descriptor (read and write, flock held until it is closed), with its OS path in
// ostemp and its table entry in entry (-1 when the table is full); -1 with errno when no copy can
// be made. mode is the creation mode (the umask applies).
int tempcopymake(const std::string& osdest, std::string& ostemp, int& entry, mode_t mode);

// Gives the copy open on fd what the file it replaces keeps: the owner and group of t (changed
// only where they differ) and its mode; for a new file (t.exists false) nothing. 0, or -1 with
// errno and why saying what could not be kept ("its owner 1000:1001 cannot be kept by this user
// (Operation not permitted)"): a save that cannot keep them must not replace the file.
int tempkeepowner(int fd, const TempTarget& t, std::string& why);

// True while the OS path names a temporary file this process made and has not yet put in place
// or removed: a step of a longer rewrite, written directly, with nothing under it to keep.
bool tempisours(const std::string& ospath);

// Where a test pauses before a file is put in place (see LUMIVANE_TEST_TEMP_PAUSE).
void tempstep();

// Internal path of a new, empty copy for a save of dest (named after the file it will replace,
// as above), held until tempputinplace or tempremove; "" on failure (errno). A destination that
// is not a plain file gets its copy in the temporary folder: the copy is written into it at the
// end. The copies killed saves of dest left are removed first.
std::string tempbeside(const std::string& dest);
// Removes the file (nothing for an empty path).
void tempremove(const std::string& path);
// Puts the finished copy temp (from tempbeside) in place of dest: renamed over the file dest
// names (a link stays a link) after it got that file's owner, group and mode; written into a
// destination that is not a plain file (a device) and removed. 0, or -1 with errno (and why set
// when the owner or mode could not be kept); dest is then as it was, unless it is a device.
int tempputinplace(const std::string& temp, const char* dest, std::string& why);

// The table itself, for writers that keep the OS path. tempmake creates the file from the OS
// path template ostempl (ending in six X, then suffixlen more characters), enters it, and
// returns its descriptor (-1 with errno on failure) and its entry (-1 when the table is full).
int tempmake(std::string& ostempl, int suffixlen, int& entry);
// Forgets an entry once its file is renamed into place or removed (-1: nothing).
void templeave(int entry);
