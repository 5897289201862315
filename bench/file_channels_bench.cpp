// Per-byte channel reads and writes: the BMP, PSD and AVI code moves whole images this way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_channels.h"

namespace {

// 4 << 20 is 4 MiB per pass.
constexpr int kBytes = 4 << 20;

std::string tempname() {
  // TMPDIR is used only when set and non-empty; the process id keeps concurrent runs on separate
  // files.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/lumi_channels_bench_" +
         std::to_string(::getpid()) + ".bin";
}

void BM_WfPutc(benchmark::State& state) {
  std::string path = tempname();
  for (auto _ : state) {
    wfopen(path.c_str());
    for (int i = 0; i < kBytes; ++i) wfputc(i);
    wfclose();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  ::unlink(path.c_str());
}
BENCHMARK(BM_WfPutc)->Unit(benchmark::kMillisecond);

void BM_RfGetc(benchmark::State& state) {
  std::string path = tempname();
  // The file is written once before timing, so only the reads are timed.
  wfopen(path.c_str());
  for (int i = 0; i < kBytes; ++i) wfputc(i);
  wfclose();
  for (auto _ : state) {
    rfopen(path.c_str());
    int64_t sum = 0;
    // Reads until rfgetc returns a negative value; the sum keeps the reads from being optimised
    // away.
    for (int c; (c = rfgetc()) >= 0;) sum += c;
    benchmark::DoNotOptimize(sum);
    rfclose();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  ::unlink(path.c_str());
}
BENCHMARK(BM_RfGetc)->Unit(benchmark::kMillisecond);

}  // namespace
