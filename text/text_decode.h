// Text decoding: Shift-JIS texts with '&' escapes into Unicode code points.
#pragma once

#include <cstdint>
#include <span>

// The longest decoded text the renderers keep, its 0 entry included.
constexpr int kDecodedTextMax = 1024;

// Decodes the zero-ended Shift-JIS text into code points: a lead byte with its trail byte and a
// single byte through the Shift-JIS table (codes without a code point are dropped); "&&" gives
// 38, "&r" 13, "&n" 10, "&v" 11, an '&' with any other byte gives nothing. At most
// out.size() - 1 code points are stored, then a 0 entry. Returns the number stored.
int fontdecode(std::span<int32_t> out, const char* text);

// Counts the code points of the text as fontdecode decodes them, printing the text with its
// byte length ("%s (%d) ") and the count ("=> unilen(%d) \n").
int fontdecodetext(const char* text);
