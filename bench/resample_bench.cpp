// Resampler speed: nanoseconds per sample of the area kernel halving a photo-like slot, as a
// 50% resize of a decoded picture reads it (opaque, its alpha plane uniform) and with an alpha
// plane of its own.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "formats/planes.h"
#include "image/resample.h"
#include "image/slot_create.h"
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
