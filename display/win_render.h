// Window renders: the picture's rows drawn into the display window from the bottom up (with a
// black lead band) or from the top down, and the coarse-to-fine passes with the round area
// around the mouse left alone.
#pragma once

#include <cstdint>
#include <string>

#include "engine/render_loops.h"

// What a window render needs of the run that asks for it.
struct WinRenderSetup {
  RenderRect Whole;               // the whole output
  bool RectOn = false;            // a render rectangle was set
  RenderRect Rect;                // that rectangle, clamped to the output
  bool ClearScreen = false;       // a fresh window renders the chosen part only
  bool NoLeadBand = false;        // rows top down, no black band running ahead
  int32_t RoundAreaRadius = 0;    // 0: the last passes redraw everything
  RenderStopFn Stop = nullptr;    // the check before every row
  std::span<const float> Vars;    // the script's variables, as PD samples them
  PictureSize Size;               // the picture's size, the unit of the coordinates
};

// Rows into the window, step +1 from the bottom row up with the black lead band (on the shown
// page), -1 from the top down; closeinput closes the input reader channel at the end. Returns 0
// when every row was drawn, else the last key taken.
int32_t winrenderrows(const WinRenderSetup& setup, int32_t step, bool closeinput);
// Coarse to fine in square blocks, each pass three times finer; the title gets the block size.
int32_t winrenderprogressive(const WinRenderSetup& setup, const std::string& title);
