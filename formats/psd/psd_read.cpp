// Layered-image (PSD) readers: the header probe, the merged-image reader, the layer reader and
// the store of image resources that every read fills and the writer puts back.
#include "formats/psd/psd_read.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "formats/img_probe.h"
#include "formats/psd/psd_color.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/state_reset.h"

PsdKeptResources g_psdkept;
LUMI_STATE_RESET("g_psdkept", psdkeptreset);

void psdkeptreset() {
  g_psdkept = PsdKeptResources{};
}

const PsdChannel PSD_RD = {rfgetc, rfkipbytes, rfget16be, rfget32be, rfgetpos, rfclosed, rfclose};
const PsdChannel PSD_RD2 = {rf2getc,   rf2kipbytes, rf2get16be, rf2get32be,
                            rf2getpos, rf2closed,   rf2close};

namespace {

constexpr int kMacBinaryOffset = 128;

// Colour modes with a meaning to the readers.
constexpr int kModeGrey = 1;
constexpr int kModeIndexed = 2;
constexpr int kModeCmyk = 4;
constexpr int kModeDuotone = 8;
constexpr int kModeLab = 9;

// Channel ids as the layer directory keeps them (the low byte, sign-extended).
constexpr int kIdAlpha = -1;
constexpr int kIdMask = -2;

// The channel count from which a file of the mode carries transparency.
int alphathreshold(int mode) {
  switch (mode) {
    case kModeGrey:
    case kModeIndexed: return 2;
    case kModeCmyk: return 5;
    case kModeDuotone: return 3;
    default: return 4;
  }
}

uint32_t getu32(const PsdChannel& ch) { return static_cast<uint32_t>(ch.get32()); }
int32_t gets16(const PsdChannel& ch) { return static_cast<int16_t>(ch.get16() & 0xFFFF); }

bool sizeok(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= PSD_MAX_SIDE && h <= PSD_MAX_SIDE && w * h <= PSD_MAX_PIXELS;
}

// ---- Image resources ----

struct KeptEntry {
  int id;
  uint8_t* data;
  int32_t* len;
  int limit;  // a resource this long or longer is not kept
};

int keptentries(KeptEntry* e) {
  PsdKeptResources& k = g_psdkept;
  e[0] = {1001, k.Res1001, &k.Len1001, 128};
  e[1] = {1005, k.Res1005, &k.Len1005, 16};
  e[2] = {1011, k.Res1011, &k.Len1011, 16};
  e[3] = {1013, k.Res1013, &k.Len1013, 80};
  e[4] = {1016, k.Res1016, &k.Len1016, 120};
  e[5] = {10000, k.Res10000, &k.Len10000, 16};
  return 6;
}

// The loaders take nothing from a file once every entry that matters is filled.
bool keptfull() {
  const PsdKeptResources& k = g_psdkept;
  return k.Len1001 && k.Len1011 && k.Len1005 && k.Copyright && k.LenGlobalAngle &&
         k.LenGlobalAltitude && k.Len1013 && k.Len1016;
}

// Walks a resource section of `length` bytes whose length field was just read. overwrite: the
// probe's policy (every kept id replaces its entry); otherwise an entry is filled only while
// empty. The copyright flag is always ORed in.
void resourcewalk(int64_t length, bool overwrite) {
  const int64_t start = rfgetpos();
  const int64_t end = start + length;
  KeptEntry entries[6];
  const int count = keptentries(entries);
  while (rfgetpos() < end) {
    int c = rfgetc();
    if (c < 0) break;
    if (c != '8') {
      conprintf(" no more 8BIM (%02X) - loop exit.\n", c);
      break;
    }
    if (rfgetc() != 'B' || rfgetc() != 'I' || rfgetc() != 'M') continue;
    const int id = rfget16be() & 0xFFFF;
    const int n = rfgetc();
    if (n < 0) break;
    psdskip(PSD_RD, n | 1);
    const int64_t len = getu32(PSD_RD);
    if (rfclosed()) break;
    bool handled = false;
    for (int i = 0; i < count && !handled; i++) {
      const KeptEntry& e = entries[i];
      if (e.id != id) continue;
      handled = true;
      if (!overwrite && *e.len != 0) {
        psdskip(PSD_RD, len);
        break;
      }
      int64_t stored = 0;
      for (int64_t j = 0; j < len; j++) {
        if (j >= e.limit) {
          psdskip(PSD_RD, len - j);
          break;
        }
        const int b = rfgetc();
        if (b < 0) break;
        if (j < e.limit - 1) e.data[j] = static_cast<uint8_t>(b);
        stored = j + 1;
      }
      (void)stored;
      *e.len = len >= e.limit ? 0 : static_cast<int32_t>(len);
    }
    if (!handled) {
      if (id == 1034) {
        if (len == 1) {
          g_psdkept.Copyright |= static_cast<uint8_t>(rfgetc() & 0xFF);
          rfgetc();  // pad
          continue;
        }
        conprintf("res: len. copyright falg is not 001h.\n");
      } else if (id == 1037 || id == 1049) {
        const bool angle = id == 1037;
        if (len == 4) {
          const int32_t v = rfget32be();
          if (angle) {
            if (overwrite || g_psdkept.LenGlobalAngle == 0) {
              g_psdkept.GlobalAngle = v;
              g_psdkept.LenGlobalAngle = 4;
            }
          } else if (overwrite || g_psdkept.LenGlobalAltitude == 0) {
            g_psdkept.GlobalAltitude = v;
            g_psdkept.LenGlobalAltitude = 4;
          }
          continue;
        }
        conprintf(angle ? "res: len. global angle is not 004h.\n"
                        : "res: len. global altitude is not 004h.\n");
      }
      psdskip(PSD_RD, len);
    }
    if (len & 1) rfgetc();
  }
  const int64_t pos = rfgetpos();
  if (pos < end && !rfclosed()) psdskip(PSD_RD, end - pos);
}

// Reads a 768-byte colour table into `table` (R, G, B per entry); other lengths are skipped.
// Returns 11 when the file ended inside it, else 0; *had tells whether a table was read.
int colourtable(int64_t length, uint8_t table[256][3], bool* had) {
  *had = false;
  if (length == 768) {
    for (int ch = 0; ch < 3; ch++)
      for (int i = 0; i < 256; i++) table[i][ch] = static_cast<uint8_t>(rfgetc());
    *had = true;
  } else {
    psdskip(PSD_RD, length);
  }
  return rfclosed() ? 11 : 0;
}

void greyramp(uint8_t table[256][3]) {
  for (int i = 0; i < 256; i++) table[i][0] = table[i][1] = table[i][2] = static_cast<uint8_t>(i);
}

// ---- Planes ----

struct Planes {
  PsdPlane* p[4];
  int64_t pixels = 0;
  uint8_t* at(int i) { return p[i]->get(); }
};

// Frees the caller's planes (A, B, G, R) and allocates four new ones that start black and
// opaque, so that no unset byte reaches a slot or a file. False (all four null) on failure.
bool planesalloc(Planes& pl, int64_t pixels) {
  for (int i = 3; i >= 0; i--) pl.p[i]->reset();
  const size_t n = static_cast<size_t>(pixels) + 16;
  for (int i = 0; i < 4; i++) {
    *pl.p[i] = planealloc(static_cast<int64_t>(n));
    if (!*pl.p[i]) {
      for (int j = 3; j >= 0; j--) pl.p[j]->reset();
      return false;
    }
    if (i == 3) std::memset(pl.p[i]->get(), 255, n);
  }
  pl.pixels = pixels;
  return true;
}

// R, G, B holding L, a, b become colours.
void labplanes(Planes& pl) {
  conprintf("(Lab) ");
  uint8_t* R = pl.at(0);
  uint8_t* G = pl.at(1);
  uint8_t* B = pl.at(2);
  for (int64_t i = 0; i < pl.pixels; i++) {
    int rr, gg, bb;
    psdlabtorgb(&rr, &gg, &bb, R[i], G[i], B[i]);
    R[i] = static_cast<uint8_t>(rr);
    G[i] = static_cast<uint8_t>(gg);
    B[i] = static_cast<uint8_t>(bb);
  }
}

// The per-row key poll of long reads: ESC sets the abort flag; other keys are dropped.
bool escpressed() {
  if (keypoll() == 0) return false;
  return keytake() == KEY_ESC;
}

// ---- Merged image ----

struct MergedJob {
  int64_t w = 0, h = 0;
  int channels = 0;
  int depth = 8;
  int mode = 3;
  bool packbits = false;
  bool abort = false;
  const uint8_t (*table)[3] = nullptr;  // colour table of an indexed file
};

// Target of merged channel i: 0..3 a plane, 4 the palette index (into R, expanded later),
// -1 not read.
bool rawlisted(const MergedJob& j) {
  return !j.packbits && (j.channels == 1 || j.channels == 3 || j.channels == 4 || j.channels == 5);
}

int mergedtarget(const MergedJob& j, int i) {
  if (rawlisted(j)) {
    if (j.channels == 1) return j.mode == kModeIndexed ? 4 : 0;
    return i < 4 ? i : -1;
  }
  if (j.mode == kModeIndexed) return i == 0 ? 4 : (i == 1 ? 3 : -1);
  if (j.mode == kModeGrey) return i == 0 ? 0 : (i == 1 ? 3 : -1);
  return i < 4 ? i : -1;
}

// Reads one channel plane (raw or PackBits, 8 or 16 bits) into dst; 0, -2 (ended) or 27.
int mergedplane(MergedJob& j, uint8_t* dst, std::unique_ptr<uint8_t[]>& rowbuf) {
  const int bps = j.depth == 16 ? 2 : 1;
  const int64_t rowbytes = j.w * bps;
  for (int64_t y = 0; y < j.h; y++) {
    if (j.packbits && escpressed()) {
      j.abort = true;
      return KEY_ESC;
    }
    if (rfclosed()) return RESULT_FILE_ENDED;
    uint8_t* row = dst + y * j.w;
    if (bps == 1 && j.packbits) {
      psdunpackrow(row, j.w);
    } else if (bps == 1) {
      rfread(row, static_cast<int>(rowbytes));
    } else {
      if (j.packbits) {
        psdunpackrow(rowbuf.get(), rowbytes);
      } else {
        rfread(rowbuf.get(), static_cast<int>(rowbytes));
      }
      // Sixteen-bit samples keep their high byte.
      for (int64_t x = 0; x < j.w; x++) row[x] = rowbuf[x * 2];
    }
  }
  return 0;
}

// Skips one channel plane that is not kept.
int mergedskip(MergedJob& j, std::unique_ptr<uint8_t[]>& rowbuf) {
  const int bps = j.depth == 16 ? 2 : 1;
  if (!j.packbits) {
    psdskip(PSD_RD, j.w * j.h * bps);
    return rfclosed() ? -2 : 0;
  }
  for (int64_t y = 0; y < j.h; y++) {
    if (rfclosed()) return RESULT_FILE_ENDED;
    psdunpackrow(rowbuf.get(), j.w * bps);
  }
  return 0;
}

int mergeddecode(MergedJob& j, Planes& pl) {
  // Zeroed: a packed row that ends early leaves the rest of it as 0, never as the heap held it.
  std::unique_ptr<uint8_t[]> rowbuf(new (std::nothrow) uint8_t[j.w * 2 + 16]());
  if (!rowbuf) return RESULT_NO_MEMORY;
  if (j.packbits) psdskip(PSD_RD, int64_t{2} * j.channels * j.h);
  if (!j.packbits && rfclosed()) return RESULT_FILE_ENDED;
  // Channels kept, then (CMYK) the fifth as transparency after the conversion.
  const int readable = j.mode == kModeCmyk ? (j.channels < 4 ? j.channels : 4) : j.channels;
  bool palette = false;
  int last = -1;
  for (int i = 0; i < readable; i++) {
    const int t = mergedtarget(j, i);
    if (t < 0) continue;
    last = i;
  }
  for (int i = 0; i <= last; i++) {
    const int t = mergedtarget(j, i);
    int rc;
    if (t < 0) {
      rc = mergedskip(j, rowbuf);
    } else {
      if (t == 4) palette = true;
      rc = mergedplane(j, pl.at(t == 4 ? 0 : t), rowbuf);
    }
    if (j.depth == 16 && !j.packbits) keypoll();
    if (rc == KEY_ESC) break;
    if (rc != 0) return rc;
  }
  uint8_t* R = pl.at(0);
  uint8_t* G = pl.at(1);
  uint8_t* B = pl.at(2);
  uint8_t* A = pl.at(3);
  const int64_t n = pl.pixels;
  if (palette) {
    for (int64_t i = 0; i < n; i++) {
      const uint8_t* e = j.table[R[i]];
      R[i] = e[0];
      G[i] = e[1];
      B[i] = e[2];
    }
  } else if (j.channels == 1 || (j.mode == kModeGrey && !rawlisted(j))) {
    std::memcpy(G, R, static_cast<size_t>(n));
    std::memcpy(B, R, static_cast<size_t>(n));
  } else if (j.channels == 2) {
    std::memcpy(B, G, static_cast<size_t>(n));
  }
  // A channel that was not read leaves A at its opaque start.
  if (j.mode == kModeCmyk) {
    for (int64_t i = 0; i < n; i++) {
      int r, g, b;
      psdcmyktorgb(&r, &g, &b, R[i], G[i], B[i], A[i]);
      R[i] = static_cast<uint8_t>(r);
      G[i] = static_cast<uint8_t>(g);
      B[i] = static_cast<uint8_t>(b);
      A[i] = 255;
    }
    if (!j.abort && j.channels >= 5) {
      const int rc = mergedplane(j, A, rowbuf);
      if (rc != 0 && rc != KEY_ESC) return rc;
    }
  }
  return 0;
}

// ---- Layer reader ----

constexpr uint32_t kBlendKeys[20] = {
    0x6E6F726D,  // "norm"
    0x6461726B,  // "dark"
    0x6C697465,  // "lite"
    0x68756520,  // "hue "
    0x73617420,  // "sat "
    0x636F6C72,  // "colr"
    0x6C756D20,  // "lum "
    0x6D756C20,  // "mul "
    0x7363726E,  // "scrn"
    0x64697373,  // "diss"
    0x6F766572,  // "over"
    0x684C6974,  // "hLit"
    0x734C6974,  // "sLit"
    0x64696666,  // "diff"
    0x736D7564,  // "smud"
    0x64697620,  // "div "
    0x69646976,  // "idiv"
    0x20202020, 0x20202020, 0x20202020,
};

struct LayerDir {
  int64_t top = 0, left = 0, width = 0, height = 0;
  int channels = 0;
  int16_t id[PSD_MAX_LAYER_CHANNELS] = {};
  int64_t len[PSD_MAX_LAYER_CHANNELS] = {};
};

struct WantedLayer {
  uint32_t key = 0;
  uint8_t opacity = 255, clipping = 0, flags = 0, filler = 0;
  int64_t mtop = 0, mleft = 0, mheight = 0, mwidth = 0;
  int mdefault = 0;
  int mflags = 2;  // disabled until the record has mask data
  char name[256] = {};
};

// A = A * v / 255, rounded.
inline uint8_t mulalpha(uint8_t a, int v) { return static_cast<uint8_t>((a * v + 127) / 255); }

struct LayerJob {
  const LayerDir* dir = nullptr;
  WantedLayer* want = nullptr;
  int number = 0;
  bool abort = false;
};

// Reads the rows of a user mask into the alpha plane.
int layermask(LayerJob& j, uint8_t* A, int code, int64_t chanend, std::unique_ptr<uint8_t[]>& row) {
  const LayerDir& d = *j.dir;
  const WantedLayer& m = *j.want;
  const bool invert = (m.mflags & 4) != 0;
  // Outside the mask rectangle the default colour applies.
  const int def = m.mdefault;
  if (def != 255) {
    for (int64_t y = 0; y < d.height; y++) {
      for (int64_t x = 0; x < d.width; x++) {
        const bool inside = y >= m.mtop && y < m.mtop + m.mheight && x >= m.mleft &&
                            x < m.mleft + m.mwidth;
        if (inside) continue;
        uint8_t& a = A[y * d.width + x];
        a = def == 0 ? 0 : mulalpha(a, def);
      }
    }
  }
  auto mixrow = [&](int64_t y, const uint8_t* v) {
    for (int64_t c = 0; c < m.mwidth; c++) {
      const int64_t x = m.mleft + c;
      if (x < 0 || x >= d.width) continue;
      const int val = invert ? 255 - v[c] : v[c];
      uint8_t& a = A[y * d.width + x];
      a = mulalpha(a, val);
    }
  };
  if (code == 0) {
    conprintf("(mixing mask: mode 0) ");
    for (int64_t r = 0; r < m.mheight; r++) {
      if (rfclosed()) return RESULT_FILE_ENDED;
      const int64_t y = m.mtop + r;
      if (y < 0 || y >= d.height) {
        psdskip(PSD_RD, m.mwidth);
        continue;
      }
      rfread(row.get(), static_cast<int>(m.mwidth));
      mixrow(y, row.get());
    }
    return 0;
  }
  conprintf("(mixing mask: mode 1) ");
  int64_t above = 0, below = 0;
  for (int64_t r = 0; r < m.mheight; r++) {
    const int64_t count = rfget16be() & 0xFFFF;
    const int64_t y = m.mtop + r;
    if (y < 0) above += count;
    if (y >= d.height) below += count;
  }
  if (above != 0) {
    psdskip(PSD_RD, above);
    conprintf("(skipped %ld bytes) ", static_cast<long>(above));
  }
  for (int64_t r = 0; r < m.mheight; r++) {
    const int64_t y = m.mtop + r;
    if (y < 0 || y >= d.height) continue;
    if (escpressed()) {
      j.abort = true;
      return 0;
    }
    if (rfclosed()) return RESULT_FILE_ENDED;
    if (rfgetpos() >= chanend) break;
    psdunpackrow(row.get(), m.mwidth);
    mixrow(y, row.get());
  }
  if (below != 0) {
    psdskip(PSD_RD, below);
    conprintf("(skipped %ld bytes) ", static_cast<long>(below));
  }
  return 0;
}

// Reads the rows of a channel, raw (code 0) or run-length, each into rowat(y), and calls
// done(y) once it is there.
template <class RowAt, class Done>
int layerrows(LayerJob& j, int code, RowAt rowat, Done done) {
  const LayerDir& d = *j.dir;
  if (code == 0) {
    if (rfclosed()) return RESULT_FILE_ENDED;
    for (int64_t y = 0; y < d.height; y++) {
      rfread(rowat(y), static_cast<int>(d.width));
      done(y);
    }
    return 0;
  }
  psdskip(PSD_RD, d.height * 2);
  for (int64_t y = 0; y < d.height; y++) {
    if (escpressed()) {
      j.abort = true;
      return 0;
    }
    if (rfclosed()) return RESULT_FILE_ENDED;
    psdunpackrow(rowat(y), d.width);
    done(y);
  }
  return 0;
}

// Reads K and turns the C, M, Y held in R, G, B into colours.
int layerblack(LayerJob& j, uint8_t* R, uint8_t* G, uint8_t* B, int code,
               std::unique_ptr<uint8_t[]>& row) {
  const LayerDir& d = *j.dir;
  uint8_t* k = row.get();
  return layerrows(j, code, [k](int64_t) { return k; }, [&](int64_t y) {
    for (int64_t x = 0; x < d.width; x++) {
      const int64_t i = y * d.width + x;
      int r, g, b;
      psdcmyktorgb(&r, &g, &b, R[i], G[i], B[i], k[x]);
      R[i] = static_cast<uint8_t>(r);
      G[i] = static_cast<uint8_t>(g);
      B[i] = static_cast<uint8_t>(b);
    }
  });
}

int layerplane(LayerJob& j, uint8_t* dst, int code) {
  const int64_t w = j.dir->width;
  return layerrows(j, code, [dst, w](int64_t y) { return dst + y * w; }, [](int64_t) {});
}

// The layer reader's state between its passes: what the header and the layer records said.
struct LayerRead {
  int layer = 0;  // the wanted layer, from 1
  int mode = 0;
  uint8_t table[256][3] = {};
  std::vector<PsdLayerRecord> records;
  WantedLayer want;
};

// The wanted layer's blend fields, mask and name, as its record holds them.
void wantedfields(WantedLayer& want, const PsdLayerRecord& r) {
  want.key = static_cast<uint32_t>(r.Blend[0]) << 24 | static_cast<uint32_t>(r.Blend[1]) << 16 |
             static_cast<uint32_t>(r.Blend[2]) << 8 | r.Blend[3];
  want.opacity = r.Blend[4];
  want.clipping = r.Blend[5];
  want.flags = r.Blend[6];
  want.filler = r.Blend[7];
  if (r.Extra <= 0) return;
  if (r.HasMask) {
    want.mdefault = r.MaskDefault;
    want.mflags = r.MaskFlags;
    conprintf("with layer mask (%ld,%ld)-(%ld,%ld):(%02X) ", static_cast<long>(r.MaskLeft),
              static_cast<long>(r.MaskTop), static_cast<long>(r.MaskRight - 1),
              static_cast<long>(r.MaskBottom - 1), want.mflags);
    want.mtop = r.MaskTop;
    want.mleft = r.MaskLeft;
    want.mheight = r.MaskBottom - r.MaskTop;
    want.mwidth = r.MaskRight - r.MaskLeft;
    // Without flag 1 the mask rectangle is placed on the page; it is kept relative to the layer.
    if ((want.mflags & 1) == 0) {
      want.mtop -= r.Top;
      want.mleft -= r.Left;
    }
    if (want.mflags & 4) want.mdefault = 255 - want.mdefault;
    // A mask rectangle that is empty or beyond any real size is not used at all.
    if (want.mwidth <= 0 || want.mheight <= 0 || want.mwidth > PSD_MAX_SIDE ||
        want.mheight > PSD_MAX_SIDE)
      want.mwidth = want.mheight = 0;
  }
  std::memcpy(want.name, r.Name, sizeof want.name);
  conprintf("LayerName=\"%s\" ", want.name);
}

// Reads the header, the colour table, the resources and every layer record, leaving RD at the
// first layer's pixel data.
int layerdirectory(LayerRead& lr) {
  psdskip(PSD_RD, 8);
  rfget16be();         // channels of the merged image
  psdskip(PSD_RD, 8);  // height and width: each layer has its own
  rfget16be();         // depth: layers are read as 8-bit data
  lr.mode = rfget16be() & 0xFFFF;
  bool had = false;
  if (colourtable(getu32(PSD_RD), lr.table, &had) != 0) return PSD_COLOUR_TABLE_ENDED;
  if (!had) greyramp(lr.table);
  const int64_t ir = getu32(PSD_RD);
  if (keptfull()) {
    psdskip(PSD_RD, ir);
  } else {
    resourcewalk(ir, false);
  }
  const int64_t lmi = getu32(PSD_RD);
  if (lmi == 0 || rfclosed()) {
    conprintf("No layer-and-mask info section.\n");
    return PSD_NO_LAYER;
  }
  getu32(PSD_RD);  // layer information length
  int32_t count = gets16(PSD_RD);
  if (count < 0) count = -count;
  if (const int rc = psdlayercheck(PSD_RD, count, lr.layer); rc != 0) return rc;
  lr.records.assign(static_cast<size_t>(count), PsdLayerRecord{});
  for (int n = 1; n <= count; n++) {
    PsdLayerRecord& r = lr.records[static_cast<size_t>(n - 1)];
    const bool wanted = n == lr.layer;
    const bool listed = psdrecordhead(PSD_RD, r);
    if (wanted) {
      conprintf(" Layer %d (%d,%d)-(%d,%d) ", n, static_cast<int>(r.Left), static_cast<int>(r.Top),
                static_cast<int>(r.Right - 1), static_cast<int>(r.Bottom - 1));
      conprintf("size (%d,%d) %d-ch ", static_cast<int>(r.Right - r.Left),
                static_cast<int>(r.Bottom - r.Top), r.Channels);
    }
    if (!listed) {
      conprintf("Layer %d has %d channels (at most %d).\n", n, r.Channels,
                PSD_MAX_LAYER_CHANNELS);
      return PSD_BAD_LAYER_RECORD;
    }
    const PsdRecordTail tail = wanted ? PsdRecordTail::Detailed : PsdRecordTail::Skip;
    if (psdrecordtail(PSD_RD, r, true, tail) != 0) return PSD_BAD_LAYER_RECORD;
    if (wanted) wantedfields(lr.want, r);
    if (rfclosed()) {
      conprintf("Layer %d not found.\n", lr.layer);
      return PSD_NO_LAYER;
    }
  }
  return 0;
}

// Turns the planes of a layer in the file's colour mode into R, G, B.
void layercolours(Planes& pl, int mode, const uint8_t table[256][3]) {
  uint8_t* R = pl.at(0);
  uint8_t* G = pl.at(1);
  uint8_t* B = pl.at(2);
  const int64_t n = pl.pixels;
  if (mode == kModeLab) {
    labplanes(pl);
  } else if (mode == kModeIndexed) {
    conprintf("(Indexed) ");
    for (int64_t i = 0; i < n; i++) {
      const uint8_t* e = table[R[i]];
      R[i] = e[0];
      G[i] = e[1];
      B[i] = e[2];
    }
  } else if (mode == kModeGrey) {
    conprintf("(grayscale) ");
    std::memcpy(G, R, static_cast<size_t>(n));
    std::memcpy(B, R, static_cast<size_t>(n));
  } else if (mode == kModeDuotone) {
    conprintf("(Duotone) ");
    for (int64_t i = 0; i < n; i++) {
      G[i] = static_cast<uint8_t>(R[i] - (R[i] * G[i] + 127) / 255);
      B[i] = G[i];
    }
  }
}

// The mask rectangle of the wanted layer can be used: inside sane bounds and not larger than
// its data could fill.
bool maskusable(const WantedLayer& m, int64_t datalen) {
  if (m.mwidth <= 0 || m.mheight <= 0) return false;
  if (m.mwidth > PSD_MAX_SIDE || m.mheight > PSD_MAX_SIDE) return false;
  return m.mheight * 2 <= datalen + 2 || m.mwidth * m.mheight <= datalen;
}

}  // namespace

// ---- Shared pieces ----

void psdskip(const PsdChannel& ch, int64_t n) {
  if (n > 0) ch.kip(n);
}

int psdsigcheck(const PsdChannel& ch, const char* opened) {
  int c = ch.getc();
  if (c != '8') c = ch.kip(kMacBinaryOffset);
  if (c != '8') {
    ch.close();
    return PSD_NOT_PSD;
  }
  if (opened) conprintf("%s", opened);
  if (ch.getc() != 'B' || ch.getc() != 'P' || ch.getc() != 'S') {
    ch.close();
    return PSD_NOT_PSD;
  }
  return 0;
}

int64_t psdrdfilesize() { return rfsize(); }

int64_t psdunpackrow(uint8_t* dst, int64_t width) {
  int64_t x = 0;
  while (x < width) {
    const int h = rfgetc();
    if (h < 0) break;
    if (h == 128) continue;
    if (h > 128) {
      const int v = rfgetc();
      if (v < 0) break;
      int64_t n = 257 - h;
      if (n > width - x) n = width - x;
      std::memset(dst + x, v, static_cast<size_t>(n));
      x += n;
    } else {
      const int64_t n = h + 1;
      const int64_t fit = n < width - x ? n : width - x;
      const int got = rfread(dst + x, static_cast<int>(fit));
      x += got;
      if (got < fit) break;
      psdskip(PSD_RD, n - fit);
    }
  }
  return x;
}

int psdlayercheck(const PsdChannel& ch, int32_t count, int layer) {
  if (count >= 256) {
    ch.close();
    return PSD_TOO_MANY_LAYERS;
  }
  if (layer < 1 || count < layer) {
    ch.close();
    conprintf("Layer %d not found.\n", layer);
    return PSD_NO_LAYER;
  }
  return 0;
}

bool psdrecordhead(const PsdChannel& ch, PsdLayerRecord& r) {
  r.Top = ch.get32();
  r.Left = ch.get32();
  r.Bottom = ch.get32();
  r.Right = ch.get32();
  r.Channels = ch.get16() & 0xFFFF;
  if (r.Channels > PSD_MAX_LAYER_CHANNELS) return false;
  for (int c = 0; c < r.Channels; c++) {
    r.Ids[c] = static_cast<int8_t>(ch.get16() & 0xFF);
    r.Lens[c] = getu32(ch);
  }
  return true;
}

int psdrecordtail(const PsdChannel& ch, PsdLayerRecord& r, bool flags, PsdRecordTail tail) {
  if (ch.getc() != '8' || ch.getc() != 'B' || ch.getc() != 'I' || ch.getc() != 'M')
    return PSD_BAD_LAYER_RECORD;
  for (int k = 0; k < 4; k++) r.Blend[k] = static_cast<uint8_t>(ch.getc());
  if (flags) {
    for (int k = 4; k < 8; k++) r.Blend[k] = static_cast<uint8_t>(ch.getc());
  } else {
    psdskip(ch, 4);
  }
  r.Extra = getu32(ch);
  r.ExtraEnd = ch.pos() + r.Extra;
  if (tail == PsdRecordTail::Copy) return 0;
  if (tail == PsdRecordTail::Detailed && r.Extra > 0) {
    r.MaskLen = getu32(ch);
    const int64_t mstart = ch.pos();
    r.HasMask = r.MaskLen >= 18;
    if (r.HasMask) {
      r.MaskTop = ch.get32();
      r.MaskLeft = ch.get32();
      r.MaskBottom = ch.get32();
      r.MaskRight = ch.get32();
      r.MaskDefault = ch.getc() & 0xFF;
      r.MaskFlags = ch.getc() & 0xFF;
    }
    // A short mask field is skipped whole, so the blending ranges are read where they are.
    psdskip(ch, mstart + r.MaskLen - ch.pos());
    r.BlendRangesLen = getu32(ch);
    psdskip(ch, r.BlendRangesLen);
    r.NameLen = ch.getc() & 0xFF;
    for (int k = 0; k < r.NameLen; k++) r.Name[k] = static_cast<char>(ch.getc());
    r.Name[r.NameLen] = 0;
    // The name field is padded to a multiple of 4 bytes, its length byte included.
    if ((r.NameLen + 1) & 3) psdskip(ch, ((r.NameLen + 1) | 3) + 1 - (r.NameLen + 1));
  }
  psdskip(ch, r.ExtraEnd - ch.pos());
  return 0;
}

int32_t psdblendindex(uint32_t key) {
  for (int i = 0; i < 20; i++)
    if (kBlendKeys[i] == key) return i;
  return static_cast<int32_t>(key);
}

// ---- Header probe ----

int psdinfo(const char* path, ImageInfo& g) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  if (psdsigcheck(PSD_RD, nullptr) != 0) return PSD_NOT_PSD;
  psdskip(PSD_RD, 8);
  g.BmpPlaneCount = rfget16be() & 0xFFFF;
  conprintf("%d-ch ", g.BmpPlaneCount);
  const int64_t h = getu32(PSD_RD);
  const int64_t w = getu32(PSD_RD);
  conprintf("(%ld,%ld) ", static_cast<long>(w), static_cast<long>(h));
  if (!sizeok(w, h)) {
    conprintf("Image size out of range.\n");
    return PSD_NOT_PSD;
  }
  g.ImgHeight = static_cast<int32_t>(h);
  g.ImgWidth = static_cast<int32_t>(w);
  const int depth = rfget16be() & 0xFFFF;
  g.ImgColorMode = rfget16be() & 0xFFFF;
  conprintf("(rgbmode=%d) ", g.ImgColorMode);
  g.BmpBitCount = depth * g.BmpPlaneCount;
  switch (g.BmpBitCount) {
    case 1: g.BmpPaletteMode = 2; break;
    case 2: g.BmpPaletteMode = 4; break;
    case 4: g.BmpPaletteMode = 16; break;
    case 8: g.BmpPaletteMode = 256; break;
    case 24:
    case 32:
    case 40: g.BmpPaletteMode = -1; break;
    default: g.BmpPaletteMode = 0; break;
  }
  g.BmpHeaderKind = 108;
  const int64_t ct = getu32(PSD_RD);
  conprintf("CT=%ld ", static_cast<long>(ct));
  uint8_t table[256][3];
  bool had = false;
  if (colourtable(ct, table, &had) != 0) return PSD_COLOUR_TABLE_ENDED;
  if (had) {
    for (int i = 0; i < 256; i++)
      for (int ch = 0; ch < 3; ch++) g.BmpPalette[i][ch] = table[i][ch];
  }
  const int64_t ir = getu32(PSD_RD);
  conprintf("IR=%ld ", static_cast<long>(ir));
  resourcewalk(ir, true);
  const int64_t lmi = getu32(PSD_RD);
  conprintf("LMI=%ld ", static_cast<long>(lmi));
  g.ImgLayerCount = 0;
  g.ImgLayerAlpha = 0;
  if (lmi >= 6 && !rfclosed()) {
    const int64_t li = getu32(PSD_RD);
    if (li != 0 && !rfclosed()) {
      int32_t count = gets16(PSD_RD);
      if (!rfclosed()) {
        if (count < 0) {
          count = -count;
          g.ImgLayerAlpha = 1;
        }
        g.ImgLayerCount = count;
      }
    }
  }
  conprintf("(%d", g.ImgLayerCount);
  if (g.ImgLayerAlpha == 1) conprintf("+F");
  conprintf(" layer");
  if (g.ImgLayerCount >= 2) conprintf("s");
  conprintf(") ");
  return 0;
}

// ---- Merged image ----

int psdplanememload(const char* path, const PsdReadOptions& opt, const PlaneTargets& to,
                    DecodedPicture& out) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  if (psdsigcheck(PSD_RD, nullptr) != 0) return PSD_NOT_PSD;
  const int64_t filesize = psdrdfilesize();
  psdskip(PSD_RD, 8);
  MergedJob j;
  j.channels = rfget16be() & 0xFFFF;
  conprintf("%d planes ", j.channels);
  j.h = getu32(PSD_RD);
  j.w = getu32(PSD_RD);
  conprintf("(%ld,%ld) ", static_cast<long>(j.w), static_cast<long>(j.h));
  j.depth = rfget16be() & 0xFFFF;
  j.mode = rfget16be() & 0xFFFF;
  conprintf("(rgbmode=%d) ", j.mode);
  if (!sizeok(j.w, j.h)) {
    conprintf("Image size out of range.\n");
    return PSD_NOT_PSD;
  }
  out.Width = static_cast<int32_t>(j.w);
  out.Height = static_cast<int32_t>(j.h);
  out.Alpha = j.channels >= alphathreshold(j.mode) ? 255 : 0;

  uint8_t table[256][3];
  bool had = false;
  if (colourtable(getu32(PSD_RD), table, &had) != 0) return PSD_COLOUR_TABLE_ENDED;
  if (had && opt.ImgPalette) {
    for (int i = 0; i < 256; i++) {
      for (int ch = 0; ch < 3; ch++) opt.ImgPalette[i][ch] = table[i][ch];
      opt.ImgPalette[i][3] = 255;
    }
  }
  // An indexed file without its table shows its indices as greys.
  if (!had) greyramp(table);
  j.table = table;

  const int64_t ir = getu32(PSD_RD);
  if (keptfull()) {
    psdskip(PSD_RD, ir);
  } else {
    resourcewalk(ir, false);
  }
  psdskip(PSD_RD, getu32(PSD_RD));
  const int code = rfget16be() & 0xFFFF;
  if (code != 0 && code != 1) {
    conprintf("Unsupported compression type: %04X (ptr:%ld).\n", code,
              static_cast<long>(rfgetpos()));
    return PSD_BAD_SECTION;
  }
  j.packbits = code == 1;
  // Every decodable channel needs at least 2 bytes per 128 samples; a header that promises far
  // more pixels than the file can hold is refused before anything is allocated.
  const int64_t rest = filesize - rfgetpos();
  if (j.w * j.h > rest * 64 + (int64_t{1} << 20)) return RESULT_FILE_ENDED;
  Planes pl{{to.R, to.G, to.B, to.A}};
  if (!planesalloc(pl, j.w * j.h)) {
    conprintf("Memory allocation failed.\n");
    return RESULT_NO_MEMORY;
  }
  int rc = mergeddecode(j, pl);
  if (rc == -3) {
    conprintf("Memory allocation failed.\n");
    return RESULT_NO_MEMORY;
  }
  if (rc != 0) return rc;
  if (j.mode == kModeLab) labplanes(pl);
  if (j.abort) return KEY_ESC;
  conprintf(" done.\n");
  return 0;
}

// ---- Layer reader ----

namespace {

// Says on stderr which channel of a layer cannot be read and why: the console line before it
// gives only the code.
void unreadable(const char* path, int layer, int channel, int channels, int id, int code) {
  const char* name = id == 0         ? "red"
                     : id == 1       ? "green"
                     : id == 2       ? "blue"
                     : id == 3       ? "black"
                     : id == kIdMask ? "layer mask"
                     : id == kIdAlpha ? "transparency"
                                      : "extra";
  const char* why = code == 2   ? "ZIP compression is not supported"
                    : code == 3 ? "ZIP compression with prediction is not supported"
                                : "the compression type is unknown";
  char text[600];
  std::snprintf(text, sizeof text,
                "Cannot read channel %d of %d (%s) of layer %d of %s: %s (type %d)\n", channel,
                channels, name, layer, pathshown(path).c_str(), why, code);
  conerroronly(text);
}

}  // namespace

int psdlayermemload(const char* path, int layer, const PsdReadOptions& opt,
                    const PlaneTargets& to, DecodedPicture& out, PsdLayerFacts& facts) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  if (psdsigcheck(PSD_RD, nullptr) != 0) return PSD_NOT_PSD;
  LayerRead lr;
  lr.layer = layer;
  if (const int rc = layerdirectory(lr); rc != 0) return rc;
  const PsdLayerRecord& wr = lr.records[static_cast<size_t>(layer - 1)];
  LayerDir dir;
  dir.top = wr.Top;
  dir.left = wr.Left;
  dir.width = wr.Right - wr.Left;
  dir.height = wr.Bottom - wr.Top;
  dir.channels = wr.Channels;
  for (int c = 0; c < wr.Channels; c++) {
    dir.id[c] = wr.Ids[c];
    dir.len[c] = wr.Lens[c];
  }
  const LayerDir& d = dir;
  WantedLayer& want = lr.want;
  const int mode = lr.mode;
  for (int n = 0; n < layer - 1; n++) {
    const PsdLayerRecord& r = lr.records[static_cast<size_t>(n)];
    for (int c = 0; c < r.Channels; c++) psdskip(PSD_RD, r.Lens[c]);
  }
  // The wanted layer's rectangle must hold pixels, and no more than its channels can fill.
  int64_t longest = 0;
  for (int c = 0; c < d.channels; c++) longest = d.len[c] > longest ? d.len[c] : longest;
  if (d.width <= 0 || d.height <= 0 || !sizeok(d.width, d.height) ||
      d.width * d.height > longest * 64 + (int64_t{1} << 20) ||
      longest > psdrdfilesize()) {
    conprintf("Layer %d has no pixels.\n", layer);
    return PSD_NO_LAYER;
  }
  *to.InUse = 0;
  Planes pl{{to.R, to.G, to.B, to.A}};
  if (!planesalloc(pl, d.width * d.height)) {
    conprintf("Memory Allocation FAILED.\n");
    return RESULT_NO_MEMORY;
  }
  *to.InUse = 255;
  // Zeroed for the same reason as the merged image's row.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[d.width + want.mwidth + 16]());
  if (!row) {
    conprintf("Memory Allocation FAILED.\n");
    return RESULT_NO_MEMORY;
  }
  LayerJob job;
  job.dir = &d;
  job.want = &want;
  job.number = layer;
  const double version = static_cast<double>(opt.ScriptVersion);
  const bool masksoff = version >= 2.562 && version < 2.5649;
  bool hasids[3] = {};
  bool transparency = false;
  bool skipped = false;  // a channel whose data this reader cannot decode
  for (int c = 0; c < d.channels && !job.abort; c++) {
    const int64_t start = rfgetpos();
    const int64_t end = start + d.len[c];
    const int id = d.id[c];
    if (id >= 0 && id < 3) hasids[id] = true;
    if (id == kIdAlpha || id == kIdMask) transparency = true;
    if (id == kIdMask && ((want.mflags & 2) || masksoff || !maskusable(want, d.len[c] - 2))) {
      conprintf("(mask off) ");
      psdskip(PSD_RD, d.len[c]);
      continue;
    }
    const int code = rfget16be() & 0xFFFF;
    if (code != 0 && code != 1) {
      conprintf("ch(%d/%d) layer:%d (ptr:%ld) ", c + 1, d.channels, layer,
                static_cast<long>(start));
      conprintf("Unsupported compression type: %04X.\n", code);
      unreadable(path, layer, c + 1, d.channels, id, code);
      psdskip(PSD_RD, d.len[c] - 2);
      skipped = true;
      continue;
    }
    int rc;
    if (id == kIdMask) {
      rc = layermask(job, pl.at(3), code, end, row);
    } else if (id == 3) {
      rc = layerblack(job, pl.at(0), pl.at(1), pl.at(2), code, row);
    } else {
      rc = layerplane(job, pl.at(id >= 0 && id < 3 ? id : 3), code);
    }
    if (rc != 0) return rc;
    // The next channel starts where this one's recorded length ends, whatever its rows held.
    const int64_t pos = rfgetpos();
    if (pos < end) psdskip(PSD_RD, end - pos);
  }
  layercolours(pl, mode, lr.table);
  out.Alpha = 0;
  if (d.channels >= 2) {
    if (d.channels >= alphathreshold(mode) || transparency) out.Alpha = 255;
    if (hasids[0] && hasids[1] && !hasids[2] && mode != kModeDuotone)
      std::memcpy(pl.at(2), pl.at(1), static_cast<size_t>(pl.pixels));
  }
  out.Width = static_cast<int32_t>(d.width);
  out.Height = static_cast<int32_t>(d.height);
  out.Left = static_cast<int32_t>(d.left);
  out.Top = static_cast<int32_t>(d.top);
  facts.Opacity = want.opacity;
  facts.Flags = want.flags;
  facts.Blend = psdblendindex(want.key);
  std::memcpy(facts.Name, want.name, sizeof facts.Name);
  if (job.abort) return KEY_ESC;
  // A layer with a channel left unfilled is not the picture in the file: the load fails, the
  // size and planes above describing what the slot holds.
  if (skipped) return PSD_BAD_SECTION;
  conprintf(" done.\n");
  return 0;
}
