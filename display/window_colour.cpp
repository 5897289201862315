// Background colour of the display window: what the window is cleared to around the picture.
#include "display/window_colour.h"

WindowColour g_wincolour;

void winsetbgcol(int r, int g, int b) {
  g_wincolour.R = r;
  g_wincolour.G = g;
  g_wincolour.B = b;
}
