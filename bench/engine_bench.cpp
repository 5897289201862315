// Pixel engine speed: nanoseconds per evaluated pixel for three typical scenes.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/colour_ops.h"
#include "engine/lights.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/pixel_rows.h"
#include "engine/render_levels.h"

namespace {

// v is taken by value, so braced lists can be passed; its size and data pointer go to
// oplistappend, and the name defaults to empty.
void add(OpFunc f, std::vector<float> v, const char* name = "") {
  oplistappend(f, name, static_cast<int>(v.size()), v.data());
}

void background() { add(opsetbackground, {20.0f, 40.0f, 80.0f}); }

// Lights sit on a five-column grid: x runs from -0.4 to 0.4 in steps of 0.2 by i % 5, and y steps
// by 0.125 from -0.25 by i / 5 (i = 7 gives x 0, y -0.125); the shape names cycle by i % 8.
void lights(int n, bool colourOps) {
  static const char* const shapes[] = {"G2C", "M3C", "H2C", "F2C", "G6S", "I1C", "R2H", "E2CP"};
  for (int i = 0; i < n; ++i) {
    const float x = -0.4f + 0.8f * static_cast<float>(i % 5) / 4.0f;
    const float y = -0.25f + 0.5f * static_cast<float>(i / 5) / 4.0f;
    add(oplightsetpos, {x, y});
    // Red falls by 7 and green rises by 9 per light, so light 19 gets 67, 231, 120.
    add(opsetlightcolor, {200.0f - 7.0f * i, 60.0f + 9.0f * i, 120.0f});
    add(oplightdist, {0.15f, 0.08f, 0.3f}, shapes[i % 8]);
    if (colourOps) {
      // With colourOps set, each light is followed by one of four colour ops in turn.
      switch (i % 4) {
        case 0: add(opaddcolor, {3.0f, 2.0f, 1.0f}); break;
        case 1: add(oplimitupper, {240.0f, 240.0f, 240.0f}); break;
        case 2: add(opmulcolor, {250.0f, 255.0f, 245.0f}); break;
        default: add(opabsdiff, {4.0f, 4.0f, 4.0f}); break;
      }
    }
  }
}

// Each iteration evaluates one 640-pixel row from a fresh starting colour, with y stepping through
// 0..399 and wrapping; the counter's kIsRate | kInvert turns pixels per second into time per
// pixel.
void render(benchmark::State& state) {
  g_pixeval.PixelGamma = 1.8f;
  PixelContext ctx;
  ctx.OutputSize = {640.0f, 400.0f};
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
  // Every scene ends its list with a null function entry before rendering.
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
  // The twenty lights and their colour ops run between a level push and pop, and the negate comes
  // after the pop.
  add(oplevelpush, {});
  lights(20, true);
  add(oplevelpop, {});
  add(opnegate, {});
  add(nullptr, {});
  render(state);
}

// The peer benchmark's scene (bench/lights1080.txt): 20 lights of G2, M3, H2 and F2 in a 5 x 4
// grid over 1920 x 1080, in units of the width.
void peerlights() {
  oplistreset();
  g_pixeval.PixelGamma = 1.8f;
  add(opsetbackground, {10.0f, 14.0f, 30.0f});
  static const char* const shapes[] = {"G2", "M3", "H2", "F2"};
  static const float widths[] = {150.0f, 160.0f, 170.0f, 180.0f};
  for (int i = 0; i < 20; ++i) {
    // Positions are pixel offsets from the centre divided by the width: light 0 sits at about
    // (-0.396, -0.203) and light 19 at about (0.396, 0.203).
    add(oplightsetpos, {(-760.0f + 380.0f * static_cast<float>(i % 5)) / 1920.0f,
                        (-390.0f + 260.0f * static_cast<float>(i / 5)) / 1920.0f});
    add(opsetlightcolor, {255.0f - 9.0f * i, 60.0f + 9.0f * i, 140.0f + 40.0f * (i % 3)});
    // A single width parameter in width units: 150 to 180 pixels over 1920.
    add(oplightdist, {widths[i % 4] / 1920.0f}, shapes[i % 4]);
  }
  add(nullptr, {});
}

// Rows of the scene per iteration, one row after another down the picture.
void peerrender(benchmark::State& state, bool rows) {
  peerlights();
  const PictureSize size{1920.0f, 1080.0f};
  // The row program is compiled once for the picture size, before timing starts.
  const RowProgram prog = pixrowcompile(size);
  PixelContext ctx;
  ctx.OutputSize = size;
  std::vector<float> colours(1920 * 4, 0.5f);
  int64_t pixels = 0;
  int32_t y = 0;
  for (auto _ : state) {
    if (rows) {
      // The rows path evaluates the whole row in one call; the other path calls pixevaluate per
      // pixel into the same buffer.
      pixrowevaluate(prog, ctx, 0, 1, y, 1920, colours.data(), false, false);
    } else {
      for (int x = 0; x < 1920; ++x)
        pixevaluate(ctx, static_cast<float>(x), static_cast<float>(y), &colours[x * 4]);
    }
    benchmark::DoNotOptimize(colours.data());
    pixels += 1920;
    // y wraps after row 1079, so successive iterations walk down the picture.
    y = y >= 1079 ? 0 : y + 1;
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
}

void BM_PeerLightsPixelByPixel(benchmark::State& state) { peerrender(state, false); }
void BM_PeerLightsByRows(benchmark::State& state) { peerrender(state, true); }

}  // namespace

// Both peer variants render the same scene, so their ns_per_pixel figures compare directly.
BENCHMARK(BM_PeerLightsPixelByPixel);
BENCHMARK(BM_PeerLightsByRows);
BENCHMARK(BM_BackgroundOnly);
BENCHMARK(BM_BackgroundAndFiveLights);
BENCHMARK(BM_TwentyLightsWithColourOps);
