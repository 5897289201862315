// Output stage: the work planes and the saver dispatch.
#include "formats/out_write.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/gif/gif_read.h"
#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/size_limits.h"
#include "platform/state_reset.h"
#include "platform/text_helpers.h"

// The single set of work planes used by the output stage; outplanesfree empties it after a save
// and at exit.
WorkPlanes g_outplanes;

namespace {

// Set once the exit handler is registered, so std::atexit is called only once.
bool g_outatexit = false;
LUMI_STATE_RESET("g_outplanes", outplanesfree);
LUMI_STATE_KEPT("g_outatexit", "the exit handler is installed once");

}  // namespace

// When strgetfield fails, the whole path is used as the file name.
std::string outextension(const char* path) {
  std::string field0, ext;
  if (strgetfield(field0, path, 0) != 0) field0 = path;
  pathgetfileext(ext, field0);
  return ext;
}

// Decided only by whether formatsaver knows the extension.
bool outplaneext(const std::string& ext) { return formatsaver(ext) != nullptr; }

// The GIF loader's buffer is released with the planes; Width, Height and Allocated are reset so
// that nothing reads as held.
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

// Registration happens on the first call only.
void outplanesatexit() {
  if (g_outatexit) return;
  g_outatexit = true;
  std::atexit(outplanesfree);
}

// A size below one pixel is reported here; sizefits decides the upper limit and sizerefuse reports
// it.
int outplanesfit(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) {
    conerror("Cannot save a picture of %d x %d pixels\n", static_cast<int>(w), static_cast<int>(h));
    return kPlanesRefused;
  }
  if (!sizefits(w, h, true)) {
    sizerefuse("A picture saved through planes", w, h);
    return kPlanesRefused;
  }
  return 0;
}

// The old planes are freed first, so a refused or failed allocation leaves nothing held. Each
// plane gets w * h + 16 bytes: 3 x 2 gives 22.
int outplanesalloc(int32_t w, int32_t h) {
  outplanesfree();
  if (outplanesfit(w, h) != 0) return kPlanesRefused;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) + 16;
  WorkPlanes& p = g_outplanes;
  for (PlaneBuf* plane : {&p.R, &p.G, &p.B, &p.A})
    *plane = planealloc(static_cast<int64_t>(n));
  // One plane missing releases all four and gives -3.
  if (!p.R || !p.G || !p.B || !p.A) {
    outplanesfree();
    return -3;
  }
  p.Width = w;
  p.Height = h;
  p.Allocated = 255;
  // The exit handler is registered only once a set of planes is really held.
  outplanesatexit();
  return 0;
}

void outplanesput(int32_t x, int32_t y, const uint8_t* rgba, int32_t count) {
  WorkPlanes& p = g_outplanes;
  // Offset of (x, y) in every plane; nothing here checks it against the picture.
  const size_t o = static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x);
  uint8_t* R = p.R.get() + o;
  uint8_t* G = p.G.get() + o;
  uint8_t* B = p.B.get() + o;
  uint8_t* A = p.A.get() + o;
  // Sixteen pixels at a time: every row of a picture saved from planes passes here, on the
  // thread that also dithers the picture. Four rounds of byte interleaving sort the 64 bytes
  // into their channels.
  int32_t i = 0;
  // Each round takes 16 pixels, 64 bytes, in four unaligned loads.
  for (; i + 16 <= count; i += 16, rgba += 64) {
    const auto* in = reinterpret_cast<const __m128i*>(rgba);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    // Pixels 0-3 with 4-7 and 8-11 with 12-15, then the halves together, twice more.
    const __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
    const __m128i t2 = _mm_unpacklo_epi8(c, d), t3 = _mm_unpackhi_epi8(c, d);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
    const __m128i v0 = _mm_unpacklo_epi8(u0, u1), v1 = _mm_unpackhi_epi8(u0, u1);
    const __m128i v2 = _mm_unpacklo_epi8(u2, u3), v3 = _mm_unpackhi_epi8(u2, u3);
    // v0, v2: R and G of pixels 0-7 and 8-15; v1, v3: B and A.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i), _mm_unpacklo_epi64(v0, v2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i), _mm_unpackhi_epi64(v0, v2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i), _mm_unpacklo_epi64(v1, v3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(A + i), _mm_unpackhi_epi64(v1, v3));
  }
  // The remaining count % 16 pixels one at a time: count 37 gives two rounds of 16 and 5 single
  // pixels.
  for (; i < count; ++i, rgba += 4) {
    R[i] = rgba[0];
    G[i] = rgba[1];
    B[i] = rgba[2];
    A[i] = rgba[3];
  }
}

// The loader writes through these pointers straight into g_outplanes.
PlaneTargets outplanestargets(uint8_t* inuse) {
  WorkPlanes& p = g_outplanes;
  return {&p.R, &p.G, &p.B, &p.A, inuse};
}

// Only size and the held flag are recorded; the buffers are the ones the loader installed.
bool outplanestaken(int32_t w, int32_t h) {
  WorkPlanes& p = g_outplanes;
  if (!(p.R && p.G && p.B && p.A) || w <= 0 || h <= 0) return false;
  p.Width = w;
  p.Height = h;
  p.Allocated = 255;
  return true;
}

// Raw pointers into the planes; they are null when nothing is held and remain valid only until the
// planes are freed or replaced.
void outplanesstorage(uint8_t*& r, uint8_t*& g, uint8_t*& b, uint8_t*& a) {
  r = g_outplanes.R.get();
  g = g_outplanes.G.get();
  b = g_outplanes.B.get();
  a = g_outplanes.A.get();
}

// 1 <= w, h <= maxside gives "". Otherwise the line names the first ';' field of path; the
// 700-byte buffer cuts a very long name.
std::string outsidewhy(const char* path, const char* kind, int64_t maxside, int64_t w, int64_t h) {
  if (w >= 1 && h >= 1 && w <= maxside && h <= maxside) return "";
  std::string field0;
  if (strgetfield(field0, path, 0) != 0) field0 = path;
  char why[700];
  std::snprintf(why, sizeof why,
                "Cannot save %s: a %s holds 1 to %lld pixels a side, the picture is %lld x %lld\n",
                pathshown(field0).c_str(), kind, static_cast<long long>(maxside),
                static_cast<long long>(w), static_cast<long long>(h));
  return why;
}

// The saver receives the whole path, fields included; the extension is taken only from the first
// field.
int outsaveplanes(const char* path, int32_t w, int32_t h, const uint8_t* r, const uint8_t* g,
                  const uint8_t* b, const uint8_t* a, int8_t trans, const SaveOptions& opt) {
  if (PlaneSaver save = formatsaver(outextension(path)))
    return save(path, w, h, r, g, b, a, trans, opt);
  std::string field0;
  if (strgetfield(field0, path, 0) != 0) field0 = path;
  // The message names the first field only.
  conprintf("Not PSD/AVI/JPEG extension: %s.\n", field0.c_str());
  return 1;
}
