// Display-list players on a memory window with a fake clock: the wait grid, typewriter steps
// and their grouping, key and drop breaks, keys that must not stop, the cover test, and a
// two-page animation stepped by the next picture's rendering.
#include "display/disp_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/disp_step.h"
#include "display/win_draw.h"
#include "display/win_render.h"
#include "tests/display/win_fixture.h"

namespace {

// A clock that moves only when asked: sleeping moves it, and every reading may add a tick.
struct FakeClock {
  static inline uint32_t now = 1000;
  static inline uint32_t perread = 0;
  static inline std::vector<int32_t> sleeps;
  static uint32_t read() {
    now += perread;
    return now;
  }
  static void sleep(int32_t ms) {
    sleeps.push_back(ms);
    now += static_cast<uint32_t>(ms);
  }
};

DispRunFlags g_flags;

class DispTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    FakeClock::now = 1000;
    FakeClock::perread = 0;
    FakeClock::sleeps.clear();
    dispsetclock({FakeClock::read, FakeClock::sleep});
    g_displists.DispCallsPerLook = 1;  // every call looks at the clock
    g_flags = DispRunFlags{};
    dispsetflagsource([] { return g_flags; });
    disprecclear();
    dispclear();
    g_displists.DispPlaying = 0;
    dispsetbreak(0);
  }
  void TearDown() override {
    dispsetclock({});
    g_displists.DispCallsPerLook = DisplayLists{}.DispCallsPerLook;
    dispsetflagsource(nullptr);
    disprecclear();
    dispclear();
    g_displists.DispPlaying = 0;
    WinTest::TearDown();
  }
  static DisplayEntry& add(uint8_t kind, int32_t param = 0) {
    DisplayEntry* e = dispappend();
    EXPECT_NE(e, nullptr);
    e->kind = kind;
    e->param = param;
    return *e;
  }
  // A filled rectangle on the square (n, 0) of a row of 4-pixel squares.
  static void square(int n, uint8_t red) {
    DisplayEntry& e = add(DISP_FILLRECT);
    e.mode = -1;
    e.x1 = n * 4, e.x2 = n * 4 + 3, e.y1 = 0, e.y2 = 3;
    e.r = red;
  }
  static DisplayEntry& typewriter(const char* text, int32_t delay, int32_t punct) {
    DisplayEntry& e = add(DISP_TEXT);
    std::snprintf(e.text, sizeof e.text, "%s", text);
    e.asciiDelay = delay, e.wideDelay = 2 * delay;
    e.asciiPunctDelay = punct, e.widePunctDelay = 2 * punct;
    e.size = 12;
    e.r = e.g = e.b = 255;
    return e;
  }
};

TEST_F(DispTest, AnEmptyListPlaysNothing) {
  open(16, 8);
  int32_t key = 0;
  uint8_t run = 255;
  EXPECT_EQ(dispplayall(&key, &run, 1), 0);
  dispload(0);
  EXPECT_EQ(dispgetcount(), 0);
}

TEST_F(DispTest, WaitsAfterAWaitKeepToAGridWhateverTheDrawingCost) {
  open(16, 8);
  add(DISP_WAIT, 100);
  add(DISP_WAITNEXT, 500);
  add(DISP_WAITNEXT, 500);
  add(DISP_WAITNEXT, 0);  // no time at all
  add(DISP_WAITNEXT, 500);
  FakeClock::perread = 7;  // every look at the clock costs time, like drawing does
  int32_t key = 0;
  uint8_t run = 255;
  EXPECT_EQ(dispplayall(&key, &run, 1), 5);
  // After the first wait the grid starts; each later wait is shortened by the time that passed
  // (here, the clock reading), and the list ends exactly on its grid.
  EXPECT_EQ(FakeClock::sleeps, (std::vector<int32_t>{100, 493, 493, 493}));
  EXPECT_EQ(g_displists.DispTickBase, FakeClock::now);
  // A key skips every wait but keeps the grid moving.
  FakeClock::sleeps.clear();
  key = 32;
  dispplayall(&key, &run, 1);
  EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(DispTest, TypewriterStepsGroupMarksAndTakeTheirOwnDelays) {
  open(64, 16);
  typewriter("ab!?!c", 10, 50);
  dispload(0);
  ASSERT_EQ(dispgetplaying(), -1);
  EXPECT_EQ(dispstep(), 0);
  EXPECT_STREQ(g_displists.DispTextBuf, "a");
  EXPECT_EQ(dispgetremaining(), 10);
  EXPECT_EQ(dispstep(), 0);  // not due: nothing changes
  EXPECT_STREQ(g_displists.DispTextBuf, "a");
  FakeClock::now += 10;
  dispstep();
  EXPECT_STREQ(g_displists.DispTextBuf, "ab");
  FakeClock::now += 10;
  dispstep();
  EXPECT_STREQ(g_displists.DispTextBuf, "ab!?!");  // one step for the three marks
  EXPECT_EQ(dispgetremaining(), 50);
  // A late step does not push the next one back: the chain keeps its due times.
  FakeClock::now += 65;
  dispstep();
  EXPECT_STREQ(g_displists.DispTextBuf, "ab!?!c");
  EXPECT_EQ(dispgetremaining(), 10 - 15);
  EXPECT_EQ(dispstep(), -1);
  EXPECT_EQ(dispgetplaying(), 0);
}

TEST_F(DispTest, TextWithoutCharacterDelaysIsDrawnAtOnce) {
  open(64, 16);
  typewriter("abc.", 0, 80);
  int32_t key = 0;
  uint8_t run = 255;
  EXPECT_EQ(dispplayall(&key, &run, 2), 1);  // not a typewriter text, even with two pages
  EXPECT_TRUE(FakeClock::sleeps.empty());
}

TEST_F(DispTest, TwoPagesLeaveTheFirstTypewriterTextAndEverythingAfterToTheStepper) {
  open(32, 8, 2);
  square(0, 200);
  typewriter("xy", 10, 0);
  square(1, 201);
  int32_t key = 0;
  uint8_t run = 255;
  EXPECT_EQ(dispplayall(&key, &run, 2), 1);
  EXPECT_EQ(page(0, 0, 0)[0], 200);
  EXPECT_EQ(page(0, 4, 0)[0], 0);
  // With NBP the same list plays through.
  g_flags.PlayThrough = 255;
  EXPECT_EQ(dispplayall(&key, &run, 2), 3);
  EXPECT_EQ(page(0, 4, 0)[0], 201);
  EXPECT_EQ(FakeClock::sleeps, std::vector<int32_t>{10});
}

TEST_F(DispTest, AConsoleKeyBreaksATypewriterTextAndSkipsLaterWaitsAndImages) {
  open(32, 8);
  typewriter("abcdef", 10, 0);
  add(DISP_WAIT, 300);
  DisplayEntry& img = add(DISP_IMAGE);
  img.slot = 0;
  square(2, 77);
  keyput('k');
  int32_t key = 0;
  uint8_t run = 255;
  std::string out = capture([&] { EXPECT_EQ(dispplayall(&key, &run, 1), 4); });
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(out, "MainWinProc 006B (107)\n");
  EXPECT_EQ(FakeClock::sleeps, std::vector<int32_t>{10});  // one character's delay, then the key
  EXPECT_EQ(page(0, 8, 0)[0], 77);  // shapes are still drawn
}

TEST_F(DispTest, WindowKeysBreakUnlessMouseCodesOrKeysMustNotStop) {
  open(32, 8);
  typewriter("abcd", 10, 0);
  struct Case {
    int32_t winkey;
    uint8_t nokeystop;
    size_t sleeps;  // before the text ends (the key removes the rest)
    int32_t key;
  };
  const Case cases[] = {
      {'x', 0, 1, 'x'},
      {0x1001, 0, 1, 0x1001},  // a mouse code does not stop the text, but ends the delays
      {'x', 255, 1, 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winkey);
    FakeClock::sleeps.clear();
    g_flags.NoKeyStop = c.nokeystop;
    g_win.WinKey = c.winkey;
    int32_t key = 0;
    uint8_t run = 255;
    capture([&] { dispplayall(&key, &run, 1); });
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(FakeClock::sleeps.size(), c.sleeps);
  }
  // A drop breaks with its own code, unless keys must not stop.
  g_flags.NoKeyStop = 0;
  g_win.FilesDropped = 255;
  int32_t key = 0;
  uint8_t run = 255;
  dispplayall(&key, &run, 1);
  EXPECT_EQ(key, KEY_DROPPED);
  g_flags.NoKeyStop = 255;
  key = 0;
  FakeClock::sleeps.clear();
  dispplayall(&key, &run, 1);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(FakeClock::sleeps.size(), 3u);
}

TEST_F(DispTest, StepperWaitsAndBreaks) {
  open(16, 8);
  add(DISP_WAIT, 200);
  square(0, 50);
  add(DISP_WAITNEXT, 100);
  square(1, 60);
  dispload(0);
  EXPECT_EQ(dispstep(), 0);
  EXPECT_EQ(dispgetremaining(), 200);
  FakeClock::now += 230;  // late
  dispstep();
  EXPECT_EQ(page(0, 0, 0)[0], 50);
  EXPECT_EQ(page(0, 4, 0)[0], 0);
  EXPECT_EQ(dispgetremaining(), 100 - 30);  // due 100 ms after the previous due time
  // A break code skips the rest of the waits.
  dispsetbreak(32);
  FakeClock::now += 1;
  EXPECT_EQ(dispplaytoend(), 0);
  EXPECT_EQ(page(0, 4, 0)[0], 60);
  EXPECT_EQ(dispgetplaying(), 0);
  // No window: restarting is refused and the stepper stops itself.
  windestroy();
  EXPECT_EQ(disprestart(), -1);
  g_displists.DispPlaying = -1;
  g_displists.DispPlayPos = 0;
  EXPECT_EQ(dispstep(), -1);
  EXPECT_EQ(dispgetplaying(), 0);
}

TEST_F(DispTest, CoverTestLooksOnlyAtLaterOpaqueEntries) {
  open(64, 64);
  DisplayEntry& img = add(DISP_IMAGE);
  img.x3 = 10, img.y3 = 10;
  img.x1 = 0, img.y1 = 0, img.x2 = 9, img.y2 = 9;
  DisplayEntry& later = add(DISP_FILLRECT);
  later.x1 = 5, later.y1 = 5, later.x2 = 30, later.y2 = 30;
  dispload(0);
  EXPECT_EQ(dispchkcovered(0, 10, 10, 19, 19), -1);
  EXPECT_EQ(dispchkcovered(0, 4, 10, 19, 19), 0);  // sticks out on the left
  EXPECT_EQ(dispchkcovered(1, 10, 10, 19, 19), 0);  // nothing after the rectangle
  // A rounded rectangle covers only inside its corner inset (half its corner size).
  DisplayLists& d = g_displists;
  d.DisplayPlayList[1].kind = DISP_FILLROUNDRECT;
  d.DisplayPlayList[1].size = 12;
  EXPECT_EQ(dispchkcovered(0, 11, 11, 24, 24), -1);
  EXPECT_EQ(dispchkcovered(0, 10, 10, 24, 24), 0);
  // An image covers when it is opaque or takes the alpha plane as -1, not when keyed.
  d.DisplayPlayList[1] = img;
  d.DisplayPlayList[1].x3 = 0, d.DisplayPlayList[1].y3 = 0;
  d.DisplayPlayList[1].x2 = 40, d.DisplayPlayList[1].y2 = 40;
  EXPECT_EQ(dispchkcovered(0, 10, 10, 19, 19), -1);
  d.DisplayPlayList[1].transparency = 3;
  EXPECT_EQ(dispchkcovered(0, 10, 10, 19, 19), 0);
}

TEST_F(DispTest, AppendsStopAtTheLimit) {
  for (int i = 0; i < kDispAppendLimit; ++i) ASSERT_NE(dispappend(), nullptr) << i;
  EXPECT_EQ(dispappend(), nullptr);
  EXPECT_EQ(dispreccount(), kDispAppendLimit);
  disprecclear();
  EXPECT_EQ(dispreccount(), 0);
}

TEST_F(DispTest, TheNextPicturesRenderingStepsALoadedList) {
  // A two-page animation: the list loaded after one picture plays on the shown page while the
  // next picture renders into the other page.
  open(16, 8, 2);
  typewriter("ab", 5, 0);
  add(DISP_WAIT, 40);
  square(1, 99);
  int32_t key = 0;
  uint8_t run = 255;
  ASSERT_EQ(dispplayall(&key, &run, 2), 0);
  dispload(0);
  winsetshowpage(0);
  winsetdrawpage(1);
  FakeClock::perread = 1;  // the renderer's pixels take time
  g_displists.DispCallsPerLook = 2;  // a look at the clock every second pixel
  WinRenderSetup setup;
  setup.Whole = {0, 0, 15, 7};
  winrenderrows(setup, 1, false);
  EXPECT_EQ(dispgetplaying(), 0) << "128 pixels, a millisecond per look at the clock, play the whole list";
  EXPECT_EQ(page(0, 4, 0)[0], 99);  // drawn on the shown page
  EXPECT_NE(page(1, 4, 0)[0], 99);  // not into the picture being rendered
}

}  // namespace
