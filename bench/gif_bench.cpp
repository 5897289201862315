// GIF LZW speed: encoding and decoding a 2000 x 2000 picture of 8-bit indices.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "formats/gif/gif_lzw.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"

namespace {

// The picture is 2000 x 2000, so 4 million indices per pass.
constexpr int kSide = 2000;

// Smooth gradients with some noise: long runs and repeats as in real pictures, not pure noise.
const std::vector<uint8_t>& picture() {
  // Built once on first use; the fixed seed gives the same picture on every run, with 16 bytes of
  // slack past the end.
  static std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kSide) * kSide + 16);
    std::mt19937 rng(1);
    for (int y = 0; y < kSide; y++) {
      for (int x = 0; x < kSide; x++) {
        // The value steps by one every 9 columns and every 13 rows (x 90, y 26 gives 12), and
        // about one pixel in sixteen is replaced by a random index.
        int value = (x / 9 + y / 13) % 256;
        if (rng() % 16 == 0) value = static_cast<int>(rng() % 256);
        v[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(value);
      }
    }
    return v;
  }();
  return p;
}

// The encoded sub-blocks, made once through the WR channel.
std::vector<uint8_t> encoded() {
  char path[] = "/tmp/lumigifbenchXXXXXX";
  // The temporary file is created and closed, then reopened by name through the write channel; if
  // it cannot be made, the result is empty.
  int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  wfopen(path);
  giflzwencode(8, picture().data(), kSide, kSide);
  wfclose();
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  std::remove(path);
  return data;
}

void BM_GifLzwEncode2000(benchmark::State& state) {
  buildsetkind(BuildKind::LumView);  // no trace
  const auto& p = picture();
  for (auto _ : state) {
    // Encoding writes to /dev/null, so the timing covers the encoder and channel writes without
    // disk storage.
    wfopen("/dev/null");
    giflzwencode(8, p.data(), kSide, kSide);
    wfclose();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GifLzwEncode2000)->Unit(benchmark::kMillisecond);

void BM_GifLzwDecode2000(benchmark::State& state) {
  buildsetkind(BuildKind::LumView);
  std::vector<uint8_t> data = encoded();
  std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide + 16);
  for (auto _ : state) {
    // The decoder is set up again on each iteration with the output buffer and its size.
    giflzwdecinit(8, out.data(), static_cast<int>(out.size()));
    size_t pos = 0;
    bool ended = false;
    // Walks the GIF sub-blocks: each starts with a length byte, and a zero length ends the data.
    while (pos < data.size() && !ended) {
      int length = data[pos++];
      if (length == 0) break;
      for (int i = 0; i < length && !ended; i++) {
        gifdecputbyte(data[pos++]);
        // After each byte is fed, codes are drained until none is ready; the clear code resets the
        // table, and clear + 1, the end code, stops decoding.
        for (int code; (code = gifdecgetcode()) >= 0;) {
          if (code == giflzwclearcode()) {
            giflzwdecreset();
          } else if (code == giflzwclearcode() + 1) {
            ended = true;
            break;
          }
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GifLzwDecode2000)->Unit(benchmark::kMillisecond);

}  // namespace
