// GIF writer and save driver: four planes -> colour table and indices -> one-image GIF89a.
#include "formats/gif/gif_write.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "formats/gif/gif_lzw.h"
#include "formats/out_write.h"
#include "formats/planes.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/state_reset.h"

GifWriter g_gifwrite;
// The exit handler stays installed, so its flag outlives the reset.
LUMI_STATE_RESET("g_gifwrite", [] {
  const bool exithandler = g_gifwrite.ExitHandlerSet;
  g_gifwrite = GifWriter{};
  g_gifwrite.ExitHandlerSet = exithandler;
});

namespace {

// Frame delay written into the graphic control extension, in hundredths of a second.
constexpr int kGifDelay = 13;
// Each side is a 16-bit field of the screen and the image descriptor.
constexpr int64_t kGifMaxSide = 65535;

bool near(int a, int b) { return a - b <= 1 && b - a <= 1; }

bool exactgrey(int r, int g, int b) { return r == g && g == b; }

void swapentries(int i, int j) {
  GifColorListState& l = g_gifwrite.GifColorList;
  std::swap(l.R[i], l.R[j]);
  std::swap(l.G[i], l.G[j]);
  std::swap(l.B[i], l.B[j]);
}

int findexact(int r, int g, int b) {
  const GifColorListState& l = g_gifwrite.GifColorList;
  for (int i = 0; i < l.Count; i++) {
    if (l.R[i] == r && l.G[i] == g && l.B[i] == b) return i;
  }
  return -1;
}

// Table size and colour bits for a colour count: the smallest power of two from 2 up.
int roundcolors(int colors, int* bits) {
  int b = 1;
  while ((1 << b) < colors && b < 8) b++;
  *bits = b;
  return 1 << b;
}

void setentry(int i, int r, int g, int b, int flag) {
  GifOutEntry& e = g_gifwrite.GifOutPalette[i];
  e.R = static_cast<uint8_t>(r);
  e.G = static_cast<uint8_t>(g);
  e.B = static_cast<uint8_t>(b);
  e.Flag = static_cast<uint8_t>(flag);
}

// Writes bytes and reports whether the WR channel is still open.
bool put(std::initializer_list<int> bytes) {
  for (int v : bytes) wfputc(v);
  return wfclosed() == 0;
}

bool put16(int v) { return wfput16le(v) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Colour list

int gifcoltblclear() {
  g_gifwrite.GifColorList.Count = 0;
  g_gifwrite.GifColorList.GreyRamp = false;
  return 0;
}

int gifaddcolor(int r, int g, int b) {
  GifColorListState& l = g_gifwrite.GifColorList;
  conprintf("R[%d] G[%d] B[%d] ", r, g, b);
  for (int i = 0; i < l.Count; i++) {
    if (near(l.R[i], r) && near(l.G[i], g) && near(l.B[i], b)) {
      conprintf("=> found [%d] \n", i);
      return i;
    }
  }
  if (l.Count >= GIF_COLOR_LIST_MAX) {
    conprintf("- over. \n");
    return -1;
  }
  int i = l.Count++;
  l.R[i] = static_cast<uint8_t>(r);
  l.G[i] = static_cast<uint8_t>(g);
  l.B[i] = static_cast<uint8_t>(b);
  conprintf("- set [%d] \n", i);
  return i;
}

int giffindcolortbl(int r, int g, int b) {
  const GifColorListState& l = g_gifwrite.GifColorList;
  if (l.GreyRamp) return exactgrey(r, g, b) ? r : -1;
  for (int i = 0; i < l.Count; i++) {
    if (near(l.R[i], r) && near(l.G[i], g) && near(l.B[i], b)) return i;
  }
  return -1;
}

int gifcolcount() { return g_gifwrite.GifColorList.Count; }

int gifchkgrey() {
  const GifColorListState& l = g_gifwrite.GifColorList;
  for (int i = 0; i < l.Count; i++) {
    if (!exactgrey(l.R[i], l.G[i], l.B[i])) return 0;
  }
  return -1;
}

int gifsortcoltbl() {
  const GifColorListState& l = g_gifwrite.GifColorList;
  if (l.Count > 0) {
    int black = findexact(0, 0, 0);
    if (black > 0) swapentries(0, black);
    int white = findexact(255, 255, 255);
    int last = l.Count - 1;
    if (white >= 0 && white != last) swapentries(white, last);
  }
  return -1;
}

int gifgreytbl(int transparency) {
  GifColorListState& l = g_gifwrite.GifColorList;
  for (int i = 0; i < 256; i++) l.R[i] = l.G[i] = l.B[i] = static_cast<uint8_t>(i);
  l.Count = 256;
  l.GreyRamp = true;
  if (transparency != 0) {
    // Entry 0 is the transparent colour; black moves to entry 1.
    l.R[0] = 255;
    l.G[0] = 0;
    l.B[0] = 255;
    l.R[1] = l.G[1] = l.B[1] = 0;
  }
  return 0;
}

void gifbuffree() { g_gifwrite.GifSaveBuf.reset(); }

void gifbufatexit() {
  if (g_gifwrite.ExitHandlerSet) return;
  g_gifwrite.ExitHandlerSet = true;
  std::atexit(gifbuffree);
}

// ---------------------------------------------------------------------------------------
// Save driver

int gifsave(const char* path, int width, int height, const uint8_t* r, const uint8_t* g,
            const uint8_t* b, const uint8_t* a, int8_t transparency, const SaveOptions&) {
  int flag = transparency;
  conprintf("Checking GIF type ... (trns %d) ", flag);
  gifbufatexit();
  gifbuffree();
  // The file stores each side in 16 bits; larger pictures could only be written wrongly, and
  // one without pixels is no picture.
  const std::string why = outsidewhy(path, "GIF", kGifMaxSide, width, height);
  if (!why.empty()) {
    conerror("%s", why.c_str());
    return 3;
  }
  if (width > kPlaneMaxSide || height > kPlaneMaxSide ||
      static_cast<int64_t>(width) * height > kPlaneMaxPixels) {
    conprintf("GIF size out of range (%d x %d).\n", width, height);
    return 3;
  }
  const int pixels = width * height;
  // Zeroed: the rows an interrupted conversion leaves hold index 0, a valid entry.
  g_gifwrite.GifSaveBuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pixels) + 16]());
  if (!g_gifwrite.GifSaveBuf) {
    conprintf("Memory Allocation (gif) FAILED.\n");
    return -3;
  }
  conprintf("Memory Allocation (gif) SUCCEEDED. ");
  uint8_t* buf = g_gifwrite.GifSaveBuf.get();

  if (flag & 0x80) {
    const AlphaBits bits = transscan(a, pixels);
    conprintf("(and %d or %d) ", bits.andv, bits.orv);
    flag = bits.mixed() ? 1 : 0;
  }
  const bool trans = flag == 1;
  // Alpha marks a pixel as left out only when the file is to have a transparent colour. A
  // picture saved without one shows every pixel in its colour, as the other savers show it: a
  // render that nothing lit leaves alpha 0 everywhere, and its background must not turn black.
  const bool alphacounts = flag != 0;

  gifcoltblclear();
  bool overflow = false;
  for (int i = 0; i < pixels && !overflow; i++) {
    if ((!alphacounts || a[i] >= 128) && gifaddcolor(r[i], g[i], b[i]) < 0) overflow = true;
  }

  int colors = 256;
  int bits = 8;
  bool palette = false;
  bool ramp = false;
  if (overflow) {
    conprintf("(full color (>=1024)) ");
  } else {
    gifsortcoltbl();
    colors = gifcolcount() + (trans ? 1 : 0);
    conprintf("(original %d colors) ", colors);
    if (gifchkgrey() == -1) {
      palette = true;
      if (colors >= 129) {
        ramp = true;
        if (colors == 257) colors = 256;
      }
    } else {
      palette = colors <= 256;
    }
    if (palette) {
      colors = roundcolors(colors, &bits);
      if (ramp) {
        gifgreytbl(flag);
        conprintf("(mono)");
      }
    } else {
      colors = 256;
      bits = 8;
    }
  }
  conprintf("%d-bit (%d-colors) ", bits, colors);
  if (trans) conprintf("(trans) ");
  if (ramp) conprintf("(mono) ");
  conprintf("GIF \n");
  const int transindex = (ramp || !trans) ? 0 : colors - 1;

  // Every save starts from a clean table: entries this save does not set are black and
  // opaque, so neither an earlier save's colours nor its transparent entry can leak in.
  for (int i = 0; i < 256; i++) setentry(i, 0, 0, 0, 255);
  const GifColorListState& list = g_gifwrite.GifColorList;
  if (palette) {
    for (int i = 0; i < list.Count; i++) setentry(i, list.R[i], list.G[i], list.B[i], 255);
    if (ramp) {
      if (flag != 0) g_gifwrite.GifOutPalette[0].Flag = 0;
    } else if (trans) {
      setentry(transindex, 255, 255, 255, 0);
    }
  } else if (trans) {
    for (int k = 0; k < 128; k++) {
      setentry(k, ((k & 0x60) * 2) | 0x3F, ((k & 0x1C) * 8) | 0x1F, ((k & 3) * 64) | 0x3F, 255);
    }
    setentry(255, 255, 255, 255, 0);
  } else {
    for (int k = 0; k < 256; k++) {
      setentry(k, (k & 0xE0) | 0x1F, ((k & 0x1C) * 8) | 0x1F, ((k & 3) * 64) | 0x3F, 255);
    }
  }

  bool stopped = false;
  for (int y = 0; y < height && !stopped; y++) {
    keypoll();
    if (keytake() == KEY_ESC) {
      stopped = true;
      break;
    }
    const int row = y * width;
    for (int x = row; x < row + width; x++) {
      int v;
      if (palette) {
        if (alphacounts && a[x] < 128) {
          v = transindex;
        } else if (ramp && !exactgrey(r[x], g[x], b[x])) {
          // Grey only within the tolerance: the nearest ramp level, its channels' mean.
          v = (r[x] + g[x] + b[x] + 1) / 3;
        } else {
          v = giffindcolortbl(r[x], g[x], b[x]);
          if (v < 0) {
            conprintf("Assert fail: giffindcolortbl(). \n");
            v = 0;
          }
        }
        if (ramp && flag != 0 && v == 0 && a[x] >= 128) v = 1;
      } else if (trans) {
        v = a[x] < 128 ? 255 : ((g[x] & 0xE0) / 8) | ((r[x] & 0xC0) / 2) | ((b[x] & 0xC0) / 64);
      } else {
        v = (r[x] & 0xE0) | ((g[x] & 0xE0) / 8) | ((b[x] & 0xC0) / 64);
      }
      buf[x] = static_cast<uint8_t>(v);
    }
  }

  int result = gifwritefile(path, bits, buf, width, height, g_gifwrite.GifOutPalette);
  gifbuffree();
  if (stopped) return KEY_ESC;
  conprintf("done.\n");
  return result;
}

// ---------------------------------------------------------------------------------------
// File writer

int gifwritefile(const char* path, int colorbits, const uint8_t* indexbuf, int width, int height,
                 const GifOutEntry* table) {
  conprintf("Saving GIF ... ");
  if (wfopen(path) != 0) return -1;
  if (!put({'G'})) {
    wfclose();
    return 1;
  }
  auto fail = [] {
    wfclose();
    return 2;
  };
  if (!put({'I', 'F', '8', '9', 'a'})) return fail();

  const int entries = 1 << colorbits;
  const int screenflags = 0xF0 + (colorbits - 1);
  put16(width);
  put16(height);
  put({screenflags, 0, 0});
  conprintf("colors(%d) ", entries);
  conprintf("colmode(%d) ", colorbits);
  conprintf("flag(%02X) ", screenflags);

  int transcol = -1;
  for (int i = 0; i < entries; i++) {
    if (table[i].Flag < 128) transcol = i;
  }
  if (transcol >= 0) conprintf("trans exist (transcol=%02X). \n", transcol);
  for (int i = 0; i < entries; i++) put({table[i].R, table[i].G, table[i].B});
  if (wfclosed() != 0) return fail();

  // Application extension: loop once.
  put({0x21, 0xFF, 11});
  for (const char* p = "NETSCAPE2.0"; *p; p++) wfputc(static_cast<uint8_t>(*p));
  if (wfclosed() != 0) return fail();
  if (!put({3, 1}) || !put16(1) || !put({0})) return fail();

  // Graphic control extension: disposal 1 (leave in place), the transparency flag and index
  // when a transparent entry exists. The block is always the 4 bytes GIF89a defines: decoders
  // refuse a shorter one (and with it every frame), so an opaque picture gets index 0 with the
  // flag clear.
  put({0x21, 0xF9, 4, transcol >= 0 ? 0x05 : 0x04});
  put16(kGifDelay);
  put({transcol >= 0 ? transcol : 0, 0});
  if (wfclosed() != 0) return fail();

  put({0x2C});
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  put({0});
  conprintf("locflag(%02X) ", 0);
  conprintf("loccol=%d ", 0);
  // Readers start a 1-bit code stream at a different width than its writer would: two-colour
  // data is coded with the smallest code size they all agree on, 2.
  const int codesize = colorbits < 2 ? 2 : colorbits;
  conprintf("ImDat%d(cs=%d) ", 1, codesize);
  put({codesize});
  giflzwencode(codesize, indexbuf, width, height);
  if (wfclosed() != 0) return fail();

  put({0x3B});
  conprintf("EOG ");
  // The last bytes reach the disk at the close: a failure there is a failed write too.
  if (wfclose() != 0) return 2;
  conprintf("done.\n");
  return 0;
}
