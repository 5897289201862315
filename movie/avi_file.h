// AVI file helpers shared by the writers and editors: the output specification with its frame
// and rate fields, the rate fields' arithmetic, the size limits, the rewrite of an existing file
// through a temporary file beside it, the edit made inside an existing file, and the lock that
// keeps one editor at a time.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/save_options.h"

// Size limits of the files the writers make or leave (tests shrink them). A file is one RIFF
// list with 32-bit sizes: up to 4 GiB every size and offset fits them, past it they would wrap,
// so no write takes a file past maxfile. A frame further than maxoffset from the movi list gets
// no index entry (the index is shortened), as an offset must stay clear of the 32-bit end.
struct AviLimits {
  int64_t maxfile = 0xFFFFFFFF;
  int64_t maxoffset = 0xFFFFFFF0;
};
extern AviLimits g_avilimits;

// Results of the movie writers and editors, besides RESULT_OK, RESULT_CANNOT_OPEN and the
// scanner's results passed through. What a small code means depends on the operation (each
// says which it returns), so some names share a value.
enum AviResult : int {
  kAviNoFrames = -1,       // a new file of no frames (the value of a file that cannot be opened)
  kAviLeadR = 1,           // a new file: writing its "R" failed
  kAviCompressed = 1,      // the frame to replace, or the first frame, is stored compressed
  kAviNotAviName = 1,      // the output name is no AVI name ("Not AVI extension")
  kAviLeadIff = 2,         // a new file: writing the "IFF" of its tag failed
  kAviSizeDiffers = 2,     // the picture's size is not the file's
  // A header field the edit needs is missing, or a write, a copy or the final rename failed.
  kAviWriteFailed = 3,
  kAviSoundCopyFailed = 4,  // the sound's data or chunks could not be copied
  kAviBadRate = 7,         // a rate <= 0, not finite, or beyond the 32-bit rate fields
  kAviTooLarge = 8,        // the file would pass 4 GiB
  kAviBadCount = 9,        // the file's frame count is negative (2^31 or more unsigned)
  kAviNoFrameChunk = 21,   // no stream chunk ("00".."99") where the frame lies
  kAviChunkMisfit = 23,    // the frame's chunk is not the picture's size, or leaves the file
};

// An output specification: the file name and its ";" fields "L" (frame from 1), "FR" (frame
// from 0) and "FP" (frames per second, 0 meaning 4).
struct AviSpec {
  std::string file;
  int32_t frame = 0;
  bool framegiven = false;
  float fps = 4.0f;
  bool fpsgiven = false;
};
// Parses spec; frame and rate default to the given values. An unknown field prints
// "Unrecognized assignment: %s.\n" and is ignored.
AviSpec avispecparse(const char* spec, int32_t counter, float fps);
// True when the extension of file begins with ".AVI" (any case).
bool aviisavi(const std::string& file);
// The specification of a movie save or rate change: parsed with the saving script's counter and
// rate as the defaults, refused with "Not AVI extension: %s.\n" (false) for another extension,
// else announced as "Assigned file".
bool aviassigned(const char* spec, const SaveOptions& opt, AviSpec& out);

// A usable frame rate: finite, above 0, and such that the microseconds per frame lie in 1 to
// 2^31 - 1. Otherwise prints "Invalid frame rate (%g fps).\n" and returns false.
bool avirateok(double fps);
// dwScale and dwRate of a rate: 1001 and F x 1001.001 when that exceeds 1000 x F, else 1000 and
// 1000 x F (each truncated).
void aviscalerate(float fps, int32_t& scale, int32_t& rate);
// A computed size or rate as a 32-bit field: truncated, saturated to 0..0xFFFFFFFF.
uint32_t avifield32(double value);

// Writers of the WR channel shared by the movie modules: a fourcc (0, or -1 when a byte could
// not be written), n zero bytes, and the zero bytes up to the next multiple of 512 after the
// current length (512 when it is one already; every file written here ends that way).
int aviputfcc(const char* fcc);
void aviputzeros(int64_t n);
void aviputpadding();

// Size of the file at path, or -1.
int64_t avifilesize(const char* path);

// What an edit finds under a movie's name before it reads it: a file it can read, no file at
// all ("no such file": the only case in which a new movie is made, or an edit finds no movie),
// or a file it cannot read (no read permission, a folder...). That one is never taken for a
// missing movie, which would put a new movie in its place: it is refused, and stderr says why
// ("Cannot open m.avi: Permission denied").
enum class AviFound { Readable, Missing, Refused };
AviFound avifind(const char* path);

// The rewrite of an existing AVI: RD reads the target, WR writes a whole-file save of it (a
// temporary file made with mkstemp beside it). commit puts that file in place of the target by
// a rename, with the target's mode; a rewrite that is not committed removes it, so a failure
// leaves the target as it was and nothing beside it. A kill leaves the target as it was, or as
// it is after the rename; a temporary file it leaves goes with the next edit's lock (AviLock).
// Each part of the rewrite (the open, each copy, the close and the rename) is a step of
// AviPatchHooks: onstep is called before it.
class AviRewrite {
 public:
  AviRewrite() = default;
  AviRewrite(const AviRewrite&) = delete;
  AviRewrite& operator=(const AviRewrite&) = delete;
  ~AviRewrite();
  // Opens both: RESULT_OK, or RESULT_CANNOT_OPEN (-1) after printing rdmsg or wrmsg with it.
  // into, when given, is the file written in place of target: a step of a longer edit reads one
  // file and writes another (a temporary file of its own, or the movie from that file).
  int open(const char* target, const char* rdmsg, const char* wrmsg, const char* into = nullptr);
  // Copies the target up to position: false when position lies behind the read position or
  // past the end of the file, or the copy fell short.
  bool copyto(int64_t position);
  // Copies to position, reads the old 32-bit value there and writes value instead.
  bool patch32(int64_t position, uint32_t value);
  // Copies to position and reads the 32-bit value there (not written: the caller writes its
  // replacement).
  bool read32at(int64_t position, uint32_t& old);
  // Copies to position and reads the fourcc there (not written).
  bool readfccat(int64_t position, uint8_t* fcc);
  // Leaves out the target's bytes up to position: false when position lies behind the read
  // position or past the end of the file.
  bool skipto(int64_t position);
  // Copies the rest of the target.
  bool copyrest();
  // Closes both and puts the new file in place of the target. RESULT_OK, or kAviWriteFailed
  // after printing failmsg.
  int commit(const char* failmsg);
  int64_t targetsize() const { return size_; }

 private:
  void discard();
  std::string target_;
  int64_t size_ = 0;
  bool open_ = false;
};

// One editor of a movie at a time: an advisory lock (flock) on the file, held from the scan to
// the end of the edit, so that the positions the scan found still describe the file when it is
// patched or rewritten. take waits while another program holds the lock (saying so once), and
// follows the name to the new file when the editor before put a rewritten one in its place.
// Then it removes what killed edits left beside the movie. An edit within an edit of the same
// movie shares the lock. False when the file cannot be opened or locked (or another movie's lock
// is held): the edit goes on without the lock, as it reports a missing file itself.
class AviLock {
 public:
  AviLock() = default;
  AviLock(const AviLock&) = delete;
  AviLock& operator=(const AviLock&) = delete;
  ~AviLock();
  bool take(const char* target);

 private:
  bool held_ = false;
};
// A movie about to be made is first a placeholder under its name, so that one program makes it
// and the others wait for its lock (AviLock) and then edit the movie made: an empty file marked
// as ours, which no user's file can be taken for. aviplaceholder makes it when nothing is under
// the name (false when something is, or it cannot be made); aviisplaceholder tells one (also
// one a killed program left: the next makes the movie over it); avidropplaceholder removes one,
// and nothing else.
// A folder that keeps every name it is given (append-only) gets no placeholder: one that a
// failed movie left could never be removed. There the movie is made under its name only when
// its content is complete, and only where no file took the name meanwhile.
bool aviplaceholder(const char* target);
bool aviisplaceholder(const char* target);
void avidropplaceholder(const char* target);
// An edit of the movie at path whose scan failed with rc (errno err just after it): the code on
// the console, and on stderr the file and why: the system's reason where it could not be
// opened, else that it is no movie the edit can be made in ("a frame can be added to").
void aviscanrefused(const char* path, int rc, int err, const char* edit);
// Closes WR, whose whole-file save of target is put in place, keeping the save's lock on the
// new file as the movie lock when target is the locked movie: 0, or wfclose's failure. onlynew:
// the file is made only where none is under the name by then (-2, nothing made, when one is).
int avicloseheld(const char* target, bool onlynew = false);
// The rewrite put a new file in place of target: when that is the locked movie, fd, which holds
// the new file's lock, becomes the lock's descriptor and the old file's lock goes; else fd is
// closed.
void avilockfollow(const char* target, int fd);

// An edit made inside an existing AVI, for changes whose cost should be the change's rather than
// the file's. Every write, sync and truncation is one step and records the bytes it covers
// within the old file, so that a failure can put them back (rollback, last step first). The
// editor orders its steps so that the file plays after any of them: then a crash, which takes
// no rollback, still leaves a movie. Termination signals wait until the edit is over.
class AviPatch {
 public:
  AviPatch() = default;
  AviPatch(const AviPatch&) = delete;
  AviPatch& operator=(const AviPatch&) = delete;
  ~AviPatch();
  // Opens the target for reading and writing: false (nothing printed) when it cannot be.
  bool open(const char* target);
  int64_t size() const { return size_; }
  // Reads n bytes at position: false when the file ends first (errno 0) or cannot be read.
  bool read(int64_t position, void* buffer, size_t n);
  // One step each: false when it failed (and every later step is then refused).
  bool write(int64_t position, const void* buffer, size_t n);
  bool write32(int64_t position, uint32_t value);
  bool sync();
  bool truncate(int64_t length);
  // The end of an edit: its bytes put on the disk (tempsyncdata) before it counts as done. Not
  // a step (nothing after it depends on its order); false, as a failed step, when that failed.
  bool finish();
  // errno of the step that failed first (0 while none has): a rollback's own calls must not
  // take the place of the reason the edit failed.
  int error() const { return error_; }
  // Puts back every byte the steps overwrote, last step first, and the old length. False when
  // that failed too (the file is then as the last good step left it).
  bool rollback();

 private:
  // The file's data put on the disk (tempsyncdata, unless a test turned syncs off).
  bool flush();
  bool step();
  bool fail(int err);
  // The saved bytes written back, last step first: 0, or the errno of the write that failed.
  int putback();
  void tear(int64_t position, const void* buffer, size_t n);
  struct Saved {
    int64_t position;
    std::vector<uint8_t> bytes;
  };
  std::vector<Saved> saved_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool failed_ = false;
  int error_ = 0;
  bool crashed_ = false;
  bool held_ = false;  // the terminating signals wait (sigchainhold) until the edit is over
  sigset_t oldmask_{};
};

// Test hooks of the in-place edits. failat: the step (counted as steps counts them) at
// which a failure is made up, as a full disk would make one; with crash set the edit then stops
// dead, as if the process were killed, and leaves the file as it is: a write it stops in is cut
// at the page boundary nearest its middle, as a kill cuts a long write. off: every edit goes
// through the rewrite. steps counts the steps taken (the rewrite's too), syncs the syncs among
// them; onstep, when set, is called before each (a test ends the process there to see what a
// kill leaves). nosync: the syncs are steps and counted but not made (a test of
// many made-up crashes needs no disk to wait for). rewrites counts the edits made through the
// rewrite, so that a test can tell them from the edits in place.
struct AviPatchHooks {
  int64_t failat = -1;
  bool crash = false;
  bool off = false;
  int64_t steps = 0;
  void (*onstep)(int64_t step) = nullptr;
  int64_t syncs = 0;
  bool nosync = false;
  int64_t rewrites = 0;
};
extern AviPatchHooks g_avipatchhooks;
