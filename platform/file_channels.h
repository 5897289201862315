// Buffered file channels: the four single-instance streams every reader and writer uses.
//
// RD is the main reader, WR the main writer, RD(2) a second reader for the operations that
// read one file while rewriting another, WR src a second writer (BMP alpha companion, the
// script's text output). The channel is chosen by the operation's name: rf*, rf2*, wf*, wsf*.
// A reader reports the end of its file once and then stays closed; a writer closes itself on
// the first write error, so long format loops only test a result or the closed flag.
// Every file is opened through the OS path boundary (platform/os_path.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/save_file.h"

constexpr int CHANNEL_BUF_SIZE = 8192;
// wfputs and wsfputs write at most this many characters of one text.
constexpr int CHANNEL_PUTS_MAX = 513;

struct FileChannel {
  uint8_t closed = 255;  // 0 open, 255 closed; rfclosed() reads it as 0 / -1
  // The open file. A reader that reached the end of its file is closed but keeps its stream
  // until rfclose or the next open, so that a later rfseek can still reposition it.
  FILE* stream = nullptr;
  std::unique_ptr<char[]> buffer;  // CHANNEL_BUF_SIZE bytes, made on the first buffered open
  // Readers: bytes consumed since the open plus bytes skipped, or the position of the last
  // seek. Writers: bytes written since the open. 64-bit so that large files cannot wrap it.
  int64_t count = 0;
  // Writers: a write, flush or close of the current file failed. Stays set until the next
  // open, so a caller that only looks after the close still learns of the failure.
  bool failed = false;
  // Writers: errno of that failure (0 when the system gave none), for the caller's reason.
  int error = 0;
  // Writers opened for a whole-file save: the temporary file behind stream, put in place by
  // the close only when every write succeeded.
  SaveFile save;
  // Writers opened for text (wsftextopen): the channel keeps the text itself instead of the
  // stream's buffer, and every write ends at a line end, so that programs appending to one file
  // never split each other's lines (an append of one write lands whole).
  bool lines = false;
  std::string held;     // text given but not yet written
  int64_t written = 0;  // text writers: bytes that reached the file since the open
  // Text writers: line ends that reached the file since the open, and the bytes written after
  // the last of them: a line left unfinished (the close and the longest lines write without
  // waiting for the end), whose pieces a restarted run must not write again.
  int64_t writtenlines = 0;
  int64_t tailbytes = 0;
  // Writers on a copy of one of the program's own output descriptors (a name such as
  // /dev/stdout): the console's lines are flushed before each write, so that they stay first.
  bool own = false;
  // A file still open when the program ends is closed here, while its buffer still exists: the
  // C library would otherwise flush it at exit from the buffer already freed. A text writer's
  // held text is written first. An unfinished save is dropped, never put in place.
  ~FileChannel();
};

struct FileChannels {
  FileChannel RdChannel;     // RD
  FileChannel WrChannel;     // WR
  FileChannel Rd2Channel;    // RD(2)
  FileChannel WrSrcChannel;  // WR src
  // Carry the block copies from RD and from RD(2) to WR.
  uint8_t RdCopyBuf[CHANNEL_BUF_SIZE] = {};
  uint8_t Rd2CopyBuf[CHANNEL_BUF_SIZE] = {};
};

extern FileChannels g_channels;

// Closes every channel (tests use it to start from a known state).
void channelsreset();

// ---- RD ----
int rfclosed();  // 0 open, -1 closed
int64_t rfgetpos();
// Size in bytes of the file open on RD (0 when none): readers check what a header declares
// against what the file can hold before they allocate for it.
int64_t rfsize();
void rfclose();
// Opens without a message and with the stream's default buffer; 0, or -1.
int rftryopen(const char* path);
// Opens with the 8 KB buffer; 0, or -1 after printing why.
int rfopen(const char* path);
// The opens of RD and RD(2) read plain files only and never wait (see osfopen): a pipe, socket,
// device or folder named as a picture is refused at once. Sound files are read as they come,
// a pipe included, through these.
int rftryopenany(const char* path);
int rfopenany(const char* path);
// Next byte 0..255, or -1 when closed or at the end of the file (which closes the channel).
int rfgetc();
// n < 0: -2 without moving; n = 0: 0; else skips n - 1 bytes and returns the n-th as rfgetc.
int rfkipbytes(int64_t n);
// Absolute seek that reopens a channel closed by the end of its file: 0, or -1 when there is
// no stream (never opened or closed by rfclose) or the position cannot be reached.
int rfseek(int64_t position);
// Sign-extended 16-bit values; missing bytes past the end read as 0xFF.
int32_t rfget16le();
int32_t rfget16be();
int32_t rfget32le();
int32_t rfget32be();
// Reads up to n bytes; fewer than n closes the channel. 0 when closed.
int rfread(void* buffer, int n);

// ---- RD(2) ----
int rf2closed();
int64_t rf2getpos();
void rf2close();
int rf2open(const char* path);
int rf2openany(const char* path);  // as rfopenany
int rf2getc();
int rf2kipbytes(int64_t n);
int32_t rf2get16be();
int32_t rf2get32be();
int rf2read(void* buffer, int n);

// ---- WR ----
int wfclosed();  // 0 open, -1 closed
int64_t wfgetpos();
// Flushes and closes. Returns 0, or -1 when the file had a write error at any point since its
// open (the final flush included): a file that failed is never reported as written. A file of
// wfopen is renamed into place here, and only when it is complete; a failed one is removed
// and the earlier file under its name is left as it was.
int wfclose();
// As wfclose, but a file of wfopen is made under its name only where no file is there by then
// (a new movie that another program may be making at the same moment): -2, with nothing said
// and nothing made, when one is.
int wfclosenew();
// Closes a file of wfopen without putting it in place (a save that was given up): the earlier
// file under its name, if any, stays untouched.
void wfabort();
// -1 once the current (or last) file of WR had a write error, 0 otherwise.
int wffailed();
// Opens "ab+" with the default buffer and no message; 0 or -1 (a test that a file is writable).
int wftryappendopen(const char* path);
// Opens a whole-file save of path (a temporary file beside it, see platform/save_file.h) with
// the 8 KB buffer; 0, or -1 after printing why. Opening while a file is still open gives that
// file up (wfabort).
int wfopen(const char* path);
// As wfopen, for a hidden copy of the user's file shown (a step of a longer rewrite): what its
// failures print names shown.
int wfopenshown(const char* path, const char* shown);
int wfputc(int byte);  // 0, or -1 when closed or when this write failed
int wfput16le(int32_t value);  // each returns wfclosed() afterwards
int wfput16be(int32_t value);
int wfput32le(int32_t value);
int wfput32be(int32_t value);
// Writes at most 513 characters: 0 the text ended, 1 cut, -1 closed.
int wfputs(const char* text);
// -1 when closed; else the bytes written (n, or fewer after a write error).
int wfwrite(const void* buffer, int n);

// ---- WR src ----
int wsfclosed();
int wsfclose();  // as wfclose
int wsffailed();
int wsftryappendopen(const char* path);  // "ab"
int wsfopen(const char* path);
int wsfappendopen(const char* path);  // as wsfopen but appends
// How the text output's file is opened.
enum class TextOpen {
  Append,    // "ab": a missing file is created, never cut, so appenders at once lose no line
  Truncate,  // "wb": the file is started again
  Fresh,     // created only when nothing is under the name (O_CREAT|O_EXCL): else EEXIST
};
// The one open of the script's text output, which is also its access test, no message: 0, or
// -1 with errno saying why. A pipe or a device is opened as any program opens it, once. A name
// of the program's own output (/dev/stdout, /dev/fd/N, see osownoutput) is never opened again:
// the text goes through a copy of its descriptor, after what it holds, whatever the kind. The
// text is held in the channel and written whenever 8 KB of it is held, up to its last line end
// (the rest waits for the line to end), and whole at the close: each write holds whole lines,
// and a line longer than the buffer goes in one write of its own, up to TEXT_LINE_MAX bytes.
int wsftextopen(const char* path, TextOpen how);
// A line longer than this is written in pieces of this size without waiting for its end: the
// bound keeps the program's memory sane.
constexpr size_t TEXT_LINE_MAX = size_t{64} << 20;
// Bytes of the text output that reached the file since its open (what it still holds is not
// counted).
int64_t wsfwritten();
// Line ends of the text output that reached the file since its open.
int64_t wsfwrittenlines();
// Bytes of the text output's unfinished last line that reached the file (written at the bound
// or by a close without a line end, from its open or its last line end): 0 when the last write
// ended at a line end.
int64_t wsfwrittentail();
// True while the text output writes through the program's own output.
bool wsfown();
// Closes the text output without writing the text it still holds: the text is given up (a
// restarted run writes it again). What reached the file stays.
void wsfdrop();
// errno of the write error that failed WR src (0 when none or the system gave none).
int wsferror();
// Closes an open WR src; -1 when something exists under the path (readable or not: a file the
// user may only write is no missing file), 0 when nothing does, -2 when the system cannot say
// (a folder on the way that may not be searched, a loop of links), errno saying why. Looks
// without opening: a pipe named so is neither waited for nor read.
int wsfchkexist(const char* path);
int wsfputc(int byte);
int wsfput16le(int32_t value);
int wsfput32le(int32_t value);
int wsfputs(const char* text);

// ---- Scope guards ----
// A function that opens a channel itself holds one of these, so that every way out of it
// (an error, a stop, an early return) closes the channel.

// WR for a whole-file save: unless commit() put the file in place, leaving the scope gives the
// save up (wfabort) and the earlier file under its name stays as it was.
class WfSaveGuard {
 public:
  WfSaveGuard() = default;
  ~WfSaveGuard() {
    if (open_) wfabort();
  }
  WfSaveGuard(const WfSaveGuard&) = delete;
  WfSaveGuard& operator=(const WfSaveGuard&) = delete;
  // wfopen's result.
  int open(const char* path, const char* shown = nullptr) {
    open_ = (shown ? wfopenshown(path, shown) : wfopen(path)) == 0;
    return open_ ? 0 : -1;
  }
  // wfclose's result: 0 when the file is in place.
  int commit() {
    open_ = false;
    return wfclose();
  }

 private:
  bool open_ = false;
};

// RD or RD(2), closed when the scope ends.
template <void (*Close)()>
class ReaderCloseGuard {
 public:
  ReaderCloseGuard() = default;
  ~ReaderCloseGuard() { Close(); }
  ReaderCloseGuard(const ReaderCloseGuard&) = delete;
  ReaderCloseGuard& operator=(const ReaderCloseGuard&) = delete;
};
using RfCloseGuard = ReaderCloseGuard<rfclose>;
using Rf2CloseGuard = ReaderCloseGuard<rf2close>;

// ---- Block copies to WR ----
// Copy n bytes (or the rest) from RD / RD(2) to WR in 8 KB pieces: the bytes written (fewer
// when the reader ended first), or -1 when the reader was closed at the start or WR wrote
// fewer bytes than it was given.
int64_t rfcopywf(int64_t n);
int64_t rf2copywf(int64_t n);
int64_t rfcopywfall();
int64_t rf2copywfall();
