// Pixel engine speed: nanoseconds per evaluated pixel for three typical scenes.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/run_state.h"

namespace {

void add(OpFunc f, std::vector<float> v, const char* name = "") {
  oplistappend(f, name, static_cast<int>(v.size()), v.data());
}

void background() { add(opsetbackground, {20.0f, 40.0f, 80.0f}); }

void lights(int n, bool colourOps) {
  static const char* const shapes[] = {"G2C", "M3C", "H2C", "F2C", "G6S", "I1C", "R2H", "E2CP"};
  for (int i = 0; i < n; ++i) {
    const float x = -0.4f + 0.8f * static_cast<float>(i % 5) / 4.0f;
    const float y = -0.25f + 0.5f * static_cast<float>(i / 5) / 4.0f;
    add(oplightsetpos, {x, y});
    add(opsetlightcolor, {200.0f - 7.0f * i, 60.0f + 9.0f * i, 120.0f});
    add(oplightdist, {0.15f, 0.08f, 0.3f}, shapes[i % 8]);
    if (colourOps) {
      switch (i % 4) {
        case 0: add(opaddcolor, {3.0f, 2.0f, 1.0f}); break;
        case 1: add(oplimitupper, {240.0f, 240.0f, 240.0f}); break;
        case 2: add(opmulcolor, {250.0f, 255.0f, 245.0f}); break;
        default: add(opabsdiff, {4.0f, 4.0f, 4.0f}); break;
      }
    }
  }
}

void render(benchmark::State& state) {
  g_run.OutputSizeX = 640.0f;
  g_run.OutputSizeY = 400.0f;
  g_pixeval.PixelGamma = 1.8f;
  PixelContext ctx;
  int64_t pixels = 0;
  float y = 0.0f;
  for (auto _ : state) {
    for (int x = 0; x < 640; ++x) {
      float c[4] = {10.5f, 20.5f, 30.5f, 255.5f};
      pixevaluatewin(ctx, static_cast<float>(x), y, c);
      benchmark::DoNotOptimize(c);
    }
    pixels += 640;
    y = y >= 399.0f ? 0.0f : y + 1.0f;
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
}

void BM_BackgroundOnly(benchmark::State& state) {
  oplistreset();
  background();
  add(nullptr, {});
  render(state);
}

void BM_BackgroundAndFiveLights(benchmark::State& state) {
  oplistreset();
  background();
  lights(5, false);
  add(nullptr, {});
  render(state);
}

void BM_TwentyLightsWithColourOps(benchmark::State& state) {
  oplistreset();
  background();
  add(oplevelpush, {});
  lights(20, true);
  add(oplevelpop, {});
  add(opnegate, {});
  add(nullptr, {});
  render(state);
}

}  // namespace

BENCHMARK(BM_BackgroundOnly);
BENCHMARK(BM_BackgroundAndFiveLights);
BENCHMARK(BM_TwentyLightsWithColourOps);
