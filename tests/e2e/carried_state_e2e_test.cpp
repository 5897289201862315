// What one run leaves behind (slots, slot 0's picture and size, variables, the input check)
// never changes what a later run gives: randomized command lines of several counter passes,
// pictures of different sizes named once or again and several scripts, each run compared with
// the same script run alone in a fresh process for its picture and its $c.
//
// The scripts come from a small grammar of commands that write and read slot 0 and other slots
// (loads, conditional loads on $c, loads the Open dialog cancels, new and white slots, fills,
// single pixels, copies, scaled copies, copies through colour keys, pastes, negatives,
// backgrounds, statistics, sizes, gamma, slot saves and the picture's save). They keep to what
// a run defines by itself: a slot or a variable is read only after the run wrote it (slot 0
// holds the run's input picture from its start), the colour standing for the input where it
// has none is set first, and the run's number in the command line comes from $9999, which the
// run alone is given with -$9999. The seeds are fixed: a failure names its seed, its command
// line and its scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/gif/gif_write.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_save.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"

namespace {

struct Picture {
  const char* name;
  int32_t w, h;
  bool alpha;
};
// Three sizes, so that a slot 0 kept from another picture shows in its size as in its pixels;
// one with an alpha that varies.
const Picture kPictures[] = {{"p1.png", 37, 23, false}, {"p2.png", 16, 12, true},
                             {"p3.png", 6, 5, false}};

void writepicture(const ScratchDir& dir, const Picture& p, int salt) {
  const size_t n = static_cast<size_t>(p.w) * p.h;
  std::vector<uint8_t> r(n), g(n), b(n), a(n, 255);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      r[i] = static_cast<uint8_t>(x * 37 + y * 11 + salt * 50);
      g[i] = static_cast<uint8_t>(x * y * 3 + salt * 90);
      b[i] = static_cast<uint8_t>((x ^ y) * 16 + salt);
      if (p.alpha) a[i] = static_cast<uint8_t>(128 + (x + y) % 128);
    }
  ASSERT_EQ(pngsave(dir.file(p.name).c_str(), p.w, p.h, r.data(), g.data(), b.data(), a.data(),
                    0, SaveOptions{}),
            0);
}

// The generator's draws, from a fixed sequence (mt19937's output is the same everywhere).
class Draw {
 public:
  explicit Draw(uint32_t seed) : gen_(seed) {}
  int pick(int n) { return static_cast<int>(gen_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  int between(int lo, int hi) { return lo + pick(hi - lo + 1); }

 private:
  std::mt19937 gen_;
};

std::string colour(Draw& d) {
  return std::to_string(d.pick(256)) + "," + std::to_string(d.pick(256)) + "," +
         std::to_string(d.pick(256));
}

// The saves of a run k with counter c: the picture (BS) and the slots MIS saved.
std::string picturename(int k, int64_t c) {
  char s[64];
  std::snprintf(s, sizeof s, "r%04d-%04lld.png", k, static_cast<long long>(c));
  return s;
}
std::string slotname(int k, int64_t c, int slot) {
  char s[64];
  std::snprintf(s, sizeof s, "m%04d-%04lld-%d.png", k, static_cast<long long>(c), slot);
  return s;
}

struct Script {
  std::string name;
  std::string text;
  std::vector<int> saved;  // the slots it saves with MIS, each once
};

// One script. With an input picture, slot 0 holds it at the start; other slots, and slot 0
// without one, are read only once written. $9998 is the run's number: taken from $9999 at the
// top (a second reading after G takes the same) and handed on at the end.
Script genscript(Draw& d, const std::string& name, bool input) {
  Script s{name, "$9998=$9999+1\n", {}};
  std::string& t = s.text;
  const std::string picname = "\"r%$9998-%$c.png\"";
  // A plain conversion: the run that may stream its input and give its rows back.
  if (input && d.chance(20)) {
    t += "QL 0\nG 1\nFI 0\nOFN " + picname + "\nBS\n$9999=$9998\n";
    return s;
  }
  t += "QL 0\nAC " + colour(d) + "\n";
  std::set<int> written;
  if (input) {
    written.insert(0);
  } else {
    t += "SF " + std::to_string(d.between(1, 40)) + "," + std::to_string(d.between(1, 30)) +
         "\n";
  }
  std::set<int> vars;
  std::set<int> loaded;  // the slots FA names
  auto anyof = [&d](const std::set<int>& from) {
    auto it = from.begin();
    std::advance(it, d.pick(static_cast<int>(from.size())));
    return *it;
  };
  auto slotnum = [&d]() { return d.chance(40) ? 0 : d.between(1, 3); };
  auto pic = [&d]() { return std::string("\"") + kPictures[d.pick(3)].name + "\""; };
  // A value of 0..255 read from the run's own state, or a number.
  auto value = [&]() -> std::string {
    const int k = d.pick(4);
    if (k == 0 && !vars.empty()) return "$" + std::to_string(anyof(vars));
    if (k == 1 && !written.empty()) {
      static const char* kStats[] = {"avrr", "avrg", "avrb", "maxr", "ming", "maxb", "mina"};
      return std::string("$") + kStats[d.pick(7)] + std::to_string(anyof(written));
    }
    if (k == 2) return "$c*40";
    return std::to_string(d.pick(256));
  };
  // Weights of the statements below, the loads into slot 0 that a later run must not see
  // first among them.
  static const int kWeights[] = {8, 15, 7, 7, 4, 7, 6, 6, 5, 6, 4, 4, 4, 3, 3, 3, 3, 3, 2};
  auto statement = [&d]() {
    int w = d.pick(100);
    int k = 0;
    while (w >= kWeights[k]) w -= kWeights[k++];
    return k;
  };
  const int statements = d.between(2, 8);
  for (int i = 0; i < statements; ++i) {
    switch (statement()) {
      case 0: {
        const int n = slotnum();
        t += "FA " + std::to_string(n) + " " + pic() + "\n";
        written.insert(n);
        loaded.insert(n);
        break;
      }
      case 1: {
        // A load on one counter value only: the slot is the run's own only where it was before.
        const int n = d.chance(60) ? 0 : d.between(1, 3);
        const int v = d.pick(3);
        t += std::string("IFZ $c") + (v ? "-" + std::to_string(v) : "") + ": FA " +
             std::to_string(n) + " " + pic() + ";\n";
        loaded.insert(n);
        break;
      }
      case 2: {
        const int n = slotnum();
        t += "MCP " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
             std::to_string(d.between(1, 30)) + " " + colour(d) + " " +
             std::to_string(d.chance(70) ? 255 : d.pick(256)) + "\n";
        written.insert(n);
        break;
      }
      case 3:
        if (written.empty()) break;
        t += "MPF " + std::to_string(anyof(written)) + " " + value() + "," + value() + "," +
             value() + ",255\n";
        break;
      case 4:
        if (written.empty()) break;
        t += "NMI " + std::to_string(anyof(written)) + "\n";
        break;
      case 5: {
        if (written.empty()) break;
        const int from = anyof(written);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        t += "IC " + std::to_string(from) + " " + std::to_string(to) + "\n";
        written.insert(to);
        break;
      }
      case 6: {
        const int v = d.between(1, 5);
        t += "$" + std::to_string(v) + "=" + value() + "\n";
        vars.insert(v);
        break;
      }
      case 7:
        if (!written.empty() && d.chance(60)) {
          const std::string n = std::to_string(anyof(written));
          t += "SF $isx" + n + ",$isy" + n + "\n";
        } else {
          t += "SF " + std::to_string(d.between(1, 48)) + "," + std::to_string(d.between(1, 32)) +
               "\n";
        }
        break;
      case 8: {
        static const char* kGammas[] = {"1", "1.8", "2.2"};
        t += std::string("G ") + kGammas[d.pick(3)] + "\n";
        break;
      }
      case 9: {
        if (written.empty()) break;
        const int n = anyof(written);
        if (std::find(s.saved.begin(), s.saved.end(), n) != s.saved.end()) break;
        t += "MIS " + std::to_string(n) + " \"m%$9998-%$c-" + std::to_string(n) + ".png\"\n";
        s.saved.push_back(n);
        break;
      }
      case 10:
        if (!written.empty()) t += "FI " + std::to_string(anyof(written)) + "\n";
        break;
      case 11: {
        // A scaled copy, whose edges read the source's background.
        if (written.empty()) break;
        const int from = anyof(written);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        static const char* kScales[] = {"0.5", "1.5", "2"};
        t += std::string(d.chance(50) ? "ISC " : "ISCF ") + std::to_string(from) + " " +
             std::to_string(to) + " " + kScales[d.pick(3)] + "\n";
        written.insert(to);
        break;
      }
      case 12: {
        // A paste of a whole slot into another at a small offset.
        if (written.size() < 2) break;
        const int from = anyof(written);
        int to = anyof(written);
        if (to == from) break;
        const std::string f = std::to_string(from);
        t += "CI " + std::to_string(to) + " " + std::to_string(d.pick(8)) + "," +
             std::to_string(d.pick(8)) + " " + f + " 0,0 $isx" + f + "-1,$isy" + f + "-1 0\n";
        break;
      }
      case 13:
        // A slot's background colour, or its background made opaque.
        if (written.empty()) break;
        if (d.chance(50)) t += "FC " + std::to_string(anyof(written)) + "," + colour(d) + "\n";
        else t += "FE " + std::to_string(anyof(written)) + "\n";
        break;
      case 14: {
        const int n = slotnum();
        t += "MBI " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
             std::to_string(d.between(1, 30)) + "\n";
        written.insert(n);
        break;
      }
      case 16: {
        // A white slot, of a size given or of the slot named last by FA (slot 0 at first).
        const int n = slotnum();
        if (d.chance(50)) {
          t += "MWI " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
               std::to_string(d.between(1, 30)) + "\n";
        } else {
          // Not a slot FA may have named (GM refuses to copy a slot's size onto itself).
          if (!written.count(0) || n == 0 || loaded.count(n)) break;
          t += "GM " + std::to_string(n) + "\n";
        }
        written.insert(n);
        break;
      }
      case 17: {
        // One pixel written through the pixel cursor.
        if (written.empty()) break;
        const std::string n = std::to_string(anyof(written));
        static const char* kChannels[] = {"r", "g", "b", "a"};
        t += "$ix=" + std::to_string(d.pick(6)) + "\n$iy=" + std::to_string(d.pick(5)) + "\n$i" +
             kChannels[d.pick(4)] + n + "=" + value() + "\n";
        break;
      }
      case 18: {
        // A copy that makes the colour keys see-through.
        if (written.empty()) break;
        const int from = anyof(written);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        t += "FITC " + std::to_string(from) + " " + colour(d) + "\nITC " + std::to_string(from) +
             " " + std::to_string(to) + "\n";
        written.insert(to);
        break;
      }
      case 15:
        // The Open dialog cannot be shown without a display: the load is cancelled and the
        // slot stays as it was.
        t += "FAD " + std::to_string(slotnum()) + " " + pic() + "\n";
        break;
    }
  }
  if (!written.empty() && d.chance(85)) {
    t += "FI " + std::to_string(written.count(0) && d.chance(60) ? 0 : anyof(written)) + "\n";
  } else {
    t += "BC " + colour(d) + "\n";
  }
  t += "OFN " + picname + "\nBS\n$9999=$9998\n";
  return s;
}

struct OneRun {
  int script;         // index into the plan's scripts
  std::string input;  // "" for none
  int64_t counter;    // $c of the run
  int number;         // 1, 2, ... in the order of the runs
};

struct Plan {
  std::vector<std::string> args;
  std::vector<Script> scripts;
  std::vector<OneRun> runs;
};

// A command line: one script and pictures (a conversion), two or three scripts and one
// picture, or scripts alone; counter options among the arguments. The runs follow from it:
// every counter value from -F to -T by -S, in it the arguments that run, in their order, and
// $c one higher after each run of a pass.
Plan genplan(uint32_t seed) {
  Draw d(seed);
  Plan p;
  enum { Conversion, ScriptsWithPicture, ScriptsAlone };
  const int drawn = d.pick(10);
  const int kind = drawn < 6 ? Conversion : drawn < 8 ? ScriptsWithPicture : ScriptsAlone;
  const int nscripts = kind == Conversion ? 1 : d.between(1, 2) + (kind == ScriptsWithPicture);
  std::vector<std::string> inputs;
  if (kind == Conversion) {
    for (int i = d.between(1, 3); i > 0; --i) {
      // Often the picture just named again.
      if (!inputs.empty() && d.chance(40)) inputs.push_back(inputs.back());
      else inputs.push_back(kPictures[d.pick(3)].name);
    }
  } else if (kind == ScriptsWithPicture) {
    inputs.push_back(kPictures[d.pick(3)].name);
  }
  for (int i = 0; i < nscripts; ++i)
    p.scripts.push_back(genscript(d, "s" + std::to_string(i + 1) + ".txt", !inputs.empty()));
  std::vector<std::string> files;
  for (const Script& s : p.scripts) files.push_back(s.name);
  files.insert(files.end(), inputs.begin(), inputs.end());
  // The counter range (now and then one that ends before it starts: no run at all), as
  // separate options or run together, at places of their own.
  const int64_t from = d.pick(3), to = from + d.pick(3) - (d.chance(10) ? 1 : 0),
                step = d.chance(25) ? 2 : 1;
  std::vector<std::string> options;
  if (d.chance(50)) {
    options = {"-F" + std::to_string(from), "-T" + std::to_string(to)};
    if (step != 1) options.push_back("-S" + std::to_string(step));
  } else {
    options = {"-F" + std::to_string(from) + "T" + std::to_string(to) +
               (step != 1 ? "S" + std::to_string(step) : "")};
  }
  p.args = files;
  for (const std::string& o : options)
    p.args.insert(p.args.begin() + d.pick(static_cast<int>(p.args.size()) + 1), o);
  for (int64_t pass = from; pass <= to; pass += step) {
    int64_t c = pass;
    if (kind == Conversion) {
      for (const std::string& in : inputs) p.runs.push_back({0, in, c++, 0});
    } else {
      for (int i = 0; i < nscripts; ++i)
        p.runs.push_back({i, inputs.empty() ? "" : inputs[0], c++, 0});
    }
  }
  for (size_t i = 0; i < p.runs.size(); ++i) p.runs[i].number = static_cast<int>(i) + 1;
  return p;
}

std::string shown(const Plan& p, uint32_t seed) {
  std::ostringstream s;
  s << "seed " << seed << ": lumivane";
  for (const std::string& a : p.args) s << " " << a;
  s << "\n";
  for (const Script& sc : p.scripts) s << "--- " << sc.name << "\n" << sc.text;
  return s.str();
}

RunResult runin(const ScratchDir& dir, const std::vector<std::string>& args) {
  return e2erun(e2eprogram("lumivane"), args,
                {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"}, .timeoutseconds = 60});
}

// A report of the address, undefined-behaviour or leak sanitizer (the sanitized build).
bool sanitizersaid(const RunResult& r) {
  return r.err.find("Sanitizer") != std::string::npos ||
         r.err.find("runtime error:") != std::string::npos;
}

void setup(const ScratchDir& dir, const Plan& p) {
  for (int i = 0; i < 3; ++i) writepicture(dir, kPictures[i], i + 1);
  for (const Script& s : p.scripts) dir.write(s.name, s.text);
}

std::set<std::string> filesin(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

// The picture of a PNG file: its size, then R, G, B, A of every pixel; "" when unreadable.
std::string pixels(const ScratchDir& dir, const std::string& name) {
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (!dir.exists(name) ||
      loadinto(loadpng, dir.file(name).c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha) != 0)
    return "";
  std::string out = std::to_string(w) + "x" + std::to_string(h) + ":";
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) {
    out += static_cast<char>(r.at(i));
    out += static_cast<char>(g.at(i));
    out += static_cast<char>(b.at(i));
    out += static_cast<char>(alpha ? a.at(i) : 255);
  }
  return out;
}

class CarriedStateE2E : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CarriedStateE2E, EveryRunGivesWhatItGivesAlone) {
  const uint32_t seed = GetParam();
  const Plan p = genplan(seed);
  SCOPED_TRACE(shown(p, seed));
  ScratchDir all;
  setup(all, p);
  const std::set<std::string> given = filesin(all);
  const RunResult r = runin(all, p.args);
  ASSERT_FALSE(r.timedout);
  ASSERT_FALSE(sanitizersaid(r)) << r.err;
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  // Every run's saves, named by its number and its $c, and nothing else.
  std::set<std::string> want = given;
  for (const OneRun& run : p.runs) {
    want.insert(picturename(run.number, run.counter));
    for (int n : p.scripts[run.script].saved) want.insert(slotname(run.number, run.counter, n));
  }
  ASSERT_EQ(filesin(all), want) << "the saves of the runs";
  for (const OneRun& run : p.runs) {
    const Script& s = p.scripts[run.script];
    SCOPED_TRACE("run " + std::to_string(run.number) + ": " + s.name + " " + run.input +
                 " with $c = " + std::to_string(run.counter));
    ScratchDir alone;
    setup(alone, p);
    std::vector<std::string> args = {"-C" + std::to_string(run.counter),
                                     "-$9999=" + std::to_string(run.number - 1), s.name};
    if (!run.input.empty()) args.push_back(run.input);
    const RunResult a = runin(alone, args);
    ASSERT_FALSE(a.timedout);
    ASSERT_FALSE(sanitizersaid(a)) << a.err;
    ASSERT_EQ(a.exitcode, 0) << a.out << a.err;
    std::vector<std::string> names = {picturename(run.number, run.counter)};
    for (int n : s.saved) names.push_back(slotname(run.number, run.counter, n));
    for (const std::string& name : names) {
      const std::string alonepixels = pixels(alone, name);
      ASSERT_NE(alonepixels, "") << name << " alone";
      // Not ASSERT_EQ: a mismatch would print every byte.
      ASSERT_TRUE(pixels(all, name) == alonepixels) << name << " differs from the run alone";
    }
  }
}

// The "Loading image" lines of a run's console: the input pictures read from their files.
size_t loads(const std::string& out) {
  size_t n = 0;
  for (size_t at = out.find("Loading image"); at != std::string::npos;
       at = out.find("Loading image", at + 1))
    ++n;
  return n;
}

// A picture of the kind its name ends in (PNG, GIF, PSD), with an alpha that varies or an opaque
// one. Planes of w x h + 16 bytes, as the savers take them.
void writefixture(const ScratchDir& dir, const std::string& name, int32_t w, int32_t h, bool alpha) {
  const size_t n = static_cast<size_t>(w) * h + 16;
  std::vector<uint8_t> r(n), g(n), b(n), a(n, 255);
  for (size_t i = 0; i < n; ++i) {
    r[i] = static_cast<uint8_t>(i * 29);
    g[i] = static_cast<uint8_t>(200 - i * 3);
    b[i] = static_cast<uint8_t>(i * i);
    if (alpha) a[i] = static_cast<uint8_t>(40 + i * 7);
  }
  const std::string path = dir.file(name);
  const int8_t trans = alpha ? 1 : 0;
  auto saver = name.ends_with(".gif") ? gifsave : name.ends_with(".psd") ? psdsave : pngsave;
  ASSERT_EQ(saver(path.c_str(), w, h, r.data(), g.data(), b.data(), a.data(), trans, SaveOptions{}), 0)
      << name;
}

// A picture named again in the next pass is kept in slot 0, not read again, but it starts as
// its load gave it: what a pass set on slot 0 besides its pixels (the alpha mode TE sets, a
// colour key, the background that the edges of a scaled copy read) is gone in the next pass.
// Pass 1 of -F0 -T1 gives what the same script gives alone with -C1, and the picture is
// read once.
TEST(KeptInputE2E, WhatAPassSetOnSlotZeroNeverReachesTheNextPassOfThePicture) {
  ScratchDir dir;
  writefixture(dir, "p2.png", 16, 12, true);
  // FITC's colour is that of pixel (1, 0), which the key makes transparent.
  const char* kSetters[] = {"TE 0,0", "TE 0,-1", "FITC 0 29,197,1", "FE 0", "FC 0,255,0,0"};
  for (const char* setter : kSetters) {
    SCOPED_TRACE(setter);
    dir.write("s.txt", std::string("QL 0\nG 1\nWT\nIFZ $c: ") + setter +
                           ";\nMBI 1 1,1\nISC 0 1 1.5\nMIS 1 \"m%$c.png\"\nFI 0\n"
                           "OFN \"out%$c.png\"\nBS\n");
    const RunResult passes = runin(dir, {"-F0", "-T1", "s.txt", "p2.png"});
    ASSERT_FALSE(passes.timedout);
    ASSERT_FALSE(sanitizersaid(passes)) << passes.err;
    ASSERT_EQ(passes.exitcode, 0) << passes.out << passes.err;
    EXPECT_EQ(loads(passes.out), 1u) << "the picture named again is kept" << passes.out;
    const std::string out0 = pixels(dir, "out0000.png"), m0 = pixels(dir, "m0000.png");
    const std::string out1 = pixels(dir, "out0001.png"), m1 = pixels(dir, "m0001.png");
    const RunResult alone = runin(dir, {"-C1", "s.txt", "p2.png"});
    ASSERT_FALSE(alone.timedout);
    ASSERT_FALSE(sanitizersaid(alone)) << alone.err;
    ASSERT_EQ(alone.exitcode, 0) << alone.out << alone.err;
    const std::string aloneout = pixels(dir, "out0001.png"), alonem = pixels(dir, "m0001.png");
    ASSERT_NE(aloneout, "");
    ASSERT_NE(alonem, "");
    // The command changes pass 0's picture or its scaled copy: a pass 1 that kept it would show.
    ASSERT_TRUE(out0 != aloneout || m0 != alonem) << "the command changes nothing";
    EXPECT_TRUE(out1 == aloneout) << "the picture of pass 1 differs from alone";
    EXPECT_TRUE(m1 == alonem) << "the scaled copy of pass 1 differs from alone";
  }
}

// A picture loaded after another starts from an empty slot's attributes, never from what the
// picture before left in slot 0 (its alpha mode, or one the script set): the opaque picture's
// alpha, which the script sets to 120, reads as the picture alone reads it, whichever picture
// ran before. The runs of one command line count $c up, so the run alone is given its $c.
TEST(KeptInputE2E, APictureLoadedAfterAnotherStartsFromAnEmptySlot) {
  ScratchDir dir;
  writefixture(dir, "p2.png", 16, 12, true);
  for (const char* name : {"p5.gif", "p6.psd", "p7.png"}) writefixture(dir, name, 9, 7, false);
  const std::string tail = "MPFA 0 120\nFI 0\nOFN \"%sb0-out.png\"\nBS\n";
  dir.write("s.txt", "QL 0\nG 1\n" + tail);
  // The first run's own alpha mode for slot 0, which a load without transparency keeps.
  dir.write("inv.txt", "QL 0\nG 1\nIFZ $c: TE 0,-1;\n" + tail);
  struct Case {
    const char* script;
    const char* input;
  };
  const Case cases[] = {{"s.txt", "p5.gif"},   {"s.txt", "p6.psd"}, {"inv.txt", "p5.gif"},
                        {"inv.txt", "p6.psd"}, {"inv.txt", "p7.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " p2.png " + c.input);
    const std::string out = std::string(c.input).substr(0, 2) + "-out.png";
    const RunResult chain = runin(dir, {c.script, "p2.png", c.input});
    ASSERT_FALSE(chain.timedout);
    ASSERT_FALSE(sanitizersaid(chain)) << chain.err;
    ASSERT_EQ(chain.exitcode, 0) << chain.out << chain.err;
    const std::string after = pixels(dir, out);
    ASSERT_NE(after, "");
    const RunResult alone = runin(dir, {"-C1", c.script, c.input});
    ASSERT_FALSE(alone.timedout);
    ASSERT_FALSE(sanitizersaid(alone)) << alone.err;
    ASSERT_EQ(alone.exitcode, 0) << alone.out << alone.err;
    EXPECT_TRUE(pixels(dir, out) == after) << out << " differs from the picture alone";
  }
}

std::string seedname(const ::testing::TestParamInfo<uint32_t>& info) {
  return "seed" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CarriedStateE2E, ::testing::Range(1u, 81u), seedname);

}  // namespace
