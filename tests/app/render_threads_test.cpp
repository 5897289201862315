// Renders on many threads write the same bytes as on one: a table of scenes into BMP, PNG and
// JPEG files, a stop that ends a threaded render early, and the window image under a virtual
// X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/key_loop.h"
#include "app/render_files.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/render_loops.h"
#include "executor/run_state.h"
#include "formats/bmp/bmp_format.h"
#include "formats/img_probe.h"
#include "formats/out_write.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_create.h"
#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/keys.h"
#include "platform/task_pool.h"
#include "tests/executor/exec_fixture.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

namespace {

// Sets the thread count for the renders that follow, and puts the old one back.
class Threads {
 public:
  explicit Threads(int n) {
    if (const char* v = std::getenv("LUMIVANE_THREADS")) old_ = v;
    setenv("LUMIVANE_THREADS", std::to_string(n).c_str(), 1);
  }
  ~Threads() {
    if (old_.empty()) unsetenv("LUMIVANE_THREADS");
    else setenv("LUMIVANE_THREADS", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// A slot with a pattern in every channel, for the image fills and the input image.
void patternslot(int n, int w, int h) {
  ASSERT_EQ(slotnewblack(n, w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t px[4] = {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5),
                             static_cast<uint8_t>((x ^ y) * 3), static_cast<uint8_t>(128 + x)};
      slotwritepixel(n, x, y, px);
    }
}

class RenderThreadsTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    // The cases below are about how the threads share the work, whatever else runs beside.
    g_render.IgnoreLoad = 1;
  }
  void TearDown() override {
    slotfreeall();
    keyreset();
    ExecFixture::TearDown();
  }
  // Compiles the script as a run does, ready to render.
  void compile(const std::string& script) {
    levelsreset();
    Result r = run(script);
    ASSERT_EQ(r.rc, 0) << r.printed;
    pixrunfirstop(runpicturesize());
  }
  // The file the picture renders into with n threads.
  std::string render(const std::string& name, int threads) {
    Threads t(threads);
    EXPECT_EQ(renderthreads(), threads);
    const std::string path = dir.file(name);
    std::remove(path.c_str());
    capture([&] {
      EXPECT_EQ(bmpoutsetup(1677, runoutputsize(g_run.OutputSizeX), runoutputsize(g_run.OutputSizeY),
                            g_pixeval.AlphaOutput != 0, runsaveoptions()),
                0);
      EXPECT_TRUE(outwrite(path.c_str(), g_pixeval.AlphaOutput != 0).written());
    });
    return dir.read(name);
  }
  template <class F>
  static void capture(F f) {
    testing::internal::CaptureStdout();
    f();
    conflush();
    testing::internal::GetCapturedStdout();
  }
};

TEST_F(RenderThreadsTest, EveryFileIsTheSameOnOneThreadAndOnEight) {
  const std::string lights =
      "LP -20,-10\nLC 255,120,40\nD G2 30\nLP 10,5\nLC 80,200,255\nD E2 25\n"
      "LP 0,0\nLC 200,200,90\nD M2 20\nLP 15,-15\nLC 90,255,90\nD F2 18\n";
  struct Scene {
    const char* name;
    std::string script;
    bool alpha = false;
  } scenes[] = {
      {"lights", "S 97,61\nBC 10,20,30\n" + lights},
      {"levels", "S 90,70\nBC 0,0,0\nLP 0,0\nLC 60,60,90\nD G2 40\n{\nLP -20,0\nLC 255,160,60\n"
                 "D G2 20\n}\n{\nLP 20,10\nLC 60,160,255\nD G2 25\n}\n"},
      {"image fill", "S 80,50\nFI 3\nFW 0.5\n" + lights},
      {"image plane", "S 80,50\nFIPS 2\n" + lights},
      {"input image", "S 80,50\nFI -1\n"},
      {"dither 1", "S 70,40\nQL 8\nQFT 1\n" + lights},
      {"dither 2", "S 70,40\nQL 8\nQFT 2\nOM 0.3\n" + lights},
      {"dither 3", "S 70,40\nQL 8\nQFT 3\n" + lights},
      {"dither fs", "S 70,40\nQL 8\nQFT 0\n" + lights},
      {"no dither", "S 70,40\nQL 0\n" + lights},
      // Rows wide enough that the threads dither several rows at once, a few columns apart.
      {"dither 1 wide", "S 1100,60\nQL 6\nQFT 1\n" + lights},
      {"dither fs wide", "S 1100,60\nQL 6\nQFT 0\nOM 0.2\n" + lights},
      {"alpha", "S 60,40\n" + lights, true},
      {"one row", "S 300,1\n" + lights},
      {"wide", "S 40000,3\n" + lights},
      // Reads of slots whose alpha mode the program changes at every pixel, the input image's
      // among them (its next pixel starts with the mode the last one left), over several bands.
      {"transparency", "S 300,200\nTE 3,1\nFI 3\nTE 3,-1\nFI 3\nTE 0,-1\nFI -1\nTE 0,0\n"},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    patternslot(0, 50, 30);
    patternslot(2, 40, 40);
    patternslot(3, 33, 21);
    compile(s.script);
    if (s.alpha) g_pixeval.AlphaOutput = 255;
    for (const char* ext : {".bmp", ".png", ".jpg"}) {
      SCOPED_TRACE(ext);
      const std::string one = render(std::string("one") + ext, 1);
      const DitherState afterone = g_dither;
      const std::string many = render(std::string("many") + ext, 8);
      ASSERT_GT(one.size(), 16u);
      EXPECT_TRUE(one == many) << one.size() << " " << many.size();
      // The error rows are left as one thread leaves them, for the renders that follow (short
      // of the last columns: a render of the widest picture leaves its errors there on top of
      // those of the renders before it, whatever the thread count).
      for (int r = 0; r < kDitherRing; ++r) {
        const size_t bytes = 32700 * sizeof(int32_t);
        EXPECT_EQ(std::memcmp(afterone.DitherErrR[r], g_dither.DitherErrR[r], bytes), 0) << r;
        EXPECT_EQ(std::memcmp(afterone.DitherErrG[r], g_dither.DitherErrG[r], bytes), 0) << r;
        EXPECT_EQ(std::memcmp(afterone.DitherErrB[r], g_dither.DitherErrB[r], bytes), 0) << r;
      }
    }
  }
}

// TE in the program sets a slot's alpha mode at every pixel, as it is run: a render leaves the
// slot with the mode the program's last TE gives it, the same on any thread count, even where
// something set the slot another mode after the command (a load does). A render cut short
// leaves the slot as it was.
TEST_F(RenderThreadsTest, ProgramAlphaModesReachTheSlotOnceTheRenderEnds) {
  patternslot(3, 33, 21);
  compile("S 300,200\nTE 3,-1\nFI 3\nTE 3,1\n");
  std::string first;
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    slotsetalphamode(3, 0);  // as a load after the command might leave it
    const std::string file = render("te.bmp", threads);
    if (first.empty()) first = file;
    EXPECT_TRUE(file == first);
    EXPECT_EQ(slotgetalphamode(3), 1);
    // The table is the readers' again: a mode set now is the one read.
    slotsetalphamode(3, -1);
    EXPECT_EQ(slotgetalphamode(3), -1);
  }
  slotsetalphamode(3, 0);
  Threads t(8);
  keyput(27);
  capture([&] {
    ASSERT_EQ(bmpoutsetup(1677, 300, 200, false, runsaveoptions()), 0);
    EXPECT_EQ(outwrite(dir.file("stop.bmp").c_str(), false).StopKey, 27);
  });
  EXPECT_EQ(slotgetalphamode(3), 0);
}

// Rows too narrow for the threads to dither several at once are dithered on the calling thread
// (a hand-over per row would only wait on the scheduler); wide ones on the threads. The files
// are those of one thread either way.
TEST_F(RenderThreadsTest, OnlyRowsWideEnoughForSeveralAtOnceAreDitheredOnTheThreads) {
  struct Case {
    int width;
    int threads;
    bool threaddither;
  } cases[] = {
      {200, 8, false}, {383, 8, false}, {384, 8, true}, {640, 8, true}, {1100, 2, true},
      {1100, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " columns, " + std::to_string(c.threads) + " threads");
    compile("S " + std::to_string(c.width) + ",24\nQL 6\nQFT 1\nLP 0,0\nLC 255,120,40\nD G2 30\n");
    const std::string one = render("one.bmp", 1);
    const std::string many = render("many.bmp", c.threads);
    EXPECT_EQ(g_render.ThreadDither != 0, c.threaddither);
    ASSERT_GT(one.size(), 16u);
    EXPECT_TRUE(one == many);
  }
}

// A row is dithered once the row before it is two stretches of columns ahead (a row is cut into
// about eight, of 48 to 256 columns), so only half a row's stretches' worth of rows move at once:
// the threads take no more than that, the others stay free to evaluate. The files are those of
// one thread.
TEST_F(RenderThreadsTest, ThreadsTakeNoMoreRowsToDitherThanCanMoveAtOnce) {
  struct Case {
    int width;
    int64_t most;
  } cases[] = {{384, 4}, {1100, 5}, {1920, 4}, {4000, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " columns");
    compile("S " + std::to_string(c.width) +
            ",96\nQL 6\nQFT 0\nLP 0,0\nLC 255,120,40\nD G2 30\n");
    const std::string one = render("one.bmp", 1);
    const std::string many = render("many.bmp", 8);
    EXPECT_EQ(g_render.ThreadDither, 1);
    EXPECT_GE(g_render.DitherRowsAtOnce, 1);
    EXPECT_LE(g_render.DitherRowsAtOnce, c.most);
    ASSERT_GT(one.size(), 16u);
    EXPECT_TRUE(one == many);
  }
}

// Threads that keep every core busy while they live.
class Burners {
 public:
  explicit Burners(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        started_.fetch_add(1);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    while (started_.load() < n) std::this_thread::yield();
  }
  ~Burners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> started_{0};
  std::vector<std::thread> threads_;
};

// On a machine whose cores are all taken by other work, the calling thread dithers wide rows
// alone: rows that wait on each other a stretch at a time would each wait on the scheduler.
// The file is the one of one thread either way.
TEST_F(RenderThreadsTest, WideRowsAreDitheredOnTheCallingThreadWhenNoCoreIsFree) {
  g_render.IgnoreLoad = 0;
  compile("S 640,24\nQL 6\nQFT 1\nLP 0,0\nLC 255,120,40\nD G2 30\n");
  const std::string one = render("one.bmp", 1);
  const int cores = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
  std::string busy;
  {
    Burners burn(cores + 2);
    EXPECT_LT(cpufree(), 1);
    busy = render("busy.bmp", 8);
    EXPECT_EQ(g_render.ThreadDither, 0);
  }
  ASSERT_GT(one.size(), 16u);
  EXPECT_TRUE(one == busy);
}

// Counts the pixels evaluated.
std::atomic<int64_t> g_evaluated{0};
int countop(PixelContext& ctx) {
  g_evaluated.fetch_add(1, std::memory_order_relaxed);
  ctx.Levels[0].accumulator[0] = 100.0f;
  return 0;
}

TEST_F(RenderThreadsTest, EscapeStopsAThreadedRenderWithinItsFirstBands) {
  compile("S 2000,2000\n");
  oplistreset();
  ASSERT_EQ(oplistappend(countop, "cnt", 0, nullptr), 0);
  g_evaluated = 0;
  Threads t(8);
  keyput(27);
  SaveResult rc;
  capture([&] {
    ASSERT_EQ(bmpoutsetup(1677, 2000, 2000, g_pixeval.AlphaOutput != 0, runsaveoptions()), 0);
    rc = outwrite(dir.file("stop.png").c_str(), g_pixeval.AlphaOutput != 0);
  });
  EXPECT_EQ(rc.StopKey, 27);
  EXPECT_EQ(rc.Code, 0);
  EXPECT_FALSE(dir.exists("stop.png"));
  // Only the bands already handed to the threads were evaluated, far from all 4 million pixels.
  EXPECT_LT(g_evaluated.load(), 1000000);
  EXPECT_EQ(g_outplanes.Allocated, 0);
}

std::atomic<pid_t> g_signaltaker{0};

// The threads a render keeps for the next one leave a signal sent to the process to the thread
// that owns the work: a movie's append holds the ending signals back on that thread while its
// file is half edited, and a kept thread that took one would end the program in the middle of
// the edit. Run in a child made by fork, which starts with no threads of its own: its renders
// must not count on the threads its parent kept either.
TEST_F(RenderThreadsTest, KeptThreadsLeaveSignalsForTheProcessToTheRenderingThread) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer starts no thread in a child of a process with threads";
#endif
  compile("S 300,200\nLP 0,0\nLC 255,120,40\nD G2 30\n");
  const std::string parent = render("parent.bmp", 8);  // the parent keeps threads
  const std::string path = dir.file("kept.bmp");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a render waiting for threads that never come shows as a signal
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    setenv("LUMIVANE_THREADS", "8", 1);
    for (int i = 0; i < 2; ++i) {
      if (bmpoutsetup(1677, 300, 200, false, runsaveoptions()) != 0) _exit(10);
      if (!outwrite(path.c_str(), false).written()) _exit(11);
    }
    struct sigaction act {};
    act.sa_handler = [](int) { g_signaltaker.store(gettid()); };
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR2, &act, nullptr);
    sigset_t one, was;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &one, &was);
    kill(getpid(), SIGUSR2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (g_signaltaker.load() != 0) _exit(2);  // a kept thread took it
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    _exit(g_signaltaker.load() == gettid() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dir.read("kept.bmp") == parent);
}

// A picture that only copies an image takes its pixels from the image's rows without running
// the program: the files are those the evaluator writes, on one thread and on eight.
TEST_F(RenderThreadsTest, CopiedImageFillsGiveTheEvaluatorsFiles) {
  enum Copy { None, Some, AllButLast };
  struct Scene {
    const char* name;
    std::string script;
    Copy copy;
    int alphamode = 0;  // slot 0's
    bool alpha = false;
    bool key = false;
    // Slot 0's alpha plane is uniform (an opaque picture's), and with it whether the render is
    // expected to take every sample as a copied whole level.
    bool uniform = false;
    bool whole = false;
    bool undithered = false;  // no quantiser at all: every pixel reduced alone
  } scenes[] = {
      {"conversion", "S 50,30\nG 1\nQL 0\nFI 0\n", AllButLast},
      {"input pixel", "S 50,30\nG 1\nQL 0\nFI\n", AllButLast},
      {"dithered copy", "S 50,30\nG 1\nFI 0\n", AllButLast},
      {"output gamma", "S 50,30\nG 1\nQL 0\nPG 1.7\nFI 0\n", AllButLast},
      {"alpha output", "S 50,30\nG 1\nQL 0\nFI 0\n", AllButLast, 0, true},
      {"translucent pixels", "S 50,30\nG 1\nQL 0\nFI 0\n", Some, 1},
      {"translucent dithered", "S 50,30\nG 1\nQL 6\nFI 0\n", Some, 1, true},
      {"inverted alpha", "S 50,30\nG 1\nFI\n", Some, -1},
      {"cropped", "S 36,20\nG 1\nQL 0\nFI 0\n", AllButLast},
      {"framed", "S 64,40\nG 1\nQL 0\nFI 0\n", Some},
      {"half pixel off", "S 51,31\nG 1\nQL 0\nFI 0\n", None},
      {"image gamma", "S 50,30\nG 1\nQL 0\nFI 0\nG 2\n", None},
      {"gamma before", "S 50,30\nG 2\nG 1\nQL 0\nFI 0\n", None},
      {"input gamma", "S 50,30\nG 1\nFG 1.6\nFI\n", None},
      {"light on top", "S 50,30\nG 1\nQL 0\nFI 0\nLP 0,0\nLC 255,0,0\nD G2 10\n", None},
      {"colour key", "S 50,30\nG 1\nQL 0\nFI 0\n", None, 0, false, true},
      {"opaque conversion", "S 50,30\nG 1\nQL 0\nFI 0\n", AllButLast, 0, false, false, true, true},
      {"opaque stored alpha", "S 50,30\nG 1\nQL 0\nFI 0\n", AllButLast, 1, false, false, true, true},
      // The input pixel's levels are not whole: the ditherer still takes them.
      {"opaque input pixel", "S 50,30\nG 1\nQL 0\nFI\n", AllButLast, 1, false, false, true, false},
      {"opaque output gamma", "S 50,30\nG 1\nQL 0\nPG 1.7\nFI 0\n", AllButLast, 1, true, false, true, true},
      {"opaque cropped", "S 36,20\nG 1\nQL 0\nFI 0\n", AllButLast, 0, false, false, true, true},
      {"opaque undithered", "S 50,30\nG 1\nQL 0\nPG 1.7\nFI 0\n", AllButLast, 0, true, false, true,
       false, true},
      {"opaque undithered framed", "S 64,40\nG 1\nQL 0\nFI 0\n", Some, 0, false, false, true, false,
       true},
      {"opaque few levels", "S 50,30\nG 1\nQL 6\nFI 0\n", AllButLast, 0, false, false, true, false},
      {"opaque framed", "S 64,40\nG 1\nQL 0\nFI 0\n", Some, 0, false, false, true, false},
      {"opaque image gamma", "S 50,30\nG 1\nQL 0\nFI 0\nG 2\n", None, 0, false, false, true, false},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    patternslot(0, 50, 30);
    // Every third column translucent: copied only where alpha reads as opaque.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 50; ++x) slotwritea(0, x, y, x % 3 == 0 ? 90 : (s.alphamode < 0 ? 0 : 255));
    if (s.uniform) g_slots.SlotPlaneA[0].setuniform(planebytes(50, 30), 255);
    slotsetalphamode(0, s.alphamode);
    if (s.key) slotaddkey(0, 7, 0, 0, 2);
    compile(s.script);
    if (s.alpha) g_pixeval.AlphaOutput = 255;
    const float quant = g_dither.QuantLevels[0];
    if (s.undithered) g_dither.QuantLevels[0] = 0.0f;
    const int64_t pixels = static_cast<int64_t>(runoutputsize(g_run.OutputSizeX)) *
                           runoutputsize(g_run.OutputSizeY);
    for (const char* ext : {".bmp", ".png", ".jpg"}) {
      SCOPED_TRACE(ext);
      g_render.NoFillCopy = 1;
      const std::string evaluated = render(std::string("eval") + ext, 8);
      EXPECT_EQ(g_render.FillCopied, 0);
      const DitherState aftereval = g_dither;
      g_render.NoFillCopy = 0;
      const std::string one = render(std::string("one") + ext, 1);
      const int64_t copied = g_render.FillCopied;
      const std::string many = render(std::string("many") + ext, 8);
      ASSERT_GT(evaluated.size(), 16u);
      EXPECT_TRUE(one == evaluated) << one.size() << " " << evaluated.size();
      EXPECT_TRUE(many == evaluated) << many.size() << " " << evaluated.size();
      EXPECT_EQ(g_render.FillCopied, copied);
      EXPECT_EQ(g_render.WholeCopy != 0, s.whole);
      switch (s.copy) {
        case None: EXPECT_EQ(copied, 0); break;
        case Some: EXPECT_GT(copied, 0); EXPECT_LT(copied, pixels - 1); break;
        case AllButLast: EXPECT_EQ(copied, pixels - 1); break;
      }
      for (int r = 0; r < kDitherRing; ++r) {
        const size_t bytes = 64 * sizeof(int32_t);
        EXPECT_EQ(std::memcmp(aftereval.DitherErrR[r], g_dither.DitherErrR[r], bytes), 0) << r;
      }
    }
    g_dither.QuantLevels[0] = quant;
    slotclearkeys(0);
  }
  g_render.NoFillCopy = 0;
}

// A large opaque picture, read from PNG and JPEG as an input is (its pages faulted in beside the
// decoder, its alpha kept as one value), converts on eight threads into the file one thread
// writes, and a PNG's pixels arrive in the file unchanged.
TEST_F(RenderThreadsTest, LargeOpaqueConversionsReadAndCopyAsOnOneThread) {
  // Planes of 8.4 MB: large enough for the loaders to fault pages in on threads of their own.
  constexpr int kW = 2900, kH = 2900;
  ASSERT_EQ(slotnew(1, kW, kH, 0, 0, 0, 255), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t o = static_cast<size_t>(y) * kW + static_cast<size_t>(x);
      g_slots.SlotPlaneR[1][o] = static_cast<uint8_t>(x / 12 + y / 20);
      g_slots.SlotPlaneG[1][o] = static_cast<uint8_t>(y / 12);
      g_slots.SlotPlaneB[1][o] = static_cast<uint8_t>(x / 12);
    }
  capture([&] {
    ASSERT_EQ(slotsave(dir.file("big.png").c_str(), 1, 0, SaveOptions{}), 0);
    ASSERT_EQ(slotsave(dir.file("big.jpg").c_str(), 1, 0, SaveOptions{}), 0);
  });
  for (const char* name : {"big.png", "big.jpg"}) {
    SCOPED_TRACE(name);
    const bool png = name[4] == 'p';
    int rc = -1;
    capture([&] { rc = slotload(0, dir.file(name).c_str(), 1, dir.path().c_str(), LoadRules{}); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(slotgetwidth(0), kW);
    ASSERT_TRUE(g_slots.SlotPlaneA[0].uniform());
    const size_t n = static_cast<size_t>(kW) * kH;
    int worst = 0;
    for (const PlaneBuf* planes : {g_slots.SlotPlaneR, g_slots.SlotPlaneG, g_slots.SlotPlaneB}) {
      const uint8_t* got = planes[0].peek();
      const uint8_t* want = planes[1].peek();
      for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    EXPECT_LE(worst, png ? 0 : 40);  // JPEG is lossy
    compile("S 2900,2900\nG 1\nQL 0\nFI 0\n");
    for (const char* out : {".bmp", ".jpg"}) {
      SCOPED_TRACE(out);
      const std::string one = render(std::string("one") + out, 1);
      EXPECT_EQ(g_render.WholeCopy, 1);
      const std::string many = render(std::string("many") + out, 8);
      EXPECT_EQ(g_render.WholeCopy, 1);
      ASSERT_GT(one.size(), size_t{10000});
      EXPECT_TRUE(one == many) << one.size() << " " << many.size();
      if (!png || out[1] != 'b') continue;
      // The BMP holds slot 0's pixels: rows bottom up, B, G, R.
      const size_t at = static_cast<uint8_t>(one[10]) | static_cast<uint8_t>(one[11]) << 8 |
                        static_cast<uint8_t>(one[12]) << 16;
      ASSERT_EQ(one.size(), at + n * 3);
      size_t differ = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t o = static_cast<size_t>(y) * kW + static_cast<size_t>(x);
          const uint8_t* px = reinterpret_cast<const uint8_t*>(one.data()) + at +
                              (static_cast<size_t>(kH - 1 - y) * kW + static_cast<size_t>(x)) * 3;
          differ += px[0] != g_slots.SlotPlaneB[1][o] || px[1] != g_slots.SlotPlaneG[1][o] ||
                    px[2] != g_slots.SlotPlaneR[1][o];
        }
      EXPECT_EQ(differ, 0u);
    }
  }
}

// A render after which nothing reads slot 0 again (RenderLoopState::DropInput) gives back the
// memory of the input rows a whole copy has passed, down the picture for a JPEG and up it for a
// BMP, and writes the same file as a render that keeps them. A render that evaluates its
// samples keeps slot 0 whole.
TEST_F(RenderThreadsTest, ACopyThatReadsSlotZeroLastGivesBackTheRowsItPassed) {
  // Planes of 8 MB: three whole 2 MB blocks at least, wherever they start.
  constexpr int kW = 2048, kH = 4096;
  constexpr int kBlockRows = (2 << 20) / kW;
  const auto fill = [&] {
    ASSERT_EQ(slotnew(0, kW, kH, 0, 0, 0, 255), 0);
    g_slots.SlotPlaneA[0].setuniform(planebytes(kW, kH), 255);  // an opaque picture's
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t o = static_cast<size_t>(y) * kW + static_cast<size_t>(x);
        g_slots.SlotPlaneR[0][o] = static_cast<uint8_t>(1 + (x / 12 + y / 20) % 254);
        g_slots.SlotPlaneG[0][o] = static_cast<uint8_t>(1 + y % 200);
        g_slots.SlotPlaneB[0][o] = static_cast<uint8_t>(1 + x % 250);
      }
  };
  // Whether row y of slot 0's red plane reads zero (the pattern has none).
  const auto gone = [&](int y) {
    const uint8_t* row = g_slots.SlotPlaneR[0].peek() + static_cast<size_t>(y) * kW;
    return std::all_of(row, row + kW, [](uint8_t v) { return v == 0; });
  };
  const auto gonerows = [&] {
    int n = 0;
    for (int y = 0; y < kH; ++y) n += gone(y);
    return n;
  };
  struct Scene {
    const char* name;
    const char* script;
    const char* ext;
    int threads;
    bool drops;
  } scenes[] = {
      {"down", "S 2048,4096\nG 1\nQL 0\nFI 0\n", ".jpg", 1, true},
      {"down", "S 2048,4096\nG 1\nQL 0\nFI 0\n", ".jpg", 8, true},
      {"up", "S 2048,4096\nG 1\nQL 0\nFI 0\n", ".bmp", 1, true},
      {"up", "S 2048,4096\nG 1\nQL 0\nFI 0\n", ".bmp", 8, true},
      {"evaluated", "S 2048,4096\nG 1\nQL 0\nFI 0\nG 2\n", ".jpg", 8, false},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(std::string(s.name) + s.ext + " on " + std::to_string(s.threads));
    fill();
    compile(s.script);
    const std::string kept = render(std::string("kept") + s.ext, s.threads);
    EXPECT_EQ(g_render.InputDropped, 0);
    EXPECT_EQ(gonerows(), 0);
    g_render.DropInput = 1;
    const std::string dropped = render(std::string("dropped") + s.ext, s.threads);
    g_render.DropInput = 0;
    ASSERT_GT(kept.size(), size_t{10000});
    EXPECT_TRUE(kept == dropped) << kept.size() << " " << dropped.size();
    EXPECT_EQ(g_render.InputDropped != 0, s.drops);
    g_render.InputDropped = 0;
    if (!s.drops) {
      EXPECT_EQ(gonerows(), 0);
      continue;
    }
    // Every whole block behind the last row handed over went, short of the blocks at the two
    // ends and the megabyte of rows the drops wait for.
    EXPECT_GE(gonerows(), kH - 3 * kBlockRows);
    // The last row read stays: a band still starts from it.
    const bool down = s.ext[1] == 'j';
    EXPECT_FALSE(gone(down ? kH - 1 : 0));
    EXPECT_FALSE(gone(down ? kH - 2 : 1));
  }
}

// The window image of a script under a virtual X server, saved by the script itself; the
// program, which then waits for keys, is ended once the file is complete.
std::string windowimage(const std::string& script, int threads) {
  ScratchDir dir;
  dir.write("w.txt", script);
  VirtualDisplay display;
  if (!display.ok()) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    setenv("LUMIVANE_THREADS", std::to_string(threads).c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    const std::string prog = e2eprogram("lumivane");
    execl(prog.c_str(), "lumivane", "w.txt", nullptr);
    _exit(127);
  }
  std::string image;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    image = dir.read("w-s0000.bmp");
    if (image.size() > 54 && image.size() >= bmpget32(image, 2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return image;
}

TEST(RenderThreadsWindow, WindowImageIsTheSameOnOneThreadAndOnEight) {
  if (!xvfbinstalled()) GTEST_SKIP() << "no Xvfb";
  // The coarse-to-fine passes and dithering at block coordinates, saved from the window.
  const std::string script =
      "S 200,120\nBC 10,20,30\nQL 8\nQFT 2\nLP -40,-10\nLC 255,120,40\nD G2 60\n"
      "LP 30,15\nLC 80,200,255\nD E2 45\nSSS\n";
  const std::string one = windowimage(script, 1);
  if (one.empty()) GTEST_SKIP() << "no window image (no X server)";
  const std::string many = windowimage(script, 8);
  ASSERT_EQ(one.substr(0, 2), "BM");
  EXPECT_TRUE(one == many) << one.size() << " " << many.size();
}

}  // namespace
