// Key loop: the names of the saves.
#include "app/key_loop.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "executor/run_frame.h"
#include "platform/file_dialog.h"

namespace {

TEST(KeyLoopTest, SaveNamesCarryTheCounterUnlessTheScriptNamedTheFile) {
  const struct {
    const char* outname;
    uint8_t set;
    bool window;
    int32_t counter;
    const char* name;
  } cases[] = {
      {"d/pic.png", 0, true, 7, "d/pic-s0007.png"},
      {"d/pic.png", 0, false, 7, "d/pic-hs0007.png"},
      {"pic.bmp", 0, false, 12345, "pic-hs12345.bmp"},
      {"d/mine.bmp", 255, true, 7, "d/mine.bmp"},
      {"d/movie.AVI;L3", 0, true, 7, "d/movie.AVI;L3"},
      {"d/movie.avi", 0, false, 2, "d/movie.avi"},
  };
  for (const auto& c : cases) {
    runframereset();
    g_runframe.OutName = c.outname;
    g_runframe.OutNameSet = c.set;
    EXPECT_EQ(keysavename(c.window, c.counter), c.name) << c.outname;
  }
  runframereset();
}

}  // namespace

#include "app/arg_pool.h"
#include "app/run_loop.h"
#include "app/startup.h"
#include "display/win_main.h"
#include "engine/file_watch.h"
#include "engine/op_list.h"
#include "engine/pixel_eval.h"
#include "engine/render_levels.h"
#include "engine/render_loops.h"
#include "executor/run_state.h"
#include "image/dither.h"
#include "image/output_gamma.h"
#include "image/slot_table.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "platform/proc_launch.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "tests/display/win_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/picture_size_op.h"

namespace {

class KeyLoopWindowTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    open(8, 4);
    runpassbegin();
  }
  void TearDown() override {
    runframereset();
    WinTest::TearDown();
  }
  // The key loop at counter 3 given B (render the picture into the output file), then Q: what
  // it printed.
  std::string renderbykey() {
    return capture([] {
      g_script.CCounter = 3;
      g_runpass.RunFlag = 255;
      g_runpass.Key = 'b';
      g_win.WinKey = 'q';
      keyloop();
    });
  }
  // Runs the key loop with the key the run left; the counter afterwards.
  int32_t loop(int32_t key, int32_t counter) {
    g_script.CCounter = counter;
    g_runpass.RunFlag = 255;
    g_runpass.Key = 0;
    keyput(key);
    capture([] { keyloop(); });
    return g_script.CCounter;
  }
};

TEST_F(KeyLoopWindowTest, RedrawStepsTheCounterPStepsBackQuitKeysEndTheArgument) {
  const struct {
    int32_t key, counter, after;
    bool runs;
  } cases[] = {
      {' ', 3, 4, true},  {13, 3, 4, true},    {'r', 0, 1, true},   {0x126, 5, 6, true},
      {'p', 3, 2, true},  {'P', 0, 0, true},   {'q', 3, 4, false},  {17, 3, 4, false},
      {881, 3, 4, false}, {27, 3, 4, false},
      // The counter wraps at the ends of its range, where an option or a script may put it.
      {' ', INT32_MAX, INT32_MIN, true}, {'p', INT32_MIN, INT32_MIN, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loop(c.key, c.counter), c.after) << c.key;
    EXPECT_EQ(g_runpass.RunFlag != 0, c.runs) << c.key;
  }
}

// ESC that stopped the rendering: a single picture is left at once, also with a key wait (KF),
// and the user's next key stays untaken; an animation stops at its frame and waits for a key;
// under the frame timer (CW) the timer decides.
TEST_F(KeyLoopWindowTest, EscThatStoppedTheRenderingLeavesASinglePicture) {
  const struct {
    int32_t pages;
    uint8_t keywait;
    int16_t closekey;
    bool leaves;
    bool takes;  // the loop waited for the user's key
  } cases[] = {
      {1, 0, 0, true, false},
      {1, 255, 0, true, false},
      {2, 0, 0, false, true},
      {1, 0, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pages " << c.pages << " KF " << int{c.keywait} << " CW "
                                    << c.closekey);
    runpassbegin();
    g_runframe.KeyWaitOn = c.keywait;
    g_runframe.WinCloseKey = c.closekey;
    g_runframe.FrameWaitSeconds = 0.0f;
    g_runpass.Pages = c.pages;
    g_runpass.RenderAborted = 255;
    g_runpass.AnimAborted = c.pages >= 2 ? 255 : 0;
    g_runpass.Key = 0;
    g_win.WinKey = ' ';  // what the user does next when the loop waits: a redraw
    const std::string out = capture([] { keyloop(); });
    EXPECT_EQ(g_runpass.RunFlag == 0, c.leaves) << out;
    EXPECT_EQ(g_win.WinKey == 0, c.takes) << out;
    EXPECT_EQ(out.find("Key waiting"), std::string::npos) << out;
    g_win.WinKey = 0;
  }
  runframereset();
}

TEST_F(KeyLoopWindowTest, KeyWaitTakesTheKeyBeforeTheCounterMoves) {
  g_runframe.KeyWaitOn = 255;
  g_runframe.KeyList[0] = 'z';
  g_runframe.KeyListCount = 1;
  g_script.CCounter = 4;
  g_runloop.Title = "Pic";
  keyput('z');  // a listed key redraws
  std::string out = capture([] { keyloop(); });
  EXPECT_NE(out.find("Key waiting ... \n"), std::string::npos);
  EXPECT_NE(g_runpass.RunFlag, 0);
  EXPECT_EQ(g_script.CCounter, 5);
  EXPECT_EQ(g_win.WinTitle, "Pic");  // the status of the wait is taken off again
  g_runpass.Key = 0;
  keyput('q');  // Q stops the page flip and ends the argument
  capture([] { keyloop(); });
  EXPECT_EQ(g_runpass.RunFlag, 0);
}

TEST_F(KeyLoopWindowTest, DroppedFilesBecomeTheNextScriptOrImage) {
  ScratchDir dir;
  const std::string pic = dir.write("p.bmp", "BM");  // a BMP that breaks off in its header
  const std::string script = dir.write("t7.txt", "BC 1,2,3\n");
  g_args.ScriptArgCount = 0;
  EXPECT_EQ(runinputkind(), kErrKindInputArg);
  g_win.DropFile = pic;
  g_win.FilesDropped = 255;
  loop(0, 1);
  EXPECT_NE(g_runpass.RunFlag, 0);
  EXPECT_EQ(g_runloop.InputImagePath, pic);
  // Reading it fails as reading a dropped image, with the loader's code.
  EXPECT_EQ(runinputkind(), kErrKindInputImage);
  g_errreport.RuntimeErrorKind = runinputkind();
  EXPECT_EXIT(runloadinput(pic), testing::ExitedWithCode(2), "Reading dropped image\\.\nErrCode=-?[0-9]+\n");
  EXPECT_EQ(g_slots.SlotZeroDirty, 255);
  g_win.DropFile = script;
  g_win.FilesDropped = 255;
  loop(0, 1);
  EXPECT_EQ(g_runloop.ScriptPath, script);
  EXPECT_EQ(g_runloop.ArgTailNumber, 7);
  EXPECT_GE(g_args.ScriptArgCount, 1);
  EXPECT_EQ(g_runloop.OutputName, dir.file("t7-cnv.bmp"));
  g_slots.SlotZeroDirty = 0;
}

TEST_F(KeyLoopWindowTest, TheDroppedScriptsRunReadsWhereItWasDropped) {
  ScratchDir dir;
  const std::string script = dir.write("d.txt", "$1=$fd $2=$fdx $3=$fdy\n");
  windestroy();
  open(64, 48);
  WinMessage m(WinMsg::DropFiles, 30, 40);
  m.files = {script};
  capture([&] { winproc(m); });
  loop(0, 1);
  ASSERT_EQ(g_runloop.ScriptPath, script);
  EXPECT_NE(g_runpass.RunFlag, 0);
  // The next run is the dropped script's, and the drop is still up while it runs.
  capture([] { EXPECT_EQ(screxecute(g_runloop.ScriptPath.c_str()), 0); });
  EXPECT_EQ(g_script.VarStore[1], 1.0f);
  EXPECT_EQ(g_script.VarStore[2], 30.0f);
  EXPECT_EQ(g_script.VarStore[3], 40.0f);
}

TEST_F(KeyLoopWindowTest, MinimisingUnderTheFrameTimerEndsTheArgument) {
  startuphooks();
  g_runframe.WinCloseKey = -1;  // CW 2
  g_runframe.FrameWaitSeconds = 2.1f;
  send(WinMsg::SysMinimize);
  loop(0, 1);
  EXPECT_EQ(g_runpass.RunFlag, 0);
}

TEST_F(KeyLoopWindowTest, AutoSaveOfOlderScriptsSavesTheWindowAndRedraws) {
  ScratchDir dir;
  g_runframe.OutName = dir.file("w.bmp");
  g_runframe.AutoSaveWindow = 255;
  g_script.ScriptVersion = 2.5f;
  EXPECT_EQ(loop(0, 7), 8);
  EXPECT_NE(g_runpass.RunFlag, 0);
  EXPECT_EQ(dir.read("w-s0007.bmp").size(), 8u * 3 * 4 + 54);
  g_script.ScriptVersion = kScriptVersionBuiltin;
}

TEST_F(KeyLoopWindowTest, AutoSaveGoesOnToTheNextFrameOnlyWhenTheFileWasWritten) {
  const struct {
    const char* name;
    bool bmp;          // BS, else SSS
    int32_t console;   // a console key pending while the file is written
    bool redraws;
  } cases[] = {
      {"w.bmp", true, 0, true},
      {"w.bmp", false, 0, true},
      {"nowhere/w.bmp", true, 0, false},
      {"nowhere/w.bmp", false, 0, false},
      {"w.bmp", true, 27, false},  // ESC stops the writing, and the frames
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.bmp ? " BS" : " SSS"));
    ScratchDir dir;
    g_runframe.OutName = dir.file(c.name);
    g_runframe.AutoSaveBmp = c.bmp ? 255 : 0;
    g_runframe.AutoSaveWindow = c.bmp ? 0 : 255;
    g_script.ScriptVersion = 2.5f;
    g_run.OutputSizeX = 8.0f;
    g_run.OutputSizeY = 4.0f;
    g_win.WinKey = 'q';  // what the user does next when the loop waits
    const std::string out = capture([&] {
      g_script.CCounter = 3;
      g_runpass.RunFlag = 255;
      g_runpass.Key = 0;
      keyput(c.console);
      keyloop();
    });
    EXPECT_EQ(g_runpass.RunFlag != 0, c.redraws) << out;
    g_win.WinKey = 0;
  }
  g_script.ScriptVersion = kScriptVersionBuiltin;
}

// The user takes the proposed name in the save dialog, with the filter it preselected.
DlgAnswer acceptproposed(const DlgRequest& req) {
  DlgAnswer a;
  a.result = 1;
  a.path = req.dir + "/" + req.fname;
  a.filter = req.preselect;
  return a;
}

TEST_F(KeyLoopWindowTest, RenderIntoAFileTellsTheSizeBeforeTheName) {
  ScratchDir dir;
  dlgsetbackend(acceptproposed);
  g_runframe.OutName = dir.file("b.bmp");
  g_run.OutputSizeX = 9.99f;  // + 0.01 in double precision stays below 10
  g_run.OutputSizeY = 4.0f;
  const std::string out = renderbykey();
  const size_t size = out.find("size(9,4) 24-bit/pixel \n");
  const size_t name = out.find("=> " + dir.file("b-hs0003.bmp") + " \n");
  ASSERT_NE(size, std::string::npos) << out;
  ASSERT_NE(name, std::string::npos) << out;
  EXPECT_LT(size, name) << out;
  EXPECT_EQ(dir.read("b-hs0003.bmp").size(), 28u * 4 + 54);  // rows of 9 pixels
  dlgsetbackend(nullptr);
}

// The title the save dialog was opened under, noted by the dialog's answer.
std::string g_dialogtitle;
DlgAnswer cancelnoting(const DlgRequest&) {
  g_dialogtitle = g_win.WinTitle;
  return DlgAnswer{};
}
DlgAnswer acceptnoting(const DlgRequest& req) {
  g_dialogtitle = g_win.WinTitle;
  return acceptproposed(req);
}

// B: the size line and the saving title come before the dialog, whether the file is then
// chosen or the dialog cancelled; the title is the run's again afterwards.
TEST_F(KeyLoopWindowTest, RenderIntoAFileTellsTheSizeBeforeTheDialog) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "chosen");
    ScratchDir dir;
    dlgsetbackend(cancel ? cancelnoting : acceptnoting);
    g_runframe.OutName = dir.file("b.bmp");
    g_run.OutputSizeX = 8.0f;
    g_run.OutputSizeY = 6.0f;
    g_runloop.Title = "Pic";  // the key loop shows the run's title
    const std::string out = renderbykey();
    const size_t size = out.find("size(8,6) 24-bit/pixel \n");
    const size_t dialog = out.find("Initpath: ");
    ASSERT_NE(size, std::string::npos) << out;
    ASSERT_NE(dialog, std::string::npos) << out;
    EXPECT_LT(size, dialog) << out;
    EXPECT_EQ(g_dialogtitle, "Pic (saving to file...)");
    EXPECT_EQ(g_win.WinTitle, "Pic");
    EXPECT_EQ(out.find(" Save Canceled.(6)\n") != std::string::npos, cancel) << out;
    EXPECT_EQ(dir.exists("b-hs0003.bmp"), !cancel);
  }
  dlgsetbackend(nullptr);
}

TEST(KeyLoopTest, OutputSizeIsTheSizePlusAHundredthTruncated) {
  const struct {
    float size;
    int32_t pixels;
  } cases[] = {
      {640.0f, 640}, {639.995f, 640}, {99.99f, 99}, {9.99f, 9}, {0.0f, 0},
      {std::nanf(""), 0}, {1e30f, INT32_MAX}, {-1e30f, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(runoutputsize(c.size), c.pixels) << c.size;
}

// Grey 100 everywhere.
int greyop(PixelContext& ctx) {
  float* a = ctx.Levels[0].accumulator;
  a[0] = a[1] = a[2] = 100.0f;
  a[3] = 255.0f;
  return 0;
}

TEST_F(KeyLoopWindowTest, ClearFillOfARunWithoutRenderingIsNotDithered) {
  levelsreset();
  pixevalreset();
  g_pixeval.PixelGamma = 1.0f;
  g_gamma.OutGamma = 1.0f;
  ditherreset();  // the levels of every run: dithering on
  ASSERT_NE(g_dither.QuantLevels[0], 0.0f);
  oplistreset();
  ASSERT_EQ(oplistappend(greyop, "grey", 0, nullptr), 0);
  g_run.OutputSizeX = 8.0f;
  g_run.OutputSizeY = 4.0f;
  g_runframe.NoRender = 255;
  g_runframe.ClearScreen = 255;
  capture([] { runwindowstage(); });
  for (int y : {0, 3})
    for (int x : {0, 5}) EXPECT_EQ(page(0, x, y), (std::array<int, 3>{100, 100, 100})) << x << "," << y;
  // The fill's pixel is evaluated in the script's picture, as the rendered ones are.
  oplistreset();
  ASSERT_EQ(oplistappend(picturesizeop, "size", 0, nullptr), 0);
  g_run.OutputSizeX = 100.0f;
  g_run.OutputSizeY = 60.0f;
  capture([] { runwindowstage(); });
  EXPECT_EQ(page(0, 99, 59), (std::array<int, 3>{100, 60, 7}));
  oplistreset();
  ditherreset();
}

// A redraw trigger (here a sub-process that ended, under ESFR) or an edit of the script redraws
// a run with a window; a run without a display ends the argument instead. Q is what the user
// does next when the loop waits.
TEST_F(KeyLoopWindowTest, TriggersAndScriptEditsRedrawOnlyWithAWindow) {
  const struct {
    bool window;
    bool subprocess;  // else the script file changed
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.window ? "window, " : "no display, ")
                                    << (c.subprocess ? "sub-process ended" : "script edited"));
    if (!c.window) {
      windestroy();
      rendersetbatchmode(true);
    }
    runpassbegin();
    runframereset();
    g_runframe.RedrawOnSubprocEnd = c.subprocess ? 255 : 0;
    g_proc.ProcCount = c.subprocess ? 1 : 0;
    g_proc.ProcState[0] = kProcEnded;
    g_watch.ChangeCode = c.subprocess ? 0 : 2;
    g_win.WinKey = 'q';
    EXPECT_EQ(loop(0, 3), 4);
    EXPECT_EQ(g_runpass.RunFlag != 0, c.window);
    EXPECT_EQ(g_runpass.Key, c.window ? KEY_REDRAW : KEY_WINGONE);
    g_win.WinKey = 0;
  }
  procinit();
  watchreset();
  rendersetbatchmode(false);
}

TEST_F(KeyLoopWindowTest, CheckingRunsOfAnAnimationKeepTheCoordinateBaseOfTheRun) {
  ScratchDir dir;
  g_runloop.ScriptPath = dir.write("c.txt", "BC 1,2,3\n");
  g_runframe.KeyWaitOn = 255;
  g_runframe.DefaultScale = 640.0f;  // as every run without an input image starts
  g_runpass.Pages = 2;
  g_run.ImgWidth = 0;  // no input image
  g_script.CCounter = 2;
  keyput('x');  // a key the script may react to: the checking runs follow
  const std::string out = capture([] { keyloop(); });
  EXPECT_NE(out.find(g_runloop.ScriptPath + " \n"), std::string::npos) << out;
  EXPECT_EQ(g_runframe.DefaultScale, 640.0f);
}

}  // namespace
