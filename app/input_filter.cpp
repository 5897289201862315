// Input-image filter: the input's pixels as start colours of the colour program, streamed from
// a BMP row by row or loaded whole into the work planes, into the output file or a slot.
#include "app/input_filter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/file_sinks.h"
#include "app/out_monitor.h"
#include "app/render_calls.h"
#include "display/disp_step.h"
#include "engine/pixel_eval.h"
#include "engine/render_pixel.h"
#include "executor/run_frame.h"
#include "formats/bmp/bmp_format.h"
#include "formats/bmp/bmp_rows.h"
#include "formats/gif/gif_read.h"
#include "formats/img_probe.h"
#include "formats/jpeg/jpeg_io.h"
#include "formats/format_table.h"
#include "formats/out_write.h"
#include "formats/palette.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_read.h"
#include "formats/spi/spi_host.h"
#include "formats/spi/spi_picture.h"
#include "image/output_gamma.h"
#include "image/slot_bmp_read.h"
#include "image/slot_bmp_write.h"
#include "image/slot_create.h"
#include "image/slot_load_why.h"
#include "image/slot_table.h"
#include "movie/avi_load.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/size_limits.h"
#include "platform/text_helpers.h"
#include "script/script_state.h"

namespace {

// Not a result: the input goes to the planes path.
constexpr int kHandOver = 0x10000;

// An input of a known kind other than BMP is read by the planes path only.
bool planeinput(const std::string& ext) {
  const ImgKind kind = formatkindofext(ext);
  return kind != ImgKind::None && kind != ImgKind::Bmp;
}

void printkind(int32_t kind, bool planes) {
  switch (kind) {
    case 124: conprintf("Win 98 Type\n"); break;
    case 108: conprintf("Win 95 Type\n"); break;
    case 40: conprintf("Win 3.0 Type\n"); break;
    case 56: conprintf("Photoshop Type\n"); break;
    case 12: conprintf(planes ? "OS/2    Type\n" : "OS/2 Type\n"); break;
    default: break;
  }
}
void printkindstream(int32_t kind) { printkind(kind, false); }
void printkindplanes(int32_t kind) { printkind(kind, true); }

// The input BMP, read up to its pixel data on the RD channel.
struct BmpIn {
  BmpHeader h;
  uint8_t table[256][4] = {};
  bool rle() const { return h.Compression == 1 || h.Compression == 2; }
};

enum class LeadRule {
  Filter,  // no known kind: 2; a known kind but BMP, or a plug-in's picture: the planes path
  Slot,    // no 'B' at 0 or 128: 1; a plug-in's picture: kHandOver
};

// Opens path on RD and reads a BMP's headers and colour table, leaving the reader at the pixel
// data (reopened when the headers ran past it). Run-length input stops after the headers
// with the reader open. Returns 0, kHandOver, or the file's fault (the reader closed).
int bmpinopen(BmpIn& in, const char* path, LeadRule lead, void (*onkind)(int32_t)) {
  int32_t macbin = 0;
  const int c = imgleadopen(path, macbin);
  if (c == -2) return -1;
  if (c != 'B') {
    if (c >= 0) rfclose();
    if (c == kImgLeadPlugin) return kHandOver;
    if (lead == LeadRule::Slot) return 1;
    return c < 0 ? 2 : kHandOver;
  }
  const int rc = bmpreadheader(in.h, macbin, BmpCompressionCheck::Header40Only, onkind);
  if (rc != 0) return rc;
  if (!bmpbitsok(in.h.BitCount)) {
    rfclose();
    return 15;
  }
  // A header whose rows no picture of this program may have, or that its file cannot hold,
  // is refused before any buffer is sized from it; a stream needs no planes, so only the sides
  // are limited.
  const int64_t data = rfsize() - static_cast<uint32_t>(in.h.DataOffset);
  const BmpSize size = bmpsizecheck(in.h.Width, in.h.Height, in.h.BitCount, in.h.Compression, data);
  if (size == BmpSize::Short) {
    rfclose();
    return -2;
  }
  if (size == BmpSize::Empty || !sizefits(in.h.Width, in.h.Height, false)) {
    if (size != BmpSize::Empty) sizerefuse("The input image", in.h.Width, in.h.Height);
    rfclose();
    return 11;
  }
  bmpreadtable(in.h, in.table, " (Shortened Palette Table) \n");
  imginfosetbmp(in.h, in.table);
  if (in.rle()) return 0;
  if (rfgetpos() > static_cast<uint32_t>(in.h.DataOffset)) {
    rfclose();
    conprintf(" rewinding bmpstart ... \n");
    if (rfopen(path) != 0) return -1;
  }
  if (bmpskiptodata(in.h) != 0) {
    rfclose();
    return -2;
  }
  return 0;
}

// Stored rows read one after the other: false once the reader had closed before the row (the
// row before ran into the end of the file). A row cut short reads as the bytes a closed
// channel gives.
class BmpRowReader {
 public:
  explicit BmpRowReader(const BmpIn& in)
      : dec_(in.h, in.table), raw_(static_cast<size_t>(dec_.stride())),
        rgba_(static_cast<size_t>(in.h.Width) * 4 + 16) {}
  bool next() {
    if (rfclosed()) return false;
    const int got = rfread(raw_.data(), static_cast<int>(raw_.size()));
    for (size_t i = got < 0 ? 0 : static_cast<size_t>(got); i < raw_.size(); i++) raw_[i] = 0xFF;
    dec_.decode(raw_.data(), rgba_.data());
    return true;
  }
  const uint8_t* rgba() const { return rgba_.data(); }

 private:
  BmpRowDecoder dec_;
  std::vector<uint8_t> raw_, rgba_;
};

// One pixel through the colour program: start colour in (bytes as they are), output bytes out.
void filterpixel(const uint8_t* in, int32_t x, int32_t y, int32_t dy, uint8_t* out) {
  float colour[4] = {static_cast<float>(in[0]), static_cast<float>(in[1]),
                     static_cast<float>(in[2]), static_cast<float>(in[3])};
  pixevaluate(runpicturesize(), static_cast<float>(x), static_cast<float>(y), colour);
  renderoutbytes(colour, x, dy, out);
}

// ---- The planes path ----

// Run-length pixels into the work planes at their image rows.
class PlaneIndexTarget final : public BmpIndexTarget {
 public:
  PlaneIndexTarget(const BmpIn& in) : in_(in) {}
  void index(int32_t col, int32_t fr, int idx) override {
    const int32_t w = g_outplanes.Width, h = g_outplanes.Height;
    const int32_t y = in_.h.TopDown ? fr : h - 1 - fr;
    if (col < 0 || col >= w || y < 0 || y >= h) return;
    outplanesput(col, y, in_.table[idx & 0xFF], 1);
  }

 private:
  const BmpIn& in_;
};

// The check before each row read into the planes: true, with the input closed and the planes
// released, when a key stopped it.
bool planestop(int32_t& key) {
  if (!outstopkey(key)) return false;
  rfclose();
  conprintf("\nAborted.\n");
  outplanesfree();
  return true;
}

// The work planes for the whole input picture. A size beyond the limits is refused with its
// reason; only memory that cannot be had is reported as such.
bool inputplanesalloc(int64_t w, int64_t h) {
  // Checked before the sides are narrowed to the planes' 32 bits.
  if (!sizefits(w, h, true)) {
    sizerefuse("The input image", w, h);
    return false;
  }
  const int rc = outplanesalloc(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (rc == -3) conprintf("Memory Allocation FAILED.\n");
  return rc == 0;
}

// The BMP branch of the planes path: the whole input into the planes.
SaveResult loadbmpplanes(const char* inpath) {
  BmpIn in;
  int rc = bmpinopen(in, inpath, LeadRule::Filter, printkindplanes);
  if (rc != 0) return SaveResult::failed(rc == kHandOver ? 2 : rc);
  const int32_t w = in.h.Width, h = in.h.Height;
  if (!inputplanesalloc(w, h)) {
    rfclose();
    return SaveResult::failed(RESULT_NO_MEMORY);
  }
  if (in.rle()) {
    // Pixels that no run reaches (deltas, early ends) stay transparent black.
    PlaneIndexTarget target(in);
    for (int32_t fr = 0; fr < h; fr++) {
      int32_t key = 0;
      if (planestop(key)) return SaveResult::stopped(key);
      if (rfclosed()) {
        outplanesfree();
        return SaveResult::failed(RESULT_WRITE_FAILED);
      }
      conprintf("\rbuffering left %5d lines  ", static_cast<int>(h - 1 - fr));
      if (bmprlerow(in.h, fr, target) == BmpRle::Eob) break;
    }
    rfclose();
    return {};
  }
  BmpRowReader rows(in);
  for (int32_t r = h - 1; r >= 0; r--) {
    int32_t key = 0;
    if (planestop(key)) return SaveResult::stopped(key);
    if (!rows.next()) {
      outplanesfree();
      return SaveResult::failed(RESULT_WRITE_FAILED);
    }
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(r));
    outplanesput(0, in.h.TopDown ? h - 1 - r : r, rows.rgba(), w);
  }
  rfclose();
  return {};
}

// The work planes for a picture an image plug-in hands over.
bool spiworkplanes(const DibLayout& l, SpiPlanes& planes) {
  if (!inputplanesalloc(l.Width, l.Height)) return false;
  outplanesstorage(planes.R, planes.G, planes.B, planes.A);
  return true;
}

// A picture only an image plug-in reads, into the work planes: kSpiPictureNotTaken when no
// plug-in accepts the file, else as spireadpicture.
int loadspiplanes(const char* inpath, int32_t& w, int32_t& h) {
  DibLayout l;
  const int rc = spireadpicture(inpath, l, g_palette.ImgPalette, spiworkplanes);
  w = static_cast<int32_t>(l.Width);
  h = static_cast<int32_t>(l.Height);
  return rc;
}

// A loader's result: the work planes it filled, w x h, are the input picture.
SaveResult planesloaded(int rc, int32_t w, int32_t h) {
  if (rc != RESULT_OK) return SaveResult::fromcodec(rc);
  if (!outplanestaken(w, h)) return SaveResult::failed(RESULT_WRITE_FAILED);
  return {};
}

// A loader of a numbered picture (GIF image, movie frame) with the retry on picture 0.
template <typename Load>
int loadnumbered(int32_t n, Load load) {
  int rc = load(n);
  if (rc == 0) return 0;
  conprintf(" Frame (default %ld) loading failed. Retrying loadgin frame 0 instead ... \n",
            static_cast<long>(n));
  return load(0);
}

// The whole input into the work planes by its kind: written() when loaded, else the loader's
// code or the stopping key.
SaveResult loadinputplanes(const char* inpath, int32_t frame) {
  int32_t macbin = 0;
  const int lead = imgleadopen(inpath, macbin);
  if (lead == -2) return SaveResult::failed(RESULT_CANNOT_OPEN);
  rfclose();
  int32_t w = 0, h = 0;
  uint8_t ready = 0, flag = 0;
  int rc;
  switch (lead) {
    case kImgLeadPlugin:
      // A file that does not begin as a known kind is the image plug-ins' first: the one that
      // claims it reads it, as it did for the slot, whatever its byte 128 holds.
      rc = loadspiplanes(inpath, w, h);
      if (rc == kSpiPictureNotTaken) return SaveResult::failed(2);
      break;
    case 'B':
      return loadbmpplanes(inpath);
    case '8': {
      PsdReadOptions opt;
      opt.ScriptVersion = g_script.ScriptVersion;
      opt.ImgPalette = g_palette.ImgPalette;
      DecodedPicture d{w, h, flag};
      rc = psdplanememload(inpath, opt, outplanestargets(nullptr), d);
      w = d.Width;
      h = d.Height;
      break;
    }
    case 'G':
      rc = loadnumbered(frame, [&](int32_t n) {
        DecodedPicture d;
        const int r =
            loadgif(inpath, n, 1, g_script.ScriptVersion, outplanestargets(&ready), d);
        w = d.Width;
        h = d.Height;
        return r;
      });
      if (rc != 0) conprintf("loadgif Err(%d).\n", rc);
      break;
    case 0x89:
    case 0xFF: {
      // JPEG input is decoded like every other kind (its pixels are as good a start colour).
      DecodedPicture d{w, h, flag};
      rc = (lead == 0x89 ? loadpng : loadjpg)(inpath, outplanestargets(&ready), d);
      w = d.Width;
      h = d.Height;
      break;
    }
    case 'R':
      rc = loadnumbered(frame, [&](int32_t n) {
        DecodedPicture d;
        // The frame slot 0 holds for this counter: one past the last is the last.
        const int r = aviframememload(inpath, n, g_script.ScriptVersion,
                                      outplanestargets(&ready), d, nullptr,
                                      runinputrules().MoviePastEnd);
        w = d.Width;
        h = d.Height;
        return r;
      });
      break;
    default:
      return SaveResult::failed(2);
  }
  return planesloaded(rc, w, h);
}

}  // namespace

namespace {

// The input image read for the run that no longer reads when the save reads it again (it was
// changed or removed since): the save fails, and says why on stderr.
void inputlost(const char* inpath, int rc) {
  std::string file;
  if (strgetfield(file, inpath, 0) != 0) file = inpath;
  conerroronly("Cannot read the image " + pathshown(file) + " again for the save: " +
               slotloadwhy(inpath, rc) + "\n");
}

}  // namespace

SaveResult outfilterimage(const char* outpath, const char* inpath, int32_t frame) {
  OutMonitor monitor("Lumivane monitor ", outpath, g_imginfo.ImgWidth, g_imginfo.ImgHeight,
                     MonitorRows::Bottom);
  outplanesfree();
  const SaveResult loaded = loadinputplanes(inpath, frame);
  if (!loaded.written()) {
    outplanesfree();
    if (loaded.StopKey == KEY_NONE) inputlost(inpath, loaded.Code);
    return loaded;
  }
  const int32_t w = g_outplanes.Width, h = g_outplanes.Height;
  imginfosetsize(w, h);
  conprintf("\nRead in.\n");
  gammabuildtbl();
  renderditherbegin(0, w - 1);
  std::vector<uint8_t> shown(static_cast<size_t>(w) * 4 + 16);
  monitor.start();
  for (int32_t y = 0; y < h; y++) {
    const int32_t c = h - 1 - y;
    int32_t key = 0;
    if (outstopkey(key)) {
      outplanesfree();
      return SaveResult::stopped(key);
    }
    conprintf("\rbuffering left %5d lines  ", static_cast<int>(c));
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; x++) {
      const size_t o = base + static_cast<size_t>(x);
      const uint8_t px[4] = {g_outplanes.R[o], g_outplanes.G[o], g_outplanes.B[o], g_outplanes.A[o]};
      uint8_t res[4];
      filterpixel(px, x, y, c, res);
      outplanesput(x, y, res, 1);
      std::copy(res, res + 4, &shown[4 * static_cast<size_t>(x)]);
    }
    monitor.row(y, shown.data());
    renderditherendrow(c, 0, w - 1);
  }
  const int8_t trans = g_pixeval.AlphaOutput != 0 ? TRANS_AUTO : 0;
  const int saved = imgsave(outpath, w, h, g_outplanes.R.get(), g_outplanes.G.get(),
                            g_outplanes.B.get(), g_outplanes.A.get(), trans, runsaveoptions());
  conprintf("done.\n");
  outplanesfree();
  return SaveResult::fromcodec(saved);
}

SaveResult outfilterbmp(const char* outpath, const char* inpath, int32_t frame) {
  const std::string inext = outextension(inpath), outext = outextension(outpath);
  if (planeinput(inext) || spiextmatch(inext) != 0 || outplaneext(outext))
    return outfilterimage(outpath, inpath, frame);
  BmpIn in;
  int rc = bmpinopen(in, inpath, LeadRule::Filter, printkindstream);
  if (rc == kHandOver || (rc == 0 && in.rle())) {
    rfclose();
    return outfilterimage(outpath, inpath, frame);
  }
  if (rc != 0) {
    inputlost(inpath, rc);
    return SaveResult::failed(rc);
  }
  const BmpHeader& ih = in.h;
  const int32_t w = ih.Width, h = ih.Height;

  // The output's header by the alpha settings; an old-style input keeps its old-style header.
  const BmpAlphaForm form = g_pixeval.AlphaOutput != 0
                                ? bmpalphaform(g_bmpout.BmpAlphaMode)
                                : BmpAlphaForm{ih.HeaderKind == 12 ? 12 : 40, 24, false};
  const int32_t kind = form.kind, bits = form.bits;
  const bool companion = form.companion;
  BmpLayout layout;
  const bool oldform = bmpoldform32(g_script.ScriptVersion);
  bmplayout(layout, kind, bits, w, h, 0, g_bmpout.OutputDpi, oldform);
  if (kind == 40) layout.Resolution = 0;
  layout.Reserved1 = ih.Reserved1;
  layout.Reserved2 = ih.Reserved2;
  // The header states the file's size in 32 bits (and a 12-byte header its sides in 16).
  if (layout.FileSize > int64_t{0xFFFFFFFF} || (kind == 12 && (w > 0x7FFF || h > 0x7FFF))) {
    rfclose();
    conerror("Cannot save %s: a BMP of %d x %d pixels is larger than its header can describe\n",
             outpath, static_cast<int>(w), static_cast<int>(h));
    return SaveResult::failed(RESULT_CANNOT_OPEN);
  }
  const int32_t storedh = ih.TopDown ? -h : h;
  layout.Height = storedh;
  OutMonitor monitor("Lumivane monitor ", outpath, w, h, MonitorRows::Bottom);

  // Every early return gives the file up: no part of a picture appears under its name.
  WfSaveGuard file;
  if (file.open(outpath) != 0) {
    rfclose();
    return SaveResult::failed(RESULT_CANNOT_OPEN);
  }
  WrSink main;
  rc = bmpwriteheader(layout, nullptr, main);
  if (rc != RESULT_OK || wfclosed()) {
    rfclose();
    return SaveResult::failed(rc != RESULT_OK ? rc : 16);
  }
  if (wfgetpos() != layout.DataOffset) {
    conprintf("Assert fail : bmpstart(%ld)!=fptr(%ld) \n", static_cast<long>(layout.DataOffset),
              static_cast<long>(wfgetpos()));
  }
  SideFileWriter side;
  if (companion) {
    rc = bmpcompanionopen(side, outpath, w, storedh, ih.Reserved1, ih.Reserved2);
    if (rc != RESULT_OK) {
      rfclose();
      return SaveResult::failed(rc);
    }
  }
  gammabuildtbl();
  renderditherbegin(0, w - 1);

  BmpSink sink(layout, main, side, companion, oldform);
  BmpRowReader rows(in);
  std::vector<uint8_t> out(static_cast<size_t>(w) * 4 + 16);
  int32_t key = 0;
  monitor.start();
  for (int32_t r = h - 1; r >= 0; r--) {
    if (outstopkey(key)) {
      rfclose();
      return SaveResult::stopped(key);
    }
    if (!rows.next()) return SaveResult::failed(RESULT_WRITE_FAILED);
    const int32_t y = ih.TopDown ? h - 1 - r : r;
    const uint8_t* src = rows.rgba();
    for (int32_t x = 0; x < w; x++) filterpixel(src + 4 * x, x, y, r, &out[4 * static_cast<size_t>(x)]);
    RenderRow row{r, h - 1 - r, 0, w, 1, out.data()};
    if (sink.putrow(row) != 0) {
      rfclose();
      return SaveResult::failed(RESULT_WRITE_FAILED);
    }
    // Rows stored top row first are shown from the top, every one of them.
    if (ih.TopDown) monitor.rowat(y, out.data());
    else monitor.row(y, out.data());
    renderditherendrow(r, 0, w - 1);
  }
  rfclose();
  if (kind == 56) {
    main.put(0);
    main.put(0);
  }
  conprintf("\n");
  // A file that failed anywhere, the last flush included, is not reported as written, and
  // the picture is not put in place without its companion.
  if (side.commit() != 0) return SaveResult::failed(RESULT_WRITE_FAILED);
  return file.commit() != 0 ? SaveResult::failed(RESULT_WRITE_FAILED) : SaveResult{};
}

int32_t renderslotstream(int32_t slot, const char* path) {
  if (slot < 0 || slot > 255) return 16;
  BmpIn in;
  int rc = bmpinopen(in, path, LeadRule::Slot, nullptr);
  // Pictures the rows cannot be streamed from (run-length data, a plug-in's picture) are in
  // slot 0 already, loaded whole.
  if (rc == kHandOver || (rc == 0 && in.rle())) {
    rfclose();
    return renderslot(slot, 1);
  }
  if (rc != 0) return rc;
  const int32_t w = in.h.Width, h = in.h.Height;
  slotstatclear(slot);
  if (slotinuse(slot) == 0 || slotgetwidth(slot) != w || slotgetheight(slot) != h) {
    if (!sizefits(w, h, true) || slotnewblack(slot, w, h) != 0) {
      rfclose();
      return 16;
    }
  }
  const RenderRect rect = renderslotrect();
  gammabuildtbl();
  renderditherbegin(0, w);
  BmpRowReader rows(in);
  uint8_t out[4];
  int32_t key = 0;
  bool stopped = false;
  for (int32_t c = h - 1; c >= 0; c--) {
    if (renderstopcheck(key)) {
      stopped = true;
      break;
    }
    if (!rows.next()) return -2;
    conprintf("\rLeft%5d lines  ", static_cast<int>(c));
    const int32_t y = in.h.TopDown ? h - 1 - c : c;
    const uint8_t* src = rows.rgba();
    if (y >= rect.top && y <= rect.bottom) {
      for (int32_t x = rect.left; x <= rect.right && x < w; x++) {
        if (x < 0) continue;
        filterpixel(src + 4 * x, x, y, c, out);
        dispstep();
        slotwritepixel(slot, x, y, out);
      }
    }
    renderditherendrow(c, 0, w);
  }
  rfclose();
  if (slotinuse(slot) != 0 && in.h.BitCount == 32) {
    uint8_t p[4];
    if (slotgetalphamode(slot) == 0) {
      slotsetalphamode(slot, 1);
      slotreadpixel(p, slot, 0, 0);
      slotsetbg(slot, p[0], p[1], p[2], 0);
    }
    if (static_cast<double>(g_script.ScriptVersion) >= kVersionOpaque40 && in.h.HeaderKind == 40 &&
        in.h.Compression == 0 && slotgetalphamode(slot) == 1) {
      slotsetalphamode(slot, 0);
      slotreadpixel(p, slot, 0, 0);
      slotsetbg(slot, p[0], p[1], p[2], 0);
    }
  }
  conprintf("\n");
  return stopped ? key : 0;
}
