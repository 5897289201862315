// The run's renders: the picture into the display window or an image slot, with the stop check
// that keys, window events and the other redraw triggers answer between rows.
#pragma once

#include <cstdint>
#include <string>

#include "engine/render_loops.h"

// Into the window, step +1 from the bottom row up with a black lead band, -1 from the top down.
// Return 0 when every row was drawn, else the last key code taken.
int32_t renderwin(int32_t step);
// renderwin(+1), closing the input reader channel when it ends.
int32_t renderwinstream();
// Coarse to fine in square blocks, each pass three times finer; the title gets the block size.
int32_t renderwinprogressive(const std::string& title);
// The entry of the input-image branch of main.
int32_t renderwinprogressivewrap(const std::string& title);
// Into slot n at the output size (made black with alpha 0 when it differs): -1 when the slot
// cannot be made, 0 when every row was rendered, else the last key code taken.
int32_t renderslot(int32_t slot, int32_t step);
// The rows and columns a slot render covers: the whole output (ImgWidth x ImgHeight), or the
// render rectangle clamped to it when one is on.
RenderRect renderslotrect();
// A run without a display makes its saves once per argument and counter value and goes on:
// nobody watches it, so neither a redraw trigger nor an edit of the script runs it again.
bool runredraws();
// The redraw triggers that the script switched on (window size, click, drag, press, the end of
// its sub-process): false in a run without a display.
bool redrawtriggered();
// The script's file changed while watched (after a short wait for the editor to finish):
// false in a run without a display.
bool scriptchanged();
// The check before each row of a window or slot render: true when the render must stop. key
// carries over from row to row, so a key that stops nothing is returned if a later event stops
// the render.
bool renderstopcheck(int32_t& key);
