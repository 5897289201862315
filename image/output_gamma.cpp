// Output gamma: the 256-entry table that maps every 8-bit output channel.
#include "image/output_gamma.h"

#include <cmath>

#include "platform/float_convert.h"
#include "platform/state_reset.h"

// Keeps the output gamma and its 256-entry table; gammaset only stores the gamma, so gammabuildtbl
// must run afterwards before the table reflects it.
OutputGammaState g_gamma;
LUMI_STATE_RESET("g_gamma", gammareset);

void gammareset() {
  g_gamma = OutputGammaState{};
}

void gammarunstart() { g_gamma.OutGamma = 1.0f; }

void gammaset(float g) { g_gamma.OutGamma = g; }

int gammabuildtbl() {
  int* t = g_gamma.OutGammaTable;
  if (g_gamma.OutGamma == 1.0f) {
    for (int i = 0; i < 256; ++i) t[i] = i;
    return 0;
  }
  const float g = static_cast<float>(1.0 / g_gamma.OutGamma);
  for (int i = 0; i < 256; ++i) {
    // Entry i is 255·(i/255)^(1/gamma) plus 0.5 for rounding; with gamma 2, i = 128 gives about
    // 180.7 + 0.5 = 181.2 before conversion.
    t[i] = floattoint(std::pow(i * (1.0 / 255.0), static_cast<double>(g)) * 255.0 + 0.5);
  }
  return 0;
}
