// Output gamma: the 256-entry table that maps every 8-bit output channel.
#pragma once

struct OutputGammaState {
  float OutGamma = 1.0f;       // set by PG
  int OutGammaTable[256] = {};  // users take the low byte of entry v
};

extern OutputGammaState g_gamma;
// Puts the state back as the program starts with it (tests start from here).
void gammareset();
// Run start (after the script test): the output gamma back to 1; the table is built later.
void gammarunstart();
// Sets the output gamma (PG); the table follows at the next build.
void gammaset(float g);

// Rebuilds OutGammaTable from OutGamma (the identity when it is exactly 1).
int gammabuildtbl();
