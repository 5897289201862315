// Window procedure: keys, clicks, drags, right-click clipboard texts, drops, close and minimise.
#include "display/win_events.h"

#include "app/arg_pool.h"
#include "app/startup.h"
#include "executor/run_frame.h"
#include "display/win_draw.h"
#include "display/win_scroll.h"
#include "tests/display/win_fixture.h"

namespace {

class WinEventsTest : public WinTest {};

TEST_F(WinEventsTest, KeyCodes) {
  open();
  struct Step {
    WinMsg kind;
    int32_t a;
    // A want of -1 leaves expect at the previous step's value, so modifier presses are checked to
    // leave WinKey unchanged.
    int32_t want;  // WinKey afterwards; -1 = unchanged
  };
  // The codes show the pattern: a plain Char is its character, and keys or chords put a prefix in
  // the high byte. Examples are 0x1 for a plain key (left arrow 0x25 gives 0x125), 0x2 with Shift,
  // 0x3 with Ctrl, 0x4 with Ctrl and Shift, and 0x5 for Alt (x, 0x78, gives 0x578).
  const Step steps[] = {
      {WinMsg::Char, 'a', 'a'},
      {WinMsg::KeyDown, 0x25, 0x125},          // left arrow
      {WinMsg::KeyDown, kVkShift, -1},
      {WinMsg::KeyDown, 0x25, 0x225},          // SHIFT + left
      {WinMsg::KeyDown, kVkControl, -1},
      {WinMsg::KeyDown, 0x24, 0x424},          // CTRL + SHIFT + home
      {WinMsg::KeyUp, kVkShift, -1},
      {WinMsg::KeyDown, 0x2E, 0x32E},          // CTRL + delete
      {WinMsg::Char, 32, 0x320},               // CTRL + space
      {WinMsg::Char, 13, 0x30D},               // CTRL + Enter
      {WinMsg::KeyUp, kVkControl, -1},
      {WinMsg::Char, 13, 13},
      {WinMsg::KeyDown, 0x70, -1},             // F1: outside the reported range
      {WinMsg::SysChar, 'x', 0x578},           // ALT + x
      {WinMsg::SysChar, '5', -1},              // ALT + 5: no code
  };
  int32_t expect = 0;
  for (const Step& s : steps) {
    send(s.kind, s.a);
    if (s.want >= 0) expect = s.want;
    EXPECT_EQ(wingetkey(), expect) << static_cast<int>(s.kind) << " " << s.a;
  }
  EXPECT_EQ(g_keys.LastKey.load(), 0x578);
  // wintakekey returns the pending code and clears it, while LastKey keeps the last code reported.
  EXPECT_EQ(wintakekey(), 0x578);
  EXPECT_EQ(wingetkey(), 0);
}

TEST_F(WinEventsTest, LeftClickReportsPositionAndPercent) {
  open(640, 400);
  std::string out = capture([] { send(WinMsg::LButtonDown, 320, 200); });
  EXPECT_EQ(out, "L-Click(320,200)=(  0.1%,  0.1%)\n");
  EXPECT_EQ(wingetkey(), 0x1000);
  // These getters report true as -1 and false as 0.
  EXPECT_EQ(wingetleftclick(), -1);
  EXPECT_EQ(wingetleftpressed(), -1);
  EXPECT_EQ(wingetdragging(), -1);
  std::string drag = capture([] { send(WinMsg::MouseMove, 420, 200, kMkLButton); });
  // The drag percentages measure the move from the press point: 100 pixels right on a 640 width is
  // 15.625%, shown as 15.6%.
  EXPECT_EQ(drag, "\rL-drag to (420,200)=( 15.6%,  0.0%)(r= 15.6%)  ");
  EXPECT_EQ(wingetdragx(), 420);
  // A take call reports the flag and then clears it, so the following get returns 0.
  EXPECT_EQ(wintakedragged(), -1);
  EXPECT_EQ(wingetdragged(), 0);
  // Releasing the button raises the clicked and left-up flags and ends dragging.
  send(WinMsg::LButtonUp, 420, 200);
  EXPECT_EQ(wingetclicked(), -1);
  EXPECT_EQ(wintakeclicked(), -1);
  EXPECT_EQ(wingetclicked(), 0);
  EXPECT_EQ(wintakeleftup(), -1);
  EXPECT_EQ(wingetdragging(), 0);
  EXPECT_EQ(wintakeleftclick(), -1);
  EXPECT_EQ(wingetleftclick(), 0);
}

TEST_F(WinEventsTest, ModifiersOfClicks) {
  open(640, 400);
  std::string out = capture([] { send(WinMsg::LButtonDown, 1, 1, kMkControl | kMkShift); });
  EXPECT_EQ(out.rfind("CTRL+SHIFT+L-Click(1,1)", 0), 0u) << out;
  EXPECT_EQ(wingetkey(), 0x1300);
  send(WinMsg::MButtonDown);
  EXPECT_EQ(wingetkey(), 0x5000);
  send(WinMsg::KeyDown, kVkShift);
  send(WinMsg::MButtonUp);
  // MButtonUp carries no modifier bits here. The Shift held through KeyDown still changes the code
  // from 0x5000 to 0x5900.
  EXPECT_EQ(wingetkey(), 0x5900);
}

TEST_F(WinEventsTest, ScrolledClickGivesContentAndClientPositions) {
  open(2000, 1500);
  ASSERT_GT(g_win.WinHScrollMax + 1, 0);
  g_win.WinHScrollMax = 500;
  g_win.WinVScrollMax = 500;
  winsethscroll(100);
  winsetvscroll(50);
  capture([] { send(WinMsg::LButtonDown, 10, 10); });
  // The content position adds the scroll offsets (10 + 100 = 110, 10 + 50 = 60), while the client
  // position stays at 10.
  EXPECT_EQ(wingetclickx(), 110);
  EXPECT_EQ(wingetclicky(), 60);
  EXPECT_EQ(wingetclickcx(), 10);
  EXPECT_EQ(wingetclickcy(), 10);
}

TEST_F(WinEventsTest, DragEndsOnTheFrameOrWithoutTheButton) {
  open(640, 400);
  capture([] {
    send(WinMsg::LButtonDown, 10, 10);
    // A move over the frame, at x = 700 beyond the 640 width, ends the drag. It marks the drag as
    // done, records x, and clears mouse-in.
    send(WinMsg::NcMouseMove, 700, 20, kMkLButton);
  });
  EXPECT_EQ(wingetdragging(), 0);
  EXPECT_EQ(wingetdragged(), -1);
  EXPECT_EQ(wingetdragx(), 700);
  EXPECT_EQ(wingetmousein(), 0);
  capture([] {
    send(WinMsg::LButtonDown, 10, 10);
    // A client move whose button bits lack the left button also ends the drag and the press,
    // without marking a finished drag.
    send(WinMsg::MouseMove, 30, 10, 0);
  });
  EXPECT_EQ(wingetdragging(), 0);
  EXPECT_EQ(wingetleftpressed(), 0);
  EXPECT_EQ(wingetmousein(), -1);
  EXPECT_EQ(wingetmoved(), -1);
  winclearmoved();
  EXPECT_EQ(wingetmoved(), 0);
}

TEST_F(WinEventsTest, RightClickTextsOnTheClipboard) {
  open(640, 400);
  winfillrect(-1, 20, 20, 20, 20, 255, 128, 0);
  struct Case {
    int32_t x, y, mods;
    const char* text;
    int32_t key;
  };
  // Plain clicks copy the coordinates, and Shift copies percentages. Ctrl copies the page colour
  // at the point, set at (20, 20) just above. The code is 0x2000, plus 0x100 for Shift and 0x200
  // for Ctrl.
  const Case cases[] = {
      {12, 34, 0, "12,34", 0x2000},
      {0, 0, kMkShift, "-50.00%,-31.25%", 0x2100},
      {20, 20, kMkControl, "255,128,0", 0x2200},
      {20, 20, kMkControl | kMkShift, "255,128,0", 0x2300},
  };
  for (const Case& c : cases) {
    std::string out = capture([&] { send(WinMsg::RButtonDown, c.x, c.y, c.mods); });
    EXPECT_EQ(g_win.ClipboardText, c.text);
    EXPECT_EQ(wingetkey(), c.key);
    EXPECT_NE(out.find(std::string(" (=> Clipboard: ") + c.text + ")\n"), std::string::npos) << out;
    EXPECT_FALSE(g_win.WinClipHeld);
  }
}

TEST_F(WinEventsTest, DropFilesFirstKeptOthersAddedAsArguments) {
  open(640, 400);
  argreset();
  startuphooks();
  WinMessage m(WinMsg::DropFiles, 5, 6);
  m.files = {"/data/pic.png", "/data/more.txt", "/data/\xE7\x8C\xAB.bmp"};  // the last has a kanji
  std::string out = capture([&] { winproc(m); });
  EXPECT_EQ(g_win.FilesDropped, 0xFF);
  EXPECT_EQ(g_win.DropFile, "/data/pic.png");
  EXPECT_EQ(g_win.DropX, 5);
  EXPECT_EQ(g_win.DropCY, 6);
  ASSERT_EQ(g_args.ArgCount, 2);
  EXPECT_STREQ(g_args.ArgTable[0], "/data/more.txt");
  // The non-ASCII name is expected in the console code set, not as UTF-8.
  EXPECT_STREQ(g_args.ArgTable[1], "/data/\x94\x4C.bmp");  // Shift-JIS inside
  EXPECT_EQ(g_args.ScriptArgCount, 1);
  EXPECT_EQ(g_args.ImageArgCount, 1);
  EXPECT_NE(out.find("D&D at (5,6) 3 File(s).\n"), std::string::npos) << out;
  EXPECT_NE(out.find("D&D: /data/pic.png\n"), std::string::npos);
}

TEST_F(WinEventsTest, DroppedNamesThatCannotBeHeldAreRefused) {
  open(640, 400);
  argreset();
  startuphooks();
  WinMessage m(WinMsg::DropFiles, 0, 0);
  m.files = {"/x/\xF0\x9F\x98\x80.png", std::string("/") + std::string(300, 'a'), "/x/ok.png"};
  std::string out = capture([&] { winproc(m); });
  // The first name is refused, so DropFile stays empty and no later name takes its place. The
  // overlong second name is reported, and only the third becomes an argument.
  EXPECT_EQ(g_win.DropFile, "");  // the first could not be taken
  ASSERT_EQ(g_args.ArgCount, 1);
  EXPECT_STREQ(g_args.ArgTable[0], "/x/ok.png");
  EXPECT_NE(out.find("Path Too Long.\n"), std::string::npos) << out;
  EXPECT_EQ(g_win.FilesDropped, 0xFF);
}

TEST_F(WinEventsTest, CloseAndMinimiseWithTheCloseKey) {
  open();
  startuphooks();
  // Without the frame timer's request the window gives no key.
  send(WinMsg::SysMinimize);
  EXPECT_EQ(wingetkey(), 0);
  send(WinMsg::SysRestore);
  // The request of the run (CW) is the one the window answers to.
  g_runframe.WinCloseKey = -1;
  send(WinMsg::SysMinimize);
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(wingetstate(), -1);
  EXPECT_TRUE(g_win.HostMinimized);
  // The first restore returns 1 and the second returns -1, while the window is already back.
  EXPECT_EQ(winrestore(), 1);
  EXPECT_EQ(winrestore(), -1);
  wintakekey();
  send(WinMsg::Close);
  EXPECT_EQ(wingetkey(), 27);
  EXPECT_EQ(g_win.WinClosedByUser, 0xFF);
  EXPECT_EQ(wingetstate(), 0);
  // Closing sets ESC, marks the window closed by the user, and leaves no window handle.
  EXPECT_EQ(wingethwnd(), nullptr);
}

TEST_F(WinEventsTest, PaintCopiesTheShownPage) {
  open(100, 50);
  // Mode -1 draws only into the page, so the screen stays black until Paint copies the shown page
  // to it.
  winfillrect(-1, 0, 0, 99, 49, 1, 2, 3);
  EXPECT_EQ(screen(5, 5), (std::array<int, 3>{0, 0, 0}));
  send(WinMsg::Paint);
  EXPECT_EQ(screen(5, 5), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(g_win.WinPaintPos[0], g_win.HostLeft);
}

}  // namespace
