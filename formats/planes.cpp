// Image planes as the codecs read and write them.
#include "formats/planes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <new>

#include <tmmintrin.h>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/task_pool.h"

int64_t planebytes(int64_t w, int64_t h) {
  if (w < 0 || h < 0 || w > kPlaneMaxSide || h > kPlaneMaxSide || w * h > kPlaneMaxPixels)
    return -1;
  return w * h + kPlanePad;
}

namespace {

PlaneStorage planestorage(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  // Zeroed: a large plane's fresh pages already are, and calloc knows it; a reused block is
  // cleared once, which is what a command that writes only part of a plane relies on.
  PlaneStorage p(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1)));
  if (!p) return nullptr;
  // A large plane is filled whole, and usually at once: asking for huge pages spares the
  // kernel a fault for every 4 KB of it. Only whole huge pages inside the plane are marked.
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  if (bytes >= int64_t{4} * static_cast<int64_t>(kHuge)) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p.get()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p.get()) + static_cast<uintptr_t>(bytes)) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
  return p;
}

// Zeroes n bytes at at: the whole pages among them are discarded (private memory reads as
// zero again after that), the ends are written.
void zerobytes(uint8_t* at, int64_t n) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t a = reinterpret_cast<uintptr_t>(at);
  const uintptr_t e = a + static_cast<uintptr_t>(n);
  const uintptr_t pa = (a + page - 1) & ~(page - 1);
  const uintptr_t pe = e & ~(page - 1);
  if (pe <= pa || madvise(reinterpret_cast<void*>(pa), pe - pa, MADV_DONTNEED) != 0) {
    std::memset(at, 0, static_cast<size_t>(n));
    return;
  }
  std::memset(at, 0, pa - a);
  std::memset(reinterpret_cast<uint8_t*>(pe), 0, e - pe);
}

}  // namespace

namespace {

void split3(const uint8_t* row, uint8_t* p0, uint8_t* p1, uint8_t* p2, int32_t x, int32_t w) {
  for (; x < w; x++) {
    p0[x] = row[3 * x];
    p1[x] = row[3 * x + 1];
    p2[x] = row[3 * x + 2];
  }
}

// One plane's 16 bytes out of three loads, each shuffled by its mask.
__attribute__((target("ssse3"))) inline __m128i pick(__m128i a, __m128i b, __m128i c, __m128i m0,
                                                      __m128i m1, __m128i m2) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1)),
                      _mm_shuffle_epi8(c, m2));
}

__attribute__((target("ssse3"))) void split3fast(const uint8_t* row, uint8_t* p0, uint8_t* p1,
                                                 uint8_t* p2, int32_t w) {
  // Where each plane's 16 bytes sit in the three 16-byte loads of 16 pixels (-1: elsewhere).
  const __m128i a0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i a1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i a2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i b0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i c0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i c2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8_t* p = row + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + x), pick(a, b, c, a0, a1, a2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + x), pick(a, b, c, b0, b1, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + x), pick(a, b, c, c0, c1, c2));
  }
  split3(row, p0, p1, p2, x, w);
}

}  // namespace

void planesplit3(const uint8_t* row, uint8_t* p0, uint8_t* p1, uint8_t* p2, int32_t w) {
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) split3fast(row, p0, p1, p2, w);
  else split3(row, p0, p1, p2, 0, w);
}

void planedrop(uint8_t* base, int64_t from, int64_t to) {
  constexpr uintptr_t kBlock = uintptr_t{1} << 21;
  if (base == nullptr || to <= from) return;
  const uintptr_t a = (reinterpret_cast<uintptr_t>(base + from) + kBlock - 1) & ~(kBlock - 1);
  const uintptr_t e = reinterpret_cast<uintptr_t>(base + to) & ~(kBlock - 1);
  if (e > a) madvise(reinterpret_cast<void*>(a), e - a, MADV_DONTNEED);
}

bool planezero(PlaneBuf& p, int64_t size, int64_t from, int64_t n) {
  if (n <= 0) return true;
  if (p.uniform()) {
    // The value goes only where it stays: the cleared rows are never written.
    const uint8_t v = p.value();
    PlaneStorage s = planestorage(size);
    if (!s) return false;
    std::memset(s.get(), v, static_cast<size_t>(from));
    std::memset(s.get() + from + n, v, static_cast<size_t>(size - from - n));
    p = std::move(s);
    return true;
  }
  uint8_t* base = p.get();
  if (!base) return false;
  zerobytes(base + from, n);
  return true;
}

PlaneBuf planealloc(int64_t bytes) { return PlaneBuf(planestorage(bytes)); }

void PlaneBuf::materialise() const {
  p_ = planestorage(uniformbytes_);
  if (p_ && value_ != 0) std::memset(p_.get(), value_, static_cast<size_t>(uniformbytes_));
}

void PlanePrefault::start(std::initializer_list<const PlaneBuf*> planes, int64_t bytes) {
  // Below this the faults cost less than a thread.
  constexpr int64_t kWorthIt = int64_t{8} << 20;
  if (bytes < kWorthIt || !threads_.empty()) return;
  // On a single thread the walkers would only take turns with the decoder.
  if (cpusingle()) return;
  stop_.store(false, std::memory_order_relaxed);
  filled_.store(0, std::memory_order_relaxed);
  nextmark_ = 0;
  for (const PlaneBuf* plane : planes) {
    const uint8_t* base = plane->peek();
    if (base == nullptr) continue;
    try {
      threads_.emplace_back([this, base, bytes] { walk(base, bytes); });
    } catch (const std::system_error&) {
      break;  // no thread: the decoder takes the faults itself
    }
  }
}

void PlanePrefault::walk(const uint8_t* base, int64_t bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t origin = reinterpret_cast<uintptr_t>(base);
  // Whole pages inside the plane only.
  uintptr_t at = (origin + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (origin + static_cast<uintptr_t>(bytes)) & ~(kPage - 1);
  while (at < end && !stop_.load(std::memory_order_acquire)) {
    const int64_t filled = filled_.load(std::memory_order_acquire);
    const uintptr_t limit = origin + static_cast<uintptr_t>(std::min(filled + kAhead, bytes));
    if (at >= limit) {
      filled_.wait(filled, std::memory_order_acquire);
      continue;
    }
    const uintptr_t n = std::min({static_cast<uintptr_t>(kStep), end - at, limit - at});
    // A kernel without the advice refuses it: the decoder then takes the faults itself.
    if (madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) break;
    at += n;
  }
}

void PlanePrefault::stop() {
  stop_.store(true, std::memory_order_release);
  filled_.store(INT64_MAX, std::memory_order_release);
  filled_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

AlphaBits transscan(const uint8_t* a, int64_t count) {
  AlphaBits bits;
  for (int64_t i = 0; i < count; i++) {
    bits.andv &= a[i];
    bits.orv |= a[i];
  }
  return bits;
}

int8_t transresolve(int8_t trans, const uint8_t* a, int32_t w, int32_t h) {
  if ((static_cast<uint8_t>(trans) & 0x80) == 0) return trans;
  const int64_t count = static_cast<int64_t>(w < 0 ? 0 : w) * (h < 0 ? 0 : h);
  return transscan(a, count).mixed() ? 1 : 0;
}
