// Layered-image file command: RLI replaces one layer of a PSD file with a layer of another.
#pragma once

// RLI destpsd destlayer srcpsd srclayer. 0; every failure ends the script.
int cmdrli();
