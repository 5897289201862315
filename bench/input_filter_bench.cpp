// Input-image filter: a 4000 x 3000 24-bit BMP through the colour program into a BMP, streamed
// row by row and loaded whole into the work planes; time and the peak memory each adds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/input_filter.h"
#include "engine/op_list.h"
#include "engine/pixel_context.h"
#include "engine/pixel_eval.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "platform/build_kind.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// The negative of the input pixel.
int negateop(PixelContext& ctx) {
  const float* c = ctx.PixelInput.colour;
  float* a = ctx.Levels[0].accumulator;
  a[0] = 255.0f - c[0];
  a[1] = 255.0f - c[1];
  a[2] = 255.0f - c[2];
  a[3] = 1.0f;
  return 0;
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A gradient picture as a 24-bit BMP, written once.
std::string inputbmp() {
  static const std::string path = [] {
    std::string p = "/tmp/lumifilterbench-" + std::to_string(getpid()) + ".bmp";
    const uint32_t stride = (kW * 3 + 3) & ~3u;
    std::string h = "BM";
    put32(h, 54 + stride * kH);
    put32(h, 0);
    put32(h, 54);
    put32(h, 40);
    put32(h, kW);
    put32(h, kH);
    h += std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; i++) put32(h, 0);
    std::ofstream f(p, std::ios::binary);
    f << h;
    std::vector<char> row(stride, 0);
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        row[3 * x] = static_cast<char>(x);
        row[3 * x + 1] = static_cast<char>(y);
        row[3 * x + 2] = static_cast<char>(x + y);
      }
      f.write(row.data(), stride);
    }
    return p;
  }();
  return path;
}

// The process's peak resident size in kB since the last reset.
long peakkb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
long residentkb() {
  std::ifstream s("/proc/self/status");
  std::string line;
  while (std::getline(s, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
// Lets the peak start again from the present size.
void resetpeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  if (write(fd, "5", 1) < 0) {
  }
  close(fd);
}

void setup() {
  buildsetkind(BuildKind::LumView);  // no progress printing
  g_pixeval = PixelEvalState{};
  g_pixeval.PixelGamma = 1.0f;
  g_gamma.OutGamma = 1.0f;
  g_dither.QuantLevels[0] = 0.0f;
  oplistreset();
  oplistappend(negateop, "neg", 0, nullptr);
}

void filter(benchmark::State& state, bool planes) {
  setup();
  const std::string in = inputbmp();
  const std::string out = "/tmp/lumifilterbench-out-" + std::to_string(getpid()) + ".bmp";
  long peak = 0;
  for (auto _ : state) {
    resetpeak();
    const long base = residentkb();
    const SaveResult r = planes ? outfilterimage(out.c_str(), in.c_str(), 0)
                                : outfilterbmp(out.c_str(), in.c_str(), 0);
    if (!r.written()) state.SkipWithError("the filter failed");
    peak = std::max(peak, peakkb() - base);
  }
  state.counters["peak_extra_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["Mpixel_per_s"] = benchmark::Counter(
      static_cast<double>(kW) * kH * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
  std::remove(out.c_str());
}

void BM_FilterStream(benchmark::State& state) { filter(state, false); }
void BM_FilterPlanes(benchmark::State& state) { filter(state, true); }

BENCHMARK(BM_FilterStream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterPlanes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
