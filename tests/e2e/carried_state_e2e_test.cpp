// What one run leaves behind (slots, slot 0's picture, size and attributes, variables, the input
// check) never changes what a later run gives, and no file holds a byte of memory the program
// never wrote: randomized command lines of several counter passes, pictures of different sizes
// and kinds (PNG with and without alpha, GIF, layered PSD) named once or again, several scripts,
// and stream-BMP command lines of several BMP pictures. Each run is compared with the same
// script run alone in a fresh process for its picture and its $c, and every command line runs
// twice, with the allocator filling fresh and freed memory with two different bytes: the files
// of both must be the same picture. The program runs from a link in each folder, beside a
// settings file that loads the PPM plug-in: a picture only a plug-in reads is an input as the
// built-in kinds are. Now and then the input of a later run is replaced at the end of a run by a
// picture of another size, its old times put back (the run alone is given the new picture), and
// stream-BMP runs name their picture after slot 0's file.
//
// The scripts come from a small grammar of commands that write and read slot 0 and other slots
// (loads, conditional loads on $c, loads the Open dialog cancels, new and white slots, fills,
// single pixels, copies, scaled copies, copies through colour keys, pastes, pastes into slots no
// run has used, negatives, backgrounds, edges, alpha modes, colour keys and alpha fills of slot 0
// also on some passes only, masks and flood fills, statistics, sizes, gamma, the render into a
// slot, slot saves and the picture's save). They keep to what a run defines by itself: a slot or
// a variable is read only after the run wrote it (slot 0 holds the run's input picture from its
// start), a copy goes into a slot whose alpha mode the run set (the copy keeps a slot's own
// mode, which slots 1-255 carry from run to run), the colour standing for the input where it
// has none is set first, and the run's number in the command line comes from $9999, which the
// run alone is given with -$9999.
//
// LUMI_GUARD_SEEDS=FROM-TO (or one seed) runs other seeds than the default ones. A failure names
// its seed, its command lines and scripts, and how to run that seed alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/gif/gif_write.h"
#include "formats/png/png_io.h"
#include "formats/psd/psd_save.h"
#include "image/slot_bmp_write.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/e2e.h"
#include "tests/support/file_swap.h"

namespace {

// The seeds `make test` runs: as many as its time allows, every command line running twice.
constexpr uint32_t kDefaultFirstSeed = 1, kDefaultLastSeed = 32;

struct Picture {
  const char* name;
  int32_t w, h;
  bool alpha;
};
// Sizes that differ, so that a slot 0 kept from another picture shows in its size as in its
// pixels; alpha that varies in the PNG and in the layered picture, none in the GIF (whose
// reader gives its own alpha mode) nor in the plug-in's PPM.
const Picture kPictures[] = {{"p1.png", 37, 23, false}, {"p2.png", 16, 12, true},
                             {"p3.png", 6, 5, false},   {"p4.gif", 11, 9, false},
                             {"p5.psd", 13, 10, true},  {"p6.ppm", 14, 11, false}};
constexpr int kPictureCount = static_cast<int>(std::size(kPictures));
// The stream-BMP inputs.
const Picture kBitmaps[] = {{"b1.bmp", 30, 21, false}, {"b2.bmp", 20, 32, false},
                            {"b3.bmp", 9, 7, false}};
constexpr int kBitmapCount = static_cast<int>(std::size(kBitmaps));

// A binary PPM of the planes, which only the plug-in reads.
std::string ppmbytes(int32_t w, int32_t h, const std::vector<uint8_t>& r,
                     const std::vector<uint8_t>& g, const std::vector<uint8_t>& b) {
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    out += static_cast<char>(r[i]);
    out += static_cast<char>(g[i]);
    out += static_cast<char>(b[i]);
  }
  return out;
}

// Every input picture's bytes, and for each a picture of the same kind but of another size and
// other pixels (what replaces it), made once: every scratch folder gets the same.
struct InputFiles {
  std::map<std::string, std::string> files, replacements;
};
const InputFiles& inputs() {
  static const InputFiles made = [] {
    InputFiles out;
    ScratchDir dir;
    int salt = 0;
    auto make = [&](Picture p, std::map<std::string, std::string>& into) {
      ++salt;
      const size_t n = static_cast<size_t>(p.w) * p.h + 16;
      std::vector<uint8_t> r(n), g(n), b(n), a(n, 255);
      for (int32_t y = 0; y < p.h; ++y)
        for (int32_t x = 0; x < p.w; ++x) {
          const size_t i = static_cast<size_t>(y) * p.w + x;
          r[i] = static_cast<uint8_t>(x * 37 + y * 11 + salt * 50);
          g[i] = static_cast<uint8_t>(x * y * 3 + salt * 90);
          b[i] = static_cast<uint8_t>((x ^ y) * 16 + salt);
          if (p.alpha) a[i] = static_cast<uint8_t>(128 + (x + y) % 128);
        }
      if (std::string(p.name).ends_with(".ppm")) {
        into[p.name] = ppmbytes(p.w, p.h, r, g, b);
        return;
      }
      testing::internal::CaptureStdout();
      const int rc = imgsave(dir.file(p.name).c_str(), p.w, p.h, r.data(), g.data(), b.data(),
                             a.data(), p.alpha ? 1 : 0, SaveOptions{});
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, 0) << p.name;
      into[p.name] = dir.read(p.name);
    };
    for (const Picture& p : kPictures) make(p, out.files);
    for (const Picture& p : kBitmaps) make(p, out.files);
    for (Picture p : kPictures) make({p.name, p.w + 3, p.h + 2, p.alpha}, out.replacements);
    for (Picture p : kBitmaps) make({p.name, p.w + 3, p.h + 2, p.alpha}, out.replacements);
    return out;
  }();
  return made;
}
const std::map<std::string, std::string>& inputfiles() { return inputs().files; }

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

// The saves of a run k with counter c: the picture (BS), named after the input picture's
// stem where the script names it so, and the slots MIS saved.
std::string picturename(int k, int64_t c, const std::string& ext, const std::string& stem = "") {
  char s[64];
  std::snprintf(s, sizeof s, "r%04d-%04lld", k, static_cast<long long>(c));
  return s + (stem.empty() ? "" : "-" + stem) + "." + ext;
}
std::string slotname(int k, int64_t c, int slot) {
  char s[64];
  std::snprintf(s, sizeof s, "m%04d-%04lld-%d.png", k, static_cast<long long>(c), slot);
  return s;
}

struct Script {
  std::string name;
  std::string text;
  std::vector<int> saved;  // the slots it saves with MIS, each once (100 + j: empty slot j)
  std::string ext;         // of the picture it saves
  bool byinput = false;    // its picture's name holds the input's (slot 0's file, %sb0)
};

// A slot no earlier run of the command line has used: twelve of them for each run, picked by
// the run's number, so that the run alone and in the chain finds it empty.
constexpr int kEmptyPerRun = 12;
std::string emptyslot(int j) {
  return "$9998*" + std::to_string(kEmptyPerRun) + "+" + std::to_string(20 + j);
}

// What a script has written so far, and what its statements may read.
struct Written {
  std::set<int> slots;     // written on every pass (slot 0 from the start with an input)
  std::set<int> loaded;    // the slots FA names, on some passes or all
  std::set<int> current;   // what CurrentSlot (the reference of masks, GM's source) may be
  std::set<int> vars;
  // The slots whose alpha mode the run set (a load, a new slot). Slots 1-255 keep their alpha
  // mode from run to run, and a copy into a slot keeps the slot's own mode unless it is 0.
  std::set<int> modes;
  int empties = 0;         // the empty slots pasted into
  bool currentsafe() const {
    return std::all_of(current.begin(), current.end(), [&](int n) { return slots.count(n); });
  }
  // What goes before a copy into slot n: its alpha mode set first where the run has not set
  // it, so that the copy gives it the source's.
  std::string copyinto(int n) {
    slots.insert(n);
    return modes.insert(n).second ? "TE " + std::to_string(n) + ",0\n" : "";
  }
  void created(int n) {
    slots.insert(n);
    modes.insert(n);
  }
};

int anyof(Draw& d, const std::set<int>& from) {
  auto it = from.begin();
  std::advance(it, d.pick(static_cast<int>(from.size())));
  return *it;
}

// A value of 0..255 read from the run's own state, or a number.
std::string value(Draw& d, const Written& w) {
  const int k = d.pick(4);
  if (k == 0 && !w.vars.empty()) return "$" + std::to_string(anyof(d, w.vars));
  if (k == 1 && !w.slots.empty()) {
    static const char* kStats[] = {"avrr", "avrg", "avrb", "maxr", "ming", "maxb", "mina"};
    return std::string("$") + kStats[d.pick(7)] + std::to_string(anyof(d, w.slots));
  }
  if (k == 2) return "$c*40";
  return std::to_string(d.pick(256));
}

// The condition of a statement that runs on one counter value only.
std::string onepass(Draw& d) {
  const int v = d.pick(3);
  return std::string("IFZ $c") + (v ? "-" + std::to_string(v) : "") + ": ";
}

// One of the commands that set slot n's alpha mode, colour keys, background, edge or alpha
// (not the alpha of a slot that may hold no picture).
std::string attribute(Draw& d, int n, bool filled = true) {
  const std::string s = std::to_string(n);
  switch (d.pick(filled ? 6 : 5)) {
    case 0: {
      static const char* kModes[] = {"0", "1", "-1"};
      return "TE " + s + "," + kModes[d.pick(3)];
    }
    case 1:
      return "FITC " + s + " " + colour(d) + (d.chance(50) ? " " + std::to_string(d.pick(80)) : "");
    case 2:
      return "FITCR " + s;
    case 3:
      return "FE " + s;
    case 4:
      return "FC " + s + "," + colour(d);
    default:
      return "MPFA " + s + " " + std::to_string(d.pick(256));
  }
}

// A paste of part of a written slot into a slot no run has used; the slot is then saved. The
// paste may start away from the corner and cover only part of the new slot.
void emptypaste(Draw& d, Written& w, Script& s) {
  if (w.slots.empty() || w.empties >= kEmptyPerRun) return;
  const int j = w.empties++;
  const std::string e = emptyslot(j);
  const std::string f = std::to_string(anyof(d, w.slots));
  std::string t;
  static const char* kPastes[] = {"MIT", "AIT", "SIT", "MMI", "DMI", "MITC", "MMICP", "MOCP"};
  const std::string cmd = kPastes[d.pick(8)];
  static const char* kRots[] = {"0", "0", "0", "90", "180"};
  t += cmd + " " + e + " " + std::to_string(d.pick(5)) + "," + std::to_string(d.pick(5)) + " " +
       f + " " + std::to_string(d.pick(3)) + "," + std::to_string(d.pick(3)) + " " +
       (d.chance(60) ? "$isx" + f + "-1,$isy" + f + "-1" : "$isx" + f + "/2,$isy" + f + "/2") +
       " " + kRots[d.pick(5)];
  static const char* kRatios[] = {"50%", "1", "0.25"};
  if (cmd == "MMICP") {
    t += " " + colour(d);
  } else if (cmd == "MOCP") {
    t += " " + colour(d) + (d.chance(50) ? " " + std::to_string(d.pick(256)) : "");
  } else {
    t += std::string(" ") + kRatios[d.pick(3)];
    if (cmd == "MITC") t += " " + colour(d) + " " + std::to_string(d.pick(40));
  }
  s.text += t + "\nMIS " + e + " \"m%$9998-%$c-" + std::to_string(100 + j) + ".png\"\n";
  s.saved.push_back(100 + j);
}

// A save of a written slot, once in a script.
void saveslot(Draw& d, const Written& w, Script& s) {
  if (w.slots.empty()) return;
  const int n = anyof(d, w.slots);
  if (std::find(s.saved.begin(), s.saved.end(), n) != s.saved.end()) return;
  s.text += "MIS " + std::to_string(n) + " \"m%$9998-%$c-" + std::to_string(n) + ".png\"\n";
  s.saved.push_back(n);
}

// A new slot t, then a mask or flood fill of it against the reference slot (CurrentSlot): one
// the run wrote, or under -SB slot 0, which has the streamed input's size.
void mask(Draw& d, Written& w, Script& s, int t, bool stream) {
  if (!w.currentsafe() && !(stream && w.current == std::set<int>{0})) return;
  std::string& out = s.text;
  const std::string ts = std::to_string(t);
  if (d.chance(50) && w.current.size() == 1 && w.slots.count(*w.current.begin())) {
    const std::string r = std::to_string(*w.current.begin());
    out += "MCP " + ts + " $isx" + r + ",$isy" + r + " " + colour(d) + " 255\n";
  } else {
    out += "MCP " + ts + " " + std::to_string(d.between(1, 40)) + "," +
           std::to_string(d.between(1, 30)) + " " + colour(d) + " 255\n";
  }
  w.created(t);
  switch (d.pick(4)) {
    case 0:
      out += "AL\n";
      break;
    case 1:
      out += "ML " + std::to_string(d.pick(256)) + "\n";
      break;
    case 2:
      out += "BP " + std::to_string(d.pick(6)) + "," + std::to_string(d.pick(5)) + "\n";
      break;
    default:
      out += "OS " + std::to_string(d.between(1, 4)) + "\n";
      break;
  }
}

// One script. With an input picture, slot 0 holds it at the start; other slots, and slot 0
// without one, are read only once written. $9998 is the run's number: taken from $9999 at the
// top (a second reading after G takes the same) and handed on at the end.
Script genscript(Draw& d, const std::string& name, bool input) {
  Script s{name, "$9998=$9999+1\n", {}, "png"};
  std::string& t = s.text;
  const std::string picname = "\"r%$9998-%$c.png\"";
  // A plain conversion: the run that may stream its input and give its rows back.
  if (input && d.chance(15)) {
    t += "QL 0\nG 1\n" + std::string(d.chance(30) ? "WT\n" : "") + "FI 0\nOFN " + picname +
         "\nBS\n$9999=$9998\n";
    return s;
  }
  t += "QL 0\nAC " + colour(d) + "\n";
  // Output with alpha, where slot 0's alpha mode and keys show.
  if (d.chance(50)) t += "WT\n";
  Written w;
  w.current.insert(0);
  if (input) {
    w.created(0);
  } else {
    t += "SF " + std::to_string(d.between(1, 40)) + "," + std::to_string(d.between(1, 30)) +
         "\n";
  }
  int rendered = -1;  // the slot MO renders into
  bool reads0 = false;  // an FI of slot 0 so far
  auto slotnum = [&d]() { return d.chance(40) ? 0 : d.between(1, 3); };
  auto pic = [&d]() { return std::string("\"") + kPictures[d.pick(kPictureCount)].name + "\""; };
  // Weights of the statements below, the loads into slot 0 that a later run must not see
  // first among them.
  static const int kWeights[] = {7, 10, 6, 5, 3, 6, 5, 5, 4, 5, 3, 5, 3, 3, 3, 3, 3, 3, 3,
                                 9, 14, 6, 4, 1, 2};
  const int total = [] {
    int sum = 0;
    for (int v : kWeights) sum += v;
    return sum;
  }();
  auto statement = [&d, total]() {
    int x = d.pick(total);
    int k = 0;
    while (x >= kWeights[k]) x -= kWeights[k++];
    return k;
  };
  const int statements = d.between(2, 9);
  for (int i = 0; i < statements; ++i) {
    switch (statement()) {
      case 0: {
        const int n = slotnum();
        t += "FA " + std::to_string(n) + " " + pic() + "\n";
        w.created(n);
        w.loaded.insert(n);
        w.current = {n};
        break;
      }
      case 1: {
        // A load on one counter value only: the slot is the run's own only where it was before.
        const int n = d.chance(60) ? 0 : d.between(1, 3);
        t += onepass(d) + "FA " + std::to_string(n) + " " + pic() + ";\n";
        w.loaded.insert(n);
        w.current.insert(n);
        break;
      }
      case 2: {
        const int n = slotnum();
        t += "MCP " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
             std::to_string(d.between(1, 30)) + " " + colour(d) + " " +
             std::to_string(d.chance(70) ? 255 : d.pick(256)) + "\n";
        w.created(n);
        break;
      }
      case 3:
        if (w.slots.empty()) break;
        t += "MPF " + std::to_string(anyof(d, w.slots)) + " " + value(d, w) + "," + value(d, w) +
             "," + value(d, w) + ",255\n";
        break;
      case 4:
        if (w.slots.empty()) break;
        t += "NMI " + std::to_string(anyof(d, w.slots)) + "\n";
        break;
      case 5: {
        if (w.slots.empty()) break;
        const int from = anyof(d, w.slots);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        t += w.copyinto(to) + "IC " + std::to_string(from) + " " + std::to_string(to) + "\n";
        break;
      }
      case 6: {
        const int v = d.between(1, 5);
        t += "$" + std::to_string(v) + "=" + value(d, w) + "\n";
        w.vars.insert(v);
        break;
      }
      case 7:
        if (!w.slots.empty() && d.chance(60)) {
          const std::string n = std::to_string(anyof(d, w.slots));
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
      case 9:
        saveslot(d, w, s);
        break;
      case 10: {
        // Not the slot the picture is rendered into.
        std::set<int> from = w.slots;
        from.erase(rendered);
        if (from.empty()) break;
        const int n = anyof(d, from);
        t += "FI " + std::to_string(n) + "\n";
        reads0 |= n == 0;
        break;
      }
      case 11: {
        // A scaled copy, whose edges read the source's background.
        if (w.slots.empty()) break;
        const int from = w.slots.count(0) && d.chance(50) ? 0 : anyof(d, w.slots);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        static const char* kScales[] = {"0.5", "1.5", "2"};
        t += w.copyinto(to) + (d.chance(50) ? "ISC " : "ISCF ") + std::to_string(from) + " " +
             std::to_string(to) + " " + kScales[d.pick(3)] + "\n";
        break;
      }
      case 12: {
        // A paste of a whole slot into another at a small offset.
        if (w.slots.size() < 2) break;
        const int from = anyof(d, w.slots);
        const int to = anyof(d, w.slots);
        if (to == from) break;
        const std::string f = std::to_string(from);
        t += "CI " + std::to_string(to) + " " + std::to_string(d.pick(8)) + "," +
             std::to_string(d.pick(8)) + " " + f + " 0,0 $isx" + f + "-1,$isy" + f + "-1 0\n";
        break;
      }
      case 13:
        // A slot's background colour, or its background made opaque.
        if (w.slots.empty()) break;
        if (d.chance(50)) t += "FC " + std::to_string(anyof(d, w.slots)) + "," + colour(d) + "\n";
        else t += "FE " + std::to_string(anyof(d, w.slots)) + "\n";
        break;
      case 14: {
        const int n = slotnum();
        t += "MBI " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
             std::to_string(d.between(1, 30)) + "\n";
        w.created(n);
        break;
      }
      case 15:
        // The Open dialog cannot be shown without a display: the load is cancelled and the
        // slot stays as it was (it may count as the one named last).
        {
          const int n = slotnum();
          t += "FAD " + std::to_string(n) + " " + pic() + "\n";
          w.current.insert(n);
        }
        break;
      case 16: {
        // A white slot, of a size given or of the slot named last by FA (slot 0 at first).
        const int n = slotnum();
        if (d.chance(50)) {
          t += "MWI " + std::to_string(n) + " " + std::to_string(d.between(1, 40)) + "," +
               std::to_string(d.between(1, 30)) + "\n";
        } else {
          // Not a slot FA may have named (GM refuses to copy a slot's size onto itself).
          if (!w.currentsafe() || w.current.count(n) || w.loaded.count(n)) break;
          t += "GM " + std::to_string(n) + "\n";
        }
        w.created(n);
        break;
      }
      case 17: {
        // One pixel written through the pixel cursor.
        if (w.slots.empty()) break;
        const std::string n = std::to_string(anyof(d, w.slots));
        static const char* kChannels[] = {"r", "g", "b", "a"};
        t += "$ix=" + std::to_string(d.pick(6)) + "\n$iy=" + std::to_string(d.pick(5)) + "\n$i" +
             kChannels[d.pick(4)] + n + "=" + value(d, w) + "\n";
        break;
      }
      case 18: {
        // A copy that makes the colour keys see-through.
        if (w.slots.empty()) break;
        const int from = w.slots.count(0) && d.chance(50) ? 0 : anyof(d, w.slots);
        int to = slotnum();
        if (to == from) to = (from + 1) % 4;
        // (Now and then with the keys the slot has, which may have been set on some passes.)
        if (d.chance(70)) t += "FITC " + std::to_string(from) + " " + colour(d) + "\n";
        t += w.copyinto(to) + "ITC " + std::to_string(from) + " " + std::to_string(to) + "\n";
        break;
      }
      case 19:
        // Slot 0's alpha mode, keys, background, edge or alpha, on every pass.
        if (w.slots.empty()) break;
        t += attribute(d, w.slots.count(0) && d.chance(70) ? 0 : anyof(d, w.slots)) + "\n";
        break;
      case 20:
        // The same on one counter value only: the passes that skip it must not see it.
        if (w.slots.empty()) break;
        t += onepass(d) + attribute(d, w.slots.count(0) && d.chance(80) ? 0 : anyof(d, w.slots)) +
             ";\n";
        break;
      case 21:
        emptypaste(d, w, s);
        break;
      case 22:
        mask(d, w, s, d.between(1, 3), false);
        break;
      case 23:
        t += "WT\n";
        break;
      case 24:
        // The picture rendered into slot 0: a later run of the same picture starts from its
        // load all the same.
        if (!input || rendered >= 0 || reads0) break;
        t += "MO 0\n";
        rendered = 0;
        w.current = {0};
        break;
    }
  }
  // The picture read from a slot the render does not write into.
  std::set<int> readable = w.slots;
  readable.erase(rendered);
  if (!readable.empty() && d.chance(85)) {
    t += "FI " +
         std::to_string(readable.count(0) && d.chance(60) ? 0 : anyof(d, readable)) + "\n";
  } else {
    t += "BC " + colour(d) + "\n";
  }
  t += "OFN " + picname + "\nBS\n$9999=$9998\n";
  return s;
}

// A script for a stream-BMP command line: slot 0 holds no picture of its own unless the script
// loads one, and reports the streamed input's size. Its saves are BMPs (the streamed path) or
// PNGs, mostly named after slot 0's file, which is the input's where the script loads no other.
Script genstreamscript(Draw& d, const std::string& name) {
  Script s{name, "$9998=$9999+1\n", {}, d.chance(60) ? "bmp" : "png"};
  std::string& t = s.text;
  auto picname = [&s]() {
    return "\"r%$9998-%$c" + std::string(s.byinput ? "-%sb0" : "") + "." + s.ext + "\"";
  };
  s.byinput = d.chance(80);
  if (d.chance(20)) {
    t += "QL 0\nG 1\nFI 0\nOFN " + picname() + "\nBS\n$9999=$9998\n";
    return s;
  }
  t += "QL 0\nAC " + colour(d) + "\n";
  Written w;
  w.current.insert(0);
  // Slot 0's size read first: what an earlier run left in slot 0 would show in it.
  if (d.chance(40)) t += "SF $isx0,$isy0\n";
  bool loads0 = false, rendered = false;
  const int statements = d.between(2, 6);
  for (int i = 0; i < statements; ++i) {
    switch (d.pick(11)) {
      case 0:
        // Slot 0 loaded on one pass: the next run must not see it.
        if (rendered) break;
        t += onepass(d) + "FA 0 \"" + kPictures[d.pick(kPictureCount)].name + "\";\n";
        loads0 = true;
        break;
      case 1:
        // Rendered into slot 0, as a movie frame is.
        if (loads0 || rendered) break;
        t += "MO 0\n";
        rendered = true;
        break;
      case 2:
        t += "SF $isx0,$isy0\n";
        break;
      case 3: {
        const int n = d.between(1, 3);
        t += "MCP " + std::to_string(n) + " $isx0,$isy0 " + colour(d) + " 255\n";
        w.created(n);
        break;
      }
      case 4:
        mask(d, w, s, d.between(1, 3), true);
        break;
      case 5:
        t += (d.chance(50) ? onepass(d) + attribute(d, 0, false) + ";" : attribute(d, 0, false)) +
             "\n";
        break;
      case 6:
        saveslot(d, w, s);
        break;
      case 7: {
        static const char* kGammas[] = {"1", "2.2"};
        t += std::string("G ") + kGammas[d.pick(2)] + "\n";
        break;
      }
      case 8:
        // Not with a BMP save, which would write the alpha beside it.
        if (s.ext == "png") t += "WT\n";
        break;
      case 9:
        emptypaste(d, w, s);
        break;
      default:
        if (!w.slots.empty()) t += "FI " + std::to_string(anyof(d, w.slots)) + "\n";
        break;
    }
  }
  // (A load into slot 0 on some passes names it after that picture on those only.)
  s.byinput = s.byinput && !loads0;
  t += (d.chance(70) || w.slots.empty() ? std::string("FI 0")
                                        : "FI " + std::to_string(anyof(d, w.slots))) +
       "\nOFN " + picname() + "\nBS\n$9999=$9998\n";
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
  bool stream = false;  // -SB
  // The input picture replaced by its replacement at the end of run swaprun (none when 0),
  // with its old times put back: the runs after it read the new picture.
  int swaprun = 0;
  std::string swapped;
};

// The FIFOs at whose opening the scripts wait while a picture is replaced.
const char kSwapFirst[] = "swap1.fifo", kSwapSecond[] = "swap2.fifo";

// A command line: one script and pictures (a conversion), two or three scripts and one
// picture, scripts alone, or -SB with one script and BMP pictures; counter options among the
// arguments. The runs follow from it: every counter value from -F to -T by -S, in it the
// arguments that run, in their order, and $c one higher after each run of a pass.
Plan genplan(uint32_t seed) {
  Draw d(seed);
  Plan p;
  enum { Conversion, ScriptsWithPicture, ScriptsAlone, StreamBmp };
  const int drawn = d.pick(20);
  const int kind = drawn < 10   ? Conversion
                   : drawn < 13 ? ScriptsWithPicture
                   : drawn < 15 ? ScriptsAlone
                                : StreamBmp;
  p.stream = kind == StreamBmp;
  const int nscripts =
      kind == Conversion || p.stream ? 1 : d.between(1, 2) + (kind == ScriptsWithPicture);
  std::vector<std::string> inputs;
  if (kind == Conversion || p.stream) {
    for (int i = d.between(1, p.stream ? 4 : 3); i > 0; --i) {
      // Often the picture just named again.
      if (!inputs.empty() && d.chance(50)) inputs.push_back(inputs.back());
      else if (p.stream) inputs.push_back(kBitmaps[d.pick(kBitmapCount)].name);
      else inputs.push_back(kPictures[d.pick(kPictureCount)].name);
    }
  } else if (kind == ScriptsWithPicture) {
    inputs.push_back(kPictures[d.pick(kPictureCount)].name);
  }
  for (int i = 0; i < nscripts; ++i) {
    const std::string name = "s" + std::to_string(i + 1) + ".txt";
    p.scripts.push_back(p.stream ? genstreamscript(d, name)
                                 : genscript(d, name, !inputs.empty()));
  }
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
  if (p.stream) options.push_back("-SB");
  p.args = files;
  for (const std::string& o : options)
    p.args.insert(p.args.begin() + d.pick(static_cast<int>(p.args.size()) + 1), o);
  for (int64_t pass = from; pass <= to; pass += step) {
    int64_t c = pass;
    if (kind == Conversion || p.stream) {
      for (const std::string& in : inputs) p.runs.push_back({0, in, c++, 0});
    } else {
      for (int i = 0; i < nscripts; ++i)
        p.runs.push_back({i, inputs.empty() ? "" : inputs[0], c++, 0});
    }
  }
  for (size_t i = 0; i < p.runs.size(); ++i) p.runs[i].number = static_cast<int>(i) + 1;
  // Now and then the input of a run is replaced at the end of the run before, mostly where
  // both name the same picture: the one kept in slot 0 must not stand for the new one.
  std::vector<int> same, other;
  for (size_t i = 1; i < p.runs.size(); ++i) {
    if (p.runs[i].input.empty()) continue;
    (p.runs[i].input == p.runs[i - 1].input ? same : other).push_back(static_cast<int>(i));
  }
  if ((!same.empty() || !other.empty()) && d.chance(40)) {
    const std::vector<int>& from = !same.empty() && (other.empty() || d.chance(75)) ? same : other;
    const int next = from[d.pick(static_cast<int>(from.size()))];
    p.swaprun = p.runs[next - 1].number;
    p.swapped = p.runs[next].input;
    for (Script& sc : p.scripts)
      sc.text += "IFZ $9998-" + std::to_string(p.swaprun) + ": OTAN \"" + kSwapFirst +
                 "\"\nOTAN \"" + kSwapSecond + "\"\nOTAN \"\";\n";
  }
  return p;
}

// The two bytes the allocator fills fresh and freed memory with, one for each run of a command
// line: glibc's for the plain build, the address sanitizer's for the sanitized one.
const int kPerturb[] = {165, 90};

std::string commandline(const std::vector<std::string>& args) {
  std::string s = "lumivane";
  for (const std::string& a : args) s += " '" + a + "'";
  return s;
}

std::string shown(const Plan& p, uint32_t seed) {
  std::ostringstream s;
  s << "seed " << seed << " (alone: LUMI_GUARD_SEEDS=" << seed << " build/test_e2e --gtest_filter="
    << "'Seeds/CarriedStateE2E.*/seed" << seed << "'): MALLOC_PERTURB_=" << kPerturb[0] << " or "
    << kPerturb[1] << " " << commandline(p.args) << "\n";
  for (const Script& sc : p.scripts) s << "--- " << sc.name << "\n" << sc.text;
  if (p.swaprun != 0)
    s << "--- " << p.swapped << " is replaced (its times put back) at the end of run " << p.swaprun
      << "\n";
  return s.str();
}

// The program runs from a link in the folder, which finds the settings file there and the
// plug-ins beside the real program.
RunResult runin(const ScratchDir& dir, const std::vector<std::string>& args,
                int perturb = kPerturb[0]) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string fill = "malloc_fill_byte=" + std::to_string(perturb) +
                           ":max_malloc_fill_size=4194304";
  const std::string link = dir.file("lumivane");
  if (!dir.exists("lumivane")) {
    EXPECT_EQ(symlink(e2eprogram("lumivane").c_str(), link.c_str()), 0);
  }
  return e2erun(link, args,
                {.cwd = dir.path(),
                 .input = "",
                 .env = {"LC_ALL=C", "MALLOC_PERTURB_=" + std::to_string(perturb),
                         "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : "") + fill},
                 .timeoutseconds = 60});
}

// A report of the address, undefined-behaviour or leak sanitizer (the sanitized build).
bool sanitizersaid(const RunResult& r) {
  return r.err.find("Sanitizer") != std::string::npos ||
         r.err.find("runtime error:") != std::string::npos;
}

// The folder as run number `from` of the plan finds it (the command line: 1): the inputs, those
// an earlier run replaced as replaced, the scripts, and the settings file.
void setup(const ScratchDir& dir, const Plan& p, int from = 1) {
  for (const auto& [name, bytes] : inputfiles()) dir.write(name, bytes);
  if (p.swaprun != 0 && from > p.swaprun) dir.write(p.swapped, inputs().replacements.at(p.swapped));
  for (const Script& s : p.scripts) dir.write(s.name, s.text);
  dir.write("VUDODO.INI", "SP \"plugin_ppm.so\"\n");
}

// The files of a folder besides the saves.
std::set<std::string> unsaved(const Plan& p) {
  std::set<std::string> names = {"lumivane", "VUDODO.INI"};
  for (const auto& [name, bytes] : inputfiles()) names.insert(name);
  for (const Script& s : p.scripts) names.insert(s.name);
  if (p.swaprun != 0) names.insert({kSwapFirst, kSwapSecond});
  return names;
}

std::set<std::string> filesin(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

// The picture of a saved file as the program reads it back: its size, then R, G, B, A of every
// pixel; "" when unreadable.
std::string pixels(const ScratchDir& dir, const std::string& name) {
  if (!dir.exists(name)) return "";
  constexpr int kSlot = 9;
  channelsreset();
  testing::internal::CaptureStdout();
  const int rc = slotload(kSlot, dir.file(name).c_str(), 0, "", LoadRules{});
  testing::internal::GetCapturedStdout();
  if (rc != 0) return "";
  const int w = slotgetwidth(kSlot), h = slotgetheight(kSlot);
  std::string out = std::to_string(w) + "x" + std::to_string(h) + ":";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t px[4];
      slotreadpixel(px, kSlot, x, y);
      out.append(reinterpret_cast<const char*>(px), 4);
    }
  return out;
}

// Runs a command line twice, in two folders, with the two fill bytes; both must end well and
// leave the same files with the same pictures in names (the picture saves and slot saves).
// The folders hold the files of the first.
struct TwiceRun {
  ScratchDir first, second;
};
void runtwice(TwiceRun& t, const Plan& p, const std::vector<std::string>& args,
              const std::vector<std::string>& names, int from = 1) {
  SCOPED_TRACE(commandline(args));
  for (int i = 0; i < 2; ++i) {
    const ScratchDir& dir = i == 0 ? t.first : t.second;
    setup(dir, p, from);
    RunResult r;
    if (p.swaprun != 0) {
      FileSwapAtPause swap(dir.file(kSwapFirst), dir.file(kSwapSecond), dir.file(p.swapped),
                           inputs().replacements.at(p.swapped));
      r = runin(dir, args, kPerturb[i]);
      swap.finish();
      // The whole command line and the replacing run alone replace the picture, once.
      const bool replaces = args == p.args || from == p.swaprun;
      if (r.exitcode == 0) {
        EXPECT_EQ(swap.swaps(), replaces ? 1 : 0) << "MALLOC_PERTURB_=" << kPerturb[i];
      }
    } else {
      r = runin(dir, args, kPerturb[i]);
    }
    ASSERT_FALSE(r.timedout) << "MALLOC_PERTURB_=" << kPerturb[i];
    ASSERT_FALSE(sanitizersaid(r)) << "MALLOC_PERTURB_=" << kPerturb[i] << "\n" << r.err;
    ASSERT_EQ(r.exitcode, 0) << "MALLOC_PERTURB_=" << kPerturb[i] << "\n" << r.out << r.err;
  }
  ASSERT_EQ(filesin(t.first), filesin(t.second)) << "the saves with either fill byte";
  for (const std::string& name : names) {
    const std::string a = pixels(t.first, name);
    ASSERT_NE(a, "") << name << " with MALLOC_PERTURB_=" << kPerturb[0];
    // Not ASSERT_EQ: a mismatch would print every byte.
    ASSERT_TRUE(pixels(t.second, name) == a)
        << name << " differs between MALLOC_PERTURB_=" << kPerturb[0] << " and "
        << kPerturb[1] << ": bytes of memory the program never wrote";
  }
}

std::vector<std::string> savesof(const Plan& p, const OneRun& run) {
  const Script& s = p.scripts[run.script];
  std::string stem = run.input.substr(0, run.input.rfind('.'));
  std::vector<std::string> names = {picturename(run.number, run.counter, s.ext,
                                                s.byinput ? stem : "")};
  for (int n : s.saved) names.push_back(slotname(run.number, run.counter, n));
  return names;
}

class CarriedStateE2E : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CarriedStateE2E, EveryRunGivesWhatItGivesAlone) {
  const uint32_t seed = GetParam();
  const Plan p = genplan(seed);
  SCOPED_TRACE(shown(p, seed));
  std::vector<std::string> saves;
  for (const OneRun& run : p.runs)
    for (const std::string& name : savesof(p, run)) saves.push_back(name);
  TwiceRun all;
  runtwice(all, p, p.args, saves);
  if (HasFatalFailure()) return;
  // Every run's saves, named by its number and its $c, and nothing else.
  std::set<std::string> want = unsaved(p);
  want.insert(saves.begin(), saves.end());
  ASSERT_EQ(filesin(all.first), want) << "the saves of the runs";
  for (const OneRun& run : p.runs) {
    // The first run starts from a fresh process in the chain as alone.
    if (run.number == 1) continue;
    const Script& s = p.scripts[run.script];
    SCOPED_TRACE("run " + std::to_string(run.number) + ": " + s.name + " " + run.input +
                 " with $c = " + std::to_string(run.counter));
    std::vector<std::string> args = {"-C" + std::to_string(run.counter),
                                     "-$9999=" + std::to_string(run.number - 1), s.name};
    if (p.stream) args.insert(args.begin(), "-SB");
    if (!run.input.empty()) args.push_back(run.input);
    TwiceRun alone;
    const std::vector<std::string> names = savesof(p, run);
    runtwice(alone, p, args, names, run.number);
    if (HasFatalFailure()) return;
    for (const std::string& name : names) {
      ASSERT_TRUE(pixels(all.first, name) == pixels(alone.first, name))
          << name << " differs from the run alone: " << commandline(args);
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

// A run's picture as its run alone gives it, whatever the input's kind: a picture only a
// plug-in reads, kept in slot 0 from the run before (named twice, or two counter passes), has
// its own size, not the size a run without a picture has.
TEST(KeptInputE2E, APluginPictureKeptFromTheRunBeforeHasItsOwnSize) {
  ScratchDir dir;
  dir.write("c.ppm", inputfiles().at("p6.ppm"));
  dir.write("VUDODO.INI", "SP \"plugin_ppm.so\"\n");
  dir.write("k.txt", "QL 0\nFI 0\nOFN \"o%$c.png\"\nBS\n");
  const RunResult alone = runin(dir, {"-C1", "k.txt", "c.ppm"});
  ASSERT_EQ(alone.exitcode, 0) << alone.out << alone.err;
  const std::string want = pixels(dir, "o0001.png");
  ASSERT_EQ(want.substr(0, want.find(':')), "14x11");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"k.txt", "c.ppm", "c.ppm"},
        std::vector<std::string>{"-F0", "-T1", "k.txt", "c.ppm"}}) {
    SCOPED_TRACE(commandline(args));
    std::filesystem::remove(dir.file("o0001.png"));
    const RunResult r = runin(dir, args);
    ASSERT_FALSE(sanitizersaid(r)) << r.err;
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(loads(r.out), 1u) << "the picture named again is kept" << r.out;
    EXPECT_TRUE(pixels(dir, "o0001.png") == want) << "the kept picture differs from alone";
  }
}

// A picture replaced behind the program between two runs, with the old file's times put back,
// is a new picture: the next run reads it, whatever kind it is and however it is named again,
// and gives what it gives alone on the new file (another size, other pixels). Under -SB the
// streamed picture is read anew all the same.
TEST(KeptInputE2E, APictureReplacedWithItsTimesPutBackIsReadAgain) {
  struct Case {
    const char* input;
    bool stream;
    bool passes;  // two counter passes, else the picture named twice
  };
  const Case cases[] = {{"p1.png", false, true},  {"p1.png", false, false},
                        {"p4.gif", false, true},  {"p6.ppm", false, false},
                        {"b1.bmp", false, true},  {"b1.bmp", true, false}};
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string in = c.input;
    std::vector<std::string> args = {"k.txt", in};
    args.insert(c.passes ? args.begin() : args.end(), c.passes ? "-F0" : in.c_str());
    if (c.passes) args.insert(args.begin() + 1, "-T1");
    if (c.stream) args.insert(args.begin(), "-SB");
    SCOPED_TRACE(commandline(args));
    dir.write(in, inputfiles().at(in));
    dir.write("VUDODO.INI", "SP \"plugin_ppm.so\"\n");
    dir.write("k.txt", std::string("QL 0\nFI 0\nOFN \"o%$c.") + (c.stream ? "bmp" : "png") +
                           "\"\nBS\nIFZ $c: OTAN \"" + kSwapFirst + "\"\nOTAN \"" +
                           kSwapSecond + "\"\nOTAN \"\";\n");
    const std::string out = std::string("o0001.") + (c.stream ? "bmp" : "png");
    RunResult r;
    {
      FileSwapAtPause swap(dir.file(kSwapFirst), dir.file(kSwapSecond), dir.file(in),
                           inputs().replacements.at(in));
      r = runin(dir, args);
      swap.finish();
      ASSERT_EQ(swap.swaps(), 1) << r.out << r.err;
    }
    ASSERT_FALSE(sanitizersaid(r)) << r.err;
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    const std::string chained = pixels(dir, out);
    ASSERT_NE(chained, "");
    std::filesystem::remove(dir.file(out));
    std::vector<std::string> aloneargs = {"-C1", "k.txt", in};
    if (c.stream) aloneargs.insert(aloneargs.begin(), "-SB");
    const RunResult alone = runin(dir, aloneargs);
    ASSERT_EQ(alone.exitcode, 0) << alone.out << alone.err;
    const std::string want = pixels(dir, out);
    ASSERT_NE(want, "");
    EXPECT_EQ(chained.substr(0, chained.find(':')), want.substr(0, want.find(':')));
    EXPECT_TRUE(chained == want) << out << " differs from the new picture alone";
  }
}

// Under -SB slot 0 is named after the streamed input as a load names it: outputs named after it
// (%sb0) and the text field of its name (#s0) give what they give without -SB, so the pictures
// of two inputs never overwrite each other.
TEST(StreamNameE2E, EscapesOfSlotZerosNameGiveWhatTheyGiveWithoutStreaming) {
  ScratchDir dir;
  for (const char* b : {"b1.bmp", "b2.bmp"}) dir.write(b, inputfiles().at(b));
  dir.write("n.txt", "G 1\nQL 0\nFI\nOFN \"%sb0-sb.bmp\"\nOTAN \"names.txt\"\nOT \"#s0|\"\n"
                     "OTAN \"\"\nBS\n");
  std::map<std::string, std::string> pictures[2];
  std::string texts[2];
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "-SB" : "loaded");
    std::filesystem::remove(dir.file("names.txt"));
    std::vector<std::string> args = {"n.txt", "b1.bmp", "b2.bmp"};
    if (stream) args.insert(args.begin(), "-SB");
    const RunResult r = runin(dir, args);
    ASSERT_FALSE(sanitizersaid(r)) << r.err;
    ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    for (const char* name : {"b1-sb.bmp", "b2-sb.bmp"}) {
      pictures[stream][name] = pixels(dir, name);
      EXPECT_NE(pictures[stream][name], "") << name;
      std::filesystem::remove(dir.file(name));
    }
    EXPECT_FALSE(dir.exists("-sb.bmp"));
    texts[stream] = dir.read("names.txt");
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_NE(pictures[1]["b1-sb.bmp"], pictures[1]["b2-sb.bmp"]);
  EXPECT_NE(texts[0].find("b1"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1], texts[0]);
}

// The seeds: LUMI_GUARD_SEEDS=FROM-TO or one seed, else the default range.
std::vector<uint32_t> seeds() {
  uint32_t from = kDefaultFirstSeed, to = kDefaultLastSeed;
  if (const char* e = std::getenv("LUMI_GUARD_SEEDS"); e && *e) {
    unsigned long a = 0, b = 0;
    char dash = 0, extra = 0;
    const int got = std::sscanf(e, "%lu%c%lu%c", &a, &dash, &b, &extra);
    if (got == 1) {
      b = a;
    } else if (got != 3 || dash != '-' || b < a) {
      std::fprintf(stderr, "LUMI_GUARD_SEEDS=%s: expected FROM-TO or one seed\n", e);
      std::exit(2);
    }
    from = static_cast<uint32_t>(a);
    to = static_cast<uint32_t>(b);
  }
  std::vector<uint32_t> out;
  for (uint64_t s = from; s <= to; ++s) out.push_back(static_cast<uint32_t>(s));
  return out;
}

std::string seedname(const ::testing::TestParamInfo<uint32_t>& info) {
  return "seed" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CarriedStateE2E, ::testing::ValuesIn(seeds()), seedname);

}  // namespace
