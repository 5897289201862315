// Text helpers over Shift-JIS byte strings: prefixes, fields, variable escapes, numbers in names.
//
// Every routine that looks for a special character steps over double-byte characters, so a
// trail byte is never taken for a separator. Inputs end at their first NUL byte, as the
// zero-ended texts of the rest of the program do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// An ASCII letter in upper case; every other byte value (a Shift-JIS byte, a negative char)
// comes back as it is.
inline int strupperascii(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// 0 when text begins with key, else -1. 'a'-'z' equal their capitals; no other folding.
// An empty key matches.
int strcmphead(std::string_view text, std::string_view key);

// The n-th (from 0) ';'-separated field of text into out: 0, or -1 with an empty out when the
// text has n fields or fewer.
int strgetfield(std::string& out, std::string_view text, int n);

// Copies text into out, replacing "%$c" by the counter, "%$k" by the last key and "%$"
// with digits d by vars[d] (its value plus 0.1, truncated towards zero; d itself when it
// lies outside the variables), each written as four digits (the absolute value modulo 10000). A
// "%$" followed by anything else gives 0000, and copying goes on after the '$'. The result
// can be twice as long as the text: out receives at most outsize - 1 bytes and a NUL, cut at
// that byte even inside a value's digits (a double-byte character that does not fit whole is
// left out). Returns 0.
int strexpandvars(char* out, size_t outsize, std::string_view text, int32_t counter,
                  std::span<const float> vars);

// The number formed by the longest tail of digits, '.' and '-' (at most 258 characters):
// -99999 for an empty text, -1 when the last character is neither a digit nor '.'.
float strgettailnum(std::string_view text);

// The value of the trailing decimal digits; -1 for an empty text or one not ending in a digit.
// Values too large for 32 bits give 2147483647.
int32_t strgettailint(std::string_view text);

// The value of the leading decimal digits; -1 when the text does not begin with a digit.
// Values too large for 32 bits give 2147483647.
int32_t strgetheadint(std::string_view text);
