// A run without a display ends by itself: each argument and counter value saves once, whatever
// sub-process ends or edit of the script comes meanwhile.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> filesin(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  return names;
}

// The pixels of a saved PNG that are not the colour given (-1: not w x h, or no picture).
int64_t otherpixels(const std::string& path, int32_t w, int32_t h, const uint8_t rgb[3]) {
  int32_t pw = 0, ph = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (loadinto(loadpng, path.c_str(), &pw, &ph, &r, &g, &b, &a, &inuse, &alpha) != 0 || pw != w ||
      ph != h)
    return -1;
  int64_t other = 0;
  for (int64_t i = 0; i < int64_t{w} * h; ++i)
    other += r.at(i) != rgb[0] || g.at(i) != rgb[1] || b.at(i) != rgb[2];
  return other;
}

// Two counter values of a script whose picture takes a while to save (one thread, a large
// picture): long enough for a sub-process it started to end during the save, and for the watch
// on the script to look at the file again before the key loop would wait.
TEST(BatchEnd, EachCounterValueSavesOnceWhateverEndsOrChangesDuringTheSave) {
  const std::string picture = "S 4000,3000\nQL 0\nG 1\nBC 10,20,30\n";
  const struct {
    const char* name;
    std::string script;
    std::string log;  // what the script file holds at the end ("": as written)
  } cases[] = {
      // ESFR, and a sub-process that ends while the picture is saved.
      {"sub-process", picture + "ES \"child.txt\"\nESFR\nOFN \".png\"\nBS\n", ""},
      // The script appends a line to its own file at each run: the watch sees it changed.
      {"script edited", picture + "OTAN \"s.txt\"\nOT \"' ran#n\"\nOFN \".png\"\nBS\n",
       "' ran\n' ran\n"},
  };
  const uint8_t colour[3] = {10, 20, 30};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("child.txt", "VQ\n");
    const std::string script = dir.write("s.txt", c.script);
    // The script was written well before the run, so that any write during it moves its stamp.
    const timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(script.c_str(), past), 0);
    // A hang is turned into a failure; a run that ends takes a few seconds at most.
    const RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T1", "s.txt"},
                               {.cwd = dir.path(),
                                .env = {"SDL_VIDEODRIVER=offscreen", "LUMIVANE_THREADS=1"},
                                .timeoutseconds = 90});
    EXPECT_FALSE(r.timedout) << filesin(dir).size() << " files";
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(filesin(dir),
              (std::set<std::string>{"child.txt", "s.txt", "s-hs0000.png", "s-hs0001.png"}));
    for (const char* save : {"s-hs0000.png", "s-hs0001.png"})
      EXPECT_EQ(otherpixels(dir.file(save), 4000, 3000, colour), 0) << save;
    EXPECT_EQ(dir.read("s.txt"), c.script + c.log);
  }
}

// A run without a display has no window to time its frames in: the frame timer (CW) waits for
// nothing there, and the initial wait (IW) is the first run's alone. Three counter values each
// save their picture; the script runs once per value, the first twice with the initial wait.
// The old frame wait of CW 30 took a minute; the time limit turns it into a failure.
TEST(BatchEnd, NoWindowMeansNoFrameWait) {
  const struct {
    const char* wait;
    size_t runs;  // the script's runs, each listed on the console
  } cases[] = {{"CW 30", 3}, {"IW 1", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    ScratchDir dir;
    dir.write("s.txt", std::string("S 8,8\n") + c.wait + "\nOFN \"w%$c.png\"\nBS\n");
    const RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T2", "s.txt"},
                               {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER="}, .timeoutseconds = 20});
    ASSERT_FALSE(r.timedout) << r.out;
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_EQ(filesin(dir), (std::set<std::string>{"s.txt", "w0000.png", "w0001.png", "w0002.png"}));
    size_t runs = 0;
    for (size_t at = r.out.find("OFN \"w%$c.png\""); at != std::string::npos;
         at = r.out.find("OFN \"w%$c.png\"", at + 1))
      ++runs;
    EXPECT_EQ(runs, c.runs) << r.out;
  }
}

}  // namespace
