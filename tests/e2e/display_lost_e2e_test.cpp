// A display that goes away under a running program: the X server killed while a window waits
// for keys, or while a save shows its rows in the monitor window. The program must end soon,
// with a reason on stderr and a non-zero exit code, keeping the files it saved and leaving no
// copy of a save it was making.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/decoded_picture.h"
#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

// Long enough for a loaded machine to start the program and draw; the program is killed then.
constexpr double kRunLimitSeconds = 90;
// How long the program may take to end once its display is gone: a few seconds are plenty,
// a program spinning on the broken connection never ends.
constexpr std::chrono::seconds kEndWait{15};
// The exit code of a lost display; a sanitizer's report at the exit (a leak) would change it.
constexpr int kLostExit = 1;

// Polls until done() holds or the run ended, up to about limit; true when done() held.
template <typename Done>
bool waitfor(const BackgroundRun& run, std::chrono::seconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    if (run.ended) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The hidden copies of saves left in the folder (".NAME.lumsave-NN").
std::vector<std::string> copiesleft(const ScratchDir& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.find(".lumsave-") != std::string::npos) left.push_back(name);
  }
  return left;
}

// Kills the display and waits for the program to end by itself: false, and the program killed
// through giveup (the run's stop flag), when it goes on.
bool endsafterdisplaygoes(VirtualDisplay& display, BackgroundRun& run, std::atomic<bool>& giveup) {
  display.stop();
  const bool ended = waitfor(run, kEndWait, [&] { return run.ended.load(); });
  giveup = true;
  run.join();
  return ended;
}

std::string planes(const std::string& path, int32_t* w, int32_t* h) {
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  if (loadinto(loadpng, path.c_str(), w, h, &r, &g, &b, &a, &inuse, &alpha) != 0) return "";
  const size_t n = static_cast<size_t>(*w) * static_cast<size_t>(*h);
  std::string bytes;
  for (const PlaneBuf* p : {&r, &g, &b}) bytes.append(reinterpret_cast<const char*>(p->get()), n);
  return bytes;
}

TEST(DisplayLostE2e, AWindowWaitingForKeysEndsWithAReasonAndKeepsTheSave) {
  if (!xvfbinstalled()) GTEST_SKIP() << "no virtual X server";
  const std::string script = "S 300,300\nBC 10,20,30\nOFN \"p%$c.png\"\nBS\n";
  // The same picture made without a display: what the windowed runs must have saved.
  ScratchDir headless;
  headless.write("s.txt", script);
  const RunResult h = e2erun(e2eprogram("lumivane"), {"s.txt"},
                             {.cwd = headless.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
  ASSERT_EQ(h.exitcode, 0) << h.err;
  int32_t hw = 0, hh = 0;
  const std::string want = planes(headless.file("p0000.png"), &hw, &hh);
  ASSERT_EQ(hw, 300);
  ASSERT_EQ(hh, 300);

  for (const char* prog : {"lumivane", "lumview", "lumprev"}) {
    SCOPED_TRACE(prog);
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no virtual X server";
    ScratchDir dir;
    dir.write("s.txt", script);
    const std::string name = display.name();  // stop() forgets it
    std::atomic<bool> giveup{false};
    BackgroundRun run(prog, {"s.txt"},
                      {.cwd = dir.path(),
                       .env = {"DISPLAY=" + display.name(), "LC_ALL=C"},
                       .timeoutseconds = kRunLimitSeconds,
                       .stop = &giveup});
    // The picture saved and its window up, waiting for keys.
    ASSERT_TRUE(waitfor(run, std::chrono::seconds(60), [&] {
      return dir.exists("p0000.png") && !xtopwindows(display.name()).empty();
    })) << run.r.err;
    ASSERT_TRUE(endsafterdisplaygoes(display, run, giveup)) << "still running after its display went away";
    const RunResult& r = run.r;
    EXPECT_EQ(r.exitcode, kLostExit);
    EXPECT_FALSE(r.timedout);
    EXPECT_NE(r.err.find(std::string(prog) + ": the display " + name + " went away"),
              std::string::npos)
        << r.err;
    int32_t w = 0, hgt = 0;
    EXPECT_EQ(planes(dir.file("p0000.png"), &w, &hgt), want);
    EXPECT_TRUE(copiesleft(dir).empty());
  }
}

// clumview shows a picture rendered straight into its file in a monitor window: the display
// going away in the middle ends the save, and its copy goes with it.
TEST(DisplayLostE2e, ASaveShownInTheMonitorLeavesNoCopy) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  // Slow enough on one thread for the display to go while the rows are written.
  std::string s = "S 4800,3600\nBC 10,14,30\n";
  for (int i = 0; i < 200; i++) {
    s += "LP " + std::to_string(-900 + 11 * i) + "," + std::to_string(-600 + 6 * i) + "\n";
    s += "LC " + std::to_string(50 + i) + ",60,140\nD G2 150\n";
  }
  ScratchDir dir;
  const std::string name = display.name();  // stop() forgets it
  dir.write("m.txt", s + "VM 128\nNR\nOFN \"m.bmp\"\nBS\n");
  std::atomic<bool> giveup{false};
  BackgroundRun run("clumview", {"m.txt"},
                    {.cwd = dir.path(),
                     .env = {"DISPLAY=" + display.name(), "LUMIVANE_THREADS=1", "LC_ALL=C"},
                     .timeoutseconds = kRunLimitSeconds,
                     .stop = &giveup});
  ASSERT_TRUE(waitfor(run, std::chrono::seconds(60), [&] {
    return !copiesleft(dir).empty() && !xtopwindows(display.name()).empty();
  })) << run.r.err;
  ASSERT_TRUE(endsafterdisplaygoes(display, run, giveup)) << "still running after its display went away";
  const RunResult& r = run.r;
  EXPECT_EQ(r.exitcode, kLostExit);
  EXPECT_FALSE(r.timedout);
  EXPECT_NE(r.err.find("clumview: the display " + name + " went away"), std::string::npos)
      << r.err;
  // The save did not finish: no file, and no copy of it.
  EXPECT_FALSE(dir.exists("m.bmp"));
  EXPECT_EQ(copiesleft(dir), std::vector<std::string>{});
}

}  // namespace
