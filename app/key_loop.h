// Key loop and saves: after each rendered run, waits for what the user or the script wants next
// (a redraw, a step back, a save of the window image or of the picture rendered into a file, a
// window change, a dropped file, or the end of the argument), and drives animations.
#pragma once

#include <cstdint>
#include <string>

#include "executor/run_frame.h"
#include "platform/key_codes.h"

// main's state of one argument's runs that the window steps of a run and the key loop share.
struct RunPass {
  uint8_t RunFlag = 255;      // cleared by the quit keys and when the window is gone
  int32_t Key = 0;            // the code that ended the last stage
  uint8_t RenderAborted = 0;  // ESC ended the rendering
  uint8_t AnimAborted = 0;    // ESC ended the rendering of an animation frame
  uint8_t TitleRefresh = 0;   // the next run sets its title even while animating
  float FrameWaitClock = 0.0f;  // seconds counted by the frame timer's waits
  int32_t PollClock = 0;        // milliseconds counted by the polling sleeps
  int32_t Width = 0, Height = 0, Pages = 1;  // the rounded output size of the run
  int32_t SavedShowPage = 0, SavedDrawPage = 0;
  std::string TitleB;  // the title with the drawing status the renderers show
};

extern RunPass g_runpass;
// Puts the state back as the program starts with it (tests start from here).
void runpassreset();

// Sets the state of a new argument (run set-up): run flag set, clocks at 0.
void runpassbegin();
// True while the run animates (two pages).
bool runanimates();
// The check of the waits before a run (frame timer, initial wait): true after a console key, a
// window key (mouse buttons are taken and ignored) or a drop, each key printed as taken.
bool runwaitinterrupted();
// The window steps at the top of a run: the re-creation the script asked for, and the frame
// timer's wait before the next frame.
void runwindowbefore();
// After the script ran: the window's click, drag, press and size events are cleared.
void runwindowafter();
// The window steps of a run after its output names: the window made, resized or re-made, the
// console released with the first window, the script's window requests, the page choice, the
// rendering. Leaves the key of the run in g_runpass.Key; clears the run flag when the argument
// ends here.
void runwindowstage();
// The key loop; the run flag it leaves tells the run loop whether to run again.
void keyloop();
// Composes the title of the argument from the script and image names and the title bits.
void runcomposetitle();
// The save names: the window image (S) and the render into a file (B) for the counter.
std::string keysavename(bool window, int32_t counter);
// runoutputsize, runwinrequest and runensurewindow: executor/run_frame.h.
