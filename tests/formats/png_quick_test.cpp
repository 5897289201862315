// Quick PNG reader: the same header, rows and result as libpng's read, for good files, damaged
// ones and the kinds it leaves to libpng.
#include "formats/png/png_quick.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/png/png_module.h"
#include "tests/support/e2e.h"
#include "tests/support/thread_count.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Everything a read hands its sink, and its result.
struct Seen {
  int rc = -99;
  bool begun = false;
  int32_t w = 0, h = 0, bits = 0, palcount = 0, alpha = 0;
  Bytes palette;
  std::vector<int32_t> ys;
  std::vector<Bytes> rows;

  bool operator==(const Seen& o) const {
    return rc == o.rc && begun == o.begun && w == o.w && h == o.h && bits == o.bits &&
           palcount == o.palcount && alpha == o.alpha && palette == o.palette && ys == o.ys &&
           rows == o.rows;
  }
};

class RecordSink final : public PngRowSink {
 public:
  explicit RecordSink(Seen& seen, int32_t stopat = -1) : seen_(seen), stopat_(stopat) {}
  bool begin(const PngDib& head) override {
    seen_.begun = true;
    seen_.w = head.width;
    seen_.h = head.height;
    seen_.bits = head.bitsPerPixel;
    seen_.palcount = head.paletteCount;
    seen_.alpha = head.alpha;
    if (head.paletteCount) seen_.palette.assign(head.palette.get(), head.palette.get() + head.paletteCount * 3);
    return true;
  }
  bool row(int32_t y, const uint8_t* data) override {
    if (y == stopat_) return false;
    seen_.ys.push_back(y);
    // The row's pixels only: libpng leaves the bits past the last pixel as its buffer held them.
    const int64_t bits = int64_t{seen_.w} * seen_.bits;
    seen_.rows.emplace_back(data, data + (bits + 7) / 8);
    if (bits % 8) seen_.rows.back().back() &= uint8_t(0xFF00 >> (bits % 8));
    return true;
  }

 private:
  Seen& seen_;
  int32_t stopat_;
};

Seen readwith(int (*read)(const char*, PngDib&, PngRowSink&), const std::string& path,
              int32_t stopat = -1) {
  Seen seen;
  RecordSink sink(seen, stopat);
  PngDib dib;
  seen.rc = read(path.c_str(), dib, sink);
  pngdibfree(dib);
  return seen;
}

// The quick reader alone: what it made of the file and how many rows it gave.
PngQuick quickonly(const std::string& path, int32_t& rows) {
  Seen seen;
  RecordSink sink(seen);
  PngDib dib;
  const PngQuick q = pngquickread(path.c_str(), dib, sink, rows);
  pngdibfree(dib);
  if (q == PngQuick::Declined) {
    EXPECT_FALSE(seen.begun) << path;
  }
  return q;
}

// --- A PNG writer of the test's own, to place every byte where a fault needs it.

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(Bytes& file, const char* name, const Bytes& data) {
  put32(file, uint32_t(data.size()));
  const size_t from = file.size();
  file.insert(file.end(), name, name + 4);
  file.insert(file.end(), data.begin(), data.end());
  put32(file, uint32_t(crc32(0, file.data() + from, uInt(file.size() - from))));
}

struct Plan {
  int w = 37, h = 23, depth = 8, type = 2;
  int interlace = 0;
  std::vector<int> filters;  // per row (cycled); empty: 0 1 2 3 4 in turn
  size_t idatsize = 97;      // compressed bytes per IDAT chunk
  size_t tail = 0;           // the stream's last bytes in an IDAT chunk of their own
  uint32_t seed = 1;
  std::vector<std::pair<std::string, Bytes>> before, after;  // extra chunks
  Bytes plte;                                                 // palette files: default ramp
  // Changes to the filtered data or the compressed stream before the chunks are made.
  void (*filtered)(Bytes&, size_t rowsize) = nullptr;
  void (*compressed)(Bytes&) = nullptr;
  void (*file)(Bytes&) = nullptr;
};

int channelsof(int type) { return type == 2 ? 3 : type == 6 ? 4 : type == 4 ? 2 : 1; }

Bytes makepng(const Plan& s) {
  const int ch = channelsof(s.type);
  const size_t n = (size_t(s.w) * ch * s.depth + 7) / 8;
  const int bpp = std::max(1, ch * s.depth / 8);
  std::mt19937 rng(s.seed);
  Bytes raw, prev(n, 0), filtered;
  for (int y = 0; y < s.h; y++) {
    Bytes row(n);
    // Smooth values with noise, so that every predictor has something to predict.
    for (size_t i = 0; i < n; i++) row[i] = uint8_t((i * 3 + y * 5) / 2 + rng() % 9);
    const int f = s.filters.empty() ? y % 5 : s.filters[size_t(y) % s.filters.size()];
    filtered.push_back(uint8_t(f));
    for (size_t i = 0; i < n; i++) {
      const int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = prev[i];
      const int c = i >= size_t(bpp) ? prev[i - bpp] : 0;
      int pred = 0;
      if (f == 1) pred = a;
      if (f == 2) pred = b;
      if (f == 3) pred = (a + b) / 2;
      if (f == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      filtered.push_back(uint8_t(row[i] - pred));
    }
    prev = row;
  }
  if (s.filtered) s.filtered(filtered, n + 1);
  uLongf zlen = compressBound(uLong(filtered.size()));
  Bytes z(zlen);
  compress2(z.data(), &zlen, filtered.data(), uLong(filtered.size()), 6);
  z.resize(zlen);
  if (s.compressed) s.compressed(z);
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, uint32_t(s.w));
  put32(ihdr, uint32_t(s.h));
  ihdr.insert(ihdr.end(), {uint8_t(s.depth), uint8_t(s.type), 0, 0, uint8_t(s.interlace)});
  chunk(file, "IHDR", ihdr);
  for (const auto& [name, data] : s.before) chunk(file, name.c_str(), data);
  if (s.type == 3) {
    Bytes plte = s.plte;
    for (int i = 0; plte.empty() && i < (1 << s.depth); i++)
      plte.insert(plte.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
    chunk(file, "PLTE", plte);
  }
  const size_t body = z.size() - std::min(s.tail, z.size());
  for (size_t at = 0; at < body; at += s.idatsize)
    chunk(file, "IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(body, at + s.idatsize))));
  if (body < z.size()) chunk(file, "IDAT", Bytes(z.begin() + long(body), z.end()));
  for (const auto& [name, data] : s.after) chunk(file, name.c_str(), data);
  chunk(file, "IEND", {});
  if (s.file) s.file(file);
  return file;
}

std::string writefile(const ScratchDir& dir, const std::string& name, const Bytes& b) {
  return dir.write(name, std::string(b.begin(), b.end()));
}

// Both reads of the file agree; returns what the quick reader made of it.
PngQuick expectsame(const std::string& path, int32_t* quickrows = nullptr) {
  const Seen lib = readwith(pnglibreadrows, path);
  const Seen both = readwith(pngreadrows, path);
  EXPECT_TRUE(lib == both) << path << ": libpng " << lib.rc << " with " << lib.rows.size()
                           << " rows, the reader " << both.rc << " with " << both.rows.size()
                           << "; headers " << lib.w << "x" << lib.h << "x" << lib.bits << " "
                           << both.w << "x" << both.h << "x" << both.bits << ", palettes "
                           << (lib.palette == both.palette) << ", rows " << (lib.rows == both.rows);
  int32_t rows = 0;
  const PngQuick q = quickonly(path, rows);
  if (quickrows) *quickrows = rows;
  return q;
}

TEST(PngQuick, EveryKindAndFilterReadsAsLibpngReadsIt) {
  ScratchDir dir;
  struct Case {
    int type, depth, w;
    std::vector<int> filters;
  };
  const Case cases[] = {
      {2, 8, 37, {}},        {2, 8, 1, {}},     {2, 8, 2, {4, 4, 1, 3}}, {6, 8, 37, {}},
      {6, 8, 1, {4, 3}},     {6, 8, 130, {4}},  {2, 8, 301, {4}},        {0, 8, 37, {}},
      {0, 8, 1, {}},         {0, 4, 13, {}},    {0, 1, 45, {}},          {3, 8, 37, {}},
      {3, 4, 9, {4, 3, 1}},  {3, 1, 70, {}},
  };
  // With one thread the inflater runs on the reader's own thread.
  for (const char* threads : {"1", "4"}) {
    const ThreadCount count(threads);
    for (const Case& c : cases) {
      Plan s;
      s.type = c.type;
      s.depth = c.depth;
      s.w = c.w;
      s.filters = c.filters;
      s.seed = uint32_t(c.w * 31 + c.type);
      const std::string path = writefile(dir, "k.png", makepng(s));
      SCOPED_TRACE("type " + std::to_string(c.type) + " depth " + std::to_string(c.depth) +
                   " width " + std::to_string(c.w) + " threads " + threads);
      EXPECT_EQ(expectsame(path), PngQuick::Read);
      EXPECT_EQ(readwith(pngreadrows, path).rows.size(), size_t(s.h));
    }
  }
}

// Rows of several megabytes' worth, so that the inflater runs many blocks ahead of the reader.
TEST(PngQuick, LargePictureStreamsThroughTheRing) {
  ScratchDir dir;
  Plan s;
  s.type = 6;
  s.w = 1500;
  s.h = 700;
  s.idatsize = 8192;
  const std::string path = writefile(dir, "big.png", makepng(s));
  EXPECT_EQ(expectsame(path), PngQuick::Read);
}

TEST(PngQuick, FaultsInThePictureDataHandOverToLibpng) {
  ScratchDir dir;
  struct Case {
    const char* what;
    void (*filtered)(Bytes&, size_t);
    void (*compressed)(Bytes&);
    void (*file)(Bytes&);
    size_t tail = 0;
  };
  const Case cases[] = {
      {"filter type 5 on row 10", [](Bytes& f, size_t rs) { f[10 * rs] = 5; }, nullptr, nullptr},
      {"data for half the rows", [](Bytes& f, size_t) { f.resize(f.size() / 2); }, nullptr, nullptr},
      {"data for one row more", [](Bytes& f, size_t rs) { f.resize(f.size() + rs, 0); }, nullptr,
       nullptr},
      {"stream cut in the middle", nullptr, [](Bytes& z) { z.resize(z.size() / 2); }, nullptr},
      {"stream without its check value", nullptr, [](Bytes& z) { z.resize(z.size() - 4); },
       nullptr},
      {"wrong check value", nullptr, [](Bytes& z) { z.back() ^= 1; }, nullptr},
      // The check value read in a later call than the last row's, or split over two chunks.
      {"wrong check value alone", nullptr, [](Bytes& z) { z.back() ^= 1; }, nullptr, 4},
      {"wrong check value split", nullptr, [](Bytes& z) { z.back() ^= 1; }, nullptr, 2},
      {"wrong check value after the end code", nullptr, [](Bytes& z) { z.back() ^= 1; }, nullptr, 6},
      {"bytes after the stream", nullptr, [](Bytes& z) { z.insert(z.end(), {1, 2, 3}); }, nullptr},
      {"damaged deflate codes", nullptr, [](Bytes& z) { z[z.size() / 3] ^= 0xFF; }, nullptr},
      // The second IDAT's data (its CRC left as written).
      {"CRC of a picture data chunk", nullptr, nullptr, [](Bytes& f) { f[8 + 25 + 12 + 97 + 8 + 5] ^= 1; }},
  };
  for (const char* threads : {"1", "4"}) {
    const ThreadCount count(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
      Plan s;
      s.filtered = c.filtered;
      s.compressed = c.compressed;
      s.file = c.file;
      s.tail = c.tail;
      const std::string path = writefile(dir, "bad.png", makepng(s));
      int32_t rows = 0;
      EXPECT_EQ(expectsame(path, &rows), PngQuick::HandOver);
      if (std::string(c.what) == "filter type 5 on row 10") {
        EXPECT_EQ(rows, 10);
      }
    }
    // The same split with the right check value is read the quick way to the end.
    for (size_t tail : {2, 4, 6}) {
      Plan s;
      s.tail = tail;
      EXPECT_EQ(expectsame(writefile(dir, "tail.png", makepng(s))), PngQuick::Read) << tail;
    }
  }
}

TEST(PngQuick, UnusualFilesGoToLibpngFromTheStart) {
  ScratchDir dir;
  struct Case {
    const char* what;
    Plan plan;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* what, auto change) {
    Plan s;
    change(s);
    cases.push_back({what, s});
  };
  add("transparency chunk", [](Plan& s) { s.before = {{"tRNS", {0, 1, 0, 2, 0, 3}}}; });
  add("significant bits", [](Plan& s) { s.before = {{"sBIT", {5, 6, 5}}}; });
  add("16-bit samples", [](Plan& s) { s.depth = 16; });
  add("grey with alpha", [](Plan& s) { s.type = 4; });
  add("2-bit grey", [](Plan& s) { s.type = 0; s.depth = 2; });
  add("interlaced", [](Plan& s) { s.interlace = 1; });
  add("unknown critical chunk", [](Plan& s) { s.before = {{"ABCD", {1}}}; });
  add("palette file without its palette", [](Plan& s) { s.type = 3; s.plte = {1, 2}; });
  add("bad CRC of a text chunk", [](Plan& s) {
    s.after = {{"tEXt", {'a', 0, 'b'}}};
    s.file = [](Bytes& f) { f[f.size() - 12 - 1] ^= 1; };
  });
  add("bytes after IEND", [](Plan& s) { s.file = [](Bytes& f) { f.push_back(0); }; });
  add("file cut inside IEND", [](Plan& s) { s.file = [](Bytes& f) { f.resize(f.size() - 2); }; });
  add("signature behind 128 bytes", [](Plan& s) {
    s.file = [](Bytes& f) { f.insert(f.begin(), 128, 0); };
  });
  add("preset dictionary flag", [](Plan& s) {
    s.compressed = [](Bytes& z) { z[1] = 0xBB; };  // 0x78BB: FDICT set, header check holds
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writefile(dir, "odd.png", makepng(c.plan));
    EXPECT_EQ(expectsame(path), PngQuick::Declined);
  }
  // Chunks that change nothing in the rows leave the file to the quick reader.
  Plan s;
  s.before = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
              {"prVt", {9, 9}}};
  s.after = {{"tEXt", {'k', 0, 'v'}}, {"tIME", {7, 0xEA, 12, 15, 8, 0, 0}}};
  EXPECT_EQ(expectsame(writefile(dir, "plain.png", makepng(s))), PngQuick::Read);
}

TEST(PngQuick, SinkStopsTheReadAsLibpngDoes) {
  ScratchDir dir;
  const std::string path = writefile(dir, "s.png", makepng(Plan{}));
  const Seen lib = readwith(pnglibreadrows, path, 5);
  const Seen both = readwith(pngreadrows, path, 5);
  EXPECT_EQ(both.rc, -1);
  EXPECT_EQ(both.rows.size(), 5u);
  EXPECT_TRUE(lib == both);
}

// Every PNG of the peer suites, and damaged copies of those the quick reader takes: the same
// header, rows and result.
TEST(PngQuick, PeerSuitesReadAsLibpngReadsThem) {
  // Beside the project's folder, or one above it for a work tree.
  std::error_code ec;
  std::filesystem::path root;
  for (const char* up : {"..", "../.."}) {
    const auto p = std::filesystem::path(LUMI_SOURCE_DIR) / up / "shared" / "testdata" / "peer";
    if (root.empty() && std::filesystem::is_directory(p, ec)) root = p;
  }
  if (root.empty()) GTEST_SKIP() << "no peer test files";
  ScratchDir dir;
  int files = 0, quick = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file() || e.path().extension() != ".png") continue;
    files++;
    const std::string path = e.path().string();
    SCOPED_TRACE(path);
    if (expectsame(path) != PngQuick::Read) continue;
    quick++;
    std::ifstream in(path, std::ios::binary);
    const Bytes good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut short at three places, one byte flipped at three places (a CRC fault), and the
    // same with the CRC fixed, so that zlib or the filters meet the damage.
    for (int k = 1; k <= 3; k++) {
      const size_t at = good.size() * size_t(k) / 4;
      Bytes cut(good.begin(), good.begin() + long(at));
      expectsame(writefile(dir, "cut.png", cut));
      Bytes flip = good;
      flip[at] ^= 0x10;
      expectsame(writefile(dir, "flip.png", flip));
      // Find the chunk holding the byte and set its CRC right.
      size_t pos = 8;
      while (pos + 12 <= flip.size()) {
        const uint32_t len = uint32_t(flip[pos]) << 24 | uint32_t(flip[pos + 1]) << 16 |
                             uint32_t(flip[pos + 2]) << 8 | flip[pos + 3];
        if (pos + 12 + len > flip.size()) break;
        if (at >= pos + 8 && at < pos + 8 + len) {
          const uint32_t crc = uint32_t(crc32(0, flip.data() + pos + 4, len + 4));
          for (int i = 0; i < 4; i++) flip[pos + 8 + len + i] = uint8_t(crc >> (24 - 8 * i));
          expectsame(writefile(dir, "fixed.png", flip));
          break;
        }
        pos += 12 + len;
      }
    }
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(quick, 20);
}

}  // namespace
