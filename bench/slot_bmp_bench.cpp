// Slot BMP speed: writing a 1500 x 1500 picture as 24-bit and as 8-bit palette BMP, and reading
// both back into a slot.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/slot_bmp_write.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/build_kind.h"

namespace {

constexpr int kSide = 1500;

// Planes of a gradient picture; with few set, at most 200 colours (the palette path).
struct Picture {
  std::vector<uint8_t> r, g, b, a;
  // The planes are 16 bytes longer than the picture, with alpha opaque throughout.
  explicit Picture(bool few) {
    size_t n = static_cast<size_t>(kSide) * kSide + 16;
    r.resize(n);
    g.resize(n);
    b.resize(n);
    a.assign(n, 255);
    for (int y = 0; y < kSide; y++)
      for (int x = 0; x < kSide; x++) {
        size_t o = static_cast<size_t>(y) * kSide + x;
        // With few set, red takes (x / 8) % 200 and green and blue stay 0, so there are at most
        // 200 colours. Otherwise the casts wrap: x = 300 gives red 44, and x + y = 600 gives blue
        // 88.
        r[o] = static_cast<uint8_t>(few ? (x / 8) % 200 : x);
        g[o] = static_cast<uint8_t>(few ? 0 : y);
        b[o] = static_cast<uint8_t>(few ? 0 : x + y);
      }
  }
};

std::string temppath() {
  char path[] = "/tmp/lumibmpbenchXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  // The suffix is added after mkstemp picks the unique name, so the BMP is written under a
  // different name from the file mkstemp created.
  return std::string(path) + ".bmp";
}

void writebmp(benchmark::State& state, bool few) {
  buildsetkind(BuildKind::LumView);  // no progress printing
  Picture p(few);
  std::string path = temppath();
  for (auto _ : state) {
    int rc = imgsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
                     0, SaveOptions{});
    benchmark::DoNotOptimize(rc);
  }
  std::remove(path.c_str());
}

void readbmp(benchmark::State& state, bool few) {
  buildsetkind(BuildKind::LumView);
  Picture p(few);
  std::string path = temppath();
  // The file is written once before the loop, so only slotload is timed.
  imgsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
          SaveOptions{});
  for (auto _ : state) {
    // Each pass loads into slot 1, and slotfreeall releases the slots after the loop.
    int rc = slotload(1, path.c_str(), 0, "", LoadRules{});
    benchmark::DoNotOptimize(rc);
  }
  std::remove(path.c_str());
  slotfreeall();
}

// The second argument selects the at-most-200-colour picture (true) or the gradient (false).
void BM_WriteBmp24(benchmark::State& state) { writebmp(state, false); }
void BM_WriteBmp8(benchmark::State& state) { writebmp(state, true); }
void BM_ReadBmp24(benchmark::State& state) { readbmp(state, false); }
void BM_ReadBmp8(benchmark::State& state) { readbmp(state, true); }

}  // namespace

BENCHMARK(BM_WriteBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp8)->Unit(benchmark::kMillisecond);
