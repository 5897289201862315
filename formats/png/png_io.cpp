// PNG saver, loader and header probe: joins the PNG module to planes, slots and the probe.
#include "formats/png/png_io.h"

#include <cstring>
#include <string>

#include <tmmintrin.h>

#include "formats/img_probe.h"
#include "formats/out_write.h"
#include "formats/palette.h"
#include "formats/png/png_module.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/result_codes.h"

namespace {

// Checks 0x89 at offset 0 or 128 and then "PNG" on the open RD channel.
bool pngchkhead() {
  int c = rfgetc();
  if (c != 0x89) {
    rfkipbytes(127);
    c = rfgetc();
  }
  return c == 0x89 && rfgetc() == 'P' && rfgetc() == 'N' && rfgetc() == 'G';
}

}  // namespace

namespace {

// libpng writes no side longer than its default user limit.
constexpr int64_t kPngMaxSide = 1000000;

// The first words of the saver's line: the flag asked for and, when it was left to the alpha
// values, what they hold.
void pngsaytrans(int8_t transparency, const AlphaBits* bits) {
  conprintf("Checking PNG type ... (trns %d) ", transparency);
  if (transparency < 0) conprintf("(and %d or %d) ", bits->andv, bits->orv);
}

// The rest of the line once the type is chosen.
void pngsaytype(int32_t bits, bool trans, bool mono) {
  conprintf("%d-bit ", bits);
  if (trans) conprintf("(trans) ");
  if (mono) conprintf("(mono) ");
  conprintf("PNG \n");
}

// A picture libpng cannot write (none without pixels) is refused with its reason, which the
// library's own error would not give.
bool pngsizefits(const char* path, int64_t w, int64_t h) {
  const std::string why = outsidewhy(path, "PNG", kPngMaxSide, w, h);
  if (why.empty()) return true;
  conerror("%s", why.c_str());
  return false;
}

// Reports the writer's result as the saver's.
int32_t pngsaved(int written) {
  if (written < 0) return 27;
  if (written == 0) return -3;
  conprintf("done.\n");
  return 0;
}

// The whole picture, as the saver and the row saver that stayed undecided write it.
int32_t pngsaveplanes(const char* path, int32_t width, int32_t height, const uint8_t* r,
                      const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  int flag = transparency;
  AlphaBits alpha;
  if (transparency < 0) {
    alpha = transscan(a, pixels);
    flag = alpha.mixed() ? 1 : 0;
  }
  pngsaytrans(transparency, &alpha);
  const bool trans = flag != 0;
  int32_t bits = trans ? 32 : 24;
  int32_t tablesize = 0;
  bool mono = false;
  if (!trans) {
    palclear();
    bool fits = true;
    for (int64_t i = 0; i < pixels && fits; i++) fits = paladd(r[i], g[i], b[i]) >= 0;
    if (fits) {
      palsortbw();
      const int count = palcount();
      conprintf("(%d colors)", count);
      if (palchkgrey() == -1 && count >= 129) {
        palsetgrey();
        mono = true;
        conprintf("(mono)");
      }
      // PNG's 2-bit depth is never written.
      const int used = palcount();
      if (used > 16) {
        bits = 8;
        tablesize = 256;
      } else if (used > 2) {
        bits = 4;
        tablesize = 16;
      } else {
        bits = 1;
        tablesize = 2;
      }
    }
  }
  pngsaytype(bits, trans, mono);
  // The rows go from the planes straight into the compressor: no copy of the picture is made.
  PngRowsHeader head;
  head.width = width;
  head.height = height;
  head.bitDepth = bits >= 24 ? 8 : bits;
  head.colourType = bits == 32 ? 6 : bits == 24 ? 2 : 3;
  uint8_t palette[256 * 3];
  head.paletteCount = tablesize;
  head.palette = palette;
  for (int i = 0; i < tablesize; i++) {
    // Entries past the image's colours hold the grey values that emptying the table left.
    for (int k = 0; k < 3; k++) palette[i * 3 + k] = g_palette.PaletteTable[i][k];
  }
  const int written = pngwriterows(
      path, head,
      [&](int32_t y, uint8_t* row) {
        const int64_t base = static_cast<int64_t>(y) * width;
        if (bits == 32) {
          for (int32_t x = 0; x < width; x++) {
            row[4 * x] = r[base + x];
            row[4 * x + 1] = g[base + x];
            row[4 * x + 2] = b[base + x];
            row[4 * x + 3] = a[base + x];
          }
        } else if (bits == 24) {
          for (int32_t x = 0; x < width; x++) {
            row[3 * x] = r[base + x];
            row[3 * x + 1] = g[base + x];
            row[3 * x + 2] = b[base + x];
          }
        } else {
          // Indices packed most significant bits first; the row's last byte is zero-filled.
          std::memset(row, 0, static_cast<size_t>((int64_t{width} * bits + 7) / 8));
          for (int32_t x = 0; x < width; x++) {
            int idx = palfind(r[base + x], g[base + x], b[base + x]);
            if (idx < 0) idx = 0;
            const int64_t bit = static_cast<int64_t>(x) * bits;
            row[bit / 8] |= static_cast<uint8_t>(idx << (8 - bits - bit % 8));
          }
        }
      },
      [] { return keyescpressed(); });
  return pngsaved(written);
}

}  // namespace

// PNG has nothing that depends on the saving script.
int32_t pngsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t* a, int8_t transparency,
                const SaveOptions&) {
  if (!pngsizefits(path, width, height)) return -3;
  return pngsaveplanes(path, width, height, r, g, b, a, transparency);
}

PngStreamSaver::PngStreamSaver(int32_t width, int32_t height, int8_t transparency)
    : w_(width), h_(height), transparency_(transparency) {
  // Only an opaque picture's type hangs on its colours; the palette is left alone otherwise, as
  // pngsave leaves it.
  if (transparency_ > 0) choose(true);
  else if (transparency_ == 0) palclear();
}

PngStreamSaver::~PngStreamSaver() = default;

void PngStreamSaver::choose(bool trans) {
  decided_ = true;
  trans_ = trans;
  PngRowsHeader head;
  head.width = w_;
  head.height = h_;
  head.colourType = trans ? 6 : 2;
  ok_ = out_.begin(head);
  line_.resize(static_cast<size_t>(w_) * 4);
  // The rows held so far, in order.
  const size_t rows = heldr_.size() / static_cast<size_t>(std::max(w_, 1));
  for (size_t y = 0; y < rows && ok_; ++y) {
    const size_t base = y * static_cast<size_t>(w_);
    const int ch = trans ? 4 : 3;
    for (int32_t x = 0; x < w_; ++x) {
      line_[ch * x] = heldr_[base + x];
      line_[ch * x + 1] = heldg_[base + x];
      line_[ch * x + 2] = heldb_[base + x];
      if (trans) line_[4 * x + 3] = helda_[base + x];
    }
    out_.row(line_.data());
  }
  std::vector<uint8_t>().swap(heldr_);
  std::vector<uint8_t>().swap(heldg_);
  std::vector<uint8_t>().swap(heldb_);
  std::vector<uint8_t>().swap(helda_);
}

void PngStreamSaver::row(const uint8_t* rgba) {
  for (int32_t x = 0; x < w_; ++x) {
    alpha_.andv &= rgba[4 * x + 3];
    alpha_.orv |= rgba[4 * x + 3];
  }
  if (!decided_) {
    if (transparency_ < 0 && alpha_.mixed()) {
      choose(true);
    } else {
      for (int32_t x = 0; x < w_; ++x) {
        heldr_.push_back(rgba[4 * x]);
        heldg_.push_back(rgba[4 * x + 1]);
        heldb_.push_back(rgba[4 * x + 2]);
        helda_.push_back(rgba[4 * x + 3]);
      }
      // Opaque pictures (no alpha wanted) with more colours than a palette holds are RGB.
      if (transparency_ == 0) {
        for (int32_t x = 0; x < w_ && colours_; ++x)
          colours_ = paladd(rgba[4 * x], rgba[4 * x + 1], rgba[4 * x + 2]) >= 0;
        if (!colours_) choose(false);
      }
      return;
    }
  }
  if (!ok_) return;
  if (trans_) {
    out_.row(rgba);
    return;
  }
  for (int32_t x = 0; x < w_; ++x) {
    line_[3 * x] = rgba[4 * x];
    line_[3 * x + 1] = rgba[4 * x + 1];
    line_[3 * x + 2] = rgba[4 * x + 2];
  }
  out_.row(line_.data());
}

int32_t PngStreamSaver::finish(const char* path) {
  if (!pngsizefits(path, w_, h_)) return -3;
  if (!decided_) {
    // Undecided to the end (a palette, or alpha asked of one alpha value): the picture as a
    // whole, as it always was.
    return pngsaveplanes(path, w_, h_, heldr_.data(), heldg_.data(), heldb_.data(),
                         helda_.data(), transparency_);
  }
  pngsaytrans(transparency_, &alpha_);
  pngsaytype(trans_ ? 32 : 24, trans_, false);
  return pngsaved(ok_ ? out_.finish(path) : 0);
}

namespace {

// Splitting a row of pixels into the planes, 16 pixels a step with byte shuffles where the
// processor has them (the rest, and older processors, a pixel at a time). The planes get the
// same bytes either way.

// B, G, R, A quads; returns the AND of the alpha bytes.
uint8_t pngsplit4(const uint8_t* row, uint8_t* pb, uint8_t* pg, uint8_t* pr, uint8_t* pa,
                  int32_t x, int32_t w) {
  uint8_t all = 255;
  for (; x < w; x++) {
    pb[x] = row[4 * x];
    pg[x] = row[4 * x + 1];
    pr[x] = row[4 * x + 2];
    pa[x] = row[4 * x + 3];
    all &= row[4 * x + 3];
  }
  return all;
}

__attribute__((target("ssse3"))) uint8_t pngsplit4fast(const uint8_t* row, uint8_t* pb,
                                                       uint8_t* pg, uint8_t* pr, uint8_t* pa,
                                                       int32_t w) {
  // Each load of 4 pixels sorted into its 4 B, 4 G, 4 R and 4 A bytes; four such loads then
  // transposed into one register per plane.
  const __m128i sort = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i all = _mm_set1_epi8(-1);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i* p = reinterpret_cast<const __m128i*>(row + 4 * x);
    const __m128i q0 = _mm_shuffle_epi8(_mm_loadu_si128(p), sort);
    const __m128i q1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), sort);
    const __m128i q2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), sort);
    const __m128i q3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), sort);
    const __m128i bg01 = _mm_unpacklo_epi32(q0, q1), ra01 = _mm_unpackhi_epi32(q0, q1);
    const __m128i bg23 = _mm_unpacklo_epi32(q2, q3), ra23 = _mm_unpackhi_epi32(q2, q3);
    const __m128i av = _mm_unpackhi_epi64(ra01, ra23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pb + x), _mm_unpacklo_epi64(bg01, bg23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pg + x), _mm_unpackhi_epi64(bg01, bg23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pr + x), _mm_unpacklo_epi64(ra01, ra23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pa + x), av);
    all = _mm_and_si128(all, av);
  }
  uint8_t lanes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), all);
  uint8_t got = 255;
  for (uint8_t v : lanes) got &= v;
  return got & pngsplit4(row, pb, pg, pr, pa, x, w);
}

bool pngcanshuffle() {
  static const bool can = __builtin_cpu_supports("ssse3");
  return can;
}

// Decoded rows straight into the caller's planes: the picture is never held twice.
class PngPlaneSink final : public PngRowSink {
 public:
  PngPlaneSink(PlaneBuf* r, PlaneBuf* g, PlaneBuf* b, PlaneBuf* a, uint8_t* inuse,
               void (*rowsdone)(int32_t, int32_t, int32_t))
      : r_(r), g_(g), b_(b), a_(a), inuse_(inuse), rowsdone_(rowsdone) {}

  bool begin(const PngDib& head) override {
    begun = true;
    conprintf("(%ld,%ld) ", static_cast<long>(head.width), static_cast<long>(head.height));
    conprintf("%d-bit ", head.bitsPerPixel);
    outplanesatexit();  // the planes may be the output stage's
    for (PlaneBuf* p : {r_, g_, b_, a_}) p->reset();
    *inuse_ = 0;
    const int64_t bytes = planebytes(head.width, head.height);
    if (bytes > 0) {
      for (PlaneBuf* p : {r_, g_, b_}) *p = planealloc(bytes);
      // A picture without an alpha channel is opaque: its alpha plane stays uniform.
      if (head.bitsPerPixel == 32) *a_ = planealloc(bytes);
      else a_->setuniform(bytes, 255);
      prefault_.start({r_, g_, b_, a_}, bytes);
    }
    if (!*r_ || !*g_ || !*b_ || !*a_) {
      conprintf("Memory Allocation FAILED.\n");
      for (PlaneBuf* p : {r_, g_, b_, a_}) p->reset();
      nomemory = true;
      return false;
    }
    *inuse_ = 255;
    w = head.width;
    h = head.height;
    bits_ = head.bitsPerPixel;
    if (head.paletteCount != 0) std::memcpy(palette_, head.palette.get(), static_cast<size_t>(head.paletteCount) * 3);
    return true;
  }

  bool row(int32_t y, const uint8_t* row) override {
    if (keyescpressed()) {
      escaped = true;
      return false;
    }
    const int64_t base = static_cast<int64_t>(y) * w;
    uint8_t* pr = r_->get() + base;
    uint8_t* pg = g_->get() + base;
    uint8_t* pb = b_->get() + base;
    if (bits_ == 32) {
      uint8_t* pa = a_->get() + base;
      const uint8_t all = pngcanshuffle() ? pngsplit4fast(row, pb, pg, pr, pa, w)
                                          : pngsplit4(row, pb, pg, pr, pa, 0, w);
      if (all != 255) translucent = true;
    } else if (bits_ == 24) {
      planesplit3(row, pb, pg, pr, w);
    } else {
      const int bits = bits_;
      const int mask = (1 << bits) - 1;
      for (int32_t x = 0; x < w; x++) {
        const int64_t bit = static_cast<int64_t>(x) * bits;
        const int idx = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        pr[x] = palette_[idx * 3];
        pg[x] = palette_[idx * 3 + 1];
        pb[x] = palette_[idx * 3 + 2];
      }
    }
    done = y + 1;
    prefault_.reached(static_cast<int64_t>(done) * w);
    // Rows with an alpha channel are not handed on: whether the picture is translucent, and
    // so how its alpha reads, is known only at its end.
    if (rowsdone_ != nullptr && bits_ != 32) {
      reported = true;
      rowsdone_(done, w, h);
    }
    return true;
  }

  void stopprefault() { prefault_.stop(); }

  int32_t w = 0, h = 0;
  int32_t done = 0;  // rows converted, from the top
  bool begun = false, translucent = false, escaped = false, nomemory = false;
  bool reported = false;  // rows were handed on as they came

 private:
  PlaneBuf *r_, *g_, *b_, *a_;
  uint8_t* inuse_;
  void (*rowsdone_)(int32_t, int32_t, int32_t);
  PlanePrefault prefault_;
  int bits_ = 0;
  uint8_t palette_[768] = {};
};

}  // namespace

int32_t pngcheckfile(const char* path) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  bool png = false;
  {
    const RfCloseGuard closer;
    png = pngchkhead();
  }
  return png ? RESULT_OK : RESULT_NOT_READABLE;
}

int32_t loadpng(const char* path, const PlaneTargets& to, DecodedPicture& out) {
  const int32_t rc = pngcheckfile(path);
  return rc != RESULT_OK ? rc : loadpngrows(path, to, out);
}

int32_t loadpngrows(const char* path, const PlaneTargets& to, DecodedPicture& out) {
  // The rows go from the decoder into the planes one by one.
  PngDib dib;
  PngPlaneSink sink(to.R, to.G, to.B, to.A, to.InUse, to.RowsDone);
  const int read = pngreadrows(path, dib, sink);
  pngdibfree(dib);
  if (sink.nomemory) return RESULT_NO_MEMORY;
  // The header could not be read: the planes are as they were.
  if (!sink.begun) return PNG_READ_FAILED;
  out.Width = sink.w;
  out.Height = sink.h;
  if (sink.done < sink.h) {
    // Rows not reached (an ESC, or a file that breaks off) stay black and transparent rather
    // than holding stale memory.
    // Cleared without being written, so that a file that breaks off early costs what it held.
    sink.stopprefault();
    const int64_t from = static_cast<int64_t>(sink.done) * sink.w;
    const int64_t n = static_cast<int64_t>(sink.h - sink.done) * sink.w;
    const int64_t size = planebytes(sink.w, sink.h);
    for (PlaneBuf* p : {to.R, to.G, to.B, to.A}) {
      // Planes whose rows were handed on stay the buffers their readers hold: they are cleared
      // in place, and a uniform one (the alpha of an opaque picture, whose load has failed) is
      // left as it is rather than replaced.
      if (sink.reported && p->uniform()) continue;
      if (!planezero(*p, size, from, n)) {
        conprintf("Memory Allocation FAILED.\n");
        for (PlaneBuf* q : {to.R, to.G, to.B, to.A}) q->reset();
        *to.InUse = 0;
        return RESULT_NO_MEMORY;
      }
    }
  }
  out.Alpha = sink.translucent || sink.done < sink.h ? 255 : 0;
  if (sink.escaped) return RESULT_ESC_STOPPED;
  if (read != 1) return PNG_READ_FAILED;
  conprintf("done.\n");
  return RESULT_OK;
}

int32_t pnginfo(const char* path, ImageInfo& p) {
  if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
  uint32_t w = 0, h = 0;
  int depth = -1, type = -1;
  {
    const RfCloseGuard closer;
    static const int kRest[4] = {0x0D, 0x0A, 0x1A, 0x0A};
    bool sig = pngchkhead();
    for (int i = 0; sig && i < 4; i++) sig = rfgetc() == kRest[i];
    if (!sig) return RESULT_NOT_READABLE;
    const uint32_t len = static_cast<uint32_t>(rfget32be());
    const bool ihdr = len == 13 && rfgetc() == 'I' && rfgetc() == 'H' && rfgetc() == 'D' &&
                      rfgetc() == 'R';
    if (!ihdr) return PNG_NO_IHDR;
    conprintf("(IHDR passed) ");
    w = static_cast<uint32_t>(rfget32be());
    h = static_cast<uint32_t>(rfget32be());
    depth = rfgetc();
    type = rfgetc();
    rfkipbytes(3);
    // A header cut short is not a usable IHDR.
    if (rfclosed() != 0) return PNG_NO_IHDR;
  }
  // Nor is a size no PNG may have.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || depth < 0 || type < 0) {
    return PNG_NO_IHDR;
  }
  // Report the depth the loader delivers: indices of 1, 4 or 8 bits for grey and palette
  // files (2-bit samples widen to 4, 16-bit grey narrows to 8), 24 bits for colour, 32 with
  // an alpha channel.
  const bool hasalpha = (type & 4) != 0;
  if (hasalpha) {
    p.BmpBitCount = 32;
    p.BmpPaletteMode = -1;
  } else if (type == 2) {
    p.BmpBitCount = 24;
    p.BmpPaletteMode = -1;
  } else {
    p.BmpBitCount = depth == 2 ? 4 : (depth > 8 ? 8 : depth);
    p.BmpPaletteMode = 1 << p.BmpBitCount;
  }
  p.ImgWidth = static_cast<int32_t>(w);
  p.ImgHeight = static_cast<int32_t>(h);
  conprintf("(%ld,%ld) ", static_cast<long>(w), static_cast<long>(h));
  conprintf("%d-bit ", p.BmpBitCount);
  p.BmpPlaneCount = 1;
  p.ImgColorMode = 3;
  if (hasalpha) {
    p.BmpHeaderKind = 108;
    p.BmpCompression = 3;
    conprintf("alpha-exist ");
  } else {
    p.BmpHeaderKind = 40;
    p.BmpCompression = 0;
  }
  conprintf("done.\n");
  return RESULT_OK;
}
