// MIDI timing: 500 notes 20 ms apart played by the sequencer into the recorder. Each note's
// lateness is its recorded time after the first note minus its place in the song; reported are
// the median, the 99th percentile, the largest, and the drift (the lateness of the last note).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/script_version.h"
#include "platform/ticks.h"
#include "sound/midi_out.h"
#include "sound/midi_seq.h"

namespace {

constexpr int kNotes = 500;
constexpr int kGapMs = 20;

std::string vlq(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>((v & 0x7F) | 0x80));
  return out;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Division 480 and 480,000 us per quarter: one tick is one millisecond.
std::string song() {
  std::string t = std::string("\x00\xFF\x51\x03\x07\x53\x00", 7);
  for (int i = 0; i < kNotes; i++) {
    t += vlq(i ? kGapMs - 5 : 0) + std::string("\x90\x3C\x64", 3);
    t += vlq(5) + std::string("\x80\x3C\x00", 3);
  }
  t += std::string("\x00\xFF\x2F\x00", 4);
  return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" +
         be32(static_cast<uint32_t>(t.size())) + t;
}

double processcpums() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// The threads of this process that run under SCHED_FIFO.
int fifothreads() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    if (sched_getscheduler(static_cast<pid_t>(std::stoi(e.path().filename().string()))) == SCHED_FIFO) n++;
  }
  return n;
}

// The median, 99th percentile and largest of the lateness figures (in order of the notes), and
// the drift: the last note's lateness.
void reportlateness(benchmark::State& state, std::vector<double> late) {
  const double drift = late.empty() ? 0 : late.back();
  std::sort(late.begin(), late.end());
  auto at = [&](double q) { return late.empty() ? 0 : late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))]; };
  state.counters["late_median_ms"] = at(0.5);
  state.counters["late_p99_ms"] = at(0.99);
  state.counters["late_max_ms"] = late.empty() ? 0 : late.back();
  state.counters["drift_last_ms"] = drift;
}

void BM_MidiNoteTiming(benchmark::State& state) {
  // The recorder's file in TMPDIR when set (a memory file system keeps disk stalls out of
  // the figures).
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/lumimidibenchXXXXXX";
  const std::string base = mkdtemp(dir.data()) ? dir : "/tmp";
  const std::string rec = base + "/rec.txt", mid = base + "/song.mid";
  std::ofstream(mid, std::ios::binary) << song();
  setenv("LUMIVANE_MIDI_OUT", ("record:" + rec).c_str(), 1);
  consetreleased(true);
  midiinit(kScriptVersionBuiltin);
  std::vector<double> late;
  int fifo = 0;
  double cpums = 0;
  for (auto _ : state) {
    const double cpu0 = processcpums();
    midiplay(mid.c_str(), 0, 0);
    sleepms(200);
    fifo = fifothreads();
    while (midigetplaying()) sleepms(20);
    midistop();
    cpums = processcpums() - cpu0;
  }
  std::ifstream in(rec);
  std::string line;
  std::vector<double> times;
  while (std::getline(in, line)) {
    if (line.find(" 90 3C 64") != std::string::npos) times.push_back(std::stod(line));
  }
  for (size_t i = 0; i < times.size(); i++) late.push_back(times[i] - times[0] - kGapMs * static_cast<double>(i));
  state.counters["notes"] = static_cast<double>(times.size());
  reportlateness(state, late);
  // Whether the song thread and its stand-in got their real-time priority (2), and what the
  // song cost in CPU time (the waits' spinning shows here).
  state.counters["fifo_threads"] = fifo;
  state.counters["song_cpu_ms"] = cpums;
  midishutdown();
  midiclose();
  std::remove(rec.c_str());
  std::remove(mid.c_str());
  rmdir(base.c_str());
}
BENCHMARK(BM_MidiNoteTiming)->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine's own floor for the figures above: a thread at the song thread's priority that
// does nothing but the same waits (sleep, then spin the last millisecond) 500 times 20 ms apart
// and reads the clock after each. Lateness here is what the scheduler and the machine add; a
// late note above that the floor also shows in the same run is not the sequencer's.
void BM_PlainWaitTiming(benchmark::State& state) {
  std::vector<double> late;
  int fifo = 0;
  for (auto _ : state) {
    std::thread waiter([&] {
      sched_param p{};
      p.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 40);
      fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0 ? 1 : 0;
      const int64_t start = (ticknanos() / 1000000 + 2) * 1000000;
      for (int i = 0; i < kNotes; i++) {
        const int64_t due = start + int64_t{kGapMs} * 1000000 * i;
        waituntilnanos(due, 1000000);
        late.push_back(static_cast<double>(ticknanos() - due) / 1e6);
      }
    });
    waiter.join();
  }
  reportlateness(state, late);
  state.counters["fifo_threads"] = fifo;
}
BENCHMARK(BM_PlainWaitTiming)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
