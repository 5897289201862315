// Buffered file channels: RD, WR, RD(2) and WR src over stdio with 8 KB buffers; the text output
// keeps its own buffer and writes whole lines.
#include "platform/file_channels.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"

FileChannels g_channels;
LUMI_STATE_RESET("g_channels", channelsreset);

FileChannel::~FileChannel() {
  if (saveisopen(save)) {
    stream = nullptr;
    saveabort(save);
  }
  // Nobody is left to hear of a failure here: the text goes as far as it can (after the
  // console's lines, on the program's own output).
  if (stream && lines && !closed && !held.empty()) {
    if (own) osownoutputflush(fileno(stream));
    oswriteall(fileno(stream), held.data(), held.size());
  }
  if (stream) std::fclose(stream);
}

namespace {

// The texts a channel prints; each channel has its own. A writer has the reader's two (those of
// opening) and one more.
struct ReaderTexts {
  const char* cannotopen;
  const char* nobuffer;
};
struct WriterTexts : ReaderTexts {
  const char* writeerror;
};

constexpr ReaderTexts kRdTexts = {"Cannot open RD file : %s\n", "Buffering failed.(RD) \n"};
constexpr ReaderTexts kRd2Texts = {"Cannot open RD(2) file : %s\n",
                                   "Buffering failed.(RD(2)) \n"};
constexpr WriterTexts kWrTexts = {{"Cannot open WR file : %s\n", "Buffering failed.(WR)\n"},
                                  "File writing error.(or Disk full)\n"};
constexpr WriterTexts kWrSrcTexts = {{"Cannot open WR src file : %s\n",
                                      "Src buffering failed.(WR)\n"},
                                     "Src file writing error.(or Disk full)\n"};
constexpr const char* kWrBlockError = "File buffered writing error.(or Disk full)\n";

FileChannel& rd() { return g_channels.RdChannel; }
FileChannel& rd2() { return g_channels.Rd2Channel; }
FileChannel& wr() { return g_channels.WrChannel; }
FileChannel& wrsrc() { return g_channels.WrSrcChannel; }

int closedstate(const FileChannel& ch) { return ch.closed ? -1 : 0; }

// Gives a freshly opened stream the channel's own 8 KB buffer (made on first use). On failure
// prints the channel's text and closes the file.
bool installbuffer(FileChannel& ch, const char* nobuffer) {
  if (!ch.buffer) ch.buffer = std::make_unique<char[]>(CHANNEL_BUF_SIZE);
  if (std::setvbuf(ch.stream, ch.buffer.get(), _IOFBF, CHANNEL_BUF_SIZE) == 0) return true;
  conprintf("%s", nobuffer);
  if (!saveisopen(ch.save) || ch.save.fp != ch.stream) std::fclose(ch.stream);
  ch.stream = nullptr;
  ch.closed = 255;
  return false;
}

// Opens the closed channel's stream for readers and writers alike; buffered installs the
// channel's own 8 KB buffer. texts == nullptr: silent (the try forms, never buffered).
int openstream(FileChannel& ch, const char* path, const char* mode, bool buffered,
               const ReaderTexts* texts, bool anykind = false) {
  ch.count = 0;
  ch.stream = anykind ? osfopenany(path, mode) : osfopen(path, mode);
  if (!ch.stream) {
    const int err = errno;
    if (texts) {
      conprintf(texts->cannotopen, pathshown(path).c_str());
      openreport(path, err);
    }
    return -1;
  }
  if (buffered && !installbuffer(ch, texts->nobuffer)) return -1;
  ch.closed = 0;
  return 0;
}

// ---- readers ----

void readerclose(FileChannel& ch) {
  if (ch.stream) std::fclose(ch.stream);
  ch.stream = nullptr;
  ch.closed = 255;
}

int readeropen(FileChannel& ch, const char* path, bool buffered, const ReaderTexts* texts,
               bool anykind = false) {
  readerclose(ch);
  return openstream(ch, path, "rb", buffered, texts, anykind);
}

int readergetc(FileChannel& ch) {
  if (ch.closed) return -1;
  int c = getc_unlocked(ch.stream);
  if (c == EOF) {
    // Closed for every caller, but the stream is kept so that a seek can reopen it.
    ch.closed = 255;
    return -1;
  }
  ++ch.count;
  return c;
}

int readerkip(FileChannel& ch, int64_t n) {
  if (n < 0) return -2;
  if (n == 0) return 0;
  if (ch.closed) return -1;
  if (n > 1) {
    if (fseeko(ch.stream, static_cast<off_t>(n - 1), SEEK_CUR) != 0) {
      ch.closed = 255;
      return -1;
    }
    ch.count += n - 1;
  }
  return readergetc(ch);
}

int readerread(FileChannel& ch, void* buffer, int n) {
  if (ch.closed || n <= 0) return 0;
  size_t got = std::fread(buffer, 1, static_cast<size_t>(n), ch.stream);
  ch.count += static_cast<int64_t>(got);
  if (got < static_cast<size_t>(n)) ch.closed = 255;
  return static_cast<int>(got);
}

int32_t get16(FileChannel& ch, bool bigendian) {
  // Each byte goes through getc even past the end: a missing byte is the low byte of -1.
  uint32_t a = static_cast<uint32_t>(readergetc(ch)) & 0xFF;
  uint32_t b = static_cast<uint32_t>(readergetc(ch)) & 0xFF;
  uint32_t v = bigendian ? (a << 8) | b : (b << 8) | a;
  return static_cast<int16_t>(v);
}

int32_t get32(FileChannel& ch, bool bigendian) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t byte = static_cast<uint32_t>(readergetc(ch)) & 0xFF;
    v = bigendian ? (v << 8) | byte : v | (byte << (8 * k));
  }
  return static_cast<int32_t>(v);
}

// ---- writers ----

bool issave(const FileChannel& ch) { return saveisopen(ch.save) && ch.stream == ch.save.fp; }

// Gives up a whole-file save: the temporary file goes, the destination stays as it was.
void writerdrop(FileChannel& ch) {
  if (issave(ch)) {
    ch.stream = nullptr;
    saveabort(ch.save);
  }
}

// Marks a writer failed and closed after a write error; prints the channel's message and, for
// a whole-file save, why and which file.
void writerfail(FileChannel& ch, const char* message) {
  const int err = errno;
  conprintf("%s", message);
  ch.error = err;
  if (issave(ch)) {
    savefail(ch.save, err);
    savereport(ch.save.path.c_str(), ch.save);
    writerdrop(ch);
  }
  if (ch.stream) std::fclose(ch.stream);
  ch.stream = nullptr;
  ch.closed = 255;
  ch.failed = true;
}

// Writes the first n bytes of a text writer's held text; a failure fails the channel (its
// message, once) and gives up the rest.
bool heldwrite(FileChannel& ch, size_t n, const WriterTexts& texts) {
  if (n == 0) return true;
  // The program's own output: what the console printed before goes out first.
  if (ch.own) osownoutputflush(fileno(ch.stream));
  if (!oswriteall(fileno(ch.stream), ch.held.data(), n)) {
    ch.held.clear();
    writerfail(ch, texts.writeerror);
    return false;
  }
  const std::string_view part(ch.held.data(), n);
  const size_t last = part.rfind('\n');
  if (last == std::string_view::npos) {
    ch.tailbytes += static_cast<int64_t>(n);
  } else {
    ch.writtenlines += std::count(part.begin(), part.end(), '\n');
    ch.tailbytes = static_cast<int64_t>(n - last - 1);
  }
  ch.held.erase(0, n);
  ch.written += static_cast<int64_t>(n);
  return true;
}

// A byte of text: held, and written when the buffer's worth is held, up to the last line end.
// A line that outgrows the buffer is held until it ends and then goes in one write, unless it
// reaches TEXT_LINE_MAX first: a text of that length without a line end is no line any reader
// takes whole, and holding more of it would only grow the program.
int heldputc(FileChannel& ch, int byte, const WriterTexts& texts) {
  ch.held.push_back(static_cast<char>(byte));
  ++ch.count;
  const size_t size = ch.held.size();
  size_t upto = 0;
  if (size == CHANNEL_BUF_SIZE) {
    const size_t end = ch.held.rfind('\n');
    if (end != std::string::npos) upto = end + 1;
  } else if ((size > CHANNEL_BUF_SIZE && byte == '\n') || size >= TEXT_LINE_MAX) {
    upto = size;
  }
  if (upto == 0) return 0;
  return heldwrite(ch, upto, texts) ? 0 : -1;
}

// Closes the channel; a save is put in place (onlynew: only where no file took its name
// meanwhile, -2 with nothing said when one did, the caller deciding what that means).
int writerclose(FileChannel& ch, const WriterTexts& texts, bool onlynew = false) {
  // A text writer's held text goes first; its failure closes the channel with the message.
  if (!ch.closed && ch.lines && !ch.held.empty()) heldwrite(ch, ch.held.size(), texts);
  if (!ch.closed && issave(ch)) {
    ch.stream = nullptr;
    const int rc = onlynew ? savecommitnew(ch.save) : savecommit(ch.save);
    if (rc != 0 && onlynew && ch.save.error == EEXIST) {
      ch.failed = true;
      ch.error = EEXIST;
      ch.closed = 255;
      return -2;
    }
    if (rc != 0) {
      conprintf("%s", texts.writeerror);
      savereport(ch.save.path.c_str(), ch.save);
      ch.failed = true;
    }
  } else if (!ch.closed && ch.stream) {
    // The last buffer reaches the disk only here: a full disk shows up now at the latest.
    errno = 0;
    bool bad = std::fflush(ch.stream) != 0 || std::ferror(ch.stream);
    int err = bad ? errno : 0;
    if (std::fclose(ch.stream) != 0 && !bad) {
      bad = true;
      err = errno;
    }
    ch.stream = nullptr;
    if (bad && !ch.failed) {
      conprintf("%s", texts.writeerror);
      ch.failed = true;
      ch.error = err;
    }
  }
  ch.closed = 255;
  return ch.failed ? -1 : 0;
}

// Forgets what a channel knew of its last file: its failure, its held text and its counts.
void writerforget(FileChannel& ch) {
  ch.failed = false;
  ch.error = 0;
  ch.lines = false;
  ch.own = false;
  ch.held.clear();
  ch.written = 0;
  ch.writtenlines = 0;
  ch.tailbytes = 0;
}

// Closes what the writer had open and forgets its state, ready for an open.
void writerready(FileChannel& ch, const WriterTexts* texts) {
  writerdrop(ch);  // a save left open was given up by its writer
  if (!ch.closed) writerclose(ch, texts ? *texts : kWrTexts);
  writerforget(ch);
}

int writeropen(FileChannel& ch, const char* path, const char* mode, bool buffered,
               const WriterTexts* texts) {
  writerready(ch, texts);
  return openstream(ch, path, mode, buffered, texts);
}

// Opens a writer on a descriptor of its own: a copy of the program's own output (own >= 0), or
// a file made for it alone (O_CREAT|O_EXCL: EEXIST when anything is under the name). 0, or -1
// with errno saying why.
int writeropenfd(FileChannel& ch, const char* path, int own) {
  writerready(ch, nullptr);
  ch.count = 0;
  int fd = -1;
  if (own >= 0) {
    fd = osownoutputdup(own);
  } else {
    std::string os;
    if (ospath(os, path) != 0 || os.empty()) {
      errno = EILSEQ;
      return -1;
    }
    fd = open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return -1;
  // "w" on a descriptor cuts nothing and leaves its flags as they are.
  ch.stream = fdopen(fd, "wb");
  if (!ch.stream) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  ch.own = own >= 0;
  ch.closed = 0;
  return 0;
}

// Opens a whole-file save on a writer channel; its failures name shown.
int saveropen(FileChannel& ch, const char* path, const WriterTexts& texts, const char* shown) {
  writerdrop(ch);
  if (!ch.closed) writerclose(ch, texts);
  ch.failed = false;
  ch.count = 0;
  ch.stream = saveopen(ch.save, path);
  if (!ch.stream) {
    conprintf(texts.cannotopen, shown);
    savereport(shown, ch.save);
    return -1;
  }
  ch.save.path = shown;
  if (!installbuffer(ch, texts.nobuffer)) {
    saveabort(ch.save);
    return -1;
  }
  ch.closed = 0;
  return 0;
}

int writerputc(FileChannel& ch, int byte, const WriterTexts& texts) {
  if (ch.closed) return -1;
  if (ch.lines) return heldputc(ch, byte & 0xFF, texts);
  if (putc_unlocked(byte & 0xFF, ch.stream) == EOF) {
    writerfail(ch, texts.writeerror);
    return -1;
  }
  ++ch.count;
  return 0;
}

int writerput(FileChannel& ch, uint32_t value, int bytes, bool bigendian,
              const WriterTexts& texts) {
  for (int k = 0; k < bytes; ++k) {
    int shift = bigendian ? 8 * (bytes - 1 - k) : 8 * k;
    writerputc(ch, static_cast<int>((value >> shift) & 0xFF), texts);
  }
  return closedstate(ch);
}

int writerputs(FileChannel& ch, const char* text, const WriterTexts& texts) {
  if (ch.closed) return -1;
  if (!text) return 0;
  int i = 0;
  for (; i < CHANNEL_PUTS_MAX && text[i]; ++i) {
    if (writerputc(ch, static_cast<unsigned char>(text[i]), texts) != 0) return -1;
  }
  return text[i] ? 1 : 0;
}

// ---- block copies ----

// Copies up to n bytes from the reader's position to WR inside the kernel (copy_file_range: the
// bytes never pass through our buffers, and a file system that can share blocks between files
// shares them), when both are plain files and the copy is long enough to matter: a rewrite of a
// large movie is mostly such copies. Only what the file holds is copied here, so the end of the
// file is still met, and reported, by the caller's own reads. The bytes copied: 0 when the kernel
// cannot copy between these files, and the caller copies them itself.
int64_t kernelcopy(FileChannel& src, int64_t n) {
  constexpr int64_t kKernelCopyMin = int64_t{1} << 20;
  FileChannel& dst = wr();
  if (n < kKernelCopyMin || src.closed || dst.closed || !src.stream || !dst.stream) return 0;
  const int in = fileno(src.stream), out = fileno(dst.stream);
  struct stat si, so;
  if (fstat(in, &si) != 0 || fstat(out, &so) != 0 || !S_ISREG(si.st_mode) ||
      !S_ISREG(so.st_mode))
    return 0;
  const off_t at = ftello(src.stream);
  if (at < 0 || at != src.count) return 0;
  n = std::min<int64_t>(n, static_cast<int64_t>(si.st_size) - at);
  if (n < kKernelCopyMin || std::fflush(dst.stream) != 0) return 0;
  loff_t from = at;
  int64_t done = 0;
  while (done < n) {
    const ssize_t put = copy_file_range(
        in, &from, out, nullptr, static_cast<size_t>(std::min<int64_t>(n - done, 1 << 30)), 0);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  if (done > 0) {
    if (fseeko(src.stream, at + done, SEEK_SET) != 0) {
      src.closed = 255;
      writerfail(dst, kWrBlockError);
      return -1;
    }
    src.count += done;
    dst.count += done;
  }
  return done;
}

int64_t copyrange(FileChannel& src, uint8_t* buf, int64_t n) {
  if (src.closed) return -1;
  const int64_t fast = kernelcopy(src, n);
  if (fast < 0) return -1;
  int64_t remaining = n - fast, written = fast;
  while (remaining > 0) {
    int piece = static_cast<int>(std::min<int64_t>(remaining, CHANNEL_BUF_SIZE));
    int got = readerread(src, buf, piece);
    remaining -= piece;
    if (got > 0) {
      int w = wfwrite(buf, got);
      if (w < got) return -1;
      written += w;
    }
  }
  return written;
}

int64_t copyrest(FileChannel& src, uint8_t* buf) {
  if (src.closed) return -1;
  int64_t written = kernelcopy(src, INT64_MAX);
  if (written < 0) return -1;
  int got;
  do {
    got = readerread(src, buf, CHANNEL_BUF_SIZE);
    if (got > 0) {
      int w = wfwrite(buf, got);
      if (w < got) return -1;
      written += w;
    }
  } while (got == CHANNEL_BUF_SIZE);
  return written;
}

}  // namespace

void channelsreset() {
  writerdrop(wr());
  readerclose(rd());
  readerclose(rd2());
  writerclose(wr(), kWrTexts);
  writerclose(wrsrc(), kWrSrcTexts);
  for (FileChannel* ch : {&rd(), &rd2(), &wr(), &wrsrc()}) {
    ch->count = 0;
    writerforget(*ch);
  }
}

// ---- RD ----
int rfclosed() { return closedstate(rd()); }
int64_t rfgetpos() { return rd().count; }
int64_t rfsize() {
  struct stat st;
  FILE* f = rd().stream;
  if (!f || fstat(fileno(f), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}
void rfclose() { readerclose(rd()); }
int rftryopen(const char* path) { return readeropen(rd(), path, false, nullptr); }
int rfopen(const char* path) { return readeropen(rd(), path, true, &kRdTexts); }
int rftryopenany(const char* path) { return readeropen(rd(), path, false, nullptr, true); }
int rfopenany(const char* path) { return readeropen(rd(), path, true, &kRdTexts, true); }
int rfgetc() { return readergetc(rd()); }
int rfkipbytes(int64_t n) { return readerkip(rd(), n); }
int32_t rfget16le() { return get16(rd(), false); }
int32_t rfget16be() { return get16(rd(), true); }
int32_t rfget32le() { return get32(rd(), false); }
int32_t rfget32be() { return get32(rd(), true); }
int rfread(void* buffer, int n) { return readerread(rd(), buffer, n); }

int rfseek(int64_t position) {
  FileChannel& ch = rd();
  // A channel closed by rfclose (or never opened) has no file left to seek in.
  if (!ch.stream) return -1;
  if (position < 0 || fseeko(ch.stream, static_cast<off_t>(position), SEEK_SET) != 0) {
    ch.closed = 255;
    return -1;
  }
  std::clearerr(ch.stream);
  ch.count = position;
  ch.closed = 0;
  return 0;
}

// ---- RD(2) ----
int rf2closed() { return closedstate(rd2()); }
int64_t rf2getpos() { return rd2().count; }
void rf2close() { readerclose(rd2()); }
int rf2open(const char* path) { return readeropen(rd2(), path, true, &kRd2Texts); }
int rf2openany(const char* path) { return readeropen(rd2(), path, true, &kRd2Texts, true); }
int rf2getc() { return readergetc(rd2()); }
int rf2kipbytes(int64_t n) { return readerkip(rd2(), n); }
int32_t rf2get16be() { return get16(rd2(), true); }
int32_t rf2get32be() { return get32(rd2(), true); }
int rf2read(void* buffer, int n) { return readerread(rd2(), buffer, n); }

// ---- WR ----
int wfclosed() { return closedstate(wr()); }
int64_t wfgetpos() { return wr().count; }
int wfclose() { return writerclose(wr(), kWrTexts); }
int wfclosenew() { return writerclose(wr(), kWrTexts, true); }
int wffailed() { return wr().failed ? -1 : 0; }
int wftryappendopen(const char* path) { return writeropen(wr(), path, "ab+", false, nullptr); }
int wfopen(const char* path) { return saveropen(wr(), path, kWrTexts, path); }
int wfopenshown(const char* path, const char* shown) {
  return saveropen(wr(), path, kWrTexts, shown);
}

void wfabort() {
  FileChannel& ch = wr();
  writerdrop(ch);
  if (ch.stream) std::fclose(ch.stream);
  ch.stream = nullptr;
  ch.closed = 255;
}
int wfputc(int byte) { return writerputc(wr(), byte, kWrTexts); }
int wfput16le(int32_t value) { return writerput(wr(), static_cast<uint32_t>(value), 2, false, kWrTexts); }
int wfput16be(int32_t value) { return writerput(wr(), static_cast<uint32_t>(value), 2, true, kWrTexts); }
int wfput32le(int32_t value) { return writerput(wr(), static_cast<uint32_t>(value), 4, false, kWrTexts); }
int wfput32be(int32_t value) { return writerput(wr(), static_cast<uint32_t>(value), 4, true, kWrTexts); }
int wfputs(const char* text) { return writerputs(wr(), text, kWrTexts); }

int wfwrite(const void* buffer, int n) {
  FileChannel& ch = wr();
  if (ch.closed) return -1;
  if (n <= 0) return 0;
  size_t put = std::fwrite(buffer, 1, static_cast<size_t>(n), ch.stream);
  if (put < static_cast<size_t>(n)) {
    writerfail(ch, kWrBlockError);
    return static_cast<int>(put);
  }
  ch.count += n;
  return n;
}

// ---- WR src ----
int wsfclosed() { return closedstate(wrsrc()); }
int wsfclose() { return writerclose(wrsrc(), kWrSrcTexts); }
int wsffailed() { return wrsrc().failed ? -1 : 0; }
int wsftryappendopen(const char* path) { return writeropen(wrsrc(), path, "ab", false, nullptr); }
int wsfopen(const char* path) { return writeropen(wrsrc(), path, "wb", true, &kWrSrcTexts); }
int wsfappendopen(const char* path) { return writeropen(wrsrc(), path, "ab", true, &kWrSrcTexts); }
int wsfputc(int byte) { return writerputc(wrsrc(), byte, kWrSrcTexts); }
int wsfput16le(int32_t value) { return writerput(wrsrc(), static_cast<uint32_t>(value), 2, false, kWrSrcTexts); }
int wsfput32le(int32_t value) { return writerput(wrsrc(), static_cast<uint32_t>(value), 4, false, kWrSrcTexts); }
int wsfputs(const char* text) { return writerputs(wrsrc(), text, kWrSrcTexts); }

int wsftextopen(const char* path, TextOpen how) {
  FileChannel& ch = wrsrc();
  std::string os;
  const int own = ospath(os, path) == 0 ? osownoutput(os) : -1;
  if (own >= 0 || how == TextOpen::Fresh) {
    if (writeropenfd(ch, path, own) != 0) return -1;
  } else if (writeropen(ch, path, how == TextOpen::Append ? "ab" : "wb", false, nullptr) != 0) {
    return -1;
  }
  // The stream's own buffer stays empty: every byte goes through the held text.
  ch.lines = true;
  ch.held.reserve(CHANNEL_BUF_SIZE);
  return 0;
}

int64_t wsfwritten() { return wrsrc().written; }

int64_t wsfwrittenlines() { return wrsrc().writtenlines; }

int64_t wsfwrittentail() { return wrsrc().tailbytes; }

bool wsfown() { return wrsrc().own; }

void wsfdrop() {
  FileChannel& ch = wrsrc();
  ch.held.clear();
  if (!ch.closed && ch.stream) std::fclose(ch.stream);
  ch.stream = nullptr;
  ch.closed = 255;
}

int wsferror() { return wrsrc().failed ? wrsrc().error : 0; }

int wsfchkexist(const char* path) {
  wsfclose();
  std::string os;
  struct stat st;
  if (ospath(os, path) != 0) return 0;
  // An output closed at start is no file: its name leads to the /dev/null put in its place.
  if (const int own = osownoutput(os); own >= 0 && !osownoutputopen(own)) return 0;
  if (stat(os.c_str(), &st) == 0) return -1;
  return errno == ENOENT || errno == ENOTDIR ? 0 : -2;
}

// ---- block copies ----
int64_t rfcopywf(int64_t n) { return copyrange(rd(), g_channels.RdCopyBuf, n); }
int64_t rf2copywf(int64_t n) { return copyrange(rd2(), g_channels.Rd2CopyBuf, n); }
int64_t rfcopywfall() { return copyrest(rd(), g_channels.RdCopyBuf); }
int64_t rf2copywfall() { return copyrest(rd2(), g_channels.Rd2CopyBuf); }
