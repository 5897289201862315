// Shift-JIS <-> Unicode conversion over the program's own tables, and UTF-8 coding.
//
// The tables follow Shift_JIS-2004 with this program's changes (tools/gen_sjis_tables.py):
// single bytes are JIS X 0201 (0x5C is U+00A5, 0x7E is U+203E), 0x815C is U+2014.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Shift-JIS code -> code point, 15,872 entries (see the generated source for the index).
extern const int32_t SjisToUniTbl[15872];
// Code point -> Shift-JIS code (single byte, or lead * 256 + trail), 36,352 entries.
extern const uint16_t UniToSjisTbl[36352];

// Code point of a Shift-JIS code (low 16 bits: a single byte, or lead * 256 + trail);
// 0 when the code lies outside the table or has no code point.
int32_t sjistouni(int32_t code);
// Shift-JIS code of a code point (its low 16 bits are used); 0 when it has none.
int32_t sjisfromuni(int32_t codepoint);

// Writes the zero-ended Shift-JIS text as zero-ended UTF-8 into dest, printing a report for
// every pair without a code point and every pair whose trail byte is below 0x40. A text that
// does not fit stops at the last whole character that does (dest is always terminated).
// Room for every text: 3 bytes per input byte, plus 1.
void sjistoutf8(std::span<char> dest, const char* sjis);

// True for a Shift-JIS lead byte (the fixed ranges 0x81-0x9F and 0xE0-0xFC, whatever the locale).
inline bool sjisislead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The length of the longest start of text of at most n bytes that ends between two characters:
// a double-byte character that does not fit whole is left out, so that a text cut there never
// ends in a lone lead byte.
size_t sjiswholelength(std::string_view text, size_t n);

// Reads the character at text[pos] as the OS shows it and advances pos past it (one byte, or a
// lead byte with its trail). ASCII bytes stand for themselves, so a '\' stays a backslash and
// '~' a tilde; every other byte goes through the table. Returns the code point, or -1 when the
// character has none (an unmapped pair, a lead byte at the end, 0x80, 0xA0, 0xFD-0xFF).
int32_t sjisreadchar(std::string_view text, size_t& pos);

// Converts a Shift-JIS text to UTF-8 as sjisreadchar reads it, without any report: 0, or -1
// when a character has no code point (out is then empty). For names handed to the OS.
int sjistoutf8strict(std::string& out, std::string_view sjis);

// Appends a Shift-JIS text to out as UTF-8 for showing: ASCII bytes unchanged, a character
// without a code point as U+FFFD. With `pendinglead`, a lead byte at the end of the text is kept
// there for the next call (texts printed a byte at a time) and a kept lead byte is paired with
// the first byte of this text; without it such a lead byte shows as U+FFFD.
void sjistoutf8show(std::string& out, std::string_view sjis, uint8_t* pendinglead = nullptr);

// Converts a UTF-8 name from the OS to Shift-JIS: ASCII stays ASCII; every other character
// must have a code that converts back to the same character and is not an ASCII byte (U+00A5
// would otherwise turn into a '\'). 0, or -1 for a malformed sequence or a character that
// cannot be represented (out is then empty). Stops at a zero byte.
int sjisfromutf8(std::string& out, std::string_view utf8);
// The same for a whole text (a script saved as UTF-8), zero bytes included: 0, or -1 with
// *badpos set to the byte offset of the first sequence that is malformed or has no Shift-JIS
// form (out then holds the text converted up to there).
int sjisfromutf8text(std::string& out, std::string_view utf8, size_t* badpos);

// Appends a code point (up to U+10FFFF) to out as UTF-8: 1 to 4 bytes.
void utf8put(std::string& out, uint32_t codepoint);
// Number of UTF-8 bytes a code point takes (1 to 4).
int utf8size(uint32_t codepoint);
// Writes a code point as UTF-8 at dest (room for utf8size bytes); returns the byte count.
int utf8encode(char* dest, uint32_t codepoint);
// Decodes the UTF-8 character at s[pos] and advances pos past it; -1 (pos unchanged) for a
// malformed, overlong, truncated or surrogate sequence.
int32_t utf8get(std::string_view s, size_t& pos);
