// The builds' own windows under a virtual display: the console monitor build shows a save in a
// monitor window, and the viewer takes a new window after its size changed while the preview
// keeps its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;

namespace {

// A picture slow enough to watch: twenty lights over a large area, one thread.
std::string slowpicture() {
  std::string s = "S 2400,1800\nBC 10,14,30\n";
  for (int i = 0; i < 20; i++) {
    s += "LP " + std::to_string(-900 + 95 * i) + "," + std::to_string(-600 + 60 * i) + "\n";
    s += "LC " + std::to_string(200 + i) + ",60,140\nD G2 150\n";
  }
  return s;
}

// The names of the program's windows seen while it runs.
std::set<std::string> watch(const std::string& display, std::atomic<bool>& ended) {
  std::set<std::string> seen;
  for (int i = 0; i < 1200 && !ended; ++i) {
    for (const XTopWindow& w : xtopwindows(display))
      if (w.wmclass == "clumview" || w.name.rfind("Lumivane", 0) == 0) seen.insert(w.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

TEST(WindowBuilds, TheMonitorShowsTheSaveOnly) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  dir.write("m.txt", slowpicture() + "VM 128\nNR\nOFN \"m.bmp\"\nBS\n");
  RunResult r;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    r = e2erun(e2eprogram("clumview"), {"m.txt"},
               {.cwd = dir.path(),
                .env = {"DISPLAY=" + display.name(), "LUMIVANE_THREADS=1"},
                .timeoutseconds = 60});
    ended = true;
  });
  const std::set<std::string> seen = watch(display.name(), ended);
  run.join();
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("m.bmp"));
  // Only the monitor appeared, titled for a new file, and it is gone with the save.
  ASSERT_FALSE(seen.empty()) << r.out;
  for (const std::string& name : seen) EXPECT_EQ(name, "Lumivane monitor ") << r.out;
  EXPECT_TRUE(xtopwindows(display.name()).empty());

  // The other builds have no monitor: lumivane makes its display window as always.
  dir.write("n.txt", "S 16,8\nVM 128\nNR\nOFN \"n.bmp\"\nBS\nVQ\n");
  RunResult other = e2erun(e2eprogram("lumivane"), {"n.txt"},
                           {.cwd = dir.path(), .env = {"DISPLAY=" + display.name()}});
  EXPECT_EQ(other.exitcode, 0) << other.out;
  EXPECT_EQ(other.out.find("monitor"), std::string::npos);
}

// The program's one window: its id, or 0 while there is none.
unsigned long windowid(const std::string& display, const std::string& wmclass) {
  for (const XTopWindow& w : xtopwindows(display))
    if (w.wmclass == wmclass) return w.id;
  return 0;
}

// Q in the window ends the program. A key sent while the viewer makes its new window goes to
// the old one, and a loaded machine may take seconds over it: Q is sent until it ends.
void quitbyq(const std::string& display, const char* prog, BackgroundRun& run) {
  for (int i = 0; i < 60 && !run.ended; ++i) {
    const unsigned long id = windowid(display, prog);
    if (id != 0) xsendkey(display, id, "q");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  run.join();
}

TEST(WindowBuilds, TheViewerTakesANewWindowAfterAResize) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  if (!xdotoolinstalled()) GTEST_SKIP() << "xdotool not installed";
  for (const char* prog : {"lumview", "lumprev"}) {
    SCOPED_TRACE(prog);
    ScratchDir dir;
    const std::string script = dir.write("v.txt", "S 60,40\nBC 200,10,10\n");
    BackgroundRun run(prog, {"v.txt"},
                      {.cwd = dir.path(), .env = {"DISPLAY=" + display.name()}, .timeoutseconds = 60});
    std::atomic<bool>& ended = run.ended;
    const RunResult& r = run.r;
    // The window of the first run, once it has stayed the same for a second.
    unsigned long first = 0;
    int steady = 0;
    for (int i = 0; i < 600 && steady < 40 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const unsigned long id = windowid(display.name(), prog);
      steady = id != 0 && id == first ? steady + 1 : 0;
      first = id;
    }
    ASSERT_NE(first, 0u);
    ASSERT_EQ(steady, 40);
    // The script changes the picture's size: the window is resized after the run.
    dir.write("v.txt", "S 90,50\nBC 10,200,10\n");
    fs::last_write_time(script, fs::last_write_time(script) + std::chrono::seconds(5));
    unsigned long now = first;
    for (int i = 0; i < 120; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const unsigned long id = windowid(display.name(), prog);
      if (id != 0) now = id;
      if (now != first) break;
    }
    std::string all;
    for (const XTopWindow& w : xtopwindows(display.name()))
      all += std::to_string(w.id) + ":" + w.wmclass + ":" + w.name + " ";
    if (std::string(prog) == "lumview") {
      EXPECT_NE(now, first) << all;
    } else {
      EXPECT_EQ(now, first) << all;
    }
    quitbyq(display.name(), prog, run);
    EXPECT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(r.out, "");  // the windowed builds print nothing
  }
}

// The user moves the window: the viewer takes a new window at the new place as soon as the
// move ends, the preview keeps its own.
TEST(WindowBuilds, TheViewerTakesANewWindowAfterTheUserMovedIt) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  for (const char* prog : {"lumview", "lumprev"}) {
    SCOPED_TRACE(prog);
    ScratchDir dir;
    dir.write("v.txt", "S 60,40\nBC 200,10,10\n");
    BackgroundRun run(prog, {"v.txt"},
                      {.cwd = dir.path(), .env = {"DISPLAY=" + display.name()}, .timeoutseconds = 60});
    std::atomic<bool>& ended = run.ended;
    const RunResult& r = run.r;
    unsigned long first = 0;
    for (int i = 0; i < 800 && first == 0 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      first = windowid(display.name(), prog);
    }
    ASSERT_NE(first, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(xmovewindow(display.name(), first, 300, 200));
    unsigned long now = first;
    for (int i = 0; i < 80 && now == first; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const unsigned long id = windowid(display.name(), prog);
      if (id != 0) now = id;
    }
    if (std::string(prog) == "lumview") {
      EXPECT_NE(now, first);
    } else {
      EXPECT_EQ(now, first);
    }
    quitbyq(display.name(), prog, run);
    EXPECT_EQ(r.exitcode, 0) << r.err;
  }
}

// DBG keeps the console, so a closed window leaves the run waiting for a console key; with
// stdin not a terminal none can come, and the argument ends as it does without DBG.
TEST(WindowBuilds, AClosedWindowUnderDebugWithoutATerminalEndsTheArgument) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  dir.write("d.txt", "DBG\nS 16,8\nBC 1,2,3\n");
  BackgroundRun run("lumivane", {"d.txt"},
                    {.cwd = dir.path(), .input = "", .env = {"DISPLAY=" + display.name()},
                     .timeoutseconds = 30});
  std::atomic<bool>& ended = run.ended;
  const RunResult& r = run.r;
  // The window of the run, closed by the user once it stands.
  unsigned long id = 0;
  for (int i = 0; i < 800 && id == 0 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    id = windowid(display.name(), "lumivane");
  }
  ASSERT_NE(id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(xclosewindow(display.name(), id));
  run.join();
  EXPECT_FALSE(r.timedout) << r.out;
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("(v:0 d:0 c:0)"), std::string::npos) << r.out;
}

// ESC in the window while a large picture is still rendering stops the rendering and leaves the
// script at once: the next script runs without another key. DBG keeps the console, so that a
// key the loop waited for would be printed.
TEST(WindowBuilds, EscWhileThePictureRendersLeavesTheScript) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  // Three hundred lights over six million pixels on one thread: many seconds of rendering.
  std::string busy = "DBG\nS 3000,2000\nBC 10,14,30\n";
  for (int i = 0; i < 300; i++) {
    busy += "LP " + std::to_string(-1400 + 9 * i) + "," + std::to_string(-900 + 6 * i) + "\n";
    busy += "LC " + std::to_string(20 + i % 200) + ",60,140\nD G2 150\n";
  }
  dir.write("busy.txt", busy);
  dir.write("next.txt", "MCP 1 4,4 1,2,3 255\nMIS 1 \"next.bmp\"\nVQ\n");
  BackgroundRun run("lumivane", {"busy.txt", "next.txt"},
                    {.cwd = dir.path(), .input = "",
                     .env = {"DISPLAY=" + display.name(), "LUMIVANE_THREADS=1"},
                     .timeoutseconds = 30});
  unsigned long id = 0;
  for (int i = 0; i < 800 && id == 0 && !run.ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    id = windowid(display.name(), "lumivane");
  }
  ASSERT_NE(id, 0u) << run.r.out;
  EXPECT_TRUE(xsendkey(display.name(), id, "Escape"));  // once: a second ESC would leave anyway
  run.join();
  const RunResult& r = run.r;
  EXPECT_FALSE(r.timedout) << r.out;
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("next.bmp")) << r.out;
  EXPECT_NE(r.out.find("Press [ESC] to quit"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("GraWinProc"), std::string::npos) << r.out;
}

}  // namespace
