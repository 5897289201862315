// GIF reader and header probe: GIF87a/GIF89a files (animated, interlaced, transparent) into
// four 8-bit planes, composited on the logical screen or one image as recorded.
#include "formats/gif/gif_read.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/gif/gif_lzw.h"
#include "formats/img_probe.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/result_codes.h"
#include "platform/state_reset.h"

GifReader g_gifread;
LUMI_STATE_RESET("g_gifread", [] { g_gifread = GifReader{}; });

namespace {

// Non-interlaced images are laid over the canvas (disposal 1) for scripts older than this.
constexpr double kVersionDisposal = 2.64192;
constexpr int kMacBinaryOffset = 128;
constexpr int kUserInputDelay = 150;  // hundredths of a second

// What one call has read so far.
struct GifScan {
  int ScreenW = 0, ScreenH = 0;
  int ScreenFlags = 0;
  int Background = -1;  // -1 without a global table
  int Aspect = 0;
  // The last graphic control extension; it applies to the next image only.
  bool GcSeen = false;
  int GcFlags = 0;
  int Delay = 0;  // hundredths of a second, of the last extension read (kept across images)
  bool DelaySeen = false;
  int TransIndex = -1;
  int Disposal = 0;
  // The current image.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  int CodeSize = 0;
  int Count = 0;  // images finished
};

int read16() { return rfget16le() & 0xFFFF; }

int tablesize(int flags) { return 1 << ((flags & 7) + 1); }

void readtable(GifColorTable& t, int entries) {
  for (int i = 0; i < entries; i++) {
    t.R[i] = static_cast<uint8_t>(rfgetc());
    t.G[i] = static_cast<uint8_t>(rfgetc());
    t.B[i] = static_cast<uint8_t>(rfgetc());
    t.A[i] = 255;
  }
}

void forgetcontrol(GifScan& s) {
  s.GcSeen = false;
  s.GcFlags = 0;
  s.TransIndex = -1;
  s.Disposal = 0;
}

// Skips data sub-blocks up to and including the 0 terminator; 0, or GIF_BAD_BLOCK when the
// file ends.
int skipsubblocks() {
  for (;;) {
    int length = rfgetc();
    if (length < 0) return GIF_BAD_BLOCK;
    if (length == 0) return 0;
    rfkipbytes(length);
    if (rfclosed() != 0) return GIF_BAD_BLOCK;
  }
}

// Signature (at 0 or behind a MacBinary header), logical screen and global table. The
// loader and the probe trace the screen differently. 0, or GIF_NOT_GIF.
int readheader(GifScan& s, bool probe) {
  int c = rfgetc();
  if (c != 'G') c = rfkipbytes(kMacBinaryOffset);
  if (c != 'G' || rfgetc() != 'I' || rfgetc() != 'F') return GIF_NOT_GIF;
  rfkipbytes(3);
  s.ScreenW = read16();
  s.ScreenH = read16();
  s.ScreenFlags = rfgetc();
  s.Background = rfgetc();
  s.Aspect = rfgetc();
  if (rfclosed() != 0) return GIF_NOT_GIF;
  int colors = tablesize(s.ScreenFlags);
  conprintf("(%ld,%ld) ", static_cast<long>(s.ScreenW), static_cast<long>(s.ScreenH));
  if (probe) {
    conprintf("%d-colors ", colors);
    if (s.Background != 0) conprintf("(back=%d)", s.Background);
  } else {
    conprintf("flag(%02X) ", s.ScreenFlags);
    conprintf("%d-col ", colors);
  }
  if (s.Aspect != 0) conprintf("(AR=(%d+15)/64)", s.Aspect);

  // Entries a file's table does not fill are black, never an earlier file's colours.
  GifColorTable& global = g_gifread.GifGlobalTable;
  std::memset(global.R, 0, 256);
  std::memset(global.G, 0, 256);
  std::memset(global.B, 0, 256);
  std::memset(global.A, 255, 256);
  if (s.ScreenFlags & 0x80) {
    readtable(global, colors);
    conprintf("(back=%d) ", s.Background);
  } else {
    s.Background = -1;
  }
  g_gifread.GifFrameTable = global;
  return rfclosed() != 0 ? 2 : 0;
}

// Prints each byte of `got` that differs from `want`.
void tracename(const uint8_t* got, const char* want, int n) {
  for (int i = 0; i < n; i++) {
    if (got[i] != static_cast<uint8_t>(want[i])) conprintf("%c", got[i]);
  }
}

// An extension, after its 0x21. 0, or 3 when the file ends inside it.
int readextension(GifScan& s) {
  int label = rfgetc();
  conprintf("ExBlk(21:%02X) ", label);
  if (label == 0xF9) {
    int size = rfgetc();
    int used = 0;
    if (size >= 3) {
      s.GcSeen = true;
      s.DelaySeen = true;
      s.GcFlags = rfgetc();
      s.Delay = read16();
      used = 3;
      s.TransIndex = -1;
      // A block of 3 has no room for the index: its transparency bit names nothing.
      if ((s.GcFlags & 1) && size >= 4) {
        s.TransIndex = rfgetc();
        used = 4;
      }
      s.Disposal = (s.GcFlags & 0x1C) / 4;
      if (s.GcFlags & 2) s.Delay = kUserInputDelay;
      conprintf("gcflg(%02X) ", s.GcFlags);
      if (s.TransIndex >= 0) conprintf("(trns=%d) ", s.TransIndex);
    }
    if (size > used) rfkipbytes(size - used);
  } else if (label == 0xFF) {
    int size = rfgetc();
    int used = 0;
    uint8_t name[8] = {};
    if (size >= 8) {
      for (auto& v : name) v = static_cast<uint8_t>(rfgetc());
      tracename(name, "NETSCAPE", 8);
      used = 8;
      if (size - used >= 3) {
        uint8_t code[3];
        for (auto& v : code) v = static_cast<uint8_t>(rfgetc());
        tracename(code, "2.0", 3);
        used += 3;
      }
    }
    if (size > used) rfkipbytes(size - used);
    int length = rfgetc();
    if (length < 0) return GIF_BAD_BLOCK;
    if (length == 0) return 0;  // that was the terminator
    if (length >= 3) {
      int id = rfgetc();
      if (id != 1) conprintf("%02X", id);
      conprintf("(rep=%d) ", read16());
      if (length > 3) rfkipbytes(length - 3);
    } else {
      rfkipbytes(length);
    }
  }
  if (rfclosed() != 0) return GIF_BAD_BLOCK;
  return skipsubblocks();
}

// An image descriptor after its 0x2C, its local table, and its code size byte. 0, or 3.
int readdescriptor(GifScan& s) {
  conprintf("ImSep(2C) ");
  s.Left = read16();
  s.Top = read16();
  s.Width = read16();
  s.Height = read16();
  int flags = rfgetc();
  conprintf("fr(%d,%d)-locsiz(%d,%d) ", s.Left, s.Top, s.Width, s.Height);
  s.Interlaced = (flags & 0x40) != 0;
  if (s.Interlaced) conprintf("intlace ");
  GifColorTable& frame = g_gifread.GifFrameTable;
  frame = g_gifread.GifGlobalTable;
  if (flags & 0x80) readtable(frame, tablesize(flags));
  if (s.GcSeen && (s.GcFlags & 1) && s.TransIndex >= 0) {
    int t = s.TransIndex;
    conprintf("loctrnscol(%d)=(%d,%d,%d) ", t, frame.R[t], frame.G[t], frame.B[t]);
    frame.A[t] = 0;
  }
  // The image data follows the descriptor at once: a byte anywhere else is no image.
  s.CodeSize = rfgetc();
  if (rfclosed() != 0) return GIF_BAD_BLOCK;
  return 0;
}

// Reads blocks up to the next image, handling the extensions on the way and skipping stray
// bytes: 1 with the descriptor read, 0 at the trailer or the end of the file, 3 when the
// file ends inside a block.
int nextimage(GifScan& s) {
  while (rfclosed() == 0) {
    int c = rfgetc();
    if (c < 0) break;
    if (c == 0x3B) {
      conprintf("EOG ");
      break;
    }
    if (c == 0x21) {
      if (readextension(s) != 0) return GIF_BAD_BLOCK;
    } else if (c == 0x2C) {
      return readdescriptor(s) != 0 ? 3 : 1;
    }
  }
  return 0;
}

// The row of the image that decoded row k is, for an interlaced image of height h.
int interlacerow(int k, int h) {
  static const int start[4] = {0, 4, 2, 1};
  static const int step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++) {
    int rows = h > start[pass] ? (h - start[pass] + step[pass] - 1) / step[pass] : 0;
    if (k < rows) return start[pass] + k * step[pass];
    k -= rows;
  }
  return -1;
}

// The caller's planes and the index buffer for a w x h picture.
struct Canvas {
  PlaneBuf* Plane[4];  // R, G, B, A
  uint8_t* InUse;
  int Width = 0, Height = 0;
};

// LZW codes are at most 12 bits wide and one code gives at most 4096 pixels: no GIF data
// fills more than 4096 pixels per byte of the file (2731 at best). A screen or image larger
// than its file could ever fill is a decompression bomb, not a picture.
constexpr int64_t kGifMaxPixelsPerByte = 4096;

bool giffileholds(int64_t w, int64_t h) {
  if (static_cast<int64_t>(w) * h <= rfsize() * kGifMaxPixelsPerByte) return true;
  conprintf("Size (%ld,%ld) more than the file's %ld bytes can fill. \n", static_cast<long>(w),
            static_cast<long>(h), static_cast<long>(rfsize()));
  return false;
}

int canvasalloc(Canvas& c, int w, int h) {
  for (PlaneBuf* p : c.Plane) p->reset();
  *c.InUse = 0;
  gifloadbuffree();
  int64_t bytes = planebytes(w, h);
  if (bytes >= 0) {
    for (PlaneBuf* p : c.Plane) *p = planealloc(bytes);
    g_gifread.GifLoadBuf.reset(new (std::nothrow) uint8_t[bytes]());
  }
  bool ok = bytes >= 0 && g_gifread.GifLoadBuf;
  for (PlaneBuf* p : c.Plane) ok = ok && *p;
  if (!ok) {
    for (PlaneBuf* p : c.Plane) p->reset();
    gifloadbuffree();
    c.Width = c.Height = 0;
    conprintf("Memory Allocation FAILED.\n");
    return RESULT_NO_MEMORY;
  }
  g_gifread.GifLoadBufSize = bytes;
  c.Width = w;
  c.Height = h;
  *c.InUse = 255;
  return 0;
}

void canvasfill(Canvas& c, int left, int top, int w, int h, const uint8_t rgba[4]) {
  int x0 = std::max(left, 0), y0 = std::max(top, 0);
  int x1 = std::min<int64_t>(static_cast<int64_t>(left) + w, c.Width);
  int y1 = std::min<int64_t>(static_cast<int64_t>(top) + h, c.Height);
  for (int ch = 0; ch < 4; ch++) {
    uint8_t* p = c.Plane[ch]->get();
    for (int y = y0; y < y1; y++) {
      if (x1 > x0) std::memset(p + static_cast<int64_t>(y) * c.Width + x0, rgba[ch], x1 - x0);
    }
  }
}

// The colour of entry i of the frame table, or transparent white when i is none.
void frameentry(int i, uint8_t rgba[4]) {
  const GifColorTable& t = g_gifread.GifFrameTable;
  if (i < 0 || i > 255) {
    rgba[0] = rgba[1] = rgba[2] = 255;
    rgba[3] = 0;
    return;
  }
  rgba[0] = t.R[i];
  rgba[1] = t.G[i];
  rgba[2] = t.B[i];
  rgba[3] = t.A[i];
}

// Feeds the image's data sub-blocks to the decoder (or skips them). 0, or 3.
int readimagedata(bool decode) {
  bool ended = false;
  for (;;) {
    int length = rfgetc();
    if (length < 0) return GIF_BAD_BLOCK;
    if (length < 254) conprintf("(%d)", length);
    if (length == 0) return 0;
    if (!decode || ended) {
      rfkipbytes(length);
      if (rfclosed() != 0) return GIF_BAD_BLOCK;
      continue;
    }
    for (int i = 0; i < length; i++) {
      int c = rfgetc();
      if (c < 0) {
        conprintf("Err RD EOF. \n");
        return GIF_BAD_BLOCK;
      }
      if (ended) continue;
      if (gifdecputbyte(c) != 0) {
        conprintf("Err BitBuffOver. \n");
        rfkipbytes(length - i - 1);
        break;
      }
      for (int code; (code = gifdecgetcode()) >= 0;) {
        if (code == giflzwclearcode()) {
          giflzwdecreset();
        } else if (code == giflzwclearcode() + 1) {
          conprintf(" EOI ");
          ended = true;
          break;
        }
      }
    }
    if (rfclosed() != 0) return GIF_BAD_BLOCK;
  }
}

// Draws the decoded indices of the current image at (ox, oy).
void drawimage(Canvas& c, const GifScan& s, int ox, int oy, bool skipclear) {
  const GifColorTable& t = g_gifread.GifFrameTable;
  const uint8_t* idx = g_gifread.GifLoadBuf.get();
  int64_t decoded = g_giflzw.Decoder.rgifextractptr;
  if (s.Width == 0 || s.Height == 0) return;
  uint8_t* r = c.Plane[0]->get();
  uint8_t* g = c.Plane[1]->get();
  uint8_t* b = c.Plane[2]->get();
  uint8_t* a = c.Plane[3]->get();
  for (int64_t i = 0; i < decoded; i++) {
    int k = static_cast<int>(i / s.Width);
    if (k >= s.Height) break;
    int y = s.Interlaced ? interlacerow(k, s.Height) : k;
    int64_t cx = static_cast<int64_t>(ox) + i % s.Width;
    int64_t cy = static_cast<int64_t>(oy) + y;
    if (cx < 0 || cy < 0 || cx >= c.Width || cy >= c.Height) continue;
    int v = idx[i];
    if (skipclear && t.A[v] == 0) continue;
    int64_t p = cy * c.Width + cx;
    r[p] = t.R[v];
    g[p] = t.G[v];
    b[p] = t.B[v];
    a[p] = t.A[v];
  }
}

}  // namespace

void gifloadbuffree() {
  g_gifread.GifLoadBuf.reset();
  g_gifread.GifLoadBufSize = 0;
}

int loadgif(const char* path, int n, int asrecorded, float scriptversion, const PlaneTargets& to,
            DecodedPicture& out) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  GifScan s;
  if (readheader(s, false) != 0) return GIF_NOT_GIF;
  const bool layer = asrecorded != 0 && n >= 1;
  if (layer) conprintf("(AsRecorded) ");
  Canvas canvas{{to.R, to.G, to.B, to.A}, to.InUse};
  bool havecanvas = false;
  if (!layer) {
    conprintf("(clear:init) ");
    if (!giffileholds(s.ScreenW, s.ScreenH)) return GIF_NOT_GIF;
    if (canvasalloc(canvas, s.ScreenW, s.ScreenH) != 0) return RESULT_NO_MEMORY;
    havecanvas = true;
    out.Left = out.Top = 0;
    out.Width = s.ScreenW;
    out.Height = s.ScreenH;
    uint8_t fill[4] = {255, 255, 255, 0};
    if (s.Background >= 0) {
      const GifColorTable& t = g_gifread.GifGlobalTable;
      fill[0] = t.R[s.Background];
      fill[1] = t.G[s.Background];
      fill[2] = t.B[s.Background];
      fill[3] = 255;
    }
    canvasfill(canvas, 0, 0, s.ScreenW, s.ScreenH, fill);
  }

  bool drawnany = false;
  bool firstcovers = false;
  int result = 0;
  bool done = false;
  while (!done) {
    result = nextimage(s);
    if (result != 1) break;
    result = 0;
    const int number = s.Count + 1;
    conprintf("ImDat%d(cs=%d) ", number, s.CodeSize);
    if (s.Count == 0) firstcovers = s.Width == s.ScreenW && s.Height == s.ScreenH;
    const bool drawthis = !layer || number == n;
    int ox = s.Left, oy = s.Top;
    if (layer && number == n) {
      conprintf("(clear:layer) ");
      if (!giffileholds(s.Width, s.Height)) return GIF_NOT_GIF;
      if (canvasalloc(canvas, s.Width, s.Height) != 0) return RESULT_NO_MEMORY;
      havecanvas = true;
      out.Width = s.Width;
      out.Height = s.Height;
      out.Left = s.Left;
      out.Top = s.Top;
      ox = oy = 0;
      uint8_t fill[4];
      frameentry(s.Background, fill);
      canvasfill(canvas, 0, 0, s.Width, s.Height, fill);
    }
    if (drawthis) {
      if (giflzwdecinit(s.CodeSize, g_gifread.GifLoadBuf.get(),
                        static_cast<int>(g_gifread.GifLoadBufSize)) != 0) {
        conprintf("Bad LZW code size (%d). \n", s.CodeSize);
        result = 3;
        break;
      }
    }
    result = readimagedata(drawthis);
    if (result != 0) break;
    if (!drawthis) {
      conprintf(" skipRGB ");
      s.Count++;
      conprintf("(=layer%ld) ", static_cast<long>(s.Count));
      forgetcontrol(s);
      continue;
    }

    conprintf(" toRGB ");
    int disposal = s.Disposal;
    if (disposal == 0) {
      const uint8_t* idx = g_gifread.GifLoadBuf.get();
      for (int i = 0; i < g_giflzw.Decoder.rgifextractptr; i++) {
        if (g_gifread.GifFrameTable.A[idx[i]] == 0) {
          disposal = 1;
          conprintf("(ovly=>1 corr) ");
          break;
        }
      }
    }
    if (!s.Interlaced && static_cast<double>(scriptversion) < kVersionDisposal) {
      disposal = 1;
    }
    if (disposal == 0) {
      if (!s.Interlaced || number == n || n == 0) drawimage(canvas, s, ox, oy, false);
    } else {
      if (disposal == 3) conprintf("Revert to previous frame. (3) \n");
      drawimage(canvas, s, ox, oy, drawnany);
    }
    drawnany = true;
    if (disposal == 2) {
      conprintf("(clear:ovl=2) ");
      if (!layer && n >= 1 && number < n) {
        uint8_t fill[4];
        frameentry(s.TransIndex >= 0 ? s.TransIndex : s.Background, fill);
        canvasfill(canvas, ox, oy, s.Width, s.Height, fill);
      }
    }
    s.Count++;
    conprintf("(=layer%ld) ", static_cast<long>(s.Count));
    forgetcontrol(s);
    if ((n >= 1 && s.Count >= n) || (n == 0 && s.Count == 1 && firstcovers)) done = true;
  }
  if (result == 0 && !havecanvas) {
    // The file ended before the image asked for; the caller's planes are untouched.
    conprintf("GIF image %d not found.\n", n);
    return GIF_TOO_FEW_IMAGES;
  }
  if (result != 0) return result;
  gifloadbuffree();
  out.Alpha = 0;
  const uint8_t* alpha = to.A->get();
  for (int64_t i = 0; i < static_cast<int64_t>(canvas.Width) * canvas.Height; i++) {
    if (alpha[i] != 255) {
      out.Alpha = 255;
      break;
    }
  }
  out.DelayMs = s.DelaySeen ? s.Delay * 10 : 0;
  conprintf("done.\n");
  return 0;
}

int gifinfo(const char* path, ImageInfo& info) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  RfCloseGuard closer;
  GifScan s;
  if (readheader(s, true) != 0) return GIF_NOT_GIF;
  info.ImgWidth = s.ScreenW;
  info.ImgHeight = s.ScreenH;
  info.BmpBitCount = (s.ScreenFlags & 7) + 1;
  info.BmpPaletteMode = 1 << info.BmpBitCount;
  info.BmpPlaneCount = 1;
  info.ImgColorMode = 3;
  info.BmpHeaderKind = 108;
  info.ImgLayerAlpha = 0;
  int result = 0;
  while ((result = nextimage(s)) == 1) {
    // A transparent control extension before the first image's data.
    if (s.Count == 0 && s.GcSeen && (s.GcFlags & 1)) info.ImgLayerAlpha = 1;
    result = readimagedata(false);
    if (result != 0) break;
    s.Count++;
    forgetcontrol(s);
  }
  info.ImgLayerCount = s.Count;
  if (result != 0) return result;
  conprintf("(%d layer", s.Count);
  if (s.Count >= 2) conprintf("s");
  conprintf(") ");
  conprintf("done.\n");
  return 0;
}
