// Parameter readers: every numeric command parameter, with its '%' form, scaling and gamma.
//
// A reader skips the separators before a value, evaluates it, and applies the value's optional
// '%' sign with the scaling the reader stands for: percent of 1 (x 0.01), of the caller's base,
// or of 255 for colours. Colours and levels then go through the caller's gamma curve. Scripts
// older than 2.467 may wrap a parameter list in parentheses. Every reader returns 0, or -1
// after printing why (the optional readers fail silently); the caller reports the command.
#pragma once

#include <cstdint>

int scrreadnum(float* out);                      // '%': x 0.01
int scrreadnumpct(float* out, float base);       // '%': percent of base
int scrreadnumplain(float* out);                 // no '%' form
int scrreadnumrel(float* out, float base);       // '%': x 0.01 when >= 0, of base when negative
int scrreadnum2opt(float out[2]);                // second optional; 0 or absent copies the first
int scrreadnum2pct(float out[2], float base);    // two values, '%' of base
int scrreadxy(float out[2], float base);         // coordinates: '%' x 0.01, plain ÷ base
int scrreadxyz(float out[3], float base);
int scrreadvec3(float out[3]);                   // '%' x 0.01
// Up to four coordinates on one line: the number read (0 to 4); the rest are set to 0.
int scrreadnums4(float out[4], float base);
int scrreadnums4opt(float out[4], float base);   // the same, silent when empty
int scrreadnumopt(float* out);                   // -1 when absent, out unchanged
int scrreadnumoptpct(float* out, float base);    // -1 when absent; '%' of base
// R, G, B as values ('%' x 2.55) or '#' and six hexadecimal digits; then the gamma curve.
int scrreadcolor(float out[3], float gamma);
// An optional leading integer n, then R, G, B (or '#RRGGBB'); out[3] is set to 0. n is a slot
// number: + 0.1 and truncated, but one written below 0 stays below 0 (no slot, never slot 0).
int scrreadnumcolor(int32_t* n, float out[4], float gamma);
// One level ('%' x 2.55) or '#' and two hexadecimal digits; then the gamma curve.
int scrreadlevel(float* out, float gamma);
int scrreadoptlevel(float* out, float gamma);    // -1 silently when absent (a '#' is always read)

// 255 x (value / 255) ^ gamma, in double precision, rounded to a float; not clamped.
float scrgammacurve(float value, float gamma);
