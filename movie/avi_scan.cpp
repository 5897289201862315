// AVI scanner: walks the chunk structure of a RIFF AVI file, keeps its header values and the
// positions of the fields that the editors patch, and fills the frame-offset table.
#include "movie/avi_scan.h"

#include <cmath>
#include <cstring>

#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/result_codes.h"
#include "platform/state_reset.h"

AviScanState g_aviscan;
LUMI_STATE_RESET("g_aviscan", [] { g_aviscan = AviScanState{}; });

namespace {

enum class Pass { Index, Detail };
enum class StreamKind { None, Video, Audio };

// One scan's working state.
struct Walk {
  Pass pass = Pass::Index;
  int32_t target = 0;
  bool targetfound = false;
  int64_t framepos = 0;
  int64_t framesize = 0;
  uint8_t hasaudio = 0;
  StreamKind kind = StreamKind::None;
  int32_t nframemovi = 0;  // frame chunks met in the movi list
  int32_t nframeidx = 0;   // frame entries met in the index
  int32_t tablefloor = 0;  // frames the table holds at least (the index pass's count)
  int32_t nframeplayable = 0;  // index entries beyond the stream header's count that lead to
                               // frame chunks, from its count on without a gap
  int32_t naudio = 0;      // audio chunks counted
  bool tablewarned = false;
};

int64_t pos() { return rfgetpos(); }
bool ended() { return rfclosed() != 0; }
// Lengths, sizes and offsets are unsigned: the writers make files of up to 4 GiB, whose lists of
// 2 GiB or more are real lists. A length past the end of the file ends its walk with the file.
int64_t rd32() { return static_cast<int64_t>(static_cast<uint32_t>(rfget32le())); }
int32_t rd16() { return rfget16le(); }

bool isdigit2(const uint8_t* f) {
  return f[0] >= '0' && f[0] <= '9' && f[1] >= '0' && f[1] <= '9';
}
bool is(const uint8_t* f, const char* name) { return std::memcmp(f, name, 4) == 0; }

void readfourcc(uint8_t* f) {
  for (int i = 0; i < 4; i++) f[i] = static_cast<uint8_t>(rfgetc());
}

// Moves the RD channel forward to an absolute position (never backwards).
void skipto(int64_t target) {
  const int64_t n = target - pos();
  if (n > 0) rfkipbytes(n);
}
void skip(int64_t n) {
  if (n > 0) rfkipbytes(n);
}

void printfcc(const char* format, const uint8_t* f) {
  conprintf(format, f[0], f[1], f[2], f[3]);
}

// Decides the index kind at the target entry and takes the frame from it. An index is one of
// absolute positions when its first frame entry holds the first frame chunk's position; with no
// first frame chunk met (the movi list opens with a chunk of another kind, a JUNK among them)
// and no such entry recorded (an index of 00dc entries), both are 0, which tells nothing: the
// index keeps the relative offsets this program and most others write.
void takeindexentry(Walk& w, int64_t offset, int64_t size) {
  AviScanState& s = g_aviscan;
  if (s.pos.avizeroframeptr != 0 && s.pos.avizeroframeptr == s.pos.avizeroframeidx) {
    conprintf("(Win10 fmt)");
    s.absindex = true;
    w.framepos = offset;
  } else {
    conprintf("(Win95-7 fmt)");
    s.absindex = false;
    w.framepos = s.movibase + offset;
  }
  w.framesize = size;
  w.targetfound = true;
}

void readstreamheader(AviStreamHeader& h, int64_t* ratepos, int64_t* lengthpos,
                      int64_t* bufferpos, int64_t* scalepos) {
  for (auto& b : h.fccHandler) b = static_cast<uint8_t>(rfgetc());
  h.dwFlags = rfget32le();
  h.wPriorityLanguage = rfget32le();
  h.dwInitialFrames = rfget32le();
  if (scalepos) *scalepos = pos();
  h.dwScale = rfget32le();
  if (ratepos) *ratepos = pos();
  h.dwRate = rfget32le();
  h.dwStart = rfget32le();
  if (lengthpos) *lengthpos = pos();
  h.dwLength = rfget32le();
  if (bufferpos) *bufferpos = pos();
  h.dwSuggestedBufferSize = rfget32le();
  h.dwQuality = rfget32le();
  h.dwSampleSize = rfget32le();
  for (auto& v : h.rcFrame) v = static_cast<int16_t>(rd16());
}

void walkavih(Walk& w) {
  AviScanState& s = g_aviscan;
  AviStreamInfo& in = s.info;
  const int64_t a = rd32();
  conprintf("(avih %ld bytes)", static_cast<long>(a));
  if (a != 56) conprintf("avihleng!=0038.\n");
  s.pos.aviptrmicrosec = pos();
  in.dwMicroSecPerFrame = rfget32le();
  in.fps = static_cast<float>(1000000.0 / static_cast<double>(in.dwMicroSecPerFrame));
  s.pos.aviptrmaxbytes = pos();
  in.dwMaxBytesPerSec = rfget32le();
  in.dwPaddingGranularity = rfget32le();
  in.dwFlags = rfget32le();
  s.pos.aviptrmaxframe = pos();
  in.dwTotalFrames = rfget32le();
  in.dwInitialFrames = rfget32le();
  s.pos.aviptrstreams = pos();
  in.dwStreams = rfget32le();
  in.dwSuggestedBufferSize = rfget32le();
  in.dwWidth = rfget32le();
  in.dwHeight = rfget32le();
  if (w.pass == Pass::Index)
    conprintf(" sizeXY=(%ld,%ld) ", static_cast<long>(in.dwWidth), static_cast<long>(in.dwHeight));
  for (auto& r : in.dwReserved) r = rfget32le();
  if (a > 56) skip(a - 56);
  const int32_t claimed = in.dwTotalFrames < 0 ? 0 : in.dwTotalFrames;
  if (aviidxtblresize(claimed < w.tablefloor ? w.tablefloor : claimed) != 0)
    conprintf("Memory for idx1 table allocation FAILED.\n");
}

void walkstrl(Walk& w, int64_t liststart, int64_t l2) {
  AviScanState& s = g_aviscan;
  AviStreamInfo& in = s.info;
  while (pos() - liststart < l2 && !ended()) {
    if (w.pass == Pass::Index)
      conprintf("--(strl left %d)--", static_cast<int>(l2 - (pos() - liststart)));
    uint8_t f[4];
    readfourcc(f);
    if (ended()) break;
    if (is(f, "strh")) {
      const int64_t len = rd32();
      conprintf("(strh %ld bytes)", static_cast<long>(len));
      if (len != 56) conprintf("strhleng!=0038.\n");
      const int64_t start = pos();
      while (pos() - start < len && !ended()) {
        uint8_t t[4];
        for (auto& b : t) b = static_cast<uint8_t>(rfgetc());
        if (is(t, "vids")) {
          conprintf("(vids)");
          w.kind = StreamKind::Video;
          readstreamheader(in.vids, &s.pos.aviptrvidsrate, &s.pos.aviptrvidsframes,
                           &s.pos.aviptrvidsbuffer, nullptr);
          if (w.pass == Pass::Index)
            conprintf(" totalmaxframes=%ld ", static_cast<long>(in.vids.dwLength));
          if (w.target < 0) w.target = in.vids.dwLength - 1;
        } else if (is(t, "auds")) {
          conprintf("(auds)");
          w.kind = StreamKind::Audio;
          w.hasaudio = 255;
          s.pos.avilistaudsleng += l2 + 8;
          s.pos.aviptraudshandler = pos();
          readstreamheader(in.auds, nullptr, nullptr, nullptr, &s.pos.aviptraudsscale);
        } else {
          printfcc("Unknown strh data type %c%c%c%c ", t);
          const int64_t before = pos();
          skipto(liststart + l2);
          conprintf("%ld bytes skipped.\n", static_cast<long>(pos() - before));
          return;
        }
      }
    } else if (is(f, "strf")) {
      const int64_t len = rd32();
      conprintf("(strf %ld bytes)", static_cast<long>(len));
      const int64_t start = pos();
      if (w.kind == StreamKind::Video) {
        if (len != 40) conprintf("strfleng!=0x0028.\n");
        s.pos.aviptrvidsformat = pos();
        in.biSize = rfget32le();
        in.biWidth = rfget32le();
        in.biHeight = rfget32le();
        in.biPlanes = rd16();
        in.biBitCount = rd16();
        in.biCompression = rfget32le();
        in.biSizeImage = rfget32le();
        in.biXPelsPerMeter = rfget32le();
        in.biYPelsPerMeter = rfget32le();
        in.biClrUsed = rfget32le();
        in.biClrImportant = rfget32le();
        conprintf(w.pass == Pass::Index ? " 1:(DIBtype=%04X bpp=%d compress=%04X) "
                                        : " 2:(DIBtype=%04X bpp=%d compress=%04X) ",
                  static_cast<unsigned>(in.biSize), static_cast<int>(in.biBitCount),
                  static_cast<unsigned>(in.biCompression));
        skipto(start + len);
      } else if (w.kind == StreamKind::Audio) {
        if (len != 16 && len != 18) conprintf("strfleng!=0x0010 or 0x0012.\n");
        s.pos.aviptraudsformat = pos();
        in.wFormatTag = rd16() & 0xFFFF;
        in.nChannels = rd16() & 0xFFFF;
        in.nSamplesPerSec = static_cast<uint32_t>(rfget32le());
        in.nAvgBytesPerSec = static_cast<uint32_t>(rfget32le());
        in.nBlockAlign = rd16() & 0xFFFF;
        in.wBitsPerSample = rd16() & 0xFFFF;
        in.cbSize = len > 18 ? (rd16() & 0xFFFF) : 0;
        skipto(start + len);
      } else {
        skipto(liststart + l2);
      }
    } else if (is(f, "strn")) {
      const int64_t len = rd32();
      conprintf((len & 1) ? "(strn %ld+1 bytes)" : "(strn %ld bytes)", static_cast<long>(len));
      skip(len + (len & 1));
    } else if (is(f, "strd") || is(f, "indx")) {
      const int64_t len = rd32();
      conprintf(is(f, "strd") ? "(strd %ld bytes)" : "(indx %ld bytes)", static_cast<long>(len));
      skip(len);
    } else {
      if (pos() - liststart >= l2) break;
      printfcc(w.pass == Pass::Index ? "Unknown strl data type %c%c%c%c "
                                     : "Unknown hdrl-LIST2-strl data type %c%c%c%c ", f);
      const int64_t len = rd32();
      conprintf("%ld bytes.\n", static_cast<long>(len));
      skip(len);
    }
  }
}

void walkhdrl(Walk& w, int64_t liststart, int64_t l) {
  while (pos() - liststart < l && !ended()) {
    if (w.pass == Pass::Index)
      conprintf("--(LIST1-hdrl left %d bytes)-- ", static_cast<int>(l - (pos() - liststart)));
    uint8_t f[4];
    readfourcc(f);
    if (ended()) break;
    if (is(f, "avih")) {
      walkavih(w);
    } else if (is(f, "LIST")) {
      const int64_t l2 = rd32();
      const int64_t start = pos();
      conprintf("(LIST2 %ld bytes)", static_cast<long>(l2));
      w.kind = StreamKind::None;
      uint8_t t[4];
      for (auto& b : t) b = static_cast<uint8_t>(rfgetc());
      if (is(t, "strl")) {
        conprintf("(strl)");
        walkstrl(w, start, l2);
      } else if (is(t, "odml")) {
        conprintf("(odml)");
        while (pos() - start < l2 && !ended()) {
          uint8_t o[4];
          for (auto& b : o) b = static_cast<uint8_t>(rfgetc());
          if (is(o, "dmlh")) {
            const int64_t len = rd32();
            conprintf("(dmlh %ld bytes)", static_cast<long>(len));
            skip(len);
          }
        }
        return;  // the bytes after an odml list are walked at the top level
      } else {
        printfcc("Unknown hdrl-LIST2 data type %c%c%c%c ", t);
        const int64_t before = pos();
        skipto(start + l2);
        conprintf("%ld bytes skipped (to the end of hdrl-LIST2).\n",
                  static_cast<long>(pos() - before));
      }
    } else {
      printfcc("Unknown hdrl data type %c%c%c%c ", f);
      const int64_t before = pos();
      skipto(liststart + l);
      conprintf("%ld bytes skipped (to the end of LIST1).\n", static_cast<long>(pos() - before));
    }
  }
}

void firstframe(Walk& w, int64_t chunkpos, int64_t liststart, bool dc) {
  AviScanState& s = g_aviscan;
  if (w.nframemovi != 0) return;
  s.pos.avizeroframeptr = chunkpos;
  conprintf("(liststart1 = %ld)", static_cast<long>(liststart));
  conprintf(dc ? "(00dc(0) chunkptr just after movi = %ld)" : "(00db(0) chunkptr just after movi = %ld)",
            static_cast<long>(chunkpos));
  conprintf(dc ? "(00dc(0) chunkptr-liststart1 = %ld)" : "(00db(0) chunkptr-liststart1 = %ld)",
            static_cast<long>(chunkpos - liststart));
}

// Prints the rest of a movi list that holds no stream chunk where one should be.
void dumprest(int64_t end) {
  conprintf("\n    ");
  int64_t left = end - pos();
  int64_t shown = 0;
  while (shown < left && shown <= 32768 && !ended()) {
    const int c = rfgetc();
    if (c < 0) break;
    conprintf(c >= 0x20 && c <= 0x7C ? "%02X(%c) " : "%02X ", c, c);
    if (++shown % 16 == 0) conprintf("\n    ");
  }
  if (left > 32768) conprintf("...");
}

void walkmovi(Walk& w, int64_t liststart, int64_t l) {
  AviScanState& s = g_aviscan;
  while (pos() - liststart < l && !ended()) {
    uint8_t f[4];
    readfourcc(f);
    const int64_t chunkpos = pos() - 4;
    if (ended()) break;
    const bool digits = isdigit2(f);
    if (digits && f[2] == 'd' && (f[3] == 'b' || f[3] == 'c')) {
      const bool dc = f[3] == 'c';
      const int64_t size = rd32();
      firstframe(w, chunkpos, liststart, dc);
      if (w.pass == Pass::Index) {
        w.nframemovi++;
        skipto(liststart + l);  // the index pass stops at the first frame
        break;
      }
      const int64_t offset = s.absindex ? chunkpos : chunkpos - s.movibase;
      aviidxtblset(w.nframemovi, static_cast<int32_t>(offset));
      if (!dc) conprintf(" mf=%ld ", static_cast<long>(w.nframemovi));
      if (w.nframemovi == w.target) {
        conprintf(dc ? " movi frame %ld found (dc) " : " movi frame %ld found ",
                  static_cast<long>(w.nframemovi));
        w.framepos = chunkpos;
        w.framesize = size;
      }
      skip(size);
      avitakepad(size, liststart + l);
      w.nframemovi++;
    } else if (digits && f[2] == 'w' && f[3] == 'b') {
      const int64_t size = rd32();
      if (w.pass == Pass::Detail) {
        s.pos.aviwavbytes += size + 8;
        if (w.naudio == 0) {
          s.pos.aviptrwav0 = chunkpos;
          s.pos.aviwav0leng = size;
        }
      }
      w.naudio++;
      w.hasaudio = 255;
      skip(size);
      if (avitakepad(size, liststart + l) && w.pass == Pass::Detail) s.pos.aviwavbytes += 1;
    } else if ((digits && f[2] == 'p' && f[3] == 'c') ||
               (f[0] == 'i' && f[1] == 'x' && f[2] >= '0' && f[2] <= '9' && f[3] >= '0' &&
                f[3] <= '9')) {
      const int64_t size = rd32();
      skip(size);
      avitakepad(size, liststart + l);
    } else if (digits) {
      printfcc("Unknown movi 00xx-99xx data type %c%c%c%c ", f);
      const int64_t size = rd32();
      conprintf("%ld bytes.\n", static_cast<long>(size));
      skip(size);
      avitakepad(size, liststart + l);
    } else {
      conprintf("00xx-99xx not found. (%02X(%c) %02X(%c) %02X(%c) %02X(%c)) ", f[0], f[0], f[1],
                f[1], f[2], f[2], f[3], f[3]);
      const int64_t before = pos();
      if (w.pass == Pass::Detail) dumprest(liststart + l);
      skipto(liststart + l);
      if (w.pass == Pass::Detail) conprintf("\n");
      conprintf("%ld bytes skipped (to the end of LIST1).\n", static_cast<long>(pos() - before));
      return;
    }
  }
  conprintf("(movi ptr=%ld finished)", static_cast<long>(pos() - liststart));
}

// True when a frame chunk header ("00db".."99dc") lies where an index entry of offset points,
// whole within the file. The RD channel stays where it was.
bool framechunkat(int64_t offset) {
  const AviScanState& s = g_aviscan;
  const bool absolute = s.pos.avizeroframeptr != 0 && s.pos.avizeroframeptr == s.pos.avizeroframeidx;
  const int64_t at = absolute ? static_cast<int64_t>(static_cast<uint32_t>(offset))
                              : s.movibase + static_cast<uint32_t>(offset);
  if (at <= 0 || at + 8 > rfsize()) return false;
  const int64_t back = pos();
  uint8_t f[4];
  rfseek(at);
  readfourcc(f);
  rfseek(back);
  return isdigit2(f) && f[2] == 'd' && (f[3] == 'b' || f[3] == 'c');
}

void walkidx1(Walk& w, int64_t start, int64_t len) {
  AviScanState& s = g_aviscan;
  int64_t stale = 0;  // frame entries at the end so far that lead to no frame chunk
  while (pos() - start < len && !ended()) {
    uint8_t f[4];
    for (auto& b : f) b = static_cast<uint8_t>(rfgetc());
    const int64_t flags = rd32();
    const int64_t offset = rd32();
    const int64_t size = rd32();
    if (ended()) break;
    const int64_t stalebefore = stale;
    stale = 0;
    if (!isdigit2(f)) continue;
    const bool db = f[2] == 'd' && f[3] == 'b';
    const bool dc = f[2] == 'd' && f[3] == 'c';
    if (db || dc) {
      if (flags != 0x10)
        conprintf(db ? "00-99db dwFlags=%08X\n" : "00-99dc dwFlags=%08X\n",
                  static_cast<unsigned>(flags));
      const int32_t n = w.nframeidx;
      if (n == 0 && db) {
        s.pos.avizeroframeidx = offset;
        conprintf(w.pass == Pass::Index ? "idx1(0)-ptr=%ld " : "(re)idx1(0)-ptr=%ld ",
                  static_cast<long>(offset));
        if (w.pass == Pass::Detail && w.framesize == 0) w.framesize = size;
      }
      if (w.pass == Pass::Index && n >= s.info.vids.dwLength) {
        if (n == s.info.vids.dwLength + w.nframeplayable && framechunkat(offset))
          w.nframeplayable++;
        else
          stale = stalebefore + 1;
      }
      if (w.pass == Pass::Index) {
        if (n < aviidxtblcount()) {
          aviidxtblset(n, static_cast<int32_t>(offset));
        } else if (!w.tablewarned) {
          conprintf("Not enough idxtable.\n");
          w.tablewarned = true;
        }
      } else if (n >= aviidxtblstored()) {
        // A frame the movi list does not hold (a chunk an append left just after it).
        aviidxtblset(n, static_cast<int32_t>(offset));
      } else if (n < aviidxtblcount() && static_cast<int32_t>(offset) != aviidxtblget(n)) {
        conprintf(db ? "idx1(%ld) 00-99db %ld != %ld\n" : "idx1(%ld) 00-99dc %ld != %ld\n",
                  static_cast<long>(n), static_cast<long>(offset),
                  static_cast<long>(aviidxtblget(n)));
      }
      if (n == w.target) {
        if (w.pass == Pass::Index)
          conprintf("(avizeroframeidx=%ld:avizeroframeptr=%ld)",
                    static_cast<long>(s.pos.avizeroframeidx),
                    static_cast<long>(s.pos.avizeroframeptr));
        takeindexentry(w, offset, size);
        conprintf(" targetframe %ld found. ", static_cast<long>(n));
      }
      w.nframeidx++;
    } else if (f[2] == 'w' && f[3] == 'b' && w.pass == Pass::Detail) {
      s.pos.aviwavidxbytes += 16;
      if (w.naudio == 0) {
        s.pos.aviptrwav0 = s.movibase + offset;
        s.pos.aviwav0leng = size;
      }
      w.naudio++;
      w.hasaudio = 255;
    }
  }
  if (w.pass == Pass::Index) s.pos.aviidx1stale = 16 * stale;
}

void printthem() {
  uint8_t t[4];
  for (auto& b : t) b = static_cast<uint8_t>(rfgetc());
  conprintf("(%c%c%c%c:", 't', 'h', 'e', 'm');
  conprintf("%c%c%c%c)", t[0], t[1], t[2], t[3]);
  conprintf("(end of AVI) ");
}

// Opens the file and checks "RIFF" (at 0 or 128) and "AVI". The RIFF length goes to riffleng.
// RD is left open on every result: the caller's guard closes it.
int openheader(const char* path, Walk& w, int64_t& riffleng) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  int c = rfgetc();
  if (c != 'R') {
    rfkipbytes(127);
    c = rfgetc();
    if (c != 'R') return AVI_NO_RIFF;
  }
  if (rfgetc() != 'I' || rfgetc() != 'F' || rfgetc() != 'F') return AVI_NO_RIFF;
  if (w.pass == Pass::Index) g_aviscan.pos.aviptrriffleng = pos();
  riffleng = rd32();
  if (rfgetc() != 'A' || rfgetc() != 'V' || rfgetc() != 'I') return AVI_NO_AVI_FORM;
  rfgetc();
  if (w.pass == Pass::Index) conprintf("(RIFF len=%ld)", static_cast<long>(riffleng));
  return 0;
}

int walkfile(const char* path, Walk& w) {
  AviScanState& s = g_aviscan;
  int64_t riffleng = 0;
  RfCloseGuard closer;
  int rc = openheader(path, w, riffleng);
  if (rc != 0) return rc;
  const int64_t payload = pos() - 4;
  bool stopped = false;
  while (pos() - payload < riffleng) {
    if (ended()) {
      if (w.pass == Pass::Index) conprintf("Unexpected AVI file end.\n");
      break;
    }
    uint8_t f[4];
    readfourcc(f);
    const int64_t chunkpos = pos() - 4;
    if (ended()) {
      if (w.pass == Pass::Index) conprintf("Unexpected AVI file end.\n");
      break;
    }
    if (is(f, "them")) {
      if (w.pass == Pass::Index) s.pos.aviptrthem = chunkpos;
      printthem();
      stopped = true;
      break;
    }
    if (is(f, "idx1")) {
      const int64_t len = rd32();
      const int64_t start = pos();
      if (w.pass == Pass::Index) s.pos.aviptridx1 = chunkpos;
      conprintf("(idx1 %ld bytes)", static_cast<long>(len));
      if (w.pass == Pass::Index) s.pos.aviptridx1end = start + len;
      walkidx1(w, start, len);
      if (w.pass == Pass::Index)
        conprintf("(idx1 len=%ld finished)", static_cast<long>(pos() - start));
    } else if (f[0] == 'J' && f[1] == 'U' && f[2] == 'N' && (f[3] == 'K' || f[3] == 'Q')) {
      const int64_t len = rd32();
      conprintf("(JUN%c %ld bytes)", f[3], static_cast<long>(len));
      if (s.pos.aviptrjunk == 0) {
        s.pos.aviptrjunk = chunkpos;
        s.pos.avijunkleng = len;
      }
      skip(len);
      avitakepad(len, payload + riffleng);
    } else if (is(f, "LIST")) {
      const int64_t l = rd32();
      const int64_t start = pos();
      conprintf("(LIST1 %ld bytes: ptr=%ld)", static_cast<long>(l), static_cast<long>(start));
      uint8_t t[4];
      for (auto& b : t) b = static_cast<uint8_t>(rfgetc());
      if (is(t, "hdrl")) {
        conprintf("(hdrl)");
        walkhdrl(w, start, l);
      } else if (is(t, "movi")) {
        conprintf("(movi)");
        if (w.pass == Pass::Index) {
          if (s.movibase == 0) {
            s.movibase = start;
          } else {
            conprintf("Warning: More than two movi chunk exists in AVI.\n");
          }
          s.pos.aviptrmovistart = start - 8;
          s.pos.aviptrmoviend = start + l;
        }
        walkmovi(w, start, l);
      } else {
        printfcc("Unknown LIST1 data type %c%c%c%c ", t);
        const int64_t before = pos();
        skipto(start + l);
        if (w.pass == Pass::Detail)
          conprintf("%ld bytes skipped (to the end of LIST1).\n",
                    static_cast<long>(pos() - before));
      }
    } else {
      printfcc("Unknown main chunk %c%c%c%c ", f);
      const int64_t len = rd32();
      conprintf("%ld bytes.\n", static_cast<long>(len));
      skip(len);
      avitakepad(len, payload + riffleng);
      // Frame chunks right behind the movi list belong to it: an append killed before it grew
      // the list's length left them there, with the index already listing them.
      if (w.pass == Pass::Index && chunkpos == s.pos.aviptrmoviend && isdigit2(f) &&
          f[2] == 'd' && (f[3] == 'b' || f[3] == 'c') && !ended())
        s.pos.aviptrmoviend = pos();
    }
  }
  if (!stopped && !ended()) {
    uint8_t t[4];
    const int64_t at = pos();
    readfourcc(t);
    if (!ended() && is(t, "them")) {
      if (w.pass == Pass::Index) s.pos.aviptrthem = at;
      printthem();
    }
  }
  return 0;
}

// Saturating product of two sizes read from the file: a negative product counts as none, and
// one too large for 64 bits (two huge sides, or two huge negative ones) as the largest size.
int64_t mulsat(int64_t a, int64_t b) {
  int64_t p;
  if (__builtin_mul_overflow(a, b, &p)) return (a < 0) == (b < 0) ? INT64_MAX : 0;
  return p < 0 ? 0 : p;
}

}  // namespace

bool avitakepad(int64_t size, int64_t end) {
  if ((size & 1) == 0 || rfclosed() != 0) return false;
  const int64_t at = rfgetpos();
  if (at >= end) return false;
  if (rfgetc() == 0) return true;
  rfseek(at);
  return false;
}

int aviidxtblresize(int32_t n) {
  AviFrameTable& t = g_aviscan.table;
  if (n < 0) {
    conprintf("Memory reallocation for AVI index table FAILED.\n");
    return -1;
  }
  if (n < static_cast<int32_t>(t.entries.size())) t.entries.resize(static_cast<size_t>(n));
  t.count = n;
  return 0;
}

int32_t aviidxtblcount() { return g_aviscan.table.count; }

int32_t aviidxtblstored() { return static_cast<int32_t>(g_aviscan.table.entries.size()); }

int32_t aviidxtblget(int32_t n) {
  const AviFrameTable& t = g_aviscan.table;
  if (n < 0 || n >= static_cast<int32_t>(t.entries.size())) return 0;
  return t.entries[static_cast<size_t>(n)];
}

void aviidxtblset(int32_t n, int32_t offset) {
  AviFrameTable& t = g_aviscan.table;
  if (n < 0 || n >= t.count) return;
  // Entries are set in frame order, so the storage grows one chunk at a time. An entry past a
  // gap belongs to a frame the header claims but the file does not hold (an append after a
  // count of a billion frames): it is not stored, and reads 0 like any entry never set.
  const size_t stored = t.entries.size();
  if (static_cast<size_t>(n) > stored) return;
  if (static_cast<size_t>(n) == stored) t.entries.push_back(0);
  t.entries[static_cast<size_t>(n)] = offset;
}

int aviscan(const char* path, int32_t targetframe, AviScanResult& out) {
  AviScanState& s = g_aviscan;
  s.pos = AviFieldPos{};
  s.movibase = 0;
  s.absindex = false;
  conprintf("Scanning index ... ");
  Walk index;
  index.pass = Pass::Index;
  index.target = targetframe;
  int rc = walkfile(path, index);
  if (rc != 0) return rc;
  conprintf(index.targetfound ? "found." : "no index.");

  conprintf("\nScanning AVI in detail ... ");
  s.pos.avilistaudsleng = 0;
  s.pos.aviwavbytes = 0;
  s.pos.aviwavidxbytes = 0;
  Walk detail;
  detail.pass = Pass::Detail;
  detail.target = targetframe;
  // Results of the index pass stay unless the detail pass meets the target again.
  detail.framepos = index.framepos;
  detail.framesize = index.framesize;
  detail.targetfound = index.targetfound;
  // An index listing more frames than the stream header counts (an append killed after the
  // index grew and before the header did) holds them all: the table keeps room for every one.
  const int32_t counted =
      s.info.vids.dwLength < 0 ? s.info.vids.dwLength : s.info.vids.dwLength + index.nframeplayable;
  detail.tablefloor = counted;
  rc = walkfile(path, detail);
  if (rc != 0) return rc;
  conprintf("scan finished.\n");
  const uint8_t hasaudio = index.hasaudio | detail.hasaudio;
  if (hasaudio)
    conprintf("max. WAV chunk %ld, 1st chunk size %ld from %ld.\n",
              static_cast<long>(s.pos.aviwav0leng), static_cast<long>(s.pos.aviwav0leng),
              static_cast<long>(s.pos.aviptrwav0));

  const AviStreamInfo& in = s.info;
  // The frames the index lists count when the stream header claims fewer: that is what every
  // player plays, and the next edit sets the header right.
  out.frames = counted;
  out.width = in.dwWidth;
  out.height = in.dwHeight;
  const int64_t e = mulsat((int64_t{3} * in.dwWidth + 3) & ~int64_t{3}, in.dwHeight);
  const uint64_t fs = static_cast<uint64_t>(detail.framesize);
  const uint64_t ue = static_cast<uint64_t>(e);
  out.dibkind = fs == ue ? 15 : (fs > ue ? 1 : 0);
  out.hasaudio = hasaudio;
  out.audiobuffer = in.auds.dwSuggestedBufferSize;
  out.junkpos = s.pos.aviptrjunk;
  out.junkleng = s.pos.avijunkleng;
  out.framepos = detail.targetfound || detail.framepos != 0 ? detail.framepos : 0;
  out.framesize = detail.framesize;
  out.fps = in.fps;
  conprintf("done.\n");
  return 0;
}
