// Background colour of the display window: what the window is cleared to around the picture.
#pragma once

struct WindowColour {
  int R = 0;
  int G = 0;
  int B = 0;
};

extern WindowColour g_wincolour;

// Records the window's background colour; the window uses it whenever it clears.
void winsetbgcol(int r, int g, int b);
