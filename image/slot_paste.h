// Paste: one rectangle of a slot turned by a quarter turn and combined into another slot under
// one of 33 blend modes.
#pragma once

#include <cstdint>

// Paste modes, chosen by the script's paste commands.
enum PasteMode : int32_t {
  kPasteCopy = 0,          // CI
  kPasteAddOffset = 1,     // AI, MI at full strength
  kPasteSubOffset = 2,
  kPasteMix = 3,           // AI, MI below full strength
  kPasteMixSub = 4,
  kPasteAlpha = 5,         // MIT at full strength
  kPasteAlphaMix = 6,      // MIT below full strength
  kPasteKeyCopy = 7,       // MITC at full strength
  kPasteKeyMix = 8,        // MITC below full strength
  kPasteMultiply = 9,      // MMI
  kPasteAlphaAdd = 10,     // AIT
  kPasteAlphaSub = 11,     // SIT
  kPasteDivide = 12,       // DMI
  kPasteAlphaToAlpha = 13, // CIT
  kPasteAlphaToGrey = 14,  // CITC
  kPasteGreyToAlpha = 15,  // CICT
  kPasteKeyed = 16,        // CTI
  kPasteQuantise = 17,     // CQFI
  kPasteOutGamma = 18,     // CPGI
  kPasteScreen = 19,       // CSTI
  kPasteGreyMix = 20,      // CRMI
  kPasteFillRect = 21,     // PRA
  kPasteQuantiseR = 22,    // CQFIR .. CQFIA
  kPasteQuantiseG = 23,
  kPasteQuantiseB = 24,
  kPasteQuantiseA = 25,
  kPasteScreenR = 26,      // CSTIR .. CSTIA
  kPasteScreenG = 27,
  kPasteScreenB = 28,
  kPasteScreenA = 29,
  kPasteOverColour = 30,   // MOCP with a constant alpha below 255
  kPasteOverColourOpaque = 31,  // MOCP
  kPasteGreenOverColour = 32,   // MMICP
};

// Pastes source rectangle (sx0, sy0)-(sx1, sy1) of slot src, turned by rot degrees clockwise,
// with its top-left corner at (dx, dy) of slot dest. v is the mix value 0..256 (the matrix size
// of the ordered-dither modes); PR, PG, PB (low bytes) and PA are the mode's colour parameters.
// An empty destination is created with the source's size. scriptversion is the pasting
// script's: below 2.56519 the mix with a colour other than white adds the weighted source.
// Returns 0, -4 for a slot number outside 0..255, -5 for an empty source, -3 when the
// destination cannot be allocated.
int slotpaste(int32_t dest, int32_t dx, int32_t dy, int32_t src, int32_t sx0, int32_t sy0,
              int32_t sx1, int32_t sy1, int32_t rot, int32_t mode, int32_t v, int32_t PR,
              int32_t PG, int32_t PB, int32_t PA, float scriptversion);

// The rotation slotpaste uses for a requested one: negative turns count from 360, and anything
// between quarter turns snaps to the nearest of 0, 90, 180 and 270.
int32_t pastequarterturn(int32_t rot);
