// OS path boundary: the one place where internal Shift-JIS paths become Linux paths and back.
//
// Paths stay Shift-JIS inside the program and use '\' or '/' as separators. Towards the OS,
// ASCII bytes pass unchanged except '\', which becomes '/'; half-width kana and double-byte
// characters become UTF-8. Scripts were written for a case-insensitive file system, so when
// the converted path does not exist each component is looked up again ignoring ASCII case
// ("vudodo.ini" finds "VUDODO.INI"). Every file the program opens goes through osfopen (or
// through ospath when it needs the OS name itself).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct stat;

// Converts an internal path to its OS form without looking at the file system.
// 0, or -1 when the path holds a byte sequence that is not valid Shift-JIS or has no Unicode
// character (out is then empty).
int ospathconvert(std::string& out, std::string_view sjispath);

// Converts an internal path to the OS path of the file it names (see oscaselookup). 0, or -1
// as ospathconvert.
int ospath(std::string& out, std::string_view sjispath);
// The OS path of the file an OS path names: the path as written when its directory entry
// exists, whatever the entry is (a link that leads nowhere or to itself included); otherwise
// each component without an entry as written is replaced by an entry of its directory that
// equals it ignoring ASCII case (the first in byte order when several do). Components after
// the first one that matches nothing stay as written, so a file about to be created keeps its
// name while its directories are still found.
std::string oscaselookup(const std::string& ospath);

// fopen through the boundary: nullptr when the path cannot be converted or opened (errno
// then says why: EILSEQ for a path that cannot be converted). A file opened for reading must be
// a plain file, and its open never waits: a pipe, socket, device or folder is refused at once
// (EISDIR for a folder, ESPIPE for a pipe or socket, EINVAL for a device; osnotfile says it in
// words). Every picture, movie and archive is read through it.
FILE* osfopen(const char* sjispath, const char* mode);
// As osfopen, but a name of any kind is read as it comes, a pipe included (its open waits for a
// writer); only a folder is refused. Scripts and sound files are opened so.
FILE* osfopenany(const char* sjispath, const char* mode);
// "a pipe (FIFO), not a plain file" (a socket, a device) for a name that is there but is no
// plain file; "" for a plain file, a folder (the system's "Is a directory" says it) or a name
// that is not there. Opens nothing.
std::string osnotfile(const char* sjispath);

// Says why an open of the path failed, after the caller's own message: "Cannot open <path>:
// <reason>" with the path in its shown form, on the console and on stderr. A missing file,
// a folder the user may not read and a name that is not a file each get their own reason.
void openreport(const char* sjispath, int err);

// A file from osfopen, closed when it goes out of scope.
struct OsFile {
  FILE* fp = nullptr;
  explicit OsFile(FILE* f) : fp(f) {}
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile() {
    if (fp) std::fclose(fp);
  }
  // Closes now; false when the close reported an error (written data that did not reach the
  // disk), so that a writer never reports such a file as written.
  bool close() {
    FILE* f = fp;
    fp = nullptr;
    return f == nullptr || std::fclose(f) == 0;
  }
};

// Converts a name that comes from the OS (UTF-8: arguments, directory entries, drops, dialog
// answers) to Shift-JIS. '/' stays '/'. 0, or -1 when the name cannot be represented: a byte
// sequence that is not UTF-8, a character without a Shift-JIS code, a '\' (it would read as a
// separator inside), or any name that would not turn back into the same OS name. out is then
// empty; the caller reports the error (see osnameerror).
int osnametosjis(std::string& out, std::string_view osname);

// Prints the error for a name that osnametosjis refused, with the name as the OS gave it.
void osnameerror(std::string_view osname);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and remembers which were:
// otherwise the first files the program opens would take their numbers, and the console's lines
// and error reports would go into a user's file. Called first thing in main.
void osstdfill();

// The program's own open output a name stands for, given as an OS path: the descriptor the name
// reaches through the system's descriptor links ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N",
// "/proc/thread-self/fd/N", by any path, link, "." or ".." on the way), or else stdout (1) or
// stderr (2) when the name's file is the one open there (the file the shell's ">" or ">>" sent
// it to, by its own name). Such a file cannot be opened again by its name without cutting,
// missing or replacing what the output holds: a writer goes through the descriptor instead. The
// number, or -1 for any other name. A closed output's /dev/null is no output of the program's;
// a name that reaches it still gives its number, which osownoutputopen then refuses.
int osownoutput(std::string_view osname);
// Sends out what the console still holds (its lines and stderr), so that it comes before what is
// written next through a copy of the program's own output descriptor fd; when fd is the
// console's file, a console line in progress is ended first, so that the writing starts a line.
void osownoutputflush(int fd);
// A new descriptor (close-on-exec) on the program's own output fd, for writing through it: the
// writes go where the output's own lines go, after what it holds, and nothing is cut. The
// console's buffered lines are flushed first, so that they come before. -1 with errno EBADF
// when fd is not open for writing.
int osownoutputdup(int fd);
// True when fd is open for writing (osownoutputdup would take it), and is not an output that
// was closed at start.
bool osownoutputopen(int fd);
// A stream for writing through a descriptor of the program's own output that waits for room on
// a non-blocking one, as oswriteall does, and closes fd with it. nullptr with errno on failure
// (fd is then still open).
FILE* osownoutputstream(int fd);

// Writes n bytes to fd, in one call whenever the system takes them all at once (a plain file
// does but on an error): an append of one call lands whole even while other programs append.
// false, with errno saying why (EIO for a write that took nothing), when not all were written.
// A non-blocking descriptor without room is waited on, never failed.
bool oswriteall(int fd, const void* data, size_t n);

// Whether two names are one file is asked of the files, never of the spellings: true when a and
// b are one file (device and inode).
bool ossamefile(const struct stat& a, const struct stat& b);
// True when fd is open on the file file.
bool osfdisfile(int fd, const struct stat& file);
// True when both internal paths lead to one existing file, by whatever path, link or case.
bool ossamenamedfile(const char* a, const char* b);

// The current directory in the program's own form, with a closing '/': 0, or -1 when it
// cannot be read or has no Shift-JIS form (out is then empty).
int oscurrentdir(std::string& out);

// The path the system reaches through an internal path, every link followed and every "." and
// ".." taken (realpath), in the program's own form: 0, or -1 when it cannot be resolved (a
// part is missing) or has no Shift-JIS form (out is then empty).
int osrealpath(std::string& out, std::string_view sjispath);

// The names in an OS directory ("" is the current one), without "." and "..", in the order the
// file system gives them: 0, or -1 when the directory cannot be read.
int oslistdir(std::vector<std::string>& names, const std::string& osdir);
