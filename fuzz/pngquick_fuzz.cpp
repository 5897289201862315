// PNG row reader: the quick way and libpng alone must hand the sink the same header, rows and
// result for every input; any difference aborts.
// fuzz-seeds: pngsuite libpng-testpngs png-corrupt
// fuzz-made: png
// fuzz-dict: image
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/png/png_module.h"
#include "fuzz/fuzz_support.h"

namespace {

// What a read hands its sink, kept as a running hash of the rows (a fuzzed header may make
// rows of megabytes).
struct Seen {
  int rc = 0;
  bool begun = false;
  int32_t w = 0, h = 0, bits = 0, palcount = 0, alpha = 0;
  std::vector<uint8_t> palette;
  std::vector<int32_t> ys;
  uint64_t hash = 1469598103934665603ull;

  bool operator==(const Seen& o) const {
    return rc == o.rc && begun == o.begun && w == o.w && h == o.h && bits == o.bits &&
           palcount == o.palcount && alpha == o.alpha && palette == o.palette && ys == o.ys &&
           hash == o.hash;
  }
};

class HashSink final : public PngRowSink {
 public:
  explicit HashSink(Seen& seen) : seen_(seen) {}
  bool begin(const PngDib& head) override {
    seen_.begun = true;
    seen_.w = head.width;
    seen_.h = head.height;
    seen_.bits = head.bitsPerPixel;
    seen_.palcount = head.paletteCount;
    seen_.alpha = head.alpha;
    if (head.paletteCount)
      seen_.palette.assign(head.palette.get(), head.palette.get() + head.paletteCount * 3);
    return true;
  }
  bool row(int32_t y, const uint8_t* data) override {
    seen_.ys.push_back(y);
    // The pixels only: libpng leaves the bits past the last one as its buffer held them.
    const int64_t bits = int64_t{seen_.w} * seen_.bits;
    const int64_t n = (bits + 7) / 8;
    for (int64_t i = 0; i < n; i++) {
      uint8_t v = data[i];
      if (i == n - 1 && bits % 8) v &= static_cast<uint8_t>(0xFF00 >> (bits % 8));
      seen_.hash = (seen_.hash ^ v) * 1099511628211ull;
    }
    return true;
  }

 private:
  Seen& seen_;
};

Seen readwith(int (*read)(const char*, PngDib&, PngRowSink&), const char* path) {
  Seen seen;
  HashSink sink(seen);
  PngDib dib;
  seen.rc = read(path, dib, sink);
  pngdibfree(dib);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinit();
  const std::string path = fuzzfile("in.png", data, size);
  const Seen lib = readwith(pnglibreadrows, path.c_str());
  const Seen both = readwith(pngreadrows, path.c_str());
  if (!(lib == both)) {
    std::fprintf(stderr, "the readers differ: libpng %d with %zu rows, the quick way %d with %zu\n",
                 lib.rc, lib.ys.size(), both.rc, both.ys.size());
    std::abort();
  }
  return 0;
}
