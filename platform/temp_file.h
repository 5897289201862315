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
// file with a single link; no live process holding it: a save holds an flock on its copy from
// before the copy has a name (it is made nameless, locked, then linked under its slot's name)
// until it is renamed into place or removed, and where the file system grants leases, a file that
// any other process has open is refused one and is not taken either. The next save of the same
// file (every kind: pictures, dumps, movie edits, PSD layer rewrites, lossless JPEG turns) removes
// the copies that killed saves of it left (tempsweep), and nothing else.
//
// A file the user may write but whose copy cannot take its place is written in place, as cp writes
// it: where the folder refuses the copy (the copy is then made in the temporary folder) or the copy
// cannot be given the file's owner or group (a user may not give a file away). A folder that is
// append-only takes new names but never lets one go (no rename, no removal): no copy is ever made
// in it, and a save there, of a new name too, is written in place from a copy in the temporary
// folder; a new file is made under its name only once its disk has the room for it. The whole new
// content is in the copy first; only then is it written over the file, under the file's own flock
// (two such saves never mix), with the terminating signals held back; the file keeps its owner,
// group, mode and links. Before its first byte changes, room for the whole new content is reserved
// in the file (its holes included), or, where the file system cannot reserve room, the free space
// is checked (counting as room only the blocks the file surely holds inside the new length). A
// reservation is trusted only where writes over a file's blocks go in place (ext2-4, tmpfs); on
// every other file system (btrfs and the other copy-on-write ones, XFS, overlayfs, FUSE, any
// unknown kind), where a write over the file may take new room, the free space must hold the whole
// new content; one that counts no blocks at all (ramfs) is left to the write itself. The blocks
// ext2-4 keep for root count as room only for a process with CAP_SYS_RESOURCE in the initial user
// namespace (not the root of a user namespace). The kernel grants them also to the reserve's own
// user or group (uid 0 unless the file system says otherwise), but that is not counted: where only
// those blocks have the room (the free space checked, or a reservation refused that those blocks
// would hold), the save is refused with a reason that names them. A disk that cannot hold it
// refuses the save and the file stays as it was. The save counts as done only once the file's new
// data is on the disk (fdatasync); a failed sync is a failed save. Only a kill during that last
// copy, or another program filling the disk between the check and the write where room is only
// checked, can leave the file cut.
//
// A copy in the temporary folder ($TMPDIR, else /tmp) has no name at all where the file system
// allows (O_TMPFILE): no other user can take, block or plant its name, and a kill leaves nothing
// there. Elsewhere it is made exclusively under a random name, .lumsave- and 16 hex digits, locked
// as the copies beside are; the next copy made there under such a name first removes those that
// killed saves of this user left (owned by the user, plain, of one link, held by no process), and
// nothing in a folder others may write that is not sticky. A named copy is never made in an
// append-only temporary folder, which would keep it. A temporary folder that cannot hold the copy
// (missing, read-only, full, append-only where it makes no nameless file) is named in the reason
// the save is refused.
//
// Every file made here is entered in one table until it is put in place or removed; what the
// table still holds is removed when the program ends, normally, through a fatal error, or by
// SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (a reader of the console that went away).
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
  std::string link;     // the text of the last symbolic link followed ("" when none)
};
// Fills t for osgiven: 0, or -1 with errno (ELOOP for links that never end in a file).
int temptarget(TempTarget& t, const std::string& osgiven);

// Whether a save may write the file t at all, whatever room its disk has: the one judgement of a
// name that every writer of a whole file makes (the saves, the variable dump's check at its
// command, the script's text output before its open): what the save itself would refuse for
// the file, found out without writing it or making anything, so that a check made long before
// the save (the variable dump's) and the save agree.
// Refused: a folder (EISDIR); a socket, which no open reaches (ENXIO); a character device that
// cannot be opened for writing now (a terminal that is not this process's: the open's own
// errno), tried by an open that never waits and is closed at once; a plain file that is
// append-only (EPERM), which may only be added to, unless appends (a writer that only adds to
// the file, as the text output's A form does); a file the user may not write (access's errno); a
// file of the kernel's own file systems (/proc, /sys and those mounted anywhere: EACCES), which
// hold the kernel's settings and reports, not saved content, whoever writes; only a terminal of
// devpts is judged as the device it is. A pipe is never opened here: its reader would take the
// close for the end of what it reads. A new name (t.exists false) is refused where its folder
// is on one of the kernel's file systems, devpts too (EACCES; ENOENT in /proc, which finds no
// name it did not make): a name made there would be no file but an object of the kernel (a
// message queue, a control group), if it is made at all. 0, or -1 with errno, and why set where
// the system's reason alone does not say.
int temprefused(const TempTarget& t, std::string& why, bool appends = false);

// The folder of the OS path os, as a path that names it ("." for a bare name).
std::string tempfolderof(const std::string& os);
// True when the folder of the OS path os is append-only: a name made in it can never be renamed
// or removed again.
bool tempkeepsnames(const std::string& os);

// Links the nameless file open on fd (made with O_TMPFILE) in under the OS path os, which no
// file may hold: through the descriptor's name in /proc, which needs no privilege, or where /proc
// is missing by the descriptor itself, which only a privileged process may. 0; -1 with errno
// (EEXIST: a file has the name); 1 where it cannot be linked in here at all.
int templinkin(int fd, const std::string& os);

// Removes the copies that killed saves of the plain file osdest left beside it (see above): the
// number removed.
int tempsweep(const std::string& osdest);

// Makes the copy for a save of the plain file osdest in the first free slot and enters it in the
// table: its descriptor (read and write, flock held until it is closed), with its OS path in
// ostemp and its table entry in entry (-1 when the table is full); -1 with errno when no copy can
// be made (EBUSY: every slot is in use; EPERM: the folder keeps every name, nothing made). mode
// is the creation mode (the umask applies).
int tempcopymake(const std::string& osdest, std::string& ostemp, int& entry, mode_t mode);

// True when a copy that could not be made beside the file t for the reason err is made in the
// temporary folder instead, and the file written in place: the folder refuses the user, or keeps
// every name (see tempkeepsnames; tempcopymake refuses such a folder with EPERM), where a new
// name is written in place as well.
bool tempcopyelsewhere(int err, const TempTarget& t);
// The copy of a save made in the temporary folder (see tempcopyelsewhere): its descriptor (read
// and write, private to this user), with ostemp "" and entry -1 where it has no name, else its
// random name and table entry as tempcopymake gives them; -1 with errno when the temporary
// folder cannot hold it.
int tempcopymakeelsewhere(std::string& ostemp, int& entry);
// Tests: with on, copies in the temporary folder get random names, as on a file system that
// makes no nameless files.
void tempnamedaway(bool on);

// A file without any name for the program's own scratch text, gone when its last descriptor is
// closed: in memory (memfd), else nameless (O_TMPFILE) in the temporary folder, else in /tmp.
// Its descriptor (read and write, closed on exec), or -1 with errno when none can be made: the
// caller keeps the text some other way.
int tempanonymous();

// What a copy that could not be made for the save of t (the OS path osgiven as the program named
// it) means, where the system's reason alone does not say: every slot in use, the missing folder
// of a link's target, a folder that refuses a new file, a temporary folder that cannot hold the
// copy (elsewhere: the copy was to be made there); "" for the system's reason alone.
std::string tempcopywhy(int err, const TempTarget& t, const std::string& osgiven,
                        bool elsewhere = false);
// The reason a save is refused when the temporary folder cannot make or hold its copy for the
// system's reason err: "the temporary folder /x cannot hold its copy (No such file or directory)".
std::string tempfolderwhy(int err);
// The same reason for a write to the file open on fd that failed for want of room (err ENOSPC or
// EDQUOT), where that file is a copy tempbeside made in the temporary folder; else "".
std::string tempfullwhy(int fd, int err);

// Gives the copy open on fd what the file it replaces keeps: the owner and group of t (changed
// only where they differ) and its mode; for a new file (t.exists false) nothing. 0; 1 when the
// owner or group cannot be given by this user (the file is then written in place: the copy is
// still the whole new content); -1 with errno and why saying what could not be kept ("its mode
// 0640 cannot be kept (Operation not permitted)"): a save that cannot keep it must not replace
// the file.
int tempkeepowner(int fd, const TempTarget& t, std::string& why);

// How a finished copy takes the file's place: renamed over it, renamed only where no file is
// there (EEXIST otherwise), or written into the file itself (see above), made under its name
// where none is there (InPlace), or only where none is there (InPlaceNew; EEXIST otherwise).
enum class TempPut { Replace, New, InPlace, InPlaceNew };
// Puts the data of the file open on fd on the disk (fdatasync, again when a signal cut it short):
// the one way every save and edit that must be on the disk before it counts as done waits for
// it. 0, or -1 with errno (the data may not be on the disk: the save or edit failed). A file
// that cannot be synced at all (EINVAL) is written out as the system does it: 0.
int tempsyncdata(int fd);
// Puts the copy's data open on fd on the disk (tempsyncdata) when osdest names a file now, before
// a rename puts the copy over it: a file system that writes data out later than the rename (XFS,
// ext4 with noauto_da_alloc) would otherwise leave that name an empty file after a system crash,
// where it had the old content. A new name has nothing to lose and is not waited for. 0, or -1
// with errno (the copy's data may not be on the disk: it must not replace the file).
int tempsyncover(int fd, const std::string& osdest);

// Puts the finished copy open on fd (OS path ostemp, table entry entry) in place of the plain
// file osdest. A copy renamed over a file that exists is on the disk first (tempsyncover). The
// copy stays open, and so locked, until the caller closes fd after this. 0: the copy's name is
// gone (renamed, or removed once written into the file) and its entry left. -1 with errno: the
// copy is still there (the caller removes it) and osdest as it was, unless a kill or a disk
// filled by another program cut a write in place. A copy without a name (ostemp "") can only be
// written in place. A write in place counts as done only once the file's new data is on the disk
// (tempsyncdata). Where a failure means more than errno says (room that only root's reserved
// blocks have), why, when given, gets the reason.
int tempput(int fd, const std::string& ostemp, int entry, const std::string& osdest, TempPut how,
            std::string* why = nullptr);

// Removes the copy ostemp and forgets its entry, in one step no cleanup signal splits (nothing
// to remove for a copy without a name: it goes when it is closed).
void tempdrop(const std::string& ostemp, int entry);

// A descriptor on which this process holds a file's own flock (a movie editor's): a write in
// place of that file is made under it instead of waiting for it. templockdisown forgets it.
void templockown(int fd);
void templockdisown(int fd);

// Takes the flock of the file under the OS path os, for an edit that reads the file and then
// puts a new one in its place: the descriptor that holds it (read only), or -1 when the file
// cannot be opened or locked. While another program holds the lock, waiting() is called once
// and the lock is waited for. The editor before may have put a new file under the name while
// this one waited: the lock of the file it replaced is then let go and the file under the name
// is locked in its place, so that the lock held is always that of the file the name names.
int templocktake(const std::string& os, void (*waiting)(const char* shown), const char* shown);

// True while the OS path names a temporary file this process made and has not yet put in place
// or removed: a step of a longer rewrite, written directly, with nothing under it to keep.
bool tempisours(const std::string& ospath);

// Where a test pauses before a file is put in place (see LUMIVANE_TEST_TEMP_PAUSE).
void tempstep();

// Internal path of a new, empty copy for a save of dest (named after the file it will replace,
// as above), held until tempputinplace or tempremove; "" on failure (errno, and why set where
// tempcopywhy has more to say). A destination that is not a plain file, or one whose folder
// refuses the copy, gets its copy in the temporary folder: the copy is written into it at the
// end. Such a copy has no name where the file system allows: its path is then /proc/self/fd/N of
// the descriptor that holds it. So has the copy for a name of the program's own output (see
// osownoutput), which is written through that output at the end; an output closed at start is
// refused (EBADF). The copies killed saves of dest left are removed first.
std::string tempbeside(const std::string& dest, std::string& why);
// Removes the file (nothing for an empty path).
void tempremove(const std::string& path);
// Puts the finished copy temp (from tempbeside) in place of dest: renamed over the file dest
// names (a link stays a link) after it got that file's owner, group and mode, or written in place
// where it cannot have them or lies in the temporary folder (see above); written into a
// destination that is not a plain file (a device) and removed; written through a copy of the
// program's own output descriptor where dest names that output (after what it holds: the file the
// shell sent it to is neither cut nor replaced) and removed. 0, or -1 with errno (and why set
// when the mode could not be kept); dest is then as it was, unless it is a device or a write in
// place failed part way.
int tempputinplace(const std::string& temp, const char* dest, std::string& why);

// The table itself, for writers that keep the OS path. tempmake creates the file from the OS
// path template ostempl (ending in six X, then suffixlen more characters), enters it, and
// returns its descriptor (-1 with errno on failure; EPERM, nothing made, where the folder keeps
// every name) and its entry (-1 when the table is full).
int tempmake(std::string& ostempl, int suffixlen, int& entry);
// Forgets an entry once its file is renamed into place or removed (-1: nothing).
void templeave(int entry);
