// Image planes as the codecs read and write them: one 8-bit plane per channel R, G, B, A of
// width x height + 16 bytes (pixel (x, y) at x + y * width, top row first). The 16 bytes behind
// the last pixel belong to the plane so that whole-plane operations may run over them; pixel
// access never reaches them. A plane's storage starts with every byte 0 (a uniform plane's with
// its value), so that no byte a reader, a command or a writer never wrote reaches a slot, a
// file or the window as the heap left it.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/prog_exit.h"
#include "platform/size_limits.h"

constexpr int kPlanePad = 16;  // bytes behind the last pixel of every plane
// Limits on the image size a plane holds, whatever a file asks for: each side up to 65535
// pixels and at most 2^28 pixels in all (four planes of 256 MB), so that plane sizes and pixel
// offsets never overflow 32 bits and a hostile header cannot exhaust memory.
constexpr int64_t kPlaneMaxSide = kPictureMaxSide;
constexpr int64_t kPlaneMaxPixels = kPictureMaxPixels;

// One 8-bit plane. A plane can also be uniform: it then stands for a given number of bytes that
// all hold one value, and keeps no storage until something asks for it (get, operator[]), which
// makes the storage filled with that value. An opaque picture's alpha plane is such a plane: it
// costs nothing until a command writes into it. at() and peek() read without making storage, so
// that threads may read a uniform plane at the same time; get() on a uniform plane must not run
// while other threads read it.
// Plane storage comes from calloc: fresh pages of a large plane are the kernel's zero pages,
// so a plane that starts at 0 costs no pass of its own.
struct PlaneFree {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using PlaneStorage = std::unique_ptr<uint8_t[], PlaneFree>;

class PlaneBuf {
 public:
  PlaneBuf() = default;
  PlaneBuf(std::nullptr_t) {}
  PlaneBuf(PlaneStorage p) : p_(std::move(p)) {}
  PlaneBuf(PlaneBuf&& o) noexcept { *this = std::move(o); }
  PlaneBuf& operator=(PlaneBuf&& o) noexcept {
    if (this != &o) {
      p_ = std::move(o.p_);
      uniformbytes_ = o.uniformbytes_;
      value_ = o.value_;
      o.uniformbytes_ = 0;
    }
    return *this;
  }
  PlaneBuf& operator=(PlaneStorage p) {
    p_ = std::move(p);
    uniformbytes_ = 0;
    return *this;
  }
  PlaneBuf& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // The storage, made first when the plane is uniform; nullptr when there is none and it could
  // not be made.
  uint8_t* get() const {
    if (!p_ && uniformbytes_ > 0) materialise();
    return p_.get();
  }
  uint8_t& operator[](size_t i) const { return get()[i]; }
  explicit operator bool() const { return p_ != nullptr || uniformbytes_ > 0; }
  friend bool operator==(const PlaneBuf& p, std::nullptr_t) { return !p; }

  // Frees the storage (or forgets the uniform value).
  void reset() {
    p_.reset();
    uniformbytes_ = 0;
  }
  // Turns the plane into bytes bytes of value v, without storage.
  void setuniform(int64_t bytes, uint8_t v) {
    p_.reset();
    uniformbytes_ = bytes > 0 ? bytes : 0;
    value_ = v;
  }
  // True while the plane is uniform and has no storage; value() is then every byte's value.
  bool uniform() const { return !p_ && uniformbytes_ > 0; }
  uint8_t value() const { return value_; }
  // Byte i as stored, or the uniform value: never makes storage.
  uint8_t at(int64_t i) const { return p_ ? p_[static_cast<size_t>(i)] : value_; }
  // The storage when there is some, else nullptr: never makes storage.
  const uint8_t* peek() const { return p_.get(); }

 private:
  void materialise() const;
  mutable PlaneStorage p_;
  int64_t uniformbytes_ = 0;
  uint8_t value_ = 0;
};

// Bytes of one plane for a w x h image (w x h + 16), or -1 when w or h is negative or the
// image exceeds the limits.
int64_t planebytes(int64_t w, int64_t h);
// A plane of that many bytes, all 0, or nullptr when it cannot be allocated.
PlaneBuf planealloc(int64_t bytes);

// Splits w pixels of three bytes each into three planes: p0, p1 and p2 get bytes 0, 1 and 2 of
// each pixel (16 pixels a step with byte shuffles where the processor has them; the same bytes
// either way).
void planesplit3(const uint8_t* row, uint8_t* p0, uint8_t* p1, uint8_t* p2, int32_t w);

// Sets n bytes of the plane from offset from to 0, and leaves the other bytes of its size bytes
// as they read. Whole pages of the range are handed back to the kernel rather than written, so
// that clearing what a broken-off file never reached costs no memory; a uniform plane gets
// storage (false when none can be had).
bool planezero(PlaneBuf& p, int64_t size, int64_t from, int64_t n);

// Hands back to the system the memory of bytes from to to - 1 of the plane at base, where it
// covers whole 2 MB blocks (the huge pages of a large plane); the rest stays as it is. Those
// bytes read as zero afterwards: for a reader done with them in a plane nobody else reads.
void planedrop(uint8_t* base, int64_t from, int64_t to);

// Faults in the pages of freshly allocated planes on threads of their own while a decoder fills
// them from the top: the kernel's clearing of new pages then runs beside the decoding instead of
// inside it. Each plane gets a thread that walks it from the top, a few megabytes at a time and
// never more than kAhead bytes past what the decoder reports having filled (a file that breaks
// off early costs no more memory than it did); nothing is written, so the decoder may write the
// same pages at any time. The threads stop and are joined when the object goes (or at stop()).
// None start where the program may run only one thread.
class PlanePrefault {
 public:
  PlanePrefault() = default;
  ~PlanePrefault() { stop(); }
  PlanePrefault(const PlanePrefault&) = delete;
  PlanePrefault& operator=(const PlanePrefault&) = delete;
  // Starts on the planes that have storage, when they are large enough to gain from it.
  void start(std::initializer_list<const PlaneBuf*> planes, int64_t bytes);
  // The decoder has filled every plane up to this offset (called on the decoder's thread).
  void reached(int64_t offset) {
    if (offset < nextmark_) return;
    nextmark_ = offset + kStep;
    filled_.store(offset, std::memory_order_release);
    filled_.notify_all();
  }
  void stop();

  static constexpr int64_t kStep = int64_t{2} << 20;
  static constexpr int64_t kAhead = int64_t{4} << 20;

 private:
  void walk(const uint8_t* base, int64_t bytes);
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> filled_{0};
  int64_t nextmark_ = 0;
  std::vector<std::thread> threads_;
  // A fatal error of the decoder's thread stops the walk before the planes go.
  ProgStopGuard stopguard_{[this] { stop(); }};
};

// The planes a loader decodes into: the caller's own (a slot's, or the work planes), which the
// loader frees and replaces, and the caller's flag that says all four exist (0 while they are
// being replaced, 255 after).
struct PlaneTargets {
  PlaneBuf* R = nullptr;
  PlaneBuf* G = nullptr;
  PlaneBuf* B = nullptr;
  PlaneBuf* A = nullptr;
  uint8_t* InUse = nullptr;
  // When set, the loader reports how many rows, from the top, are in the planes as it goes,
  // and after the first report never replaces a plane (readers of the rows reported may still
  // hold it).
  void (*RowsDone)(int32_t rows, int32_t width, int32_t height) = nullptr;
};

// What a loader reports of the picture it decoded. A loader writes only what it learned: a
// field it never reached keeps the value the caller gave it.
struct DecodedPicture {
  int32_t Width = 0;   // size of the planes installed
  int32_t Height = 0;
  uint8_t Alpha = 0;   // non-zero when the alpha plane counts (255; 1 from a movie frame)
  // Animations and layers: the image's place on the screen and the delay before the next, in
  // ms (a movie's frame time).
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t DelayMs = 0;
};

// Transparency flag of the savers: bit 7 set lets the alpha plane decide.
constexpr int8_t TRANS_AUTO = -1;

// The AND and the OR of count alpha values (255 and 0 for none). The alpha plane asks for
// transparency unless every value is 255 (AND 255) or every one is 0 (OR 0).
struct AlphaBits {
  int andv = 255;
  int orv = 0;
  bool mixed() const { return andv != 255 && orv != 0; }
};
AlphaBits transscan(const uint8_t* a, int64_t count);

// Resolves TRANS_AUTO: 1 unless every alpha value is 255 or every one is 0 (then 0); any other
// flag is returned as it is.
int8_t transresolve(int8_t trans, const uint8_t* a, int32_t w, int32_t h);
