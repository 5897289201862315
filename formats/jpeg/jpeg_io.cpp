// JPEG writer and reader: four image planes to a JPEG file and back through libjpeg.
#include "formats/jpeg/jpeg_io.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
#include <tmmintrin.h>

#include "formats/bmp/bmp_format.h"
#include "formats/exif.h"
#include "formats/jpeg/jpeg_bands.h"
#include "formats/jpeg/jpeg_error.h"
#include "formats/jpeg/jpeg_options.h"
#include "formats/out_write.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "platform/keys.h"
#include "platform/os_path.h"
#include "platform/save_file.h"
#include "platform/path_helpers.h"
#include "platform/result_codes.h"
#include "platform/task_pool.h"

namespace {

// Adobe CMYK files store the inks inverted (255 = no ink); others store them as they are.
void cmyktorgb(const uint8_t* px, bool inverted, uint8_t* rgb) {
  const int k = inverted ? px[3] : 255 - px[3];
  for (int i = 0; i < 3; i++) {
    const int c = inverted ? px[i] : 255 - px[i];
    rgb[i] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

}  // namespace

int32_t jpgmarkergetc(jpeg_decompress_struct* cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0) {
    if (!(*src->fill_input_buffer)(cinfo)) ERREXIT(cinfo, JERR_CANT_SUSPEND);
  }
  src->bytes_in_buffer--;
  return GETJOCTET(*src->next_input_byte++);
}

int jpgsavemarker(jpeg_decompress_struct* cinfo) {
  int32_t length = jpgmarkergetc(cinfo) << 8;
  length += jpgmarkergetc(cinfo);
  // A length below 2 cannot even cover itself: corrupt input, skipped and never stored.
  if (length < 2) return TRUE;
  const int32_t size = length - 2;
  uint8_t* data = nullptr;
  if (g_jpgopts.MarkerFlags != 0) {
    const int32_t index = jpgmarkeralloc(size, cinfo->unread_marker);
    if (index >= 0) data = jpgmarkerdata(index);
  }
  for (int32_t i = 0; i < size; i++) {
    const int32_t c = jpgmarkergetc(cinfo);
    if (data) data[i] = static_cast<uint8_t>(c);
  }
  if (data) data[size] = 0;
  return TRUE;
}

namespace {

// Rows of every band but the last: a whole number of MCU rows (so that a band's blocks are
// those of the whole picture), about this many.
constexpr int32_t kBandRows = 32;
// Pixels worth a thread of their own in a save: about a millisecond of coding, more than a
// thread's start and its first touches of memory cost.
constexpr int64_t kPixelsPerThread = int64_t{1} << 18;

// The Huffman symbols of a band counted from its quantised blocks as the library codes them,
// so that the join need not decode the band to count them. The counter stands in front of the
// library's own block coder (which it calls for every MCU) and works out each block's symbols
// as a baseline coder makes them: the size of the DC difference, then the run and size of each
// non-zero AC coefficient in zigzag order (runs past 15 as ZRL) and an end of block after a
// last run of zeros.
struct BandCounter {
  boolean (*coder)(j_compress_ptr, JBLOCKROW*) = nullptr;
  int lastdc[MAX_COMPS_IN_SCAN] = {};
  JpegSymbolCounts counts;
};

// Zigzag position k -> the coefficient's place in the block (row by row).
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int bitsize(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a == 0 ? 0 : 32 - std::countl_zero(a);
}

// Bit k set where the coefficient at zigzag position k is not zero.
uint64_t nonzeros(const JCOEF* block) {
  uint64_t bits = 0;
  for (int k = 0; k < 64; ++k) bits |= static_cast<uint64_t>(block[kZigzag[k]] != 0) << k;
  return bits;
}

// The same with byte shuffles: the block's zero tests packed to bytes in its own order, then
// gathered into zigzag order sixteen at a time.
struct ZigzagShuffles {
  __m128i pick[4][4];  // [sixteen zigzag positions][sixteen coefficients they may come from]
  ZigzagShuffles() {
    for (int d = 0; d < 4; ++d) {
      for (int s = 0; s < 4; ++s) {
        alignas(16) int8_t m[16];
        for (int i = 0; i < 16; ++i) {
          const int z = kZigzag[16 * d + i];
          m[i] = static_cast<int8_t>(z / 16 == s ? z % 16 : -128);
        }
        pick[d][s] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
      }
    }
  }
};

__attribute__((target("ssse3"))) uint64_t nonzerosfast(const JCOEF* block) {
  static const ZigzagShuffles shuffles;
  const __m128i zero = _mm_setzero_si128();
  __m128i bytes[4];
  for (int s = 0; s < 4; ++s) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * s + 8));
    bytes[s] = _mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero));
  }
  uint64_t zeros = 0;
  for (int d = 0; d < 4; ++d) {
    __m128i z = _mm_shuffle_epi8(bytes[0], shuffles.pick[d][0]);
    for (int s = 1; s < 4; ++s)
      z = _mm_or_si128(z, _mm_shuffle_epi8(bytes[s], shuffles.pick[d][s]));
    zeros |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(z))) << (16 * d);
  }
  return ~zeros;
}

boolean countmcu(j_compress_ptr cinfo, JBLOCKROW* blocks) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  BandCounter& c = *static_cast<BandCounter*>(cinfo->client_data);
  for (int n = 0; n < cinfo->blocks_in_MCU; ++n) {
    const int ci = cinfo->MCU_membership[n];
    const jpeg_component_info* comp = cinfo->cur_comp_info[ci];
    const JCOEF* block = blocks[n][0];
    c.counts.dc[comp->dc_tbl_no][bitsize(block[0] - c.lastdc[ci])]++;
    c.lastdc[ci] = block[0];
    int64_t* ac = c.counts.ac[comp->ac_tbl_no];
    // The non-zero AC coefficients one by one, each with the zeros before it.
    uint64_t left = (shuffle ? nonzerosfast(block) : nonzeros(block)) & ~uint64_t{1};
    int last = 0;
    while (left != 0) {
      const int k = std::countr_zero(left);
      int run = k - last - 1;
      for (; run > 15; run -= 16) ac[0xF0]++;
      ac[(run << 4) + bitsize(block[kZigzag[k]])]++;
      last = k;
      left &= left - 1;
    }
    if (last < 63) ac[0x00]++;  // zeros to the end of the block
  }
  // The memory destination never suspends: every MCU is coded (and counted) once.
  return c.coder(cinfo, blocks);
}

// One band of rows as a complete JPEG with the library's standard tables; the first band
// carries the file's header markers. counted gets the band's Huffman symbols.
std::vector<uint8_t> compressband(const JpegRowWriter::Setup& s, const uint8_t* rows,
                                  int32_t nrows, bool first, long* warnings,
                                  JpegSymbolCounts* counted) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpgstderror(&jerr);
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(s.width);
  cinfo.image_height = static_cast<JDIMENSION>(nrows);
  cinfo.input_components = s.grey ? 1 : 3;
  cinfo.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (s.dpi) {
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(s.density & 0xFFFF);
    cinfo.Y_density = static_cast<UINT16>(s.density & 0xFFFF);
  }
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  // The join builds the optimised tables for the whole picture.
  cinfo.optimize_coding = FALSE;
  jpeg_set_quality(&cinfo, s.quality, s.baseline ? TRUE : FALSE);
  if (s.sampling[0]) jpgsetsamplefactors(&cinfo, s.sampling);
  jpeg_start_compress(&cinfo, TRUE);
  BandCounter counter;
  counter.coder = cinfo.entropy->encode_mcu;
  cinfo.client_data = &counter;
  cinfo.entropy->encode_mcu = countmcu;
  if (first) {
    for (const auto& m : s.markers)
      jpeg_write_marker(&cinfo, m.first, m.second.data(), static_cast<unsigned>(m.second.size()));
  }
  const size_t stride = static_cast<size_t>(s.width) * (s.grey ? 1 : 3);
  JSAMPROW ptrs[16];
  for (int32_t y = 0; y < nrows;) {
    const int32_t n = std::min<int32_t>(16, nrows - y);
    for (int32_t i = 0; i < n; ++i) ptrs[i] = const_cast<JSAMPROW>(rows + stride * static_cast<size_t>(y + i));
    y += static_cast<int32_t>(jpeg_write_scanlines(&cinfo, ptrs, static_cast<JDIMENSION>(n)));
  }
  jpeg_finish_compress(&cinfo);
  *counted = counter.counts;
  *warnings = jerr.num_warnings;
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + size);
  std::free(mem);
  return out;
}

}  // namespace

JpegRowWriter::JpegRowWriter(bool defer) : defer_(defer) {}

JpegRowWriter::~JpegRowWriter() { abandon(); }

void JpegRowWriter::say(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (defer_) notes += text;
  else conprintf("%s", text);
}

void JpegRowWriter::abandon() {
  pool_.reset();  // the bands in hand are finished first
  bands_.clear();
  tally_.reset();
  saveabort(save_);
}

int32_t JpegRowWriter::begin(const char* path, int32_t width, int32_t height, bool grey,
                             const SaveOptions& opt) {
  say("Checking APP1 type ... ");
  const int32_t exif = exifeditall(width, height, opt.ScriptVersion);
  if (exif != 0) say("(EXIF) ");
  say("\n");
  say("Checking JPEG type ... ");
  say("(%ld,%ld) ", static_cast<long>(width), static_cast<long>(height));
  say(grey ? "Monochrome JPEG.\n" : "Color RGB JPEG.\n");
  // The library ends the program on a size it cannot write; such a picture is refused here.
  const std::string why = outsidewhy(path, "JPEG", JPEG_MAX_DIMENSION, width, height);
  if (!why.empty()) {
    say("Cannot write a JPEG of %ld x %ld pixels.\n", static_cast<long>(width),
        static_cast<long>(height));
    // A save that fails says why where the user looks for it, also when the console is busy.
    conerroronly(why);
    return 1;
  }
  const int64_t linebytes = static_cast<int64_t>(width) * 3;
  say("Allocating line buffer: %ld bytes. \n", static_cast<long>(linebytes));
  Setup& s = setup_;
  s = Setup{};
  s.width = width;
  s.grey = grey;
  s.dpi = g_bmpout.OutputDpiSet != 0;
  s.density = g_bmpout.OutputDpi;
  // The picture is written beside its name and put in place when complete: a stopped or failed
  // save leaves a file of that name as it was.
  if (!saveopen(save_, path)) {
    say("Cannot open (WR): %s\n", pathshown(path).c_str());
    savereport(path, save_);
    abandon();
    return -1;
  }
  s.quality = g_jpgopts.Quality;
  s.baseline = exif != 0;
  const int32_t h = g_jpgopts.SamplingH, v = g_jpgopts.SamplingV;
  const auto valid = [](int32_t f) { return f == 1 || f == 2 || f == 4; };
  int32_t maxv = grey ? 1 : 2;  // the library's defaults: 2 x 2 luminance for colour
  if (valid(h) && valid(v)) {
    std::snprintf(s.sampling, sizeof s.sampling, "%dx%d", h, v);
    maxv = v;
  }
  say(". \n");
  if (g_jpgopts.MarkerFlags != 0) {
    for (int32_t i = 0; i < jpgmarkercount(); i++) {
      const uint8_t* data = jpgmarkerdata(i);
      const int32_t size = jpgmarkersize(i);
      s.markers.emplace_back(jpgmarkertype(i), std::vector<uint8_t>(data, data + std::max(size, 0)));
      say("(type %02X saved (%ld bytes)) ", jpgmarkertype(i), static_cast<long>(size));
    }
  }
  // Bands of whole MCU rows; a band's MCUs (the restart interval) must fit in 16 bits.
  const int32_t mcuh = 8 * maxv;
  const int64_t perrow = (int64_t{width} + 7) / 8 * (grey ? maxv : 1);
  int64_t k = std::max<int64_t>(1, kBandRows / mcuh);
  k = std::max<int64_t>(1, std::min<int64_t>(k, 65535 / perrow));
  bandrows_ = static_cast<int32_t>(k * mcuh);
  height_ = height;
  rowsin_ = 0;
  const size_t count = static_cast<size_t>((height + bandrows_ - 1) / bandrows_);
  bands_.assign(count, {});
  tally_ = std::make_unique<JpegBandTally>();
  pending_.clear();
  pending_.resize(count);
  spare_.clear();
  warnings_ = std::make_unique<long[]>(count);
  // A small picture (a thumbnail) is coded on the calling thread: starting a pool costs more
  // than its few bands take, and a batch of pictures already keeps the cores busy. The bands
  // and so the bytes are the same whichever thread codes them.
  const int64_t pixels = int64_t{width} * height;
  const int32_t threads =
      cputhreadsfor(std::min<int64_t>(static_cast<int64_t>(count), pixels / kPixelsPerThread));
  pool_ = std::make_unique<TaskPool>(threads, std::max(threads, 2));
  bandbytes_ = static_cast<size_t>(bandrows_) * static_cast<size_t>(width) * (grey ? 1 : 3);
  used_ = 0;
  rows_ = std::make_unique_for_overwrite<uint8_t[]>(bandbytes_);
  return 0;
}

void JpegRowWriter::row(const uint8_t* samples, int step) {
  const size_t w = static_cast<size_t>(setup_.width);
  if (step == 0) step = setup_.grey ? 1 : 3;
  // Rows past the picture's height (or after a failed begin) have no place in any band.
  if (!rows_ || rowsin_ >= height_) return;
  uint8_t* out = rows_.get() + used_;
  if (setup_.grey) {
    for (size_t x = 0; x < w; ++x) out[x] = samples[x * static_cast<size_t>(step)];
    used_ += w;
  } else if (step == 3) {
    std::memcpy(out, samples, w * 3);
    used_ += w * 3;
  } else {
    used_ += w * 3;
    size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Quads two at a time: their R, G, B bytes packed into one eight-byte store, whose last
      // two bytes the next pair overwrites (so it stops while a pixel follows the pair).
      if (step == 4) {
        for (; x + 3 <= w; x += 2) {
          uint64_t v;
          std::memcpy(&v, samples + x * 4, 8);
          const uint64_t packed = (v & 0xFFFFFFu) | ((v >> 8) & 0xFFFFFF000000u);
          std::memcpy(out + x * 3, &packed, 8);
        }
      }
    }
    for (; x < w; ++x) {
      out[3 * x] = samples[x * static_cast<size_t>(step)];
      out[3 * x + 1] = samples[x * static_cast<size_t>(step) + 1];
      out[3 * x + 2] = samples[x * static_cast<size_t>(step) + 2];
    }
  }
  ++rowsin_;
  if (rowsin_ % bandrows_ == 0 || rowsin_ == height_) sendband();
}

void JpegRowWriter::sendband() {
  const size_t index = static_cast<size_t>((rowsin_ - 1) / bandrows_);
  const int32_t nrows = rowsin_ - static_cast<int32_t>(index) * bandrows_;
  pending_[index] = std::move(rows_);
  used_ = 0;
  pool_->submit([this, index, nrows] {
    JpegSymbolCounts counts;
    bands_[index] = compressband(setup_, pending_[index].get(), nrows, index == 0,
                                 &warnings_[index], &counts);
    tally_->add(counts);
    std::lock_guard<std::mutex> hold(spareguard_);
    spare_.push_back(std::move(pending_[index]));
  });
  // The next band's buffer is looked for once this band is handed over: a band coded on this
  // thread has given its buffer back by then (and bands coded beside it may have, while the
  // hand-over waited for room), so no buffer is made that a spare could stand for. After the
  // last band none is needed.
  if (rowsin_ >= height_) return;
  {
    std::lock_guard<std::mutex> hold(spareguard_);
    if (!spare_.empty()) {
      rows_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!rows_) rows_ = std::make_unique_for_overwrite<uint8_t[]>(bandbytes_);
}

int32_t JpegRowWriter::finish() {
  pool_->wait();
  long warnings = 0;
  for (size_t i = 0; i < bands_.size(); ++i) warnings += warnings_[i];
  const int64_t interval = bands_.size() > 1 ? jpgbandmcus(bands_[0]) : 0;
  const bool joined = rowsin_ == height_ && jpgjoinbands(bands_, *tally_, height_, interval, save_.fp, *pool_);
  if (!joined) savefail(save_, std::ferror(save_.fp) ? errno : 0);
  pool_.reset();
  bands_.clear();
  tally_.reset();
  if (savecommit(save_) != 0) {
    // A file that did not reach the disk completely is never reported as written.
    say("File writing error.(or Disk full)\n");
    savereport(save_.path.c_str(), save_);
    abandon();
    return -1;
  }
  say("done.");
  if (warnings) say(" %d warning(s) in compressing JPEG.\n", static_cast<int>(warnings));
  say("\n");
  return 0;
}

JpegStreamSaver::JpegStreamSaver(const char* path, int32_t width, int32_t height,
                                 const SaveOptions& opt)
    : path_(path), w_(width), h_(height), opt_(opt), out_(true), line_(static_cast<size_t>(width) * 3) {}

void JpegStreamSaver::row(const uint8_t* rgba) {
  if (rc_ != 0) return;
  if (!started_) {
    bool grey = true;
    for (int32_t x = 0; x < w_ && grey; ++x) {
      const uint8_t* px = rgba + static_cast<size_t>(x) * 4;
      grey = px[0] == px[1] && px[0] == px[2];
    }
    if (grey) {
      for (int32_t x = 0; x < w_; ++x) greyrows_.push_back(rgba[static_cast<size_t>(x) * 4]);
      return;
    }
    if (!start(false)) return;
  }
  out_.row(rgba, 4);
}

int32_t JpegStreamSaver::finish() {
  if (rc_ == 0 && !started_) start(true);
  if (rc_ == 0) rc_ = out_.finish();
  return rc_;
}

bool JpegStreamSaver::start(bool grey) {
  started_ = true;
  rc_ = out_.begin(path_, w_, h_, grey, opt_);
  if (rc_ != 0) return false;
  const size_t rows = greyrows_.size() / static_cast<size_t>(std::max(w_, 1));
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* g = greyrows_.data() + y * static_cast<size_t>(w_);
    if (grey) {
      out_.row(g);
      continue;
    }
    for (int32_t x = 0; x < w_; ++x) line_[3 * x] = line_[3 * x + 1] = line_[3 * x + 2] = g[x];
    out_.row(line_.data());
  }
  greyrows_ = {};
  return true;
}

int32_t jpgsave(const char* path, int32_t width, int32_t height, const uint8_t* r,
                const uint8_t* g, const uint8_t* b, const uint8_t*, int8_t,
                const SaveOptions& opt) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  bool grey = true;
  for (int64_t i = 0; i < pixels; i++) {
    if (r[i] != g[i] || r[i] != b[i]) {
      grey = false;
      break;
    }
  }
  JpegRowWriter out(false);
  const int32_t rc = out.begin(path, width, height, grey, opt);
  if (rc != 0) return rc;
  std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(width) * 3]);
  if (!line) {
    conprintf("Cannot allocate memory for linebuffer in JPEG compression.\n");
    return -2;
  }
  for (int32_t y = 0; y < height; y++) {
    // A stopped save leaves no file behind.
    if (keyescpressed()) return 27;
    const int64_t base = static_cast<int64_t>(y) * width;
    if (grey) {
      std::memcpy(line.get(), r + base, static_cast<size_t>(width));
    } else {
      for (int32_t x = 0; x < width; x++) {
        line[3 * x] = r[base + x];
        line[3 * x + 1] = g[base + x];
        line[3 * x + 2] = b[base + x];
      }
    }
    out.row(line.get());
  }
  return out.finish();
}

int32_t loadjpg(const char* path, const PlaneTargets& to, DecodedPicture& out) {
  PlaneBuf* const r = to.R;
  PlaneBuf* const g = to.G;
  PlaneBuf* const b = to.B;
  PlaneBuf* const a = to.A;
  long macbin = 0;
  {
    if (rfopen(path) != 0) return RESULT_CANNOT_OPEN;
    const RfCloseGuard closer;
    int c = rfgetc();
    if (c != 0xFF) {
      rfkipbytes(127);
      c = rfgetc();
      macbin = 128;
    }
    if (c != 0xFF || rfgetc() != 0xD8) return RESULT_NOT_READABLE;
  }
  jpeg_decompress_struct cinfo;
  JpegReadError jerr;
  cinfo.err = jpgreaderror(&jerr, path);
  jpeg_create_decompress(&cinfo);
  const JpegObjectScope scope(reinterpret_cast<j_common_ptr>(&cinfo));
  if (g_jpgopts.MarkerFlags != 0) {
    jpgmarkersatexit();
    jpeg_set_marker_processor(&cinfo, 0xFE, jpgsavemarker);
    jpeg_set_marker_processor(&cinfo, 0xE1, jpgsavemarker);
    jpeg_set_marker_processor(&cinfo, 0xEC, jpgsavemarker);
    conprintf("(COM/APP1/APP12 check supported) ");
  }
  OsFile file{osfopen(path, "rb")};
  if (!file.fp) {
    conprintf("Can't open %s\n", path);
    return JPEG_LIBRARY_CANNOT_OPEN;
  }
  jpgmarkersfree();
  // The library asks for 4 KB at a time: a larger buffer reads the file in fewer calls.
  std::setvbuf(file.fp, nullptr, _IOFBF, size_t{1} << 16);
  if (macbin) std::fseek(file.fp, macbin, SEEK_SET);
  jpeg_stdio_src(&cinfo, file.fp);
  conprintf(" reading header ... \n");
  jpeg_read_header(&cinfo, TRUE);
  if (planebytes(cinfo.image_width, cinfo.image_height) < 0) {
    // No slot can hold it: refused before the library allocates its buffers for it.
    conprintf("Memory Allocation FAILED.\n");
    for (PlaneBuf* p : {r, g, b, a}) p->reset();
    *to.InUse = 0;
    return RESULT_NO_MEMORY;
  }
  conprintf(" decompressing ...");
  jpeg_start_decompress(&cinfo);
  const int32_t w = static_cast<int32_t>(cinfo.output_width);
  const int32_t h = static_cast<int32_t>(cinfo.output_height);
  const int comps = cinfo.output_components;
  out.Width = w;
  out.Height = h;
  outplanesatexit();  // the planes may be the output stage's
  for (PlaneBuf* p : {r, g, b, a}) p->reset();
  *to.InUse = 0;
  const int64_t bytes = planebytes(w, h);
  if (bytes > 0) {
    for (PlaneBuf* p : {r, g, b}) *p = planealloc(bytes);
    a->setuniform(bytes, 255);  // a JPEG is opaque
  }
  if (!*r || !*g || !*b || !*a) {
    conprintf("Memory Allocation FAILED.\n");
    for (PlaneBuf* p : {r, g, b, a}) p->reset();
    return RESULT_NO_MEMORY;
  }
  *to.InUse = 255;
  PlanePrefault prefault;
  prefault.start({r, g, b}, bytes);
  // CMYK output (also what the library makes of YCCK) is converted here; Adobe files keep
  // their inks inverted.
  const bool cmyk = cinfo.out_color_space == JCS_CMYK && comps == 4;
  const bool inverted = cinfo.saw_Adobe_marker;
  constexpr int kBand = 8;
  const int64_t rowbytes = static_cast<int64_t>(w) * comps;
  std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[rowbytes * kBand]());
  if (!band) return RESULT_NO_MEMORY;
  JSAMPROW rows[kBand];
  for (int i = 0; i < kBand; i++) rows[i] = band.get() + rowbytes * i;
  while (cinfo.output_scanline < cinfo.output_height) {
    if (keyescpressed()) {
      out.Alpha = 0;
      return RESULT_ESC_STOPPED;
    }
    const int64_t y0 = cinfo.output_scanline;
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, kBand);
    for (JDIMENSION i = 0; i < got; i++) {
      const uint8_t* src = rows[i];
      const int64_t base = (y0 + i) * w;
      uint8_t* pr = r->get() + base;
      uint8_t* pg = g->get() + base;
      uint8_t* pb = b->get() + base;
      if (comps == 3) {
        planesplit3(src, pr, pg, pb, w);
      } else if (cmyk) {
        for (int32_t x = 0; x < w; x++) {
          uint8_t rgb[3];
          cmyktorgb(src + 4 * x, inverted, rgb);
          pr[x] = rgb[0];
          pg[x] = rgb[1];
          pb[x] = rgb[2];
        }
      } else if (comps == 1) {
        for (uint8_t* p : {pr, pg, pb}) std::memcpy(p, src, static_cast<size_t>(w));
      } else {
        for (int32_t x = 0; x < w; x++) pr[x] = pg[x] = pb[x] = src[static_cast<int64_t>(x) * comps];
      }
    }
    if (got == 0) break;
    prefault.reached(static_cast<int64_t>(cinfo.output_scanline) * w);
  }
  conprintf("OK. ");
  jpeg_finish_decompress(&cinfo);
  const long warnings = jerr.mgr.num_warnings;
  out.Alpha = 0;
  conprintf("done.");
  if (warnings) conprintf(" %d warning(s) in decompressing JPEG.\n", static_cast<int>(warnings));
  conprintf("\n");
  return 0;
}
