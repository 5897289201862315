// Display window speed: a rendered picture's rows blitted into the page and screen, and the
// shapes and text of the drawing commands, on a window without a display.
#include <benchmark/benchmark.h>

#include <vector>

#include "display/win_draw.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_text.h"

namespace {

void openwindow(int32_t w, int32_t h) {
  hostsetmemory(true);
  winreset();
  wincreate(w, h, 1, "", 0);
}

// One 1920 x 1080 picture, row by row, as the render loops hand it over (mode 0: page and
// screen).
void BM_BlitRowsFullHd(benchmark::State& state) {
  openwindow(1920, 1080);
  std::vector<uint8_t> row(1920 * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7);
  for (auto _ : state) {
    for (int32_t y = 0; y < 1080; ++y) winblitrows(0, 0, y, 1920, 1, row.data());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  winreset();
}
BENCHMARK(BM_BlitRowsFullHd)->Unit(benchmark::kMillisecond);

void BM_Shapes(benchmark::State& state) {
  openwindow(1920, 1080);
  for (auto _ : state) {
    winfillrect(0, 100, 100, 900, 700, 10, 20, 30);
    winellipse(0, 200, 200, 1200, 900, 200, 100, 0);
    wintriangle(0, 0, 0, 1919, 500, 300, 1079, 0, 200, 100);
    winfillroundrect(0, 50, 50, 1000, 600, 60, 90, 90, 200);
    winline(0, -5000, -300, 7000, 2000, 255, 255, 255);
  }
  winreset();
}
BENCHMARK(BM_Shapes)->Unit(benchmark::kMicrosecond);

void BM_Text(benchmark::State& state) {
  openwindow(800, 200);
  for (auto _ : state) wintext(0, 10, 10, "Lumivane \x82\xA0\x94\x4C 0123456789", 32, 255, 255, 255, 0, "", 0);
  winreset();
}
BENCHMARK(BM_Text)->Unit(benchmark::kMicrosecond);

}  // namespace
