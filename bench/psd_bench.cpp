// Layered-image speed: writing and reading a 4000 x 3000 RGB picture as PSD (PackBits rows,
// every row encoded twice by the writer; the merged image decoded by the reader).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "formats/psd/psd_read.h"
#include "formats/psd/psd_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

// Gradients with some noise in each channel: runs and literals as in photographs and renders.
struct Picture {
  std::vector<uint8_t> r, g, b, a;
};
const Picture& picture() {
  static Picture p = [] {
    Picture q;
    const size_t n = static_cast<size_t>(kW) * kH + 16;
    q.r.resize(n);
    q.g.resize(n);
    q.b.resize(n);
    q.a.assign(n, 255);
    std::mt19937 rng(7);
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        const bool noisy = rng() % 8 == 0;
        q.r[i] = static_cast<uint8_t>(noisy ? rng() : x / 16);
        q.g[i] = static_cast<uint8_t>(y / 12);
        q.b[i] = static_cast<uint8_t>((x + y) / 28);
      }
    }
    return q;
  }();
  return p;
}

std::string temppath() {
  char path[] = "/tmp/lumipsdbenchXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

void writefile(const std::string& path) {
  const Picture& p = picture();
  PsdWriteSpec spec;
  spec.ScriptVersion = 2.64f;
  psdwritefile(path.c_str(), kW, kH, p.r.data(), p.g.data(), p.b.data(), p.a.data(), spec);
}

void BM_PsdWriteRgb4000x3000(benchmark::State& state) {
  buildsetkind(BuildKind::LumView);  // no trace
  const std::string path = temppath();
  for (auto _ : state) writefile(path);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  std::remove(path.c_str());
}
BENCHMARK(BM_PsdWriteRgb4000x3000)->Unit(benchmark::kMillisecond);

void BM_PsdReadRgb4000x3000(benchmark::State& state) {
  buildsetkind(BuildKind::LumView);
  const std::string path = temppath();
  writefile(path);
  PsdPlane r, g, b, a;
  for (auto _ : state) {
    DecodedPicture pic;
    if (psdplanememload(path.c_str(), PsdReadOptions{}, {&r, &g, &b, &a, nullptr}, pic) != 0)
      state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  std::remove(path.c_str());
}
BENCHMARK(BM_PsdReadRgb4000x3000)->Unit(benchmark::kMillisecond);

}  // namespace
