// Display-list stepper: the cost of a call with nothing due (it runs once per rendered pixel),
// a 1920 x 1080 window render with a list playing against one with none, and how late the steps
// of a chain of 100 waits of 20 ms come on the real clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "display/disp_list.h"
#include "display/disp_step.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_render.h"
#include "platform/ticks.h"

namespace {

void openwindow(int32_t w, int32_t h) {
  hostsetmemory(true);
  winreset();
  wincreate(w, h, 1, "bench", 0);
}

// A list that keeps the stepper busy for far longer than any benchmark: a typewriter text
// with a long delay after its first character.
void loadlonglist() {
  disprecclear();
  DisplayEntry* e = dispappend();
  e->kind = DISP_TEXT;
  std::snprintf(e->text, sizeof e->text, "%s", "waiting text");
  e->asciiDelay = e->wideDelay = 1000000;
  e->size = 12;
  dispload(0);
  dispstep();  // draws the first character; the next is due much later
}

void BM_DispStepNothingPlaying(benchmark::State& state) {
  dispclear();
  g_displists.DispPlaying = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dispstep());
}
BENCHMARK(BM_DispStepNothingPlaying);

void BM_DispStepNotDue(benchmark::State& state) {
  openwindow(64, 16);
  loadlonglist();
  for (auto _ : state) benchmark::DoNotOptimize(dispstep());
  g_displists.DispPlaying = 0;
  winreset();
}
BENCHMARK(BM_DispStepNotDue);

void BM_Render1080(benchmark::State& state) {
  const bool playing = state.range(0) != 0;
  openwindow(1920, 1080);
  WinRenderSetup setup;
  setup.Whole = {0, 0, 1919, 1079};
  for (auto _ : state) {
    if (playing) {
      loadlonglist();
    } else {
      g_displists.DispPlaying = 0;
    }
    benchmark::DoNotOptimize(winrenderrows(setup, -1, false));
  }
  g_displists.DispPlaying = 0;
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  winreset();
}
BENCHMARK(BM_Render1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A chain of 100 waits of 20 ms, each followed by a shape, played by the driver's polling loop
// on the real clock: how late each shape comes against its place on the grid. The clock is
// watched through the stepper's own clock readings.
std::vector<double> g_late;
uint32_t g_start = 0;
int32_t g_lastpos = 0;

uint32_t watchingnow() {
  const uint32_t now = tickcount();
  const int32_t pos = g_displists.DispPlayPos;
  // The shape at entry 2k is drawn when the k-th wait ends, due 20 k ms after the start.
  for (int32_t p = g_lastpos; p < pos; ++p) {
    if (p >= 2 && p % 2 == 0) g_late.push_back(static_cast<double>(static_cast<int32_t>(now - g_start) - 10 * p));
  }
  g_lastpos = pos;
  return now;
}

void BM_WaitChainLateness(benchmark::State& state) {
  openwindow(64, 16);
  g_late.clear();
  for (auto _ : state) {
    disprecclear();
    dispappend()->kind = DISP_WAIT;  // 0 ms: the grid starts with the list
    for (int i = 0; i < 100; ++i) {
      DisplayEntry* w = dispappend();
      w->kind = DISP_WAITNEXT;
      w->param = 20;
      DisplayEntry* f = dispappend();
      f->kind = DISP_FILLRECT;
      f->x2 = f->y2 = 3;
    }
    dispload(0);
    g_start = g_displists.DispClockBase;
    g_lastpos = 0;
    dispsetclock({watchingnow, nullptr});
    dispplaytoend();
    dispsetclock({});
  }
  std::sort(g_late.begin(), g_late.end());
  if (!g_late.empty()) {
    state.counters["median_ms"] = g_late[g_late.size() / 2];
    state.counters["p99_ms"] = g_late[std::min(g_late.size() - 1, g_late.size() * 99 / 100)];
    state.counters["max_ms"] = g_late.back();
  }
  winreset();
}
BENCHMARK(BM_WaitChainLateness)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
