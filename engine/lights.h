// Lights and distribution functions: the light ops and the distribution evaluator.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/pixel_context.h"

// How a direction letter measures the distance from the light.
enum class LightMeasure : uint8_t { Circle, Up, Down, Left, Right, Horizontal, Vertical, Square };

// A distribution name ("G6C", "M2CP", ...) taken apart once, when its op is appended.
struct LightShape {
  char letter = 0;        // function letter, upper case
  int32_t steep = 0;      // steepness n
  char direction = 0;     // direction letter, upper case
  bool periodic = false;  // fourth letter P
  LightMeasure measure = LightMeasure::Circle;  // any unknown direction measures a circle
  bool namedcircle = false;  // direction C itself (or none), not merely measured as a circle
  bool known = false;     // the letter names a function
  bool ellipse = false;   // a second value stretches the distance vertically
  bool box = false;       // B measured as a box rather than a distance
};

LightShape lightparsename(std::string_view name);
// The distribution's value at the offset (x, y) from the light, in coordinate units. values holds
// p0 to p3; scale is the level's scale (used by Q). An unknown function letter prints
// "No corresponding function <name>" and ends the program with exit code 1.
float lightevalfunc(std::string_view name, float x, float y, const float* values, float scale);
float lightevalshape(const LightShape& shape, std::string_view name, float x, float y,
                     const float* values, float scale);

float lightsquare(float x);
// x to the integer power n; n = 0 gives the square root.
float lightpowi(float x, int32_t n);
// Value of the decimal digits at text; *end receives the first non-digit.
int lightparsedigits(const char* text, const char** end);
float lightfmodfloor(float a, float b);
float lightmirrormod(float a, float b);
// Smoothstep-weighted box average over the periodic table of n of the variables from $first,
// at position pos with window w; 0 when the table does not lie within the variables.
float opvartblsample(std::span<const float> vars, int first, int n, float pos, float w);

int oplightsetpos(PixelContext& ctx);    // LP x, y
int opsetlightcolor(PixelContext& ctx);  // LC R, G, B
int oplightdist(PixelContext& ctx);      // D
int oplightdistinv(PixelContext& ctx);   // ID
int oplightdistover(PixelContext& ctx);  // OD
int opangledistrib(PixelContext& ctx);   // PD n, first, smoothing
