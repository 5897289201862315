// Compositing speed: a 4000 x 3000 paste with alpha and 50% resizes of that image.
#include <benchmark/benchmark.h>

#include "image/slot_create.h"
#include "image/slot_paste.h"
#include "platform/script_version.h"
#include "image/slot_resize.h"
#include "image/slot_table.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// Slot 1: a source with varied colour and alpha; slot 2: the destination.
void setup() {
  slotnew(1, kW, kH, 0, 0, 0, 255);
  slotnew(2, kW, kH, 30, 60, 90, 255);
  uint8_t* r = g_slots.SlotPlaneR[1].get();
  uint8_t* a = g_slots.SlotPlaneA[1].get();
  // Only the red and alpha planes of slot 1 are filled; alpha is i * 13 / kW wrapped to a byte, so
  // it climbs by about 13 per row and wraps roughly every 20 rows (row 10 starts at 130).
  for (int64_t i = 0; i < int64_t{kW} * kH; ++i) {
    r[i] = static_cast<uint8_t>(i * 7);
    a[i] = static_cast<uint8_t>(i * 13 / kW);
  }
}

void BM_PasteAlpha(benchmark::State& state) {
  setup();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        slotpaste(2, 0, 0, 1, 0, 0, kW - 1, kH - 1, 0, kPasteAlpha, 256, 0, 0, 0, 0,
                  kScriptVersionBuiltin));
  // Each item is one pixel of the 4000 x 3000 picture, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_PasteAlpha)->Unit(benchmark::kMillisecond);

void BM_ResizeHalfFast(benchmark::State& state) {
  setup();
  // Resizes slot 1 by 0.5 into slot 3, which is written again on each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(slotresize(3, 1, 0.5f, 0.0f, 0.0f));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_ResizeHalfFast)->Unit(benchmark::kMillisecond);

void BM_ResizeHalfFiltered(benchmark::State& state) {
  setup();
  // The same 50% resize into slot 3 through slotrescale, which takes two more parameters, here
  // both 0.175.
  for (auto _ : state) benchmark::DoNotOptimize(slotrescale(3, 1, 0.5f, 0.0f, 0.0f, 0.175f, 0.175f));
  state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_ResizeHalfFiltered)->Unit(benchmark::kMillisecond);

}  // namespace
