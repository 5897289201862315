// The input picture streamed into slot 0 while the script and the render run: every run must
// give what the same run gives with the picture loaded whole first (LUMIVANE_WHOLE_LOAD=1): the
// same files, the same console, the same exit code, also when the picture turns out damaged
// half way through its rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "image/slot_bmp_write.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"

namespace {

// Tall enough that the render starts long before the last rows are decoded.
constexpr int32_t kW = 384, kH = 2048;

struct Planes {
  std::vector<uint8_t> r, g, b, a;
  int32_t w = 0, h = 0;
};

enum class Kind { Rgb, Rgba, Palette };

// A smooth picture with some grain: it takes the decoder some work, row after row. Its RGBA
// form has an alpha that varies (its rows are not handed on before the end of the load), its
// palette form few enough colours for a palette.
Planes picture(Kind kind = Kind::Rgb, int32_t w = kW, int32_t h = kH) {
  Planes p;
  p.w = w;
  p.h = h;
  const size_t n = static_cast<size_t>(w) * h + 16;
  p.r.resize(n);
  p.g.resize(n);
  p.b.resize(n);
  p.a.assign(n, 255);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const size_t i = static_cast<size_t>(y) * w + x;
      const int grain = static_cast<int>((seed >> 16) & 15);
      p.r[i] = static_cast<uint8_t>((x * 255 / w + grain) & 255);
      p.g[i] = static_cast<uint8_t>((y * 255 / h + grain) & 255);
      p.b[i] = static_cast<uint8_t>(((x + y) / 4 + grain) & 255);
      if (kind == Kind::Rgba) p.a[i] = static_cast<uint8_t>(128 + (x + y) % 128);
      if (kind == Kind::Palette) {
        p.r[i] &= 0xC0;
        p.g[i] &= 0xC0;
        p.b[i] &= 0xE0;
      }
    }
  }
  return p;
}

std::string writepicture(const ScratchDir& dir, const std::string& name, const Planes& p,
                         int8_t transparency = 0) {
  const std::string path = dir.file(name);
  EXPECT_EQ(pngsave(path.c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(), p.a.data(),
                    transparency, SaveOptions{}),
            0);
  return dir.read(name);
}

uint32_t be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

void putbe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The picture data damaged about two thirds of the way through: some bytes of the IDAT chunk
// there flipped, its CRC left wrong or made right again (then the inflater meets the damage).
std::string damaged(std::string png, bool fixcrc) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t length = be32(png, at);
    const bool idat = png.compare(at + 4, 4, "IDAT") == 0;
    if (idat && at + 8 + length > png.size() * 2 / 3 && length > 64) {
      const size_t spot = std::max(at + 8 + 16, png.size() * 2 / 3);
      for (size_t i = spot; i < spot + 24 && i < at + 8 + length; ++i) png[i] ^= 0x5A;
      if (fixcrc) {
        const auto* data = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        putbe32(png, at + 8 + length, static_cast<uint32_t>(crc32(0, data, length + 4)));
      }
      return png;
    }
    at += 12 + length;
  }
  ADD_FAILURE() << "no IDAT chunk past two thirds of the file";
  return png;
}

RunResult run(const ScratchDir& dir, const std::vector<std::string>& args, bool whole) {
  RunOptions o;
  o.cwd = dir.path();
  // No display: the run only saves its picture, the case that streams.
  o.env = {"SDL_VIDEODRIVER=offscreen", whole ? "LUMIVANE_WHOLE_LOAD=1" : "LUMIVANE_WHOLE_LOAD=0"};
  return e2erun(e2eprogram("lumivane"), args, o);
}

std::vector<std::string> filesin(const ScratchDir& dir) {
  RunOptions o;
  o.cwd = dir.path();
  RunResult r = e2erun("/bin/ls", {"-A"}, o);
  std::vector<std::string> names;
  size_t from = 0;
  while (from < r.out.size()) {
    const size_t end = r.out.find('\n', from);
    names.push_back(r.out.substr(from, end - from));
    from = end == std::string::npos ? r.out.size() : end + 1;
  }
  return names;
}

struct Job {
  const char* name;
  const char* script;
  const char* output;
};

// The conversions of the peer benchmark, and a BMP.
const Job kJobs[] = {
    {"to JPEG", "G 1\nQL 0\nFI 0\nJPGQ 90\nOFN \"out.jpg\"\nBS\n", "out.jpg"},
    {"half to PNG", "SF 192,1024\nG 1\nQL 0\nAS 384\nFI 0\nOFN \"out.png\"\nBS\n", "out.png"},
    {"to BMP", "G 1\nQL 0\nFI 0\nOFN \"out.bmp\"\nBS\n", "out.bmp"},
    // A conversion whose settings come first (errors without a box, debugging output, no
    // window render, the sampling): they run while the picture loads too.
    {"settings first", "NE\nDBG\nNR\nBS\nOFN \"out.jpg\"\nJPGQ 90\nJPGS \"1x1\"\nQL 0\nG 1\nFI 0\n",
     "out.jpg"},
};

TEST(InputStreamE2E, ARunGivesWhatItGivesWithThePictureLoadedFirst) {
  ScratchDir dir;
  writepicture(dir, "in.png", picture());
  writepicture(dir, "rgba.png", picture(Kind::Rgba), TRANS_AUTO);
  writepicture(dir, "palette.png", picture(Kind::Palette));
  // The PNG kinds: truecolour, with alpha, with a palette.
  EXPECT_EQ(dir.read("rgba.png")[25], 6);
  EXPECT_EQ(dir.read("palette.png")[25], 3);
  for (const char* input : {"in.png", "rgba.png", "palette.png"}) {
    SCOPED_TRACE(input);
    for (const Job& job : kJobs) {
      SCOPED_TRACE(job.name);
      dir.write("s.txt", job.script);
      const RunResult whole = run(dir, {"s.txt", input}, true);
      ASSERT_EQ(whole.exitcode, 0) << whole.out << whole.err;
      const std::string want = dir.read(job.output);
      ASSERT_FALSE(want.empty());
      const RunResult streamed = run(dir, {"s.txt", input}, false);
      ASSERT_EQ(streamed.exitcode, 0) << streamed.out << streamed.err;
      EXPECT_TRUE(dir.read(job.output) == want) << "the output differs";
      EXPECT_EQ(streamed.out, whole.out);
      EXPECT_EQ(streamed.err, whole.err);
    }
  }
}

TEST(InputStreamE2E, APictureDamagedHalfWayEndsTheRunAsBeforeAndLeavesTheOutputAlone) {
  ScratchDir dir;
  const std::string good = writepicture(dir, "in.png", picture());
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a CRC that fails", damaged(good, false)},
      {"picture data that does not inflate", damaged(good, true)},
      {"a file cut short", good.substr(0, good.size() * 3 / 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("bad.png", c.bytes);
    for (const Job& job : kJobs) {
      SCOPED_TRACE(job.name);
      dir.write("s.txt", job.script);
      dir.write(job.output, "the output of an earlier run");
      const std::vector<std::string> before = filesin(dir);
      const RunResult whole = run(dir, {"s.txt", "bad.png"}, true);
      const RunResult streamed = run(dir, {"s.txt", "bad.png"}, false);
      EXPECT_NE(whole.exitcode, 0);
      EXPECT_EQ(streamed.exitcode, whole.exitcode);
      EXPECT_NE(streamed.out.find("Cannot read the image bad.png: the file is damaged"),
                std::string::npos)
          << streamed.out;
      EXPECT_EQ(streamed.out, whole.out);
      EXPECT_EQ(streamed.err, whole.err);
      // Neither the output nor any temporary file of it is left behind.
      EXPECT_EQ(dir.read(job.output), "the output of an earlier run");
      EXPECT_EQ(filesin(dir), before);
    }
  }
}

TEST(InputStreamE2E, ACommandBeforeTheRenderSeesTheWholePicture) {
  ScratchDir dir;
  const Planes p = picture();
  writepicture(dir, "in.png", p);
  // MIS saves slot 0 as the script reaches it, long before the render would need the last row.
  dir.write("s.txt", "MIS 0 \"copy.png\"\nG 1\nQL 0\nFI 0\nOFN \"out.jpg\"\nBS\n");
  const RunResult whole = run(dir, {"s.txt", "in.png"}, true);
  ASSERT_EQ(whole.exitcode, 0) << whole.out << whole.err;
  const RunResult streamed = run(dir, {"s.txt", "in.png"}, false);
  ASSERT_EQ(streamed.exitcode, 0) << streamed.out << streamed.err;
  EXPECT_EQ(streamed.out, whole.out);
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  ASSERT_EQ(loadinto(loadpng, dir.file("copy.png").c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha), 0);
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int wrong = 0;
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i)
    wrong += r.at(static_cast<int64_t>(i)) != p.r[i] || g.at(static_cast<int64_t>(i)) != p.g[i] ||
             b.at(static_cast<int64_t>(i)) != p.b[i];
  EXPECT_EQ(wrong, 0);
}

// The pixels of a saved PNG or BMP that differ from the picture (-1: not that size, or no file).
int64_t wrongpixels(const ScratchDir& dir, const std::string& name, const Planes& p) {
  const size_t n = static_cast<size_t>(p.w) * p.h;
  int64_t wrong = 0;
  if (name.ends_with(".png")) {
    int32_t w = 0, h = 0;
    PlaneBuf pr, pg, pb, pa;
    uint8_t inuse = 0, alpha = 0;
    if (!dir.exists(name) ||
        loadinto(loadpng, dir.file(name).c_str(), &w, &h, &pr, &pg, &pb, &pa, &inuse, &alpha) != 0 ||
        w != p.w || h != p.h)
      return -1;
    for (size_t i = 0; i < n; ++i)
      wrong += pr.at(static_cast<int64_t>(i)) != p.r[i] || pg.at(static_cast<int64_t>(i)) != p.g[i] ||
               pb.at(static_cast<int64_t>(i)) != p.b[i];
    return wrong;
  }
  // A BMP: rows bottom up, B, G, R, each row a multiple of 4 bytes (the widths here need no
  // padding).
  if (!dir.exists(name)) return -1;
  const std::string bmp = dir.read(name);
  if (bmp.size() < 14) return -1;
  const size_t at = static_cast<uint8_t>(bmp[10]) | static_cast<uint8_t>(bmp[11]) << 8 |
                    static_cast<uint8_t>(bmp[12]) << 16;
  if (bmp.size() != at + n * 3) return -1;
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      const auto* px = reinterpret_cast<const uint8_t*>(bmp.data()) + at +
                       (static_cast<size_t>(p.h - 1 - y) * p.w + x) * 3;
      wrong += px[0] != p.b[i] || px[1] != p.g[i] || px[2] != p.r[i];
    }
  return wrong;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A run that only saves its picture may give back the input's rows as its save passes them,
// but never where anything reads slot 0 afterwards: every later run, pass and script sees the
// picture the script put there, whoever loaded it, and a picture named again is kept, not read
// again. The pictures are large enough for whole 2 MB blocks of their planes to go.
TEST(InputStreamE2E, EveryLaterReaderOfSlotZeroSeesItsPictureAfterASaveThatGaveRowsBack) {
  ScratchDir dir;
  const Planes a = picture(Kind::Rgb, 2048, 2048);
  Planes b = a;
  for (uint8_t& v : b.g) v = static_cast<uint8_t>(255 - v);
  writepicture(dir, "in.png", a);
  writepicture(dir, "in2.png", b);
  const std::string copy = "QL 0\nG 1\nFI 0\n";
  dir.write("fa0.txt", "IFZ $c: FA 0 \"in.png\";\nSF $isx0,$isy0\n" + copy + "OFN \"b%$c.png\"\nBS\n");
  dir.write("a.txt", "FA 0 \"in.png\"\nSF $isx0,$isy0\n" + copy + "OFN \"a0.png\"\nBS\n");
  dir.write("b.txt", "S 8,8\nMIS 0 \"b0.png\"\nVQ\n");
  dir.write("s.txt", copy + "OFN \"o%$c.png\"\nBS\n");
  dir.write("sb.txt", copy + "OFN \"o%$c.bmp\"\nBS\n");
  dir.write("fa.txt", "IFZ $c: FA 0 \"in2.png\";\n" + copy + "OFN \"f%$c.png\"\nBS\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, const Planes*>> outputs;
    size_t loads;  // "Loading image" lines: the input pictures read from their files
  };
  const Case cases[] = {
      // The script loads slot 0 itself, once, and later passes use it.
      {{"-F0", "-T2", "fa0.txt"}, {{"b0000.png", &a}, {"b0001.png", &a}, {"b0002.png", &a}}, 0},
      // A later script argument saves what the first one loaded.
      {{"a.txt", "b.txt"}, {{"a0.png", &a}, {"b0.png", &a}}, 0},
      // A picture named again, by the next argument or the next pass, is kept.
      {{"s.txt", "in.png", "in.png"}, {{"o0000.png", &a}, {"o0001.png", &a}}, 1},
      {{"sb.txt", "in.png", "in.png"}, {{"o0000.bmp", &a}, {"o0001.bmp", &a}}, 1},
      {{"-F0", "-T1", "s.txt", "in.png"}, {{"o0000.png", &a}, {"o0001.png", &a}}, 1},
      // Another picture between: each is read from its file.
      {{"s.txt", "in.png", "in2.png", "in.png"},
       {{"o0000.png", &a}, {"o0001.png", &b}, {"o0002.png", &a}},
       3},
      // What the script loaded into slot 0 over the input is no longer that input: the input
      // named again is read from its file.
      {{"fa.txt", "in.png", "in.png"}, {{"f0000.png", &b}, {"f0001.png", &a}}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    for (const auto& [name, want] : c.outputs) std::remove(dir.file(name).c_str());
    const RunResult r = run(dir, c.args, false);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "Loading image"), c.loads) << r.out;
    for (const auto& [name, want] : c.outputs) EXPECT_EQ(wrongpixels(dir, name, *want), 0) << name;
  }
}

// The plane mean the statistics give ($avrr): row sums in integers, added up as floats.
float meanred(const Planes& p) {
  float sum = 0.0f;
  for (int32_t y = 0; y < p.h; ++y) {
    int32_t row = 0;
    for (int32_t x = 0; x < p.w; ++x) row += p.r[static_cast<size_t>(y) * p.w + x];
    sum += static_cast<float>(row);
  }
  return sum / static_cast<float>(p.h) / static_cast<float>(p.w);
}

// Lines of "width height mean" as the script prints them.
std::vector<std::vector<double>> numberlines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::vector<double> v;
    const std::string line = text.substr(from, end - from);
    const char* at = line.c_str();
    for (char* next = nullptr;; at = next) {
      const double d = std::strtod(at, &next);
      if (next == at) break;
      v.push_back(d);
    }
    lines.push_back(v);
    from = end + 1;
  }
  return lines;
}

// The first run loads another picture into slot 0 over the input; the input named again (by a
// second argument or in a second pass) must be read from its file again, whatever the other
// picture's size: its size, its statistics and its pixels are the input's, never the other
// picture's planes read with the input's size. Both load paths, streamed and whole.
TEST(InputStreamE2E, AnInputNamedAgainAfterTheScriptLoadedSlotZeroIsReadAgain) {
  ScratchDir dir;
  const Planes in = picture(Kind::Rgb, 96, 64);
  Planes same = in;
  for (uint8_t& v : same.r) v = static_cast<uint8_t>(255 - v);
  const Planes smaller = picture(Kind::Rgb, 48, 40);
  const Planes larger = picture(Kind::Rgb, 160, 100);
  writepicture(dir, "in.png", in);
  struct Other {
    const char* name;
    const Planes* p;
  };
  const Other others[] = {{"smaller.png", &smaller}, {"larger.png", &larger}, {"same.png", &same}};
  const std::vector<std::vector<std::string>> argsets = {{"k.txt", "in.png", "in.png"},
                                                         {"-F0", "-T1", "k.txt", "in.png"}};
  for (const Other& o : others) {
    writepicture(dir, o.name, *o.p);
    dir.write("k.txt", std::string("IFZ $c: FA 0 \"") + o.name + "\";\n" +
                           "OTAN \"stats.txt\"\nOT \"#d #d #g#n\",$isx0,$isy0,$avrr0\n"
                           "QL 0\nG 1\nSF $isx0,$isy0\nFI 0\nOFN \"o%$c.png\"\nBS\n");
    for (const std::vector<std::string>& args : argsets) {
      for (const bool whole : {false, true}) {
        std::string shown = o.name;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown + (whole ? " (whole)" : " (streamed)"));
        for (const char* name : {"o0000.png", "o0001.png", "stats.txt"})
          std::remove(dir.file(name).c_str());
        const RunResult r = run(dir, args, whole);
        ASSERT_FALSE(r.timedout);
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_EQ(count(r.out, "Loading image"), 2u) << r.out;
        EXPECT_EQ(wrongpixels(dir, "o0000.png", *o.p), 0);
        EXPECT_EQ(wrongpixels(dir, "o0001.png", in), 0);
        const auto lines = numberlines(dir.read("stats.txt"));
        ASSERT_EQ(lines.size(), 2u) << dir.read("stats.txt");
        const Planes* seen[] = {o.p, &in};
        for (size_t i = 0; i < 2; ++i) {
          ASSERT_EQ(lines[i].size(), 3u) << dir.read("stats.txt");
          EXPECT_EQ(lines[i][0], seen[i]->w) << "run " << i;
          EXPECT_EQ(lines[i][1], seen[i]->h) << "run " << i;
          EXPECT_NEAR(lines[i][2], meanred(*seen[i]), 1e-3 * meanred(*seen[i])) << "run " << i;
        }
      }
    }
  }
}

void writebmp(const ScratchDir& dir, const std::string& name, const Planes& p) {
  ASSERT_EQ(imgsave(dir.file(name).c_str(), p.w, p.h, p.r.data(), p.g.data(), p.b.data(),
                    p.a.data(), 0, SaveOptions{}),
            0);
}

// A stream-BMP input is read from its file row by row and never held in slot 0. Each run starts
// from its own input, whatever an earlier run left in slot 0 (a render into it, a picture the
// script loaded, for another input or the same one): a slot 0 holding no picture gives that
// input's size, one holding a picture the run loaded gives that picture's size, and every
// picture drawn is the run's input. The widths need no BMP row padding (wrongpixels).
TEST(InputStreamE2E, EveryStreamBmpRunStartsFromItsOwnInput) {
  ScratchDir dir;
  const Planes a = picture(Kind::Rgb, 32, 20);
  Planes b = picture(Kind::Rgb, 20, 36);
  for (uint8_t& v : b.g) v = static_cast<uint8_t>(255 - v);
  writebmp(dir, "A.bmp", a);
  writebmp(dir, "B.bmp", b);
  writepicture(dir, "p1.png", picture(Kind::Rgb, 36, 24));
  const std::string render = "G 1\nQL 0\nFI\n";
  const std::string print = "OTAN \"sizes.txt\"\nOT \"#d #d#n\",$isx0,$isy0\n";
  // Rendered into slot 0 (MO 0), or straight into the file.
  dir.write("sbmo.txt", print + "MO 0\n" + render + "OFN \"o%$c.bmp\"\nBS\n");
  dir.write("fa.txt", "IFZ $9999: FA 0 \"p1.png\";\n" + print + render + "OFN \"f%$c.bmp\"\nBS\n");
  struct Case {
    std::vector<std::string> args;
    const char* sizes;
    std::vector<std::pair<std::string, const Planes*>> outputs;
  };
  const Case cases[] = {
      {{"-SB", "sbmo.txt", "A.bmp", "B.bmp", "A.bmp"},
       "32 20\n20 36\n32 20\n",
       {{"o0000.bmp", &a}, {"o0001.bmp", &b}, {"o0002.bmp", &a}}},
      // The first run loads p1 over the input; the next run, alone or after it, has its input.
      {{"-SB", "fa.txt", "A.bmp", "-$9999=1", "B.bmp"},
       "36 24\n20 36\n",
       {{"f0001.bmp", &b}}},
      {{"-SB", "-$9999=1", "fa.txt", "B.bmp"}, "20 36\n", {{"f0000.bmp", &b}}},
      {{"-SB", "fa.txt", "A.bmp", "-$9999=1", "A.bmp"}, "36 24\n32 20\n", {{"f0001.bmp", &a}}},
      // Without streaming, the same picture named again is the same input.
      {{"fa.txt", "A.bmp", "-$9999=1", "A.bmp"}, "36 24\n32 20\n", {{"f0001.bmp", &a}}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    for (const char* name : {"sizes.txt", "o0000.bmp", "o0001.bmp", "o0002.bmp", "f0000.bmp", "f0001.bmp"})
      std::remove(dir.file(name).c_str());
    const RunResult r = run(dir, c.args, false);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(dir.read("sizes.txt"), c.sizes);
    for (const auto& [name, want] : c.outputs) EXPECT_EQ(wrongpixels(dir, name, *want), 0) << name;
  }
}

// A saved PNG's decoded size and pixels, R G B A in turn (empty when it cannot be read).
std::vector<uint8_t> decodedpng(const ScratchDir& dir, const std::string& name) {
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (!dir.exists(name) ||
      loadinto(loadpng, dir.file(name).c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha) != 0)
    return {};
  std::vector<uint8_t> px = {static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
  for (int64_t i = 0; i < int64_t{w} * h; ++i)
    for (const PlaneBuf* p : {&r, &g, &b, &a}) px.push_back(p->at(i));
  return px;
}

// The mask commands take their box from the reference slot's size. Slot 0 streamed from a BMP
// holds no picture, yet as a reference it has the input's size: each command works on the same
// box as with the picture loaded. The input is one colour, so that slot 0's pixels, which a
// streamed input does not have, play no part.
TEST(InputStreamE2E, MaskCommandsWhoseReferenceIsAStreamedInputHaveItsSize) {
  ScratchDir dir;
  Planes in = picture(Kind::Rgb, 9, 7);
  std::fill(in.r.begin(), in.r.end(), 10);
  std::fill(in.g.begin(), in.g.end(), 200);
  std::fill(in.b.begin(), in.b.end(), 90);
  writebmp(dir, "p4.bmp", in);
  const char* const commands[] = {"AL", "BP 1,1", "ML 128", "OS", "PA 2,1,6,5\nBP 3,3"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    // Slot 3, the target, is wider than the picture: the box shows where the output ends.
    dir.write("s.txt", std::string("QL 0\nG 1\nMCP 3 12,7 161,165,1 255\n") + command +
                           "\nFI 3\nOFN \"r.png\"\nBS\n");
    std::remove(dir.file("r.png").c_str());
    const RunResult loaded = run(dir, {"s.txt", "p4.bmp"}, false);
    ASSERT_EQ(loaded.exitcode, 0) << loaded.out << loaded.err;
    const std::vector<uint8_t> want = decodedpng(dir, "r.png");
    ASSERT_EQ(want.size(), 2u + 9 * 7 * 4);
    // The command changed slot 3 inside its box.
    size_t changed = 0;
    for (size_t i = 2; i < want.size(); i += 4) changed += want[i] != 161 || want[i + 1] != 165;
    EXPECT_GT(changed, 0u);
    std::remove(dir.file("r.png").c_str());
    const RunResult streamed = run(dir, {"-SB", "s.txt", "p4.bmp"}, false);
    EXPECT_EQ(streamed.exitcode, 0) << streamed.out << streamed.err;
    EXPECT_TRUE(decodedpng(dir, "r.png") == want) << "the output differs from the loaded input's";
  }
}

}  // namespace
