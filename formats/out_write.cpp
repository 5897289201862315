// Output stage: the BMP output writer, the renderer into work planes and the saver dispatch.
#include "formats/out_write.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/output_gamma.h"
#include "engine/pixel_eval.h"
#include "engine/render_pixel.h"
#include "formats/bmp_format.h"
#include "formats/gif_read.h"
#include "formats/gif_write.h"
#include "formats/img_probe.h"
#include "formats/jpeg_io.h"
#include "formats/png_io.h"
#include "image/slot_bmp_write.h"
#include "movie/avi_write.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/path_helpers.h"
#include "platform/text_helpers.h"

WorkPlanes g_outplanes;

namespace {

bool g_outatexit = false;

// The extension of the path's first ';' field.
std::string outextension(const char* path) {
  std::string field0, ext;
  if (strgetfield(field0, path, 0) != 0) field0 = path;
  pathgetext(ext, field0);
  return ext;
}

bool extis(const std::string& ext, const char* key) { return strcmphead(ext, key) == 0; }

// The keys that stop writing a file: ESC, Q, q and Ctrl-Q. Other keys are taken and dropped.
int32_t outstopkey() {
  if (keypoll() == 0) return 0;
  int32_t k = keytake();
  return (k == 27 || k == 'Q' || k == 'q' || k == 17) ? k : 0;
}

// Evaluates output pixel (x, y) for a file: the bytes R, G, B, A, dithered at (x, dy).
void outpixel(int32_t x, int32_t y, int32_t dy, uint8_t out[4]) {
  float colour[4];
  renderstartcolour(colour, x, y);
  pixevaluate(static_cast<float>(x), static_cast<float>(y), colour);
  renderoutbytes(colour, x, dy, out);
}

// The alpha companion of a BMP: pic.bmp gives pic_a.bmp.
std::string outcompanionname(const char* path) {
  std::string base, ext;
  pathcutext(base, path);
  pathgetext(ext, path);
  return base + "_a" + ext;
}

}  // namespace

void outplanesfree() {
  g_gifread.GifLoadBuf.reset();
  g_gifread.GifLoadBufSize = 0;
  g_outplanes.R.reset();
  g_outplanes.G.reset();
  g_outplanes.B.reset();
  g_outplanes.A.reset();
  g_outplanes.Width = g_outplanes.Height = 0;
  g_outplanes.Allocated = 0;
}

void outplanesatexit() {
  if (g_outatexit) return;
  g_outatexit = true;
  std::atexit(outplanesfree);
}

int outplanesalloc(int32_t w, int32_t h) {
  outplanesfree();
  if (w < 0 || h < 0) return -3;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) + 16;
  WorkPlanes& p = g_outplanes;
  p.R.reset(new (std::nothrow) uint8_t[n]());
  p.G.reset(new (std::nothrow) uint8_t[n]());
  p.B.reset(new (std::nothrow) uint8_t[n]());
  p.A.reset(new (std::nothrow) uint8_t[n]());
  if (!p.R || !p.G || !p.B || !p.A) {
    outplanesfree();
    return -3;
  }
  p.Width = w;
  p.Height = h;
  p.Allocated = 255;
  outplanesatexit();
  return 0;
}

int outsaveplanes(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
                  const uint8_t* b, const uint8_t* a, int8_t trans) {
  const std::string ext = outextension(path);
  // Layered images have no writer in this program: they are refused like any other name
  // without a saver.
  if (extis(ext, ".AVI")) return avioutputframe(path, w, h, r, g, b, a, trans);
  if (extis(ext, ".PNG")) return pngsave(path, w, h, r, g, b, a, trans);
  if (extis(ext, ".GIF")) return gifsave(path, w, h, r, g, b, a, trans);
  if (extis(ext, ".JPG") || extis(ext, ".JPE")) return jpgsave(path, w, h, r, g, b, a, trans);
  std::string field0;
  if (strgetfield(field0, path, 0) != 0) field0 = path;
  conprintf("Not PSD/AVI/JPEG extension: %s.\n", field0.c_str());
  return 1;
}

int outwriteplanes(const char* path) {
  const int32_t w = g_imginfo.ImgWidth;
  const int32_t h = g_imginfo.ImgHeight;
  if (outplanesalloc(w, h) != 0) {
    conprintf("Memory allocation failed.\n");
    return -3;
  }
  renderditherbegin(0, w - 1);
  gammabuildtbl();
  int32_t key = 0;
  for (int32_t y = 0; y < h; y++) {
    key = outstopkey();
    if (key != 0) break;
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(h - y));
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; x++) {
      uint8_t px[4];
      outpixel(x, y, y, px);
      g_outplanes.R[row + x] = px[0];
      g_outplanes.G[row + x] = px[1];
      g_outplanes.B[row + x] = px[2];
      g_outplanes.A[row + x] = px[3];
    }
    renderditherendrow(y, 0, w - 1);
  }
  conprintf("\n");
  if (key != 0) {
    outplanesfree();
    return key;
  }
  const int8_t trans = g_pixeval.AlphaOutput != 0 ? TRANS_AUTO : 0;
  int rc = outsaveplanes(path, w, h, g_outplanes.R.get(), g_outplanes.G.get(), g_outplanes.B.get(),
                         g_outplanes.A.get(), trans);
  outplanesfree();
  if (rc != 0) return rc;
  conprintf(" done.\n");
  return 0;
}

int outwrite(const char* path) {
  const std::string ext = outextension(path);
  if (extis(ext, ".AVI") || extis(ext, ".PNG") || extis(ext, ".GIF") || extis(ext, ".JPG") ||
      extis(ext, ".JPE") || extis(ext, ".PSD")) {
    return outwriteplanes(path);
  }
  BmpLayout layout;
  bmpoutlayout(layout);
  const int32_t w = layout.Width;
  const int32_t h = layout.Height;
  const int32_t bits = layout.BitCount;
  // Only direct colour is ever rendered into a file; the header was set up for it.
  if (w < 0 || h < 0 || (bits != 24 && bits != 32)) return -1;
  // The header keeps the row length in 32 bits: a width whose rows do not fit there (the field
  // wrapped) cannot be written, and its rows must never be filled into the short buffer.
  const int64_t rowbytes = bits == 32 ? int64_t{4} * w : (int64_t{3} * w + 3) & ~int64_t{3};
  if (rowbytes != layout.RowStride) return -1;
  const bool oldform = bmpoldform32();
  const bool companion =
      g_pixeval.AlphaOutput != 0 && g_bmpout.BmpAlphaMode == 2 && bits == 24;

  if (wfopen(path) != 0) return -1;
  WrSink main;
  int rc = bmpwriteheader(layout, nullptr, main);
  if (rc != 0) {
    wfclose();
    return rc;
  }
  if (wfgetpos() != layout.DataOffset) conprintf("Assert fail : bmpstart!=fptr \n");

  SideFileWriter side;
  if (companion) {
    if (side.open(outcompanionname(path).c_str()) != 0) {
      wfclose();
      return -1;
    }
    BmpLayout alayout;
    bmplayout(alayout, 40, 8, w, h, 256, 0, false);
    alayout.Reserved1 = g_imginfo.BmpReserved1;
    alayout.Reserved2 = g_imginfo.BmpReserved2;
    uint8_t grey[256][4];
    for (int i = 0; i < 256; i++) {
      grey[i][0] = grey[i][1] = grey[i][2] = static_cast<uint8_t>(i);
      grey[i][3] = 0;
    }
    rc = bmpwriteheader(alayout, grey, side);
    if (rc != 0) {
      wfclose();
      side.close();
      return rc == 16 ? 11 : rc;
    }
  }

  renderditherbegin(0, w - 1);
  gammabuildtbl();
  // Rows are sized from the width: any width the header can describe is written whole.
  std::vector<uint8_t> row(static_cast<size_t>(layout.RowStride), 0);
  std::vector<uint8_t> arow(static_cast<size_t>((int64_t{w} + 3) & ~int64_t{3}), 0);
  int32_t key = 0;
  for (int32_t y = h - 1; y >= 0; y--) {
    key = outstopkey();
    if (key != 0) break;
    if (wfclosed()) {
      side.close();
      return -2;
    }
    conprintf("\rLeft%5d lines  ", static_cast<int>(y));
    uint8_t* p = row.data();
    for (int32_t x = 0; x < w; x++) {
      uint8_t px[4];
      outpixel(x, y, y, px);
      if (bits == 24) {
        *p++ = px[2];
        *p++ = px[1];
        *p++ = px[0];
        if (companion) arow[static_cast<size_t>(x)] = px[3];
      } else if (layout.HeaderKind == 56) {
        *p++ = px[3];
        *p++ = px[2];
        *p++ = px[1];
        *p++ = px[0];
      } else if (oldform && layout.HeaderKind == 108) {
        // The older 108-byte header's masks describe R, G, B, A.
        *p++ = px[0];
        *p++ = px[1];
        *p++ = px[2];
        *p++ = px[3];
      } else {
        // The 40-byte header has no masks: every reader takes its 32 bits as B, G, R, A, so
        // that order is written for every script version.
        *p++ = px[2];
        *p++ = px[1];
        *p++ = px[0];
        *p++ = px[3];
      }
    }
    main.write(row.data(), static_cast<int>(row.size()));
    if (companion) side.write(arow.data(), static_cast<int>(arow.size()));
    renderditherendrow(y, 0, w - 1);
  }
  if (key == 0 && layout.HeaderKind == 56) {
    main.put(0);
    main.put(0);
  }
  // A file that failed anywhere, the last flush included, is not reported as written.
  const int siderc = side.close();
  const int mainrc = wfclose();
  conprintf("\n");
  if (key != 0) return key;
  if (mainrc != 0 || siderc != 0) return -2;
  return 0;
}
