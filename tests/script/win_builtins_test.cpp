// Built-in window and input values read through the evaluator: without a window, and with one
// whose input state the window procedure set.
#include "script/win_builtins.h"

#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "display/win_scroll.h"
#include "executor/run_frame.h"
#include "tests/script/expr_fixture.h"

namespace {

// SetUp calls winreset a second time, after hostsetmemory, so that the reset lands on the
// in-memory pages. TearDown undoes the steps in the opposite order.
class WinBuiltinTest : public ExprFixture {
 protected:
  void SetUp() override {
    ExprFixture::SetUp();
    hostsetmemory(true);
    winreset();  // again, now on the in-memory pages
  }
  void TearDown() override {
    winreset();
    hostsetmemory(false);
    ExprFixture::TearDown();
  }
  // Each message goes straight to the window procedure, with stdout captured so whatever winproc
  // prints stays out of the test log.
  static void send(WinMsg kind, int32_t a = 0, int32_t b = 0, int32_t mods = 0) {
    testing::internal::CaptureStdout();
    winproc(WinMessage(kind, a, b, mods));
    testing::internal::GetCapturedStdout();
  }
};

// With no window, position values read kNoPosition and counters read 0, but the screen sizes still
// read 640 by 400. The third field is the text left after the value: "$ss ;" stops before the
// space.
TEST_F(WinBuiltinTest, WithoutAWindow) {
  const ValueCase cases[] = {
      {"$mx;", kNoPosition, ";"},  {"$max;", kNoPosition, ";"}, {"$mcx;", kNoPosition, ";"},
      {"$mdax;", kNoPosition, ";"}, {"$mc;", 0.0f, ";"},        {"$md;", 0.0f, ";"},
      {"$mp;", 0.0f, ";"},          {"$fd;", 0.0f, ";"},         {"$fdx;", kNoPosition, ";"},
      {"$sax;", 640.0f, ";"},       {"$say;", 400.0f, ";"},      {"$scx;", 319.5f, ";"},
      {"$ss ;", 640.0f, " ;"},      {"$sr;", 0.0f, ";"},
  };
  expectvalues(cases);
}

TEST_F(WinBuiltinTest, MouseClickAndDrag) {
  ASSERT_EQ(wincreate(640, 400, 1, "", 0), 0);
  g_win.WinHScrollMax = 100;
  // With the horizontal scroll at 30, window x 15 reads as $mx 45 (15 + 30), while $max keeps the
  // window value 15. The click at 10 likewise gives $mcx 40 and $mcax 10.
  winsethscroll(30);
  send(WinMsg::LButtonDown, 10, 20);
  send(WinMsg::MouseMove, 15, 25, kMkLButton);
  // "$mda+1;" reads 1 and then adds 1, giving 2. This shows that the name ends before the "+".
  const ValueCase cases[] = {
      {"$mx;", 45.0f, ";"},   {"$my;", 25.0f, ";"},  {"$max;", 15.0f, ";"}, {"$may;", 25.0f, ";"},
      {"$mcx;", 40.0f, ";"},  {"$mcy;", 20.0f, ";"}, {"$mcax;", 10.0f, ";"}, {"$mcay;", 20.0f, ";"},
      {"$mdx;", 45.0f, ";"},  {"$mday;", 25.0f, ";"}, {"$md;", 1.0f, ";"},  {"$mda+1;", 2.0f, ";"},
      {"$mp;", 1.0f, ";"},    {"$mpd;", 1.0f, ";"},  {"$mc;", 0.0f, ";"},  {"$ssx;", 30.0f, ";"},
  };
  expectvalues(cases);
  // Releasing the button turns the click counters to 1 and clears the pressed flag.
  send(WinMsg::LButtonUp, 15, 25);
  const ValueCase after[] = {{"$mc;", 1.0f, ";"}, {"$mca;", 1.0f, ";"}, {"$mp;", 0.0f, ";"}};
  expectvalues(after);
  // A non-client move at x 700, beyond the 640-wide window, leaves the mouse with no position.
  send(WinMsg::NcMouseMove, 700, 5);
  const ValueCase outside[] = {{"$mx;", kNoPosition, ";"}};
  expectvalues(outside);
}

TEST_F(WinBuiltinTest, DropsAndScrollChanges) {
  ASSERT_EQ(wincreate(640, 400, 1, "", 0), 0);
  WinMessage drop(WinMsg::DropFiles, 7, 8);
  drop.files = {"/x/a.png"};
  send(WinMsg::Paint);
  testing::internal::CaptureStdout();
  winproc(drop);
  testing::internal::GetCapturedStdout();
  // These calls take the change flags that Paint and the drop may have set, so the checks below
  // see only the page-down scroll and the vertical change forced through WinVChanged.
  wintakehchanged();
  wintakevchanged();
  g_win.WinHScrollMax = 500;
  send(WinMsg::HScroll, kSbPageDown);
  g_win.WinVChanged = -1;
  // Each change flag is cleared by reading it: the first $ssex reads 1 and the second reads 0, and
  // $sse behaves the same way.
  const ValueCase cases[] = {
      {"$fd;", 1.0f, ";"}, {"$fdx;", 7.0f, ";"}, {"$fday;", 8.0f, ";"},
      {"$ssex;", 1.0f, ";"}, {"$ssex;", 0.0f, ";"},
      {"$sse;", 1.0f, ";"},  // the vertical change alone
      {"$sse;", 0.0f, ";"},  {"$sax;", 640.0f, ";"},
  };
  expectvalues(cases);
}

TEST_F(WinBuiltinTest, ScreenAndUsableSize) {
  // The usable width is the work area minus two frame widths. The usable height also subtracts the
  // caption height. With FullScreenReq at 255, the height becomes the whole work height.
  Result w = eval("$sux;");
  EXPECT_EQ(w.value, static_cast<float>(winworkwidth() - 2 * winframewidth()));
  Result h = eval("$suy;");
  EXPECT_EQ(h.value, static_cast<float>(winworkheight() - wincaptionheight() - 2 * winframeheight()));
  g_runfacts.FullScreenReq = 255;
  EXPECT_EQ(eval("$suy;").value, static_cast<float>(winworkheight()));
  EXPECT_EQ(eval("$sdx;").value, static_cast<float>(winscreenwidth()));
}

}  // namespace
