// Movie speed: 100 frames of 640 x 480 appended one by one, one frame appended to movies of 10
// and of 1000 such frames (an append should cost the frame, not the movie; the rewrite of the
// whole file alongside), one frame of such movies replaced and their rate changed, and one frame
// of such a movie loaded into planes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "movie/avi_file.h"
#include "movie/avi_load.h"
#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 100;

struct Planes {
  std::vector<uint8_t> r, g, b, a;
  Planes() {
    const size_t n = static_cast<size_t>(kWidth) * kHeight + 16;
    r.resize(n);
    g.resize(n);
    b.resize(n);
    a.resize(n, 255);
    for (size_t i = 0; i < n; i++) {
      r[i] = static_cast<uint8_t>(i);
      g[i] = static_cast<uint8_t>(i / kWidth);
      b[i] = static_cast<uint8_t>(i * 7);
    }
  }
};

std::string scratchdir() {
  char dir[] = "/tmp/lumiavibenchXXXXXX";
  return mkdtemp(dir) ? std::string(dir) : std::string("/tmp");
}

void quiet() {
  // The windowed builds print nothing: the scanner's trace stays out of the figures.
  buildsetkind(BuildKind::LumView);
  channelsreset();
}

void appendmovie(const std::string& path, const Planes& p) {
  for (int f = 0; f < kFrames; f++) {
    aviwriteframe(path.c_str(), f, 0, kWidth, kHeight, p.r.data(), p.g.data(), p.b.data(),
                  p.a.data(), 25.0f, 0);
  }
}

void BM_AviAppend100Frames(benchmark::State& state) {
  quiet();
  const Planes p;
  const std::string dir = scratchdir();
  const std::string path = dir + "/bench.avi";
  for (auto _ : state) {
    std::remove(path.c_str());
    appendmovie(path, p);
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AviAppend100Frames)->Unit(benchmark::kMillisecond)->Iterations(2);

// A new movie of frames frames at path, on the disk before the timing starts: its writeback is
// no part of what is timed.
void settledmovie(const std::string& path, const Planes& p, int32_t frames) {
  avicreate(path.c_str(), kWidth, kHeight, p.r.data(), p.g.data(), p.b.data(), p.a.data(), frames,
            25.0f, 0);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Appends to a movie that starts with state.range(0) frames: each iteration adds the next frame.
// With state.range(1) set the append goes through the rewrite of the whole file, for comparison.
void BM_AviAppendFrameTo(benchmark::State& state) {
  quiet();
  g_avipatchhooks.off = state.range(1) != 0;
  const Planes p;
  const std::string dir = scratchdir();
  const std::string path = dir + "/grow.avi";
  const int32_t start = static_cast<int32_t>(state.range(0));
  settledmovie(path, p, start);
  int32_t frame = start;
  for (auto _ : state) {
    if (aviwriteframe(path.c_str(), frame++, 0, kWidth, kHeight, p.r.data(), p.g.data(),
                      p.b.data(), p.a.data(), 25.0f, 0) != 0) {
      state.SkipWithError("append failed");
      break;
    }
  }
  g_avipatchhooks.off = false;
  std::remove(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_AviAppendFrameTo)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_AviAppendFrameTo)
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Replaces the middle frame of a movie of state.range(0) frames (1000 make about 0.9 GB).
void BM_AviReplaceFrameIn(benchmark::State& state) {
  quiet();
  const Planes p;
  const std::string dir = scratchdir();
  const int32_t frames = static_cast<int32_t>(state.range(0));
  const std::string path = dir + "/edit.avi";
  settledmovie(path, p, frames);
  for (auto _ : state) {
    if (aviwriteframe(path.c_str(), frames / 2, 0, kWidth, kHeight, p.r.data(), p.g.data(),
                      p.b.data(), p.a.data(), 25.0f, 0) != 0) {
      state.SkipWithError("replacement failed");
      break;
    }
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_AviReplaceFrameIn)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Changes the rate of a movie of state.range(0) frames, back and forth.
void BM_AviRateChangeOf(benchmark::State& state) {
  quiet();
  const Planes p;
  const std::string dir = scratchdir();
  const std::string path = dir + "/rate.avi";
  settledmovie(path, p, static_cast<int32_t>(state.range(0)));
  bool odd = false;
  for (auto _ : state) {
    if (avisetfps(path.c_str(), (odd = !odd) ? 30.0f : 25.0f) != 0) {
      state.SkipWithError("rate change failed");
      break;
    }
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_AviRateChangeOf)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AviFrameLoad(benchmark::State& state) {
  quiet();
  const Planes p;
  const std::string dir = scratchdir();
  const std::string path = dir + "/load.avi";
  avicreate(path.c_str(), kWidth, kHeight, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
            kFrames, 25.0f, 0);
  AviPlane r, g, b, a;
  uint8_t ready = 0;
  for (auto _ : state) {
    DecodedPicture pic;
    benchmark::DoNotOptimize(
        aviframememload(path.c_str(), kFrames / 2, 2.7f, {&r, &g, &b, &a, &ready}, pic));
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_AviFrameLoad)->Unit(benchmark::kMillisecond);

}  // namespace
