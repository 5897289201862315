// Text in the display window: a line of Shift-JIS text drawn with an outline font of the
// system (found by its face name through fontconfig, drawn with FreeType), into the draw page,
// onto the screen, or both, like every drawing primitive.
#pragma once

#include <cstdint>

// Flag bits of wintext.
constexpr int32_t kTextItalic = 1;
constexpr int32_t kTextBold = 2;
constexpr int32_t kTextFixedPitch = 4;
constexpr int32_t kTextVariablePitch = 8;
constexpr int32_t kTextCentred = 16;  // x is the middle of the line

// Draws the text with its cell's top-left corner at (x, y): height in pixels (0 gives 13),
// colour r, g, b (low 8 bits each), flags above, face name (empty or null: the default face),
// angle in tenths of a degree, clockwise. Nothing without a window or without a usable font.
// Returns the text's length in bytes.
int32_t wintext(int32_t mode, int32_t x, int32_t y, const char* text, int32_t height, int32_t r, int32_t g,
                int32_t b, int32_t flags, const char* face, int32_t angle);
// Width in pixels of the text as wintext would draw it without rotation (0 without a font).
int32_t wintextwidth(const char* text, int32_t height, int32_t flags, const char* face);
