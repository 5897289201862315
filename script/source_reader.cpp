// Script source reader: every script character, through a stack of include files and repeat blocks.
#include "script/source_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "formats/spi/spi_archive.h"
#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"
#include "platform/temp_file.h"
#include "platform/text_helpers.h"

SourceReader g_srcreader;
LUMI_STATE_RESET("g_srcreader", srcreaderreset);

ConvertedSource::~ConvertedSource() {
  if (Fd >= 0) ::close(Fd);
}

void srcreaderreset() {
  const bool registered = g_srcreader.AtExitRegistered;
  g_srcreader = SourceReader{};
  g_srcreader.AtExitRegistered = registered;
}

namespace {

constexpr int kMacBinaryHeader = 128;

using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Script paths are Shift-JIS inside; the OS sees them through the path boundary.

// How the bytes of a script file read (see scriptcoding).
enum class ScriptCoding {
  ShiftJis,  // not UTF-8, or ASCII only (which reads the same either way)
  Utf8,      // UTF-8 with a character that no Shift-JIS text could have made
  Either,    // UTF-8 whose every non-ASCII character is also two half-width kana
};

// Half-width kana are the single Shift-JIS bytes 0xA1-0xDF. Two of them make a two-byte UTF-8
// character when the first is 0xC2-0xDF and the second 0xA1-0xBF: "\xC3\xA9" is both "ﾃｩ" and
// "é". Every other UTF-8 sequence is unlike real Shift-JIS text.
bool kanapair(std::string_view s, size_t at, size_t end) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  const auto b1 = static_cast<unsigned char>(s[at + 1]);
  return end - at == 2 && b0 >= 0xC2 && b0 <= 0xDF && b1 >= 0xA1 && b1 <= 0xBF;
}

// Reads the file from its current position to tell UTF-8 from Shift-JIS. Shift-JIS text is
// almost never well-formed UTF-8: its hiragana and punctuation (lead bytes 0x81-0x9F) are
// UTF-8 continuation bytes, and a kanji's second byte rarely fits. Reading stops at the first
// byte that rules UTF-8 out, which in a Shift-JIS script comes early.
ScriptCoding scriptcoding(FILE* f) {
  std::string pending;  // bytes not yet judged: a sequence cut by the end of a read
  bool multibyte = false;
  bool kanaonly = true;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    pending.append(buf, n);
    size_t pos = 0;
    while (pos < pending.size()) {
      if (static_cast<unsigned char>(pending[pos]) < 0x80) {
        ++pos;
        continue;
      }
      const size_t at = pos;
      if (utf8get(pending, pos) < 0) {
        // A sequence is at most 4 bytes: a shorter rest may be completed by the next read.
        if (pending.size() - at < 4) break;
        return ScriptCoding::ShiftJis;
      }
      multibyte = true;
      kanaonly = kanaonly && kanapair(pending, at, pos);
    }
    pending.erase(0, pos);
  }
  if (!pending.empty() || !multibyte || std::ferror(f)) return ScriptCoding::ShiftJis;
  return kanaonly ? ScriptCoding::Either : ScriptCoding::Utf8;
}

// Says why a source that is there cannot be read (not a plain file, no memory to read it), even
// by the quiet open: the file is there, and this is why it cannot run. Leaves errno 0, as the
// reason is said.
FILE* srcrefused(const char* path, const std::string& why) {
  conerror("\nCannot read %s: %s.\n", pathshown(path).c_str(), why.c_str());
  errno = 0;
  return nullptr;
}

// A reader of a converted text: the shared copy and this reader's own position in it.
struct ConvertedStream {
  std::shared_ptr<ConvertedSource> Source;
  int64_t Pos = 0;
};

ssize_t convertedread(void* cookie, char* buf, size_t size) {
  auto& s = *static_cast<ConvertedStream*>(cookie);
  const ConvertedSource& src = *s.Source;
  const int64_t left = std::max<int64_t>(0, src.Length - s.Pos);
  const auto want = static_cast<size_t>(std::min(left, static_cast<int64_t>(size)));
  if (want == 0) return 0;
  if (src.Fd < 0) {
    std::memcpy(buf, src.Text.data() + s.Pos, want);
    s.Pos += static_cast<int64_t>(want);
    return static_cast<ssize_t>(want);
  }
  // Every reader keeps its own position: the copy's descriptor is shared, its offset unused.
  ssize_t got;
  while ((got = ::pread(src.Fd, buf, want, s.Pos)) < 0 && errno == EINTR) {
  }
  if (got > 0) s.Pos += got;
  return got;
}

// Seeks as a file does: anywhere from 0 on, past the end reading nothing.
int convertedseek(void* cookie, off64_t* offset, int whence) {
  auto& s = *static_cast<ConvertedStream*>(cookie);
  const off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(s.Pos)
                       : whence == SEEK_END ? static_cast<off64_t>(s.Source->Length)
                                            : -1;
  if (base < 0 || *offset < -base || *offset > INT64_MAX - base) {
    errno = EINVAL;
    return -1;
  }
  s.Pos = base + *offset;
  *offset = s.Pos;
  return 0;
}

int convertedclose(void* cookie) {
  std::unique_ptr<ConvertedStream> owned(static_cast<ConvertedStream*>(cookie));
  return 0;
}

// A read-only stream over the converted text, from its start; it keeps the text while open.
FilePtr convertedopen(std::shared_ptr<ConvertedSource> source) {
  auto owned = std::make_unique<ConvertedStream>();
  owned->Source = std::move(source);
  const cookie_io_functions_t io{convertedread, nullptr, convertedseek, convertedclose};
  FilePtr f(fopencookie(owned.get(), "rb", io));
  // Only its own small allocations can fail.
  if (!f) throw std::bad_alloc();
  owned.release();
  return f;
}

// Adds converted bytes to the text: to its anonymous file while that takes them, else (a full
// file system under the temporary folder's copy, a file-size limit that every file of the
// process meets, EFBIG) what the file holds and the rest on the heap, as where no such file
// could be made. False with errno when the text written cannot be read back.
bool convertedappend(ConvertedSource& c, std::string_view bytes) {
  while (c.Fd >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(c.Fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      c.Length += n;
      continue;
    }
    c.Text.resize(static_cast<size_t>(c.Length));
    for (int64_t at = 0; at < c.Length;) {
      const ssize_t got =
          ::pread(c.Fd, c.Text.data() + at, static_cast<size_t>(c.Length - at), at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return false;
      }
      at += got;
    }
    ::close(c.Fd);
    c.Fd = -1;
  }
  if (c.Fd < 0) {
    c.Text.append(bytes);
    c.Length = static_cast<int64_t>(c.Text.size());
  }
  return true;
}

// The file's identity and version, which a shared converted text must match.
void convertedidentity(ConvertedSource& c, const struct stat& st) {
  c.Device = st.st_dev;
  c.Inode = st.st_ino;
  c.Size = st.st_size;
  c.ModifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  c.ChangedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

// The converted text of the plain file st describes that a frame still reads, or nullptr.
std::shared_ptr<ConvertedSource> convertedfind(const struct stat& st) {
  ConvertedSource want;
  convertedidentity(want, st);
  for (const auto& weak : g_srcreader.Converted) {
    std::shared_ptr<ConvertedSource> c = weak.lock();
    if (c && c->Device == want.Device && c->Inode == want.Inode && c->Size == want.Size &&
        c->ModifiedNs == want.ModifiedNs && c->ChangedNs == want.ChangedNs) {
      return c;
    }
  }
  return nullptr;
}

// A UTF-8 script (see scrfopen) is turned into the program's Shift-JIS here, once, and read
// from that text, so positions, repeat blocks and error excerpts all count in the text the
// rest of the program sees. The text is converted a piece at a time into a file without a
// name, outside the heap: an open source costs no more memory than a buffer, however large or
// deeply included, and no folder can be missing or closed to it. `skip` bytes at the start (a
// byte-order mark) are dropped. A character without a Shift-JIS form refuses the script with
// its line (nullptr), except in a text that may be Shift-JIS (`coding` Either): that is its
// Shift-JIS reading, and f comes back as it is, at its start. A plain file (`shared`, st its
// fstat) lends its text to every later open while a frame still reads it.
FilePtr utf8script(FilePtr f, const char* path, size_t skip, ScriptCoding coding,
                   const struct stat* shared) {
  auto conv = std::make_shared<ConvertedSource>();
  conv->Fd = tempanonymous();
  std::string pending;  // bytes read and not yet converted: a sequence cut by the end of a read
  std::string sjis;
  long lines = 0;  // line ends before pending
  size_t bad = 0;
  bool converted = true;
  int writeerr = 0;
  char buf[65536];
  size_t toskip = skip;
  for (bool end = false; !end;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f.get());
    end = n == 0;
    const size_t from = std::min(toskip, n);
    toskip -= from;
    pending.append(buf + from, n - from);
    const bool whole = sjisfromutf8text(sjis, pending, &bad) == 0;
    // A sequence is at most 4 bytes: a shorter rest may be completed by the next read.
    if (!whole && (end || pending.size() - bad >= 4)) {
      converted = false;
      break;
    }
    if (!convertedappend(*conv, sjis)) {
      writeerr = errno != 0 ? errno : EIO;
      break;
    }
    const size_t used = whole ? pending.size() : bad;
    lines += std::count(pending.begin(), pending.begin() + static_cast<long>(used), '\n');
    pending.erase(0, used);
  }
  const bool readok = !std::ferror(f.get());
  if (readok && !converted && coding == ScriptCoding::Either) {
    std::rewind(f.get());
    return f;
  }
  const int readerr = errno;
  f.reset();
  if (!readok) {
    errno = readerr;
    return nullptr;
  }
  if (!converted) {
    // Said even by the quiet open: the script exists, and this is why it cannot run.
    const long line =
        1 + lines + std::count(pending.begin(), pending.begin() + static_cast<long>(bad), '\n');
    size_t at = bad;
    const int32_t cp = utf8get(pending, at);
    if (cp < 0) {
      conprintf("\nCannot read %s as UTF-8: line %ld is not valid UTF-8.\n",
                pathshown(path).c_str(), line);
    } else {
      conprintf("\nCannot read %s as UTF-8: U+%04X on line %ld has no Shift-JIS form.\n",
                pathshown(path).c_str(), static_cast<unsigned>(cp), line);
    }
    errno = 0;  // the reason is said; the open itself did not fail
    return nullptr;
  }
  if (writeerr != 0) {
    srcrefused(path, std::strerror(writeerr));
    return nullptr;
  }
  if (shared) {
    convertedidentity(*conv, *shared);
    auto& all = g_srcreader.Converted;
    std::erase_if(all, [](const std::weak_ptr<ConvertedSource>& w) { return w.expired(); });
    all.push_back(conv);
  }
  return convertedopen(std::move(conv));
}

// The held text of a source that is not a plain file, as a stream that seeks as a file does.
FilePtr heldstream(HeldSource& held) {
  FilePtr f(fmemopen(held.Text.data(), held.Text.size(), "rb"));
  // The held text is never empty: only memory can fail it.
  if (!f) throw std::bad_alloc();
  return f;
}

// A source that is not a plain file: from its held text when it was read before, else read
// whole now and held (see the Files section of the header).
FilePtr heldopen(const char* path, const struct stat& st) {
  SourceReader& r = g_srcreader;
  for (const auto& held : r.Held) {
    if (held->Device == st.st_dev && held->Inode == st.st_ino) return heldstream(*held);
  }
  const std::string kind = osnotfile(path);
  FilePtr f(osfopenany(path, "rb"));
  if (!f) return nullptr;
  auto held = std::make_unique<HeldSource>();
  held->Device = st.st_dev;
  held->Inode = st.st_ino;
  char buf[65536];
  size_t n;
  while (held->Text.size() <= kHeldSourceMax &&
         (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    held->Text.append(buf, n);
  }
  const int err = !std::ferror(f.get()) ? 0 : errno != 0 ? errno : EIO;
  f.reset();
  if (err != 0) {
    srcrefused(path, std::strerror(err));
    return nullptr;
  }
  if (held->Text.size() > kHeldSourceMax) {
    srcrefused(path, kind + ", and it gave more than the " +
                         std::to_string(kHeldSourceMax >> 20) + " MB such a script may hold");
    return nullptr;
  }
  if (held->Text.empty()) {
    srcrefused(path, kind + ", and it gave no text");
    return nullptr;
  }
  r.Held.push_back(std::move(held));
  return heldstream(*r.Held.back());
}

// Opens a script, an include or the settings file as the Shift-JIS text the reader works on.
// Linux editors save UTF-8, with or without a byte-order mark: such a file is converted (see
// scriptcoding for how one without the mark is told from Shift-JIS). A file whose first byte
// is 0 carries a MacBinary header of binary fields and is always read as it is.
FilePtr scrfopen(const char* path) {
  // Looked at without opening it: a second open of a pipe would wait for a writer that is gone.
  std::string os;
  struct stat st;
  const bool plain = ospath(os, path) != 0 || ::stat(os.c_str(), &st) != 0 ||
                     S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  FilePtr f = plain ? FilePtr(osfopenany(path, "rb")) : heldopen(path, st);
  if (!f) return nullptr;
  // The plain file as it was opened, for a converted text that frames already read.
  struct stat opened;
  const bool regular = plain && ::fstat(fileno(f.get()), &opened) == 0 && S_ISREG(opened.st_mode);
  if (regular) {
    if (std::shared_ptr<ConvertedSource> c = convertedfind(opened)) return convertedopen(c);
  }
  unsigned char head[3] = {};
  const size_t got = std::fread(head, 1, 3, f.get());
  std::rewind(f.get());
  const struct stat* shared = regular ? &opened : nullptr;
  if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    return utf8script(std::move(f), path, 3, ScriptCoding::Utf8, shared);
  }
  if (got == 0 || head[0] == 0) return f;
  const ScriptCoding coding = scriptcoding(f.get());
  std::rewind(f.get());
  return coding == ScriptCoding::ShiftJis ? std::move(f)
                                          : utf8script(std::move(f), path, 0, coding, shared);
}

// scrfopen, where memory that runs out on the way (a held text, a converted one) refuses the
// source with that reason and sets nomemory, instead of ending the program unexplained.
FILE* scrfopenchecked(const char* path, bool& nomemory) {
  nomemory = false;
  try {
    return scrfopen(path).release();
  } catch (const std::bad_alloc&) {
    nomemory = true;
    return srcrefused(path, std::strerror(ENOMEM));
  }
}

// Directory part of a path, up to and including its last separator; empty when none.
std::string scrdirpart(const std::string& path) {
  std::string dir;
  pathgetdir(dir, path);
  return dir;
}

bool frameisopen(int level) {
  return level >= 0 && level < kIncludeFrames && g_srcreader.FrameOpen[level] == 255 &&
         g_srcreader.FrameFile[level];
}

int readbyte(int level) {
  // Main thread only: the stream needs no lock per character.
  int c = getc_unlocked(g_srcreader.FrameFile[level].get());
  return c == EOF ? -1 : c;
}

void resetframe(int level) {
  SourceReader& r = g_srcreader;
  r.FrameFile[level].reset();
  r.FrameLast[level] = 0;
  r.FrameLookahead[level] = 0;
  r.FrameLine[level] = 0;
  r.FrameConsumed[level] = 0;
  r.FrameOpen[level] = 0;
  r.FramePath[level].clear();
  r.FrameMacBinary[level] = 0;
  r.FrameDataEnd[level] = kNoDataEnd;
}

// A MacBinary text ends at its data end even when a resource fork follows.
void clipdataend(int level) {
  if (g_srcreader.FrameConsumed[level] >= g_srcreader.FrameDataEnd[level]) {
    g_srcreader.FrameLookahead[level] = -1;
  }
}

// Consumes characters until the consumed count reaches `target`; false when the input ends.
bool consumeto(int32_t target) {
  while (scrgetoffset() < target) {
    if (scrgetc() < 0) return false;
  }
  return true;
}

// A file whose first byte is 0 carries a 128-byte MacBinary header: skip it and limit the text
// to the data fork. Offsets keep counting from the start of the file.
int macbinarytest(int level) {
  SourceReader& r = g_srcreader;
  if (r.FrameLookahead[level] != 0) return 0;
  conprintf(" skipping MacBinary ... \n");
  if (!consumeto(83)) return -4;
  int ok = 0;
  int32_t length = scrgetbe32(&ok);
  if (ok < 0) return -5;
  if (!consumeto(112)) return -5;
  while (scrgetoffset() < kMacBinaryHeader) {
    if (scrgetc() != 0) return -6;
  }
  r.FrameMacBinary[level] = 255;
  // The length is unsigned in the header; a huge one simply means "to the end of the file".
  int64_t end = int64_t{kMacBinaryHeader} + static_cast<uint32_t>(length);
  r.FrameDataEnd[level] = end > kNoDataEnd ? kNoDataEnd : static_cast<int32_t>(end);
  r.FrameLine[level] = 0;
  clipdataend(level);
  return 0;
}

// Makes `level` the open frame reading `file` from its first byte.
void startframe(int level, FILE* file, const char* path) {
  SourceReader& r = g_srcreader;
  resetframe(level);
  r.FrameFile[level].reset(file);
  r.FrameOpen[level] = 255;
  r.FramePath[level] = path;
  r.FrameLookahead[level] = readbyte(level);
}

void resetall() {
  SourceReader& r = g_srcreader;
  for (int i = 0; i < kIncludeFrames; ++i) resetframe(i);
  r.IncludeLevel = 0;
  r.MaxIncludeLevel = 0;
  r.LoopDepth = 0;
  r.MaxNestLevel = 0;
  r.LayerCount = 0;
}

// The frame whose position an error report names. After the main file ended (level -1) that
// is still the main file, so an error found at its end (a block left open) points at the
// script's last line instead of at no file.
int reportframe() {
  int level = g_srcreader.IncludeLevel;
  if (level < 0) return 0;
  return level < kIncludeFrames ? level : kIncludeFrames - 1;
}

int openmain(const char* path, bool quiet) {
  scrcloseall();
  bool nomemory = false;
  FILE* f = scrfopenchecked(path, nomemory);
  if (!f) {
    const int failed = nomemory ? kScrNoMemory : -1;
    if (quiet) return failed;
    const int err = errno;
    resetall();
    conprintf("\nCannot open source file (RD) : %s\n", pathshown(path).c_str());
    if (err != 0) openreport(path, err);
    return failed;
  }
  resetall();
  startframe(0, f, path);
  scrregatexit();
  return macbinarytest(0);
}

// The three checks that a repeat end or exit makes on the innermost block.
int checkinnermost(int32_t id) {
  const SourceReader& r = g_srcreader;
  if (r.LoopDepth <= 0) return -1;
  int top = r.LoopDepth - 1;
  if (r.LoopId[top] != id) return -2;
  if (r.LoopIncludeLevel[top] != r.IncludeLevel) return -3;
  return 0;
}

}  // namespace

int scrgetc() {
  SourceReader& r = g_srcreader;
  int level = r.IncludeLevel;
  if (!frameisopen(level)) return -1;
  int last = r.FrameLookahead[level];
  if (last < 0) return -1;
  r.FrameLast[level] = last;
  r.FrameConsumed[level] += 1;
  int next = readbyte(level);
  r.FrameLookahead[level] = next;
  clipdataend(level);
  next = r.FrameLookahead[level];
  // Only a MacBinary (classic Mac) text ends lines with a lone CR; a CR LF pair counts at its LF.
  if (r.FrameMacBinary[level] && last == '\r' && next != '\n') r.FrameLine[level] += 1;
  if (last == '\n') r.FrameLine[level] += 1;
  return last;
}

int scrpeekc() {
  int level = g_srcreader.IncludeLevel;
  if (!frameisopen(level)) return -1;
  return g_srcreader.FrameLookahead[level];
}

int32_t scrgetbe32(int* ok) {
  uint32_t value = 0;
  *ok = 0;
  for (int i = 0; i < 4; ++i) {
    int c = scrgetc();
    if (c < 0) {
      *ok = -1;
      c = 0;
    }
    value = (value << 8) | static_cast<uint32_t>(c);
  }
  return static_cast<int32_t>(value);
}

int32_t scrgetoffset() { return g_srcreader.FrameConsumed[reportframe()]; }
int32_t scrgetline() {
  const SourceReader& r = g_srcreader;
  const int level = reportframe();
  // Once the script has ended, a last line end read leads to no line of the script: what is
  // found there (a text output that cannot be written, a level left open) names its last line.
  const int last = r.FrameLast[level];
  const bool lineend = last == '\n' || (r.FrameMacBinary[level] && last == '\r');
  if (r.IncludeLevel < 0 && lineend && r.FrameLine[level] > 0) return r.FrameLine[level];
  return r.FrameLine[level] + 1;
}
const char* scrgetpath() { return g_srcreader.FramePath[reportframe()].c_str(); }

int32_t scrgetinclevel() { return g_srcreader.IncludeLevel; }
int32_t scrgetnest() { return g_srcreader.NestLevel; }
void scrsetnest(int32_t level) { g_srcreader.NestLevel = level; }
int32_t scrgetmaxinclevel() { return g_srcreader.MaxIncludeLevel; }
int32_t scrgetmaxnest() { return g_srcreader.MaxNestLevel; }

int scrupdatemaxnest(int32_t n) {
  if (n > g_srcreader.MaxNestLevel) g_srcreader.MaxNestLevel = n;
  return 0;
}

int32_t scrgetlayercount() { return g_srcreader.LayerCount; }
int32_t scraddlayer() { return ++g_srcreader.LayerCount; }

int scrresetpath() {
  g_srcreader.IncludeLevel = 0;
  g_srcreader.FramePath[0].clear();
  return 0;
}

void scrsetdir(const std::string& dir) { g_srcreader.ScriptDir = dir; }

int scropen(const char* path) { return openmain(path, false); }
int scropenquiet(const char* path) { return openmain(path, true); }

int scrpushfile(const char* path, bool archives, const char* directory) {
  if (archives && g_spi.SpiCount > 0) {
    const std::string name = patharchivefile(path);
    if (spifind(name.c_str(), kSpiAny) >= 0) return scrpusharchived(path, directory);
  }
  SourceReader& r = g_srcreader;
  int level = r.IncludeLevel + 1;
  if (level < 0 || level >= kIncludeFrames) return -7;
  if (r.IncludeLevel > r.MaxIncludeLevel) r.MaxIncludeLevel = r.IncludeLevel;
  bool nomemory = false;
  FILE* f = scrfopenchecked(path, nomemory);
  if (!f) {
    const int err = errno;
    conprintf("\nCannot open source file (RD) : %s\n", pathshown(path).c_str());
    if (err != 0) openreport(path, err);
    return nomemory ? kScrNoMemory : -1;
  }
  std::string dir = scrdirpart(path);
  if (!dir.empty()) r.ScriptDir = dir;
  r.IncludeLevel = level;
  startframe(level, f, path);
  return macbinarytest(level);
}

int scrpusharchived(const char* spec, const char* directory) {
  std::string last;
  const int r = spiextractlevels(last, spec, directory ? directory : "", true);
  if (r != 0) return r;
  return scrpushfile(last.c_str(), false, directory);
}

int scrpopfile() {
  SourceReader& r = g_srcreader;
  if (r.IncludeLevel < 0) return -2;
  if (r.IncludeLevel < kIncludeFrames) {
    r.FrameFile[r.IncludeLevel].reset();
    r.FrameOpen[r.IncludeLevel] = 0;
    // The main file keeps its name until everything is closed: see reportframe.
    if (r.IncludeLevel > 0) r.FramePath[r.IncludeLevel].clear();
  }
  r.IncludeLevel -= 1;
  if (r.IncludeLevel < 0) return -1;
  // The including file's folder comes back even when its name has none (a script started by
  // its bare name): names after the include are its own, not the included file's.
  r.ScriptDir = scrdirpart(r.FramePath[r.IncludeLevel]);
  return 0;
}

void scrcloseall() {
  SourceReader& r = g_srcreader;
  int top = reportframe();
  for (int level = top; level >= 0; --level) {
    r.FrameFile[level].reset();
    r.FrameOpen[level] = 0;
    r.FramePath[level].clear();
  }
}

int scrregatexit() {
  if (g_srcreader.AtExitRegistered) return 1;
  g_srcreader.AtExitRegistered = true;
  std::atexit([] { scrcloseall(); });
  return 0;
}

int markrepeat(int32_t id, int32_t count, uint8_t ends) {
  SourceReader& r = g_srcreader;
  if (r.LoopDepth >= kLoopFrames || count <= 0) return -1;
  int level = r.IncludeLevel;
  if (!frameisopen(level)) return -1;
  int top = r.LoopDepth;
  // The lookahead has already been read: the block starts at its offset, which is the consumed
  // count (offsets count from the start of the file, a MacBinary header included).
  r.LoopPosition[top] = r.FrameConsumed[level];
  r.LoopIncludeLevel[top] = level;
  r.LoopId[top] = id;
  r.LoopLine[top] = r.FrameLine[level];
  r.LoopConsumed[top] = r.FrameConsumed[level];
  r.LoopCount[top] = count;
  r.LoopEnds[top] = ends;
  r.LoopDepth += 1;
  return 0;
}

int scrrepeatend(int32_t id) {
  SourceReader& r = g_srcreader;
  int check = checkinnermost(id);
  if (check != 0) return check;
  int top = r.LoopDepth - 1;
  if (r.LoopCount[top] <= 1) {
    r.LoopDepth -= 1;
    return 0;
  }
  int level = r.IncludeLevel;
  if (!frameisopen(level) ||
      std::fseek(r.FrameFile[level].get(), r.LoopPosition[top], SEEK_SET) != 0) {
    r.LoopDepth -= 1;
    return -4;
  }
  r.LoopCount[top] -= 1;
  r.FrameLookahead[level] = readbyte(level);
  r.FrameLine[level] = r.LoopLine[top];
  r.FrameConsumed[level] = r.LoopConsumed[top];
  clipdataend(level);
  return 0;
}

int scrrepeatexit(int32_t id) {
  int check = checkinnermost(id);
  if (check != 0) return check;
  SourceReader& r = g_srcreader;
  r.LoopCount[r.LoopDepth - 1] = 0;
  r.LoopDepth -= 1;
  return 0;
}

int32_t scrgetloopdepth() { return g_srcreader.LoopDepth; }

int32_t scrgetloopends() {
  const SourceReader& r = g_srcreader;
  return r.LoopDepth > 0 ? r.LoopEnds[r.LoopDepth - 1] : -1;
}

int32_t scrgetloopcount() {
  const SourceReader& r = g_srcreader;
  return r.LoopDepth > 0 ? r.LoopCount[r.LoopDepth - 1] : -1;
}
