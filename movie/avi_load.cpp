// AVI frame loading and header probe: one frame of a movie decoded into four 8-bit planes.
#include "movie/avi_load.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "formats/bmp/bmp_rows.h"
#include "movie/avi_file.h"
#include "movie/avi_scan.h"
#include "platform/console.h"
#include "platform/float_convert.h"
#include "platform/file_channels.h"
#include "platform/result_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"

AviLoadState g_aviload;
LUMI_STATE_RESET("g_aviload", [] { g_aviload = AviLoadState{}; });

namespace {

// Plain 32-bit frames of newer scripts carry no alpha in their fourth byte.
constexpr double kPlainAlphaVersion = 2.56673;
// RLE frames can describe many pixels in few bytes; their planes are capped at this many
// pixels per byte of the chunk (and at kMaxRlePixels) so a tiny hostile chunk cannot ask for
// gigabytes.
constexpr int64_t kRlePixelsPerByte = 256;
constexpr int64_t kMaxRlePixels = int64_t{1} << 28;

struct FrameHeader {
  int32_t size = 40;
  int32_t width = 0, height = 0;
  int32_t planes = 1, bits = 24, compression = 0;
  uint32_t masks[4] = {};
  bool hasmasks = false;
  bool threemasks = false;  // a 40-byte header's masks: the fourth byte is dropped
};

// Reads the frame header at the stream format position. 0 or a header code.
int readheader(FrameHeader& h, int64_t formatpos) {
  // With formatpos 0 no strf position was recorded, so the header comes from the values the
  // scanner kept in g_aviscan.info and no file read happens. That path checks only the size and
  // plane count, not the compression range or masks. Otherwise the RD channel is left just past
  // the header, and past the masks where there are any.
  const AviStreamInfo& in = g_aviscan.info;
  if (formatpos == 0) {
    h.size = in.biSize;
    h.width = in.biWidth;
    h.height = in.biHeight;
    h.planes = in.biPlanes;
    h.bits = in.biBitCount;
    h.compression = in.biCompression;
    if (h.size != 12 && h.size != 40 && h.size != 108 && h.size != 124) {
      conprintf("Cannot treat %04X-type BMP.\n", static_cast<unsigned>(h.size));
      return AVI_HEADER_KIND;
    }
    return h.planes != 1 ? AVI_PLANES : RESULT_OK;
  }
  if (rfseek(formatpos) != 0) return AVI_HEADER_UNREACHABLE;
  h.size = rfget32le();
  if (rfclosed()) return AVI_HEADER_UNREACHABLE;
  // A 12-byte core header stores width, height, planes and bits as 16-bit words and has no
  // compression field, so compression is forced to 0.
  if (h.size == 12) {
    h.width = rfget16le();
    h.height = rfget16le();
    h.planes = rfget16le();
    h.bits = rfget16le();
    if (rfclosed()) return AVI_CORE_HEADER_ENDED;
    if (h.planes != 1) return AVI_PLANES;
    h.compression = 0;
    return RESULT_OK;
  }
  if (h.size != 40 && h.size != 108 && h.size != 124) {
    conprintf("Cannot treat %04X-type BMP.\n", static_cast<unsigned>(h.size));
    return AVI_HEADER_KIND;
  }
  h.width = rfget32le();
  h.height = rfget32le();
  h.planes = rfget16le();
  h.bits = rfget16le();
  h.compression = rfget32le();
  for (int i = 0; i < 5; i++) rfget32le();  // image size, resolutions, colours
  if (h.size == 40) {
    if (rfclosed()) return AVI_HEADER_ENDED;
    if (h.planes != 1) return AVI_PLANES;
    if (h.compression != 0)
      conprintf("(compression type %04X) ", static_cast<unsigned>(h.compression));
    if (h.compression < 0 || h.compression > 3) return AVI_COMPRESSION;
    // Compression 3 in a 40-byte header means three bit-field masks follow the header; hasmasks
    // routes 32-bit frames through channelslots, and threemasks later forces their alpha to 255.
    if (h.compression == 3) {
      for (int i = 0; i < 3; i++) h.masks[i] = static_cast<uint32_t>(rfget32le());
      h.hasmasks = true;
      h.threemasks = true;
      if (rfclosed()) return AVI_HEADER_ENDED;
    }
    return RESULT_OK;
  }
  // 108- and 124-byte headers always carry four masks, whatever the compression. Their compression
  // is not range-checked here.
  for (int i = 0; i < 4; i++) h.masks[i] = static_cast<uint32_t>(rfget32le());
  h.hasmasks = true;
  // Colour space type, end points and gamma; a version 5 header has four words more.
  rfkipbytes(4 + 36 + 12 + (h.size == 124 ? 16 : 0));
  if (rfclosed()) return AVI_HEADER_ENDED;
  if (h.planes != 1) return AVI_PLANES;
  return RESULT_OK;
}

// Which plane (0 R, 1 G, 2 B, 3 A) each byte of a 32-bit pixel feeds.
void channelslots(const FrameHeader& h, int slot[4]) {
  // Without masks a 32-bit pixel is stored B, G, R, A: byte 0 feeds plane 2 and byte 2 feeds plane
  // 0.
  if (!h.hasmasks) {
    slot[0] = 2;
    slot[1] = 1;
    slot[2] = 0;
    slot[3] = 3;
    return;
  }
  // Slots start as the identity, so a byte no mask claims keeps its own plane. Each nonzero mask m
  // then sends the byte that bmpmaskbyte picks for it to plane m; a zero mask changes nothing.
  for (int k = 0; k < 4; k++) slot[k] = k;
  const int count = h.threemasks ? 3 : 4;
  for (int m = 0; m < count; m++) {
    const uint32_t mask = h.masks[m];
    if (mask == 0) continue;
    slot[bmpmaskbyte(mask)] = m;
  }
}

// 2^bits entries for the indexed depths. It returns 0 for 16, 24 and 32 bits, so readpalette reads
// no table for them.
int paletteentries(int bits) {
  switch (bits) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Reads the colour table at the read position, entries before limit only.
void readpalette(const FrameHeader& h, int64_t limit) {
  const int entries = paletteentries(h.bits);
  if (entries == 0) return;
  // Core headers use 3-byte entries. For example, an 8-bit frame with a 40-byte header needs 1024
  // bytes; with only 600 before limit, just 150 entries are read. Entries not read keep their
  // earlier contents in g_aviload.
  const int each = h.size == 12 ? 3 : 4;
  if (limit - rfgetpos() < int64_t{each} * entries) conprintf(" (Shortened Palette Table) \n");
  for (int i = 0; i < entries && rfgetpos() + each <= limit && !rfclosed(); i++) {
    const int bb = rfgetc(), gg = rfgetc(), rr = rfgetc();
    const int aa = each == 4 ? rfgetc() : 255;
    uint8_t* e = g_aviload.ImgPalette[i];
    e[0] = static_cast<uint8_t>(rr);
    e[1] = static_cast<uint8_t>(gg);
    e[2] = static_cast<uint8_t>(bb);
    // Only 108- and 124-byte headers keep the stored fourth byte as alpha; a 40-byte header's
    // reserved byte is dropped.
    e[3] = (h.size == 108 || h.size == 124) ? static_cast<uint8_t>(aa) : 255;
  }
}

struct Planes {
  uint8_t *r, *g, *b, *a;
  int32_t w, h;
  void set(int64_t x, int64_t y, uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa) {
    // Out-of-range coordinates are dropped silently, so runs or rows reaching past the plane edges
    // write nothing.
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
    r[i] = rr;
    g[i] = gg;
    b[i] = bb;
    a[i] = aa;
  }
  void index(int64_t x, int64_t y, int v) {
    const uint8_t* e = g_aviload.ImgPalette[v & 0xFF];
    set(x, y, e[0], e[1], e[2], e[3]);
  }
};

// Rows are padded to whole 4-byte words. With w = 5: 24-bit gives 15 + 3 = 18 & ~3 = 16; 16-bit
// gives 4 * 3 = 12; 4-bit (8 per word) gives 4; 1-bit gives 4.
int64_t rowbytes(int bits, int32_t w) {
  switch (bits) {
    case 24: return (int64_t{3} * w + 3) & ~int64_t{3};
    case 16: return int64_t{4} * ((int64_t{w} + 1) / 2);
    case 32: return int64_t{4} * w;
    default: {
      const int64_t per = 32 / bits;
      return int64_t{4} * ((w + per - 1) / per);
    }
  }
}

void decoderow(const FrameHeader& h, const uint8_t* row, Planes& p, int32_t y, const int slot[4],
               bool rgb555) {
  const int32_t w = p.w;
  switch (h.bits) {
    case 24:
      // 24-bit pixels are stored B, G, R, so byte 2 goes to red.
      for (int32_t x = 0; x < w; x++) p.set(x, y, row[3 * x + 2], row[3 * x + 1], row[3 * x], 255);
      break;
    case 32:
      for (int32_t x = 0; x < w; x++) {
        uint8_t c[4] = {0, 0, 0, 255};
        for (int k = 0; k < 4; k++) {
          // With three masks the fourth byte is skipped and alpha stays 255. Otherwise a byte
          // whose slot is 3 replaces the default alpha.
          if (h.threemasks && k == 3) continue;
          c[slot[k]] = row[4 * x + k];
        }
        if (h.threemasks) c[3] = 255;
        p.set(x, y, c[0], c[1], c[2], c[3]);
      }
      break;
    case 16:
      for (int32_t x = 0; x < w; x++) {
        uint8_t c[3];
        // The 16-bit pixel is a little-endian word. bmppixel16 is told 5-6-5 whenever rgb555 is
        // false.
        bmppixel16(row[2 * x] | (uint32_t{row[2 * x + 1]} << 8), !rgb555, c);
        p.set(x, y, c[0], c[1], c[2], 255);
      }
      break;
    default: {
      // Whole big-endian words, each pixel taking the next bits from the top.
      const int bits = h.bits;
      const int per = 32 / bits;
      const uint32_t mask = (1u << bits) - 1;
      for (int32_t x = 0; x < w; x++) {
        const int64_t word = x / per;
        const uint32_t v = (uint32_t{row[4 * word]} << 24) | (uint32_t{row[4 * word + 1]} << 16) |
                           (uint32_t{row[4 * word + 2]} << 8) | row[4 * word + 3];
        // Example at 4 bits, x = 3: per = 8, so word 0 is used and shift = 32 - 16 = 16, which
        // gives the low nibble of byte 1. Pixel 0 is the high nibble of byte 0.
        const int shift = 32 - bits * (x % per + 1);
        p.index(x, y, static_cast<int>((v >> shift) & mask));
      }
      break;
    }
  }
}

// Reader of an RLE chunk's bytes, bounded by the chunk.
struct ChunkBytes {
  int64_t left = 0;
  // Returns -1 once the chunk's byte budget is spent, without touching the file, even when the
  // file goes on.
  int get() {
    if (left <= 0) return -1;
    left--;
    return rfgetc();
  }
};

// The planes seen as a run sink, stored rows counted from the top or the bottom; ESC is looked
// for before every code.
struct RunPlanes {
  Planes& p;
  bool topdown;
  void index(int64_t col, int64_t row, int idx) {
    // Bottom-up frames store their last row first: with h = 10, stored row 0 becomes y = 9.
    p.index(col, topdown ? row : p.h - 1 - row, idx);
  }
  bool stopped(bool) { return keyescpressed(); }
};

// RLE8 (nibbles false) or RLE4 (true). A delta below the last row ends the frame. Returns
// RESULT_OK, RESULT_FILE_ENDED when the chunk ends first, or RESULT_ESC_STOPPED.
int decoderle(Planes& p, int64_t chunkbytes, bool topdown, bool nibbles) {
  BmpRunRules rules;
  rules.rle4 = nibbles;
  rules.width = p.w;
  rules.height = p.h;
  rules.eolpast = true;
  rules.endbelow = true;
  ChunkBytes in{chunkbytes};
  RunPlanes sink{p, topdown};
  // Each Eol moves on to the next stored row. Any other end leaves the function at once, so at
  // most p.h rows are decoded.
  for (int64_t stored = 0; stored < p.h; stored++) {
    switch (bmprunrow(in, rules, stored, sink)) {
      case BmpRunEnd::Eol: continue;
      case BmpRunEnd::Stopped: return RESULT_ESC_STOPPED;
      case BmpRunEnd::Ended: return RESULT_FILE_ENDED;
      default: return RESULT_OK;
    }
  }
  return RESULT_OK;
}

// Prints the scanner's code and passes it on unchanged; on success the found chunk position is
// echoed.
int scanfor(const char* path, int32_t frame, AviScanResult& sc) {
  const int rc = aviscan(path, frame, sc);
  if (rc != RESULT_OK) {
    conprintf("ErrScanningAVI (%d)\n", rc);
    return rc;
  }
  conprintf("targetBMPaddr= %ld\n", static_cast<long>(sc.framepos));
  return RESULT_OK;
}

void freeplanes(AviPlane* r, AviPlane* g, AviPlane* b, AviPlane* a) {
  r->reset();
  g->reset();
  b->reset();
  a->reset();
}

AviPlane allocplane(int64_t n) { return planealloc(n); }

}  // namespace

int aviframememload(const char* path, int32_t frame, float scriptversion, const PlaneTargets& to,
                    DecodedPicture& out, AviStreamFacts* stream, AviPastEnd pastend) {
  AviScanResult sc;
  int rc = scanfor(path, frame, sc);
  if (rc != RESULT_OK) return rc;
  if (stream != nullptr) *stream = {sc.frames, sc.fps};
  // At 25 frames per second the delay is 1000 / 25 = 40 ms.
  out.DelayMs = sc.fps >= 0.01f ? floattoint(1000.0 / static_cast<double>(sc.fps)) : 0;
  // When clamping, the scan is repeated so that sc.framepos and g_aviscan describe the last frame
  // and not the missing one.
  if (frame >= sc.frames) {
    conprintf("Assigned frame %ld not recorded in AVI (<=max. %ld).\n", static_cast<long>(frame),
              static_cast<long>(sc.frames - 1));
    if (pastend == AviPastEnd::Fail) return RESULT_FILE_ENDED;
    frame = sc.frames - 1;
    conprintf("=> Cut to %ld. Retrying.\n", static_cast<long>(frame));
    rc = scanfor(path, frame, sc);
    if (rc != RESULT_OK) return rc;
  }
  conprintf("Loading AVI frame image ... ");
  const int64_t filesize = avifilesize(path);
  if (filesize < 0 || rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;

  FrameHeader h;
  // The read position readheader leaves behind is taken as palettepos below. It is used only when
  // a real strf position exists.
  rc = readheader(h, g_aviscan.pos.aviptrvidsformat);
  if (rc != RESULT_OK) return rc;
  if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 &&
      h.bits != 32)
    return AVI_BIT_COUNT;
  // Frames without masks are 5-5-5 unless compressed; any masks but those of 5-5-5 mean 5-6-5.
  const bool rgb555 =
      h.hasmasks ? !bmplayout565(h.masks[0], h.masks[1], h.masks[2], true) : h.compression == 0;
  // A negative height marks top-down storage; hh is its magnitude.
  const bool topdown = h.height < 0;
  const int64_t w = h.width;
  const int64_t hh = topdown ? -int64_t{h.height} : h.height;
  // Compression 1 is RLE8 and 2 is RLE4. Deeper frames with those codes, and compression 3, are
  // read as plain rows.
  const bool rle = (h.compression == 1 || h.compression == 2) && h.bits <= 8;

  // The frame chunk: its name, its size, and the bytes that really lie in it and in the file.
  const int64_t framedata = sc.framepos + 8;
  if (sc.framepos <= 0 || framedata > filesize) return RESULT_FILE_ENDED;
  const int64_t palettepos = rfgetpos();
  if (rfseek(sc.framepos + 4) != 0) return RESULT_FILE_ENDED;
  int64_t chunk = rfget32le();
  // The size is read signed, so a size of 2^31 or more counts as 0. avail never reaches past the
  // file's end.
  if (chunk < 0) chunk = 0;
  const int64_t avail = std::min(chunk, filesize - framedata);
  // w is clamped to 0 so that rowbytes never sees a negative width. The check on the next line
  // guarantees stride > 0 before the division below.
  const int64_t stride = rowbytes(h.bits, static_cast<int32_t>(w > 0 ? w : 0));
  if (w <= 0 || hh <= 0 || w > INT32_MAX || hh > INT32_MAX) return RESULT_FILE_ENDED;
  // Raw rows must all fit in avail, tested as hh > avail / stride to avoid a multiply overflow:
  // with stride 16 and avail 100, at most 6 rows pass. An RLE chunk of 0 bytes still allows 256
  // pixels.
  if (rle ? (w * hh > kMaxRlePixels || w * hh > (avail + 1) * kRlePixelsPerByte)
          : (stride > avail || hh > avail / stride))
    return RESULT_FILE_ENDED;

  PlaneBuf *r = to.R, *g = to.G, *b = to.B, *a = to.A;
  freeplanes(r, g, b, a);
  *to.InUse = 0;
  const int64_t n = w * hh + 16;
  *r = allocplane(n);
  *g = allocplane(n);
  *b = allocplane(n);
  *a = allocplane(n);
  if (!*r || !*g || !*b || !*a) {
    conprintf("Memory Allocation FAILED.\n");
    freeplanes(r, g, b, a);
    return RESULT_NO_MEMORY;
  }
  *to.InUse = 255;
  out.Width = static_cast<int32_t>(w);
  out.Height = static_cast<int32_t>(hh);
  Planes p{r->get(), g->get(), b->get(), a->get(), out.Width, out.Height};
  // Alpha is 255 over all n bytes, so rows left unread after ESC or a short file are opaque.
  for (int64_t i = 0; i < n; i++) p.a[i] = 255;
  // Plain frames do not clear R, G and B; rows never reached keep what planealloc returned.
  if (rle) {
    // Pixels that no run sets (deltas, early ends of rows or of the frame) are black, never
    // what the memory held before.
    std::memset(p.r, 0, static_cast<size_t>(n));
    std::memset(p.g, 0, static_cast<size_t>(n));
    std::memset(p.b, 0, static_cast<size_t>(n));
  }

  if (g_aviscan.pos.aviptrvidsformat != 0) {
    rfseek(palettepos);
    readpalette(h, framedata);
  }
  rfseek(sc.framepos);
  uint8_t fcc[4];
  for (auto& c : fcc) c = static_cast<uint8_t>(rfgetc());
  conprintf("(%c%c%c%c) ", fcc[0], fcc[1], fcc[2], fcc[3]);
  const bool digit0 = fcc[0] >= '0' && fcc[0] <= '9';
  const bool digit1 = fcc[1] >= '0' && fcc[1] <= '9';
  // Passes ids that open with two digits, or with a digit and a character above '9' plus 'd' third
  // or 'b' fourth. Anything else is treated as compressed.
  if (!(digit0 && (digit1 || (fcc[1] > '9' && (fcc[2] == 'd' || fcc[3] == 'b'))))) {
    conprintf("Cannot extract compressed image (AVI): %s.\n", pathshown(path).c_str());
    return AVI_COMPRESSED;
  }
  // Skips the size field, leaving the position at framedata, where the pixel data begins.
  rfget32le();

  int slot[4];
  channelslots(h, slot);
  int result = RESULT_OK;
  if (rle) {
    result = decoderle(p, avail, topdown, h.compression == 2);
  } else {
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    for (int64_t s = 0; s < hh; s++) {
      // ESC is polled once per row. The planes keep the rows decoded so far, and the alpha flag is
      // still set below.
      if (keyescpressed()) {
        result = RESULT_ESC_STOPPED;
        break;
      }
      if (rfread(row.data(), static_cast<int>(stride)) != stride) {
        result = RESULT_FILE_ENDED;
        break;
      }
      // Bottom-up storage sends the first stored row to y = hh - 1.
      const int32_t y = static_cast<int32_t>(topdown ? s : hh - 1 - s);
      decoderow(h, row.data(), p, y, slot, rgb555);
    }
  }
  if (result == RESULT_OK || result == RESULT_ESC_STOPPED) conprintf("done.\n");
  // A plain 32-bit frame is an uncompressed frame with a 40-byte header. Scripts at 2.6 get Alpha
  // 0 for it, while 2.5 gets 1. Masked 32-bit frames report alpha even when decoderow forced it to
  // 255.
  const bool plain = static_cast<double>(scriptversion) >= kPlainAlphaVersion && h.size == 40 &&
                     h.compression == 0;
  out.Alpha = (h.bits == 32 && !plain) ? 1 : 0;
  return result;
}

int aviprobe(const char* path, AviProbe& out) {
  // Scans for frame 0 and copies the scan result and the strf fields the scanner kept. Nothing is
  // read here beyond aviscan, and out is left untouched on failure.
  AviScanResult sc;
  const int rc = aviscan(path, 0, sc);
  if (rc != RESULT_OK) return rc;
  const AviStreamInfo& in = g_aviscan.info;
  out.width = sc.width;
  out.height = sc.height;
  out.frames = sc.frames;
  out.fps = sc.fps;
  out.framepos = sc.framepos;
  out.framesize = sc.framesize;
  out.biSize = in.biSize;
  out.biPlanes = in.biPlanes;
  out.biBitCount = in.biBitCount;
  out.biCompression = in.biCompression;
  out.biSizeImage = in.biSizeImage;
  out.biXPelsPerMeter = in.biXPelsPerMeter;
  out.biYPelsPerMeter = in.biYPelsPerMeter;
  out.biClrUsed = in.biClrUsed;
  out.biClrImportant = in.biClrImportant;
  return RESULT_OK;
}
