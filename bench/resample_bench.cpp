// Resampler speed: nanoseconds per sample of the area kernel halving a photo-like slot, as a
// 50% resize of a decoded picture reads it (opaque, its alpha plane uniform) and with an alpha
// plane of its own; and slot resizing (ISC, ISCF) of a photo-sized picture.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "formats/planes.h"
#include "image/resample.h"
#include "image/slot_create.h"
#include "image/slot_resize.h"
#include "image/slot_stats.h"
#include "image/slot_table.h"

namespace {

constexpr int kW = 1000, kH = 750;

void makeslot(bool alphaplane) {
  slottablereset();
  resamplereset();
  slotsettiling(0.0f, 0.0f);
  slotnew(1, kW, kH, 0, 0, 0, 255);
  uint32_t seed = 7;
  uint8_t* planes[3] = {g_slots.SlotPlaneR[1].get(), g_slots.SlotPlaneG[1].get(),
                        g_slots.SlotPlaneB[1].get()};
  for (int64_t i = 0; i < int64_t{kW} * kH; ++i) {
    seed = seed * 1664525u + 1013904223u;
    for (int c = 0; c < 3; ++c) planes[c][i] = static_cast<uint8_t>(seed >> (8 * c + 8));
  }
  if (alphaplane) {
    uint8_t* a = g_slots.SlotPlaneA[1].get();
    for (int64_t i = 0; i < int64_t{kW} * kH; ++i) a[i] = static_cast<uint8_t>(200 + i % 56);
    g_slots.SlotAlphaMode[1] = 1;
  } else {
    g_slots.SlotPlaneA[1].setuniform(planebytes(kW, kH), 255);
  }
}

void halve(benchmark::State& state, bool alphaplane) {
  makeslot(alphaplane);
  int64_t samples = 0;
  int y = 0;
  float out[4];
  for (auto _ : state) {
    // One output row: two slot pixels per output pixel, positions from the slot's centre.
    const float sy = static_cast<float>(2 * y) - static_cast<float>(kH - 2) * 0.5f;
    for (int x = 0; x < kW / 2; ++x) {
      const float sx = static_cast<float>(2 * x) - static_cast<float>(kW - 2) * 0.5f;
      resamplepixel(out, 1, sx, sy, 2.0f, 2.0f, 0.175f, 0.175f, 1.0f, 0, 0, 0);
      benchmark::DoNotOptimize(out);
    }
    samples += kW / 2;
    y = y + 1 >= kH / 2 ? 0 : y + 1;
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  slottablereset();
}

void BM_AreaHalvingOpaque(benchmark::State& state) { halve(state, false); }
void BM_AreaHalvingAlphaPlane(benchmark::State& state) { halve(state, true); }

}  // namespace

BENCHMARK(BM_AreaHalvingOpaque);
BENCHMARK(BM_AreaHalvingAlphaPlane);

// Slot resizing: a 1600 x 1200 photo-like picture (opaque, its alpha plane uniform, as a JPEG
// loads) to a quarter with ISC's area reduction, enlarged by 1.7 with its soft kernel, and
// reduced by ISCF's box average; nanoseconds per destination pixel, on the threads the machine
// gives (LUMIVANE_THREADS=1 for one).
namespace {

constexpr int kPicW = 1600, kPicH = 1200;

void makepicture() {
  slottablereset();
  resamplereset();
  slotnew(1, kPicW, kPicH, 0, 0, 0, 255);
  uint8_t* planes[3] = {g_slots.SlotPlaneR[1].get(), g_slots.SlotPlaneG[1].get(),
                        g_slots.SlotPlaneB[1].get()};
  uint32_t seed = 11;
  for (int64_t i = 0; i < int64_t{kPicW} * kPicH; ++i) {
    seed = seed * 1664525u + 1013904223u;
    for (int c = 0; c < 3; ++c)
      planes[c][i] = static_cast<uint8_t>((i % kPicW) / 8 + (seed >> (8 * c + 8)) % 32);
  }
  g_slots.SlotPlaneA[1].setuniform(planebytes(kPicW, kPicH), 255);
}

template <class F>
void resizebench(benchmark::State& state, F&& resize) {
  makepicture();
  int64_t pixels = 0;
  for (auto _ : state) {
    resize();
    pixels += int64_t{slotgetwidth(2)} * slotgetheight(2);
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(pixels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  slottablereset();
}

void BM_RescaleQuarter(benchmark::State& state) {
  const auto way = state.range(0) ? ResizeWay::kRows : ResizeWay::kPerPixel;
  resizebench(state, [way] { slotrescaleby(way, 2, 1, 0.25f, 0.0f, 0.0f, 0.175f, 0.175f); });
}
void BM_RescaleEnlarge(benchmark::State& state) {
  const auto way = state.range(0) ? ResizeWay::kRows : ResizeWay::kPerPixel;
  resizebench(state, [way] { slotrescaleby(way, 2, 1, 1.7f, 0.0f, 0.0f, 0.175f, 0.175f); });
}
void BM_ResizeBoxQuarter(benchmark::State& state) {
  const auto way = state.range(0) ? ResizeWay::kRows : ResizeWay::kPerPixel;
  resizebench(state, [way] { slotresizeby(way, 2, 1, 0.25f, 0.0f, 0.0f); });
}

}  // namespace

// Argument 1: by rows (the usual way); 0: pixel by pixel.
BENCHMARK(BM_RescaleQuarter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescaleEnlarge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeBoxQuarter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
