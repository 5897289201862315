// JPEG bands: parsing, symbol counting, optimal Huffman tables and re-coding of band JPEGs.
#include "formats/jpeg/jpeg_bands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/task_pool.h"

namespace {

constexpr int kTables = 4;  // Huffman table slots per class in a baseline or sequential JPEG

// One Huffman table as a DHT segment carries it.
struct HuffSpec {
  uint8_t bits[17] = {};  // bits[l]: codes of length l (1..16)
  uint8_t vals[256] = {};
  int count = 0;
  bool present = false;
};

// Decoding form of a table: canonical code limits per length and a 9-bit look-up.
struct HuffDecoder {
  int32_t maxcode[18] = {};
  int32_t valptr[17] = {};
  int32_t mincode[17] = {};
  uint16_t lut[512] = {};  // length << 8 | symbol, 0 when the code is longer than 9 bits
  const HuffSpec* spec = nullptr;
};

struct HuffEncoder {
  uint16_t code[256] = {};
  uint8_t size[256] = {};
};

struct Component {
  int id = 0, h = 1, v = 1;
  int dc = 0, ac = 0;  // table numbers from the scan header
};

// What the join needs of one band.
struct BandInfo {
  size_t sofat = 0;          // offset of the frame header's marker
  size_t sosat = 0;          // offset of the scan header's marker
  size_t dataat = 0, dataend = 0;  // the entropy-coded segment
  int32_t width = 0, height = 0;
  std::vector<Component> comps;  // in scan order
  int maxh = 1, maxv = 1;
  HuffSpec dc[kTables], ac[kTables];
  bool ok = false;
};

int be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

bool readdht(const uint8_t* p, size_t len, BandInfo& b) {
  size_t at = 0;
  while (at < len) {
    if (at + 17 > len) return false;
    const int tc = p[at] >> 4, th = p[at] & 15;
    if (tc > 1 || th >= kTables) return false;
    HuffSpec& s = tc == 0 ? b.dc[th] : b.ac[th];
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
      s.bits[l] = p[at + l];
      count += s.bits[l];
    }
    at += 17;
    if (count > 256 || at + static_cast<size_t>(count) > len) return false;
    std::memcpy(s.vals, p + at, static_cast<size_t>(count));
    s.count = count;
    s.present = true;
    at += static_cast<size_t>(count);
  }
  return true;
}

BandInfo parseband(const JpegBand& d) {
  BandInfo b;
  const size_t n = d.size();
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return b;
  size_t at = 2;
  std::vector<Component> frame;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return b;
    const int m = d[at + 1];
    const size_t len = static_cast<size_t>(be16(&d[at + 2]));
    if (len < 2 || at + 2 + len > n) return b;
    const uint8_t* seg = &d[at + 4];
    const size_t seglen = len - 2;
    if (m == 0xC0 || m == 0xC1) {
      if (seglen < 6 || seg[0] != 8) return b;
      b.sofat = at;
      b.height = be16(seg + 1);
      b.width = be16(seg + 3);
      const int nf = seg[5];
      if (nf < 1 || nf > 4 || seglen < 6 + 3 * static_cast<size_t>(nf)) return b;
      for (int i = 0; i < nf; ++i) {
        Component c;
        c.id = seg[6 + 3 * i];
        c.h = seg[7 + 3 * i] >> 4;
        c.v = seg[7 + 3 * i] & 15;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return b;
        frame.push_back(c);
        b.maxh = std::max(b.maxh, c.h);
        b.maxv = std::max(b.maxv, c.v);
      }
    } else if (m == 0xC4) {
      if (!readdht(seg, seglen, b)) return b;
    } else if (m == 0xDD) {
      if (seglen != 2 || be16(seg) != 0) return b;  // a band has no restarts of its own
    } else if (m == 0xDA) {
      if (frame.empty() || seglen < 1) return b;
      const int ns = seg[0];
      if (ns < 1 || ns > 4 || seglen != 4 + 2 * static_cast<size_t>(ns)) return b;
      // One sequential scan over all of the frame: spectral selection 0..63, no approximation.
      if (seg[1 + 2 * ns] != 0 || seg[2 + 2 * ns] != 63 || seg[3 + 2 * ns] != 0) return b;
      if (ns != static_cast<int>(frame.size())) return b;
      for (int i = 0; i < ns; ++i) {
        const int id = seg[1 + 2 * i];
        auto it = std::find_if(frame.begin(), frame.end(), [&](const Component& c) { return c.id == id; });
        if (it == frame.end()) return b;
        Component c = *it;
        c.dc = seg[2 + 2 * i] >> 4;
        c.ac = seg[2 + 2 * i] & 15;
        if (c.dc >= kTables || c.ac >= kTables || !b.dc[c.dc].present || !b.ac[c.ac].present) return b;
        b.comps.push_back(c);
      }
      b.sosat = at;
      b.dataat = at + 2 + len;
      // The entropy-coded data runs to the end-of-image marker that closes the band.
      if (n < b.dataat + 2 || d[n - 2] != 0xFF || d[n - 1] != 0xD9) return b;
      b.dataend = n - 2;
      b.ok = b.width > 0 && b.height > 0;
      return b;
    }
    at += 2 + len;
  }
  return b;
}

// MCUs of the band and the blocks of each component in one MCU.
int64_t mcucount(const BandInfo& b) {
  if (b.comps.size() == 1) {
    // A scan of one component codes its blocks one by one.
    const Component& c = b.comps[0];
    const int64_t w = (int64_t{b.width} * c.h + b.maxh - 1) / b.maxh;
    const int64_t h = (int64_t{b.height} * c.v + b.maxv - 1) / b.maxv;
    return ((w + 7) / 8) * ((h + 7) / 8);
  }
  const int64_t across = (b.width + 8 * b.maxh - 1) / (8 * b.maxh);
  const int64_t down = (b.height + 8 * b.maxv - 1) / (8 * b.maxv);
  return across * down;
}

bool makedecoder(const HuffSpec& s, HuffDecoder& d) {
  d.spec = &s;
  int32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    d.valptr[l] = p;
    d.mincode[l] = code;
    code += s.bits[l];
    p += s.bits[l];
    d.maxcode[l] = s.bits[l] ? code - 1 : -1;
    if (code > (1 << l)) return false;  // more codes than the length allows
    if (l <= 9) {
      for (int32_t c = d.mincode[l]; c < code; ++c) {
        const int sym = s.vals[d.valptr[l] + c - d.mincode[l]];
        const int shift = 9 - l;
        for (int32_t k = 0; k < (1 << shift); ++k) d.lut[(c << shift) | k] = static_cast<uint16_t>((l << 8) | sym);
      }
    }
    code <<= 1;
  }
  d.maxcode[17] = 0x7FFFFFFF;
  return true;
}

// Reads the entropy-coded bits of a band, taking out the stuffed zero bytes.
class BitReader {
 public:
  BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  uint32_t peek(int k) {
    if (n_ < k) fill();
    return static_cast<uint32_t>(acc_ >> (64 - k));
  }
  void skip(int k) {
    acc_ <<= k;
    n_ -= k;
  }
  uint32_t take(int k) {
    const uint32_t v = peek(k);
    skip(k);
    return v;
  }
  // Decodes one symbol: -1 when the bits are no code of the table.
  int decode(const HuffDecoder& d) {
    const uint32_t look = peek(16);
    const uint16_t e = d.lut[look >> 7];
    if (e != 0) {
      skip(e >> 8);
      return e & 0xFF;
    }
    for (int l = 10; l <= 16; ++l) {
      const int32_t c = static_cast<int32_t>(look >> (16 - l));
      if (c <= d.maxcode[l]) {
        skip(l);
        return d.spec->vals[d.valptr[l] + c - d.mincode[l]];
      }
    }
    return -1;
  }
  // True when bits past the data were taken (the band was not what its headers said).
  bool overrun() const { return over_ * 8 > n_; }

 private:
  void fill() {
    // Eight bytes at once where none of them is 0xFF (no stuffing to take out).
    if (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if ((((~w) - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
        const int take = (64 - n_) / 8;
        w = __builtin_bswap64(w);
        acc_ |= (w >> n_) & (~uint64_t{0} << (64 - n_ - 8 * take));
        p_ += take;
        n_ += 8 * take;
        return;
      }
    }
    while (n_ <= 56) {
      uint64_t byte = 0;
      if (p_ < end_) {
        byte = *p_++;
        if (byte == 0xFF && p_ < end_ && *p_ == 0) ++p_;
      } else {
        ++over_;  // zeros past the end, as a decoder reads them
      }
      acc_ |= byte << (56 - n_);
      n_ += 8;
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  int n_ = 0;
  int over_ = 0;
};

// Writes Huffman-coded bits, stuffing a zero byte behind every 0xFF. Bits gather into words of
// 32; a word without an 0xFF byte goes out whole. The output is complete after flush.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), len_(out.size()) {}
  // size is at most 16.
  void put(uint32_t bits, int size) {
    acc_ = (acc_ << size) | (bits & ((1u << size) - 1));
    n_ += size;
    if (n_ >= 32) {
      n_ -= 32;
      word(static_cast<uint32_t>(acc_ >> n_));
    }
  }
  // Pads the last byte with one bits, as the end of an interval requires.
  void flush() {
    if (n_ % 8 != 0) put(0x7F, 8 - n_ % 8);
    room();
    while (n_ >= 8) {
      n_ -= 8;
      byte(static_cast<uint8_t>(acc_ >> n_));
    }
    out_.resize(len_);
  }

 private:
  // Room for one word, stuffed: 8 bytes. The room reserved by the caller is used first.
  void room() {
    if (out_.size() >= len_ + 8) return;
    out_.resize(std::max({out_.capacity(), out_.size() * 2, len_ + 4096}));
  }
  void byte(uint8_t v) {
    out_[len_++] = v;
    if (v == 0xFF) out_[len_++] = 0;
  }
  void word(uint32_t w) {
    room();
    // Some byte of w is 0xFF exactly when some byte of ~w is zero.
    const uint32_t inv = ~w;
    if (((inv - 0x01010101u) & w & 0x80808080u) == 0) {
      uint8_t* p = out_.data() + len_;
      p[0] = static_cast<uint8_t>(w >> 24);
      p[1] = static_cast<uint8_t>(w >> 16);
      p[2] = static_cast<uint8_t>(w >> 8);
      p[3] = static_cast<uint8_t>(w);
      len_ += 4;
      return;
    }
    for (int s = 24; s >= 0; s -= 8) byte(static_cast<uint8_t>(w >> s));
  }

  std::vector<uint8_t>& out_;
  size_t len_;  // bytes written; the vector may hold room past them
  uint64_t acc_ = 0;
  int n_ = 0;
};

using Counts = std::array<int64_t, 257>;
using BandCounts = JpegSymbolCounts;

// Walks every block of a band. With counts, counts its symbols; with coders, writes them again
// with those codes. false when the data does not decode.
bool walkband(const JpegBand& d, const BandInfo& b, BandCounts* counts, const HuffEncoder* dcenc,
              const HuffEncoder* acenc, std::vector<uint8_t>* out) {
  HuffDecoder dcdec[kTables], acdec[kTables];
  for (int t = 0; t < kTables; ++t) {
    if (b.dc[t].present && !makedecoder(b.dc[t], dcdec[t])) return false;
    if (b.ac[t].present && !makedecoder(b.ac[t], acdec[t])) return false;
  }
  BitReader in(d.data() + b.dataat, d.data() + b.dataend);
  std::vector<uint8_t> none;
  BitWriter sink(out ? *out : none);
  const int64_t mcus = mcucount(b);
  const bool single = b.comps.size() == 1;
  for (int64_t m = 0; m < mcus; ++m) {
    for (const Component& c : b.comps) {
      const int blocks = single ? 1 : c.h * c.v;
      for (int k = 0; k < blocks; ++k) {
        const int s = in.decode(dcdec[c.dc]);
        if (s < 0 || s > 11) return false;
        if (counts) counts->dc[c.dc][s]++;
        if (out) sink.put(dcenc[c.dc].code[s], dcenc[c.dc].size[s]);
        if (s) {
          const uint32_t extra = in.take(s);
          if (out) sink.put(extra, s);
        }
        for (int i = 1; i < 64;) {
          const int sym = in.decode(acdec[c.ac]);
          if (sym < 0) return false;
          if (counts) counts->ac[c.ac][sym]++;
          if (out) sink.put(acenc[c.ac].code[sym], acenc[c.ac].size[sym]);
          const int run = sym >> 4, size = sym & 15;
          if (size == 0) {
            if (run != 15) break;  // end of block
            i += 16;
            continue;
          }
          i += run;
          if (size > 10 || i > 63) return false;
          const uint32_t extra = in.take(size);
          if (out) sink.put(extra, size);
          ++i;
        }
      }
    }
  }
  if (in.overrun()) return false;
  if (out) sink.flush();
  return true;
}

// Code lengths for the counted symbols: the method of the JPEG standard's annex K.2, as the
// library's optimisation builds them (symbol 256 reserves the all-ones code), lengths limited
// to 16.
bool optimaltable(const int64_t (&counted)[257], HuffSpec& spec) {
  Counts freq;
  std::copy(std::begin(counted), std::end(counted), freq.begin());
  for (;;) {
    int codesize[257] = {};
    int others[257];
    std::fill(std::begin(others), std::end(others), -1);
    Counts f = freq;
    f[256] = 1;
    for (;;) {
      int c1 = -1, c2 = -1;
      int64_t v = INT64_MAX;
      for (int i = 0; i <= 256; ++i)
        if (f[i] && f[i] <= v) {
          v = f[i];
          c1 = i;
        }
      v = INT64_MAX;
      for (int i = 0; i <= 256; ++i)
        if (f[i] && f[i] <= v && i != c1) {
          v = f[i];
          c2 = i;
        }
      if (c2 < 0) break;
      f[c1] += f[c2];
      f[c2] = 0;
      codesize[c1]++;
      while (others[c1] >= 0) {
        c1 = others[c1];
        codesize[c1]++;
      }
      others[c1] = c2;
      codesize[c2]++;
      while (others[c2] >= 0) {
        c2 = others[c2];
        codesize[c2]++;
      }
    }
    int bits[33] = {};
    bool toolong = false;
    for (int i = 0; i <= 256; ++i) {
      if (codesize[i] > 32) toolong = true;
      else if (codesize[i]) bits[codesize[i]]++;
    }
    if (toolong) {
      // Counts so skewed that a code passes 32 bits: halve them (keeping every symbol) and
      // build again.
      for (auto& x : freq)
        if (x) x = std::max<int64_t>(1, x / 2);
      continue;
    }
    for (int i = 32; i > 16; --i) {
      while (bits[i] > 0) {
        int j = i - 2;
        while (bits[j] == 0) --j;
        bits[i] -= 2;
        bits[i - 1]++;
        bits[j + 1] += 2;
        bits[j]--;
      }
    }
    int i = 16;
    while (bits[i] == 0) --i;
    bits[i]--;  // the reserved code
    spec = HuffSpec{};
    int p = 0;
    for (int l = 1; l <= 16; ++l) spec.bits[l] = static_cast<uint8_t>(bits[l]);
    for (int l = 1; l <= 32; ++l)
      for (int j = 0; j <= 255; ++j)
        if (codesize[j] == l) spec.vals[p++] = static_cast<uint8_t>(j);
    spec.count = p;
    spec.present = true;
    return true;
  }
}

void makeencoder(const HuffSpec& s, HuffEncoder& e) {
  uint32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int k = 0; k < s.bits[l]; ++k) {
      e.code[s.vals[p]] = static_cast<uint16_t>(code++);
      e.size[s.vals[p]] = static_cast<uint8_t>(l);
      ++p;
    }
    code <<= 1;
  }
}

void putdht(std::vector<uint8_t>& out, int index, const HuffSpec& s) {
  const int len = 2 + 1 + 16 + s.count;
  out.insert(out.end(), {0xFF, 0xC4, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                         static_cast<uint8_t>(index)});
  out.insert(out.end(), s.bits + 1, s.bits + 17);
  out.insert(out.end(), s.vals, s.vals + s.count);
}

}  // namespace

int64_t jpgbandmcus(const JpegBand& band) {
  const BandInfo b = parseband(band);
  return b.ok ? mcucount(b) : 0;
}

struct JpegBandTally::Parts {
  std::mutex guard;
  BandCounts total;
  size_t bands = 0;
  bool bad = false;
};

JpegBandTally::JpegBandTally() : parts_(std::make_unique<Parts>()) {}
JpegBandTally::~JpegBandTally() = default;

void JpegBandTally::count(const JpegBand& band) {
  const BandInfo info = parseband(band);
  BandCounts counts;
  const bool good = info.ok && walkband(band, info, &counts, nullptr, nullptr, nullptr);
  if (!good) {
    const std::lock_guard<std::mutex> hold(parts_->guard);
    parts_->bands++;
    parts_->bad = true;
    return;
  }
  add(counts);
}

void JpegBandTally::add(const JpegSymbolCounts& counts) {
  const std::lock_guard<std::mutex> hold(parts_->guard);
  parts_->bands++;
  for (int t = 0; t < kTables; ++t)
    for (int s = 0; s < 257; ++s) {
      parts_->total.dc[t][s] += counts.dc[t][s];
      parts_->total.ac[t][s] += counts.ac[t][s];
    }
}

bool jpgjoinbands(std::vector<JpegBand>& bands, int32_t height, int64_t interval, FILE* out,
                  TaskPool& pool) {
  JpegBandTally tally;
  for (const JpegBand& band : bands) pool.submit([&] { tally.count(band); });
  pool.wait();
  return jpgjoinbands(bands, tally, height, interval, out, pool);
}

bool jpgjoinbands(std::vector<JpegBand>& bands, JpegBandTally& tally, int32_t height,
                  int64_t interval, FILE* out, TaskPool& pool) {
  const size_t n = bands.size();
  if (n == 0 || height <= 0 || height > 65535) return false;
  if (tally.parts_->bad || tally.parts_->bands != n) return false;
  if (n > 1 && (interval <= 0 || interval > 65535)) return false;
  // The bands' layouts again (their headers only: counting read them whole).
  std::vector<BandInfo> info(n);
  for (size_t i = 0; i < n; ++i) info[i] = parseband(bands[i]);
  std::vector<char> good(n, 0);
  // Tables for the whole picture from the counts of all bands.
  const BandCounts& total = tally.parts_->total;

  const BandInfo& head = info[0];
  HuffSpec dcspec[kTables], acspec[kTables];
  HuffEncoder dcenc[kTables], acenc[kTables];
  std::vector<uint8_t> tables;
  bool dcsent[kTables] = {}, acsent[kTables] = {};
  // In the library's order: each component's DC table, then its AC table, each once.
  for (const Component& c : head.comps) {
    if (!dcsent[c.dc]) {
      optimaltable(total.dc[c.dc], dcspec[c.dc]);
      makeencoder(dcspec[c.dc], dcenc[c.dc]);
      putdht(tables, c.dc, dcspec[c.dc]);
      dcsent[c.dc] = true;
    }
    if (!acsent[c.ac]) {
      optimaltable(total.ac[c.ac], acspec[c.ac]);
      makeencoder(acspec[c.ac], acenc[c.ac]);
      putdht(tables, 0x10 | c.ac, acspec[c.ac]);
      acsent[c.ac] = true;
    }
  }

  // The header: the first band's segments up to its scan with the picture's height, the new
  // tables in place of the standard ones, the restart interval, and the scan header.
  std::vector<uint8_t> header(bands[0].begin(), bands[0].begin() + 2);
  size_t at = 2;
  const JpegBand& first = bands[0];
  while (at < head.sosat) {
    const size_t len = 2 + static_cast<size_t>(be16(&first[at + 2]));
    const int m = first[at + 1];
    if (m != 0xC4 && m != 0xDD) {
      const size_t from = header.size();
      header.insert(header.end(), first.begin() + static_cast<std::ptrdiff_t>(at),
                    first.begin() + static_cast<std::ptrdiff_t>(at + len));
      if (at == head.sofat) {
        header[from + 5] = static_cast<uint8_t>(height >> 8);
        header[from + 6] = static_cast<uint8_t>(height);
      }
    }
    at += len;
  }
  header.insert(header.end(), tables.begin(), tables.end());
  if (n > 1) {
    header.insert(header.end(), {0xFF, 0xDD, 0x00, 0x04, static_cast<uint8_t>(interval >> 8),
                                 static_cast<uint8_t>(interval)});
  }
  header.insert(header.end(), first.begin() + static_cast<std::ptrdiff_t>(head.sosat),
                first.begin() + static_cast<std::ptrdiff_t>(head.dataat));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();

  // Re-code the bands on the pool, and write them in order as they are done: each recoded band
  // leaves memory as soon as it is written, so the picture's coded bytes are never held twice
  // over (the standard-coded bands go as they are recoded), and the writing runs beside the
  // recoding of the bands after it.
  std::vector<std::vector<uint8_t>> coded(n);
  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
  for (size_t i = 0; i < n; ++i) done[i].store(false, std::memory_order_relaxed);
  size_t written = 0;
  const auto writeready = [&](bool all) {
    for (; written < n; ++written) {
      if (!done[written].load(std::memory_order_acquire)) {
        if (!all) return;
        done[written].wait(false, std::memory_order_acquire);
      }
      std::vector<uint8_t>& c = coded[written];
      if (ok) ok = good[written] && std::fwrite(c.data(), 1, c.size(), out) == c.size();
      std::vector<uint8_t>().swap(c);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    pool.submit([&, i] {
      coded[i].reserve(bands[i].size());
      good[i] = walkband(bands[i], info[i], nullptr, dcenc, acenc, &coded[i]);
      if (i + 1 < n) coded[i].insert(coded[i].end(), {0xFF, static_cast<uint8_t>(0xD0 + i % 8)});
      JpegBand().swap(bands[i]);
      done[i].store(true, std::memory_order_release);
      done[i].notify_one();
    });
    writeready(false);
  }
  pool.wait();
  writeready(true);
  static const uint8_t kEnd[2] = {0xFF, 0xD9};
  return ok && std::fwrite(kEnd, 1, 2, out) == 2;
}
