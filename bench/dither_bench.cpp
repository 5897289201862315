// Ditherer speed: nanoseconds per pixel of error diffusion on one thread, per kernel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app/reset_all.h"
#include "engine/render_pixel.h"
#include "image/dither.h"
#include "image/output_gamma.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// A 640 x 480 picture of smooth gradients, as an evaluator hands it over (a half added), dithered
// row by row into the shared error rows with the default levels.
void BM_DitherRows(benchmark::State& state) {
  resetprogramstate();
  ditherrunstart();
  dithersetkind(static_cast<int>(state.range(0)));
  gammabuildtbl();
  std::vector<float> colours(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* c = &colours[(static_cast<size_t>(y) * kWidth + x) * 4];
      c[0] = 255.0f * x / kWidth + 0.5f;
      c[1] = 127.0f + 100.0f * std::sin(0.01f * (x + y)) + 0.5f;
      c[2] = 100.5f;
      c[3] = 255.5f;
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 4);
  for (auto _ : state) {
    renderditherbegin(0, kWidth - 1);
    for (int y = 0; y < kHeight; ++y) {
      renderoutrow(&colours[static_cast<size_t>(y) * kWidth * 4], kWidth, 0, y, out.data());
      renderditherendrow(y, 0, kWidth - 1);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

}  // namespace

BENCHMARK(BM_DitherRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
