// Plug-in picture speed: a 4000 x 3000 PPM read through the PPM plug-in into a slot, with the
// process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/spi/spi_host.h"
#include "image/slot_load.h"
#include "image/slot_spi.h"
#include "image/slot_table.h"
#include "platform/build_kind.h"
#include "platform/console.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Writes a 4000 x 3000 binary PPM (a P6 header, then rows of RGB bytes) and returns its path, or
// an empty string when the file cannot be opened. mkstemp only picks a unique stem here: the file
// it creates is closed and removed, and the picture goes to the stem plus ".ppm".
std::string writeppm() {
  char path[] = "/tmp/lumispibenchXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  const std::string name = std::string(path) + ".ppm";
  std::remove(path);
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return {};
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Each channel keeps only the low byte: at x = 300, y = 5 the pixel is 44, 5, 49.
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>(x + y);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return name;
}

void BM_PpmThroughPlugin(benchmark::State& state) {
  buildsetkind(BuildKind::LumView);  // no console printing
  const std::string path = writeppm();
  if (path.empty() || spiload("plugin_ppm.so") != 0) {
    state.SkipWithError("plug-in or picture missing");
    return;
  }
  for (auto _ : state) {
    // Every iteration loads the whole picture into slot 1 again, so the timing is the full read
    // through the plug-in.
    int rc = spiloadpicture(1, path.c_str(), "/tmp/", LoadRules{});
    if (rc != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(rc);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is the peak resident size, in kilobytes on Linux, so dividing by 1024 gives
  // megabytes.
  state.counters["peak_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  // kIsRate divides the total by the elapsed time: 10 iterations are 120 Mpixel, and over 2 s that
  // is 60 Mpixel/s.
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
  std::remove(path.c_str());
  slotfreeall();
  spifreeall();
}

}  // namespace

BENCHMARK(BM_PpmThroughPlugin)->Unit(benchmark::kMillisecond);
