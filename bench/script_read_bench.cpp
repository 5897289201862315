// Script reading speed: a 1 MB script read character by character, through a repeat block,
// as statements of separators, command letters and parameters, and converted from UTF-8.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/lexer.h"
#include "script/param_read.h"
#include "script/source_reader.h"

namespace {

constexpr size_t kScriptBytes = 1 << 20;

// A script file of about 1 MB in a private temporary folder, removed at exit.
class BenchScript {
 public:
  explicit BenchScript(const std::string& line) {
    char tmpl[] = "/tmp/lumibenchXXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/bench.txt";
    std::string text;
    while (text.size() < kScriptBytes) text += line;
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~BenchScript() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const char* path() const { return path_.c_str(); }

 private:
  std::string dir_;
  std::string path_;
};

void readchars(benchmark::State& state) {
  BenchScript script("BC 10, 20, 30 ' a comment line\r\n");
  for (auto _ : state) {
    scropen(script.path());
    int64_t n = 0;
    while (scrgetc() >= 0) ++n;
    benchmark::DoNotOptimize(n);
    scrcloseall();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScriptBytes);
}
BENCHMARK(readchars)->Unit(benchmark::kMillisecond);

// The same megabyte as 64 passes of a 16 KB repeat block: a seek and a re-read per pass.
void readrepeats(benchmark::State& state) {
  BenchScript script("BC 10, 20, 30 ' a comment line\r\n");
  const int32_t block = 16 * 1024;
  for (auto _ : state) {
    scropen(script.path());
    markrepeat(0, static_cast<int32_t>(kScriptBytes / block));
    int64_t n = 0;
    for (;;) {
      while (scrgetoffset() < block && scrgetc() >= 0) ++n;
      if (scrgetloopdepth() == 0) break;
      scrrepeatend(0);
    }
    benchmark::DoNotOptimize(n);
    scrcloseall();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScriptBytes);
}
BENCHMARK(readrepeats)->Unit(benchmark::kMillisecond);

// A UTF-8 script: converted into its copy without a name at the open, then read from it; the
// include of itself reads the same copy again.
void readutf8(benchmark::State& state) {
  BenchScript script("BC 10, 20, 30 ' \xE6\x97\xA5\xE6\x9C\xAC a comment line\r\n");
  for (auto _ : state) {
    scropen(script.path());
    int64_t n = 0;
    while (scrgetc() >= 0) ++n;
    scrpushfile(script.path());
    while (scrgetc() >= 0) ++n;
    benchmark::DoNotOptimize(n);
    scrcloseall();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kScriptBytes);
}
BENCHMARK(readutf8)->Unit(benchmark::kMillisecond);

// Statements as the executor reads them: the command letters, then a colour of three values.
void readstatements(benchmark::State& state) {
  BenchScript script("BCol 10%, 20*2, 30 ; SZ 640 480 // size\r\n");
  for (auto _ : state) {
    scropen(script.path());
    int64_t statements = 0;
    for (int c; (c = scrgetc()) >= 0;) {
      if (c == 'B') {
        scrgetc();
        scrskiplower();
        float rgb[3];
        if (scrreadcolor(rgb, 1.8f) == 0) ++statements;
      } else if (c == 'S') {
        scrgetc();
        float xy[2];
        if (scrreadnum2pct(xy, 640.0f) == 0) ++statements;
      } else if (c == '/') {
        scrskipline();
      }
    }
    benchmark::DoNotOptimize(statements);
    scrcloseall();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScriptBytes);
}
BENCHMARK(readstatements)->Unit(benchmark::kMillisecond);

}  // namespace
