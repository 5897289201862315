// PNG and JPEG speed: saving and loading a 1000 x 1000 picture, the palette search of the
// PNG saver on a picture of 200 colours, and the JPEG saver's coding against the library's own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "formats/jpeg/jpeg_io.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/png/png_io.h"
#include "formats/png/png_module.h"
#include "platform/build_kind.h"

namespace {

constexpr int kSide = 1000;

struct Picture {
  std::vector<uint8_t> r, g, b, a;
};

// Gradients (many colours), or 200 colours in bands when few is set.
Picture picture(bool few) {
  Picture p;
  const size_t n = static_cast<size_t>(kSide) * kSide + 16;
  p.r.resize(n);
  p.g.resize(n);
  p.b.resize(n);
  p.a.assign(n, 255);
  for (int y = 0; y < kSide; y++) {
    for (int x = 0; x < kSide; x++) {
      const size_t i = static_cast<size_t>(y) * kSide + x;
      const int band = (x / 5 + y / 7) % 200;
      p.r[i] = static_cast<uint8_t>(few ? band : x * 255 / kSide);
      p.g[i] = static_cast<uint8_t>(few ? band * 3 : y * 255 / kSide);
      p.b[i] = static_cast<uint8_t>(few ? 255 - band : (x + y) % 256);
    }
  }
  return p;
}

std::string tempname(const char* suffix) {
  char path[] = "/tmp/lumipngjpegbenchXXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::remove(path);
  return std::string(path) + suffix;
}

void saveloop(benchmark::State& state, bool png, bool few) {
  buildsetkind(BuildKind::LumView);  // no trace
  const Picture p = picture(few);
  const std::string path = tempname(png ? ".png" : ".jpg");
  for (auto _ : state) {
    const int rc = png ? pngsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(),
                                 p.a.data(), 0, SaveOptions{})
                       : jpgsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(),
                                 p.a.data(), 0, SaveOptions{});
    benchmark::DoNotOptimize(rc);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void loadloop(benchmark::State& state, bool png) {
  buildsetkind(BuildKind::LumView);
  const Picture p = picture(false);
  const std::string path = tempname(png ? ".png" : ".jpg");
  if (png) {
    pngsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
            SaveOptions{});
  } else {
    jpgsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
            SaveOptions{});
  }
  for (auto _ : state) {
    PlaneBuf r, g, b, a;
    uint8_t inuse = 0;
    DecodedPicture pic;
    const int rc = (png ? loadpng : loadjpg)(path.c_str(), {&r, &g, &b, &a, &inuse}, pic);
    benchmark::DoNotOptimize(rc);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The PNG row readers alone (rows handed to a sink that keeps nothing): the quick way, which
// the loader takes, against libpng's.
class PngDropRows final : public PngRowSink {
 public:
  bool begin(const PngDib&) override { return true; }
  bool row(int32_t, const uint8_t* data) override {
    benchmark::DoNotOptimize(data[0]);
    return true;
  }
};

void rowsloop(benchmark::State& state, int (*read)(const char*, PngDib&, PngRowSink&)) {
  buildsetkind(BuildKind::LumView);
  const Picture p = picture(false);
  const std::string path = tempname(".png");
  pngsave(path.c_str(), kSide, kSide, p.r.data(), p.g.data(), p.b.data(), p.a.data(), 0,
          SaveOptions{});
  for (auto _ : state) {
    PngDib dib;
    PngDropRows sink;
    benchmark::DoNotOptimize(read(path.c_str(), dib, sink));
    pngdibfree(dib);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_PngRowsQuick1000(benchmark::State& s) { rowsloop(s, pngreadrows); }
void BM_PngRowsLibpng1000(benchmark::State& s) { rowsloop(s, pnglibreadrows); }
BENCHMARK(BM_PngRowsQuick1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRowsLibpng1000)->Unit(benchmark::kMillisecond);

void BM_PngSaveRgb1000(benchmark::State& s) { saveloop(s, true, false); }
void BM_PngSavePalette1000(benchmark::State& s) { saveloop(s, true, true); }
void BM_PngLoad1000(benchmark::State& s) { loadloop(s, true); }
void BM_JpegSave1000(benchmark::State& s) { saveloop(s, false, false); }
void BM_JpegLoad1000(benchmark::State& s) { loadloop(s, false); }
BENCHMARK(BM_PngSaveRgb1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngSavePalette1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegSave1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoad1000)->Unit(benchmark::kMillisecond);

// The same picture coded by the JPEG library alone, in memory, with the saver's quality and
// sampling: its standard tables, and its own optimised tables (which keep every coefficient
// of the picture for the second pass). Set LUMIVANE_THREADS=1 to set the saver's bands, which
// count their symbols and are recoded with the picture's tables, against these on one core.
void libraryloop(benchmark::State& state, bool optimise) {
  const Picture p = picture(false);
  std::vector<uint8_t> rgb(static_cast<size_t>(kSide) * kSide * 3);
  for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; i++) {
    rgb[3 * i] = p.r[i];
    rgb[3 * i + 1] = p.g[i];
    rgb[3 * i + 2] = p.b[i];
  }
  size_t bytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 94, TRUE);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.next_scanline) * kSide * 3;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    bytes = size;
    std::free(mem);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegLibraryStandard1000(benchmark::State& s) { libraryloop(s, false); }
void BM_JpegLibraryOptimised1000(benchmark::State& s) { libraryloop(s, true); }
BENCHMARK(BM_JpegLibraryStandard1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryOptimised1000)->Unit(benchmark::kMillisecond);

}  // namespace
