// Shift-JIS <-> Unicode tables and converters.
#include "platform/sjis.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CodePair {
  int32_t sjis;
  int32_t uni;
};

TEST(SjisTables, ToUnicode) {
  // Single-byte codes are given as the byte itself, and double-byte codes as lead byte times 256
  // plus trail byte, so 0x82A0 is lead 0x82 with trail 0xA0. Lone lead bytes, undefined single
  // bytes and gaps inside the double-byte range all expect 0, and two entries expect results above
  // 0xFFFF.
  const CodePair cases[] = {
      {0x41, 0x41},         {0x5C, 0xA5},        {0x7E, 0x203E},       {0xB1, 0xFF71},
      {0xA1, 0xFF61},       {0xDF, 0xFF9F},      {0x80, 0},            {0xA0, 0},
      {0xFD, 0},            {0xFF, 0},           {0x81, 0},            {0xE0, 0},
      {0x82A0, 0x3042},     {0x815C, 0x2014},    {0x815F, 0x5C},       {0x81D4, 0xFF5F},
      {0x81D5, 0xFF60},     {0x82F5, 0},         {0x82F9, 0},          {0x8397, 0},
      {0x839E, 0},          {0x83F6, 0},         {0x8663, 0},          {0x8667, 0},
      {0x866E, 0},          {0x8685, 0},         {0x8686, 0},          {0x87A0, 0x2000B},
      {0xFD40, 0},          {0x8040, 0},         {0x8220, 0},          {0x82FA, 0},
      {0x889F, 0x4E9C},     {0xFCF4, 0x2A6B2},   {0x1005C, 0xA5},  // only the low 16 bits count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sjistouni(c.sjis), c.uni) << std::hex << c.sjis;
  }
}

TEST(SjisTables, FromUnicode) {
  // Here the Unicode side is the input and 0 on the Shift-JIS side means no code. The reverse is
  // not the forward table read backwards: 0x5C goes to 0x815F, while 0xA5 goes to 0x5C.
  const CodePair cases[] = {
      {0x82A0, 0x3042}, {0x815C, 0x2014}, {0, 0x2015},      {0, 0x2985},     {0, 0x2986},
      {0x81D4, 0xFF5F}, {0x81D5, 0xFF60}, {0x41, 0x41},     {0x5C, 0xA5},    {0x815F, 0x5C},
      {0x7E, 0x203E},   {0x81B0, 0x7E},   {0xB1, 0xFF71},   {0, 0x1E00 - 1}, {0, 0xF8FF},
      {0x889F, 0x4E9C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sjisfromuni(c.uni), c.sjis) << std::hex << c.uni;
  }
}

TEST(SjisTables, EveryReverseEntryIsAKnownCode) {
  // The reverse table must only hold codes whose forward entry exists, and the three
  // replacements must hold both ways.
  int checked = 0;
  // Walks the whole basic plane. Any code point that gets a non-zero code must map forward to
  // something non-zero.
  for (int32_t u = 0; u <= 0xFFFF; ++u) {
    int32_t code = sjisfromuni(u);
    if (code == 0) continue;
    // ASSERT stops at the first bad code point, so one broken entry does not flood the log.
    ASSERT_NE(sjistouni(code), 0) << std::hex << u;
    ++checked;
  }
  // A lower bound rather than an exact count: it catches a reverse lookup that comes back almost
  // empty without pinning the table's size.
  EXPECT_GT(checked, 10000);
  int plane2 = 0;
  // Reads SjisToUniTbl directly over its first 15872 entries and counts those above 0xFFFF.
  for (int32_t i = 0; i < 15872; ++i) plane2 += SjisToUniTbl[i] > 0xFFFF;
  EXPECT_EQ(plane2, 303);
}

// Prefills the buffer with 0x7F bytes, so only what the converter wrote up to its zero comes back.
// room is the buffer size given to sjistoutf8, zero included, and anything it prints to stdout
// goes into *printed when printed is not null.
std::string toutf8(const std::string& sjis, size_t room, std::string* printed) {
  std::string buf(room, '\x7F');
  // Capture starts just before the call and ends right after it, so the report is exactly what
  // this one conversion printed.
  testing::internal::CaptureStdout();
  sjistoutf8(std::span<char>(buf.data(), buf.size()), sjis.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  return std::string(buf.c_str());
}

TEST(SjisToUtf8, Conversions) {
  struct Case {
    std::string in, want, report;
  };
  // Each case holds the input, the UTF-8 left in the buffer and the exact text printed. An
  // unmapped double-byte code is dropped from the output and reported as one
  // "<<<uni...:sjis...>>>" entry, and a trail byte below 0x40 adds a bracketed note of both bytes.
  const Case cases[] = {
      {"AB", "AB", ""},
      {"\x82\xA0", "\xE3\x81\x82", ""},
      {"\xB1", "\xEF\xBD\xB1", ""},
      {"\x5C", "\xC2\xA5", ""},
      {"\x7E", "\xE2\x80\xBE", ""},
      {"\xA0", "\xC2\xA0", ""},  // no code point: the byte itself
      {"A\x82", "A", ""},        // lone lead byte at the end is dropped
      {"A\xFD\xFE\xFF" "B", "AB", ""},
      {"\x82\xFA" "C", "C", "<<<uni000000:sjis0082FA>>>"},
      {"\x87\xA0", "\xF0\xA0\x80\x8B", ""},
      {"\x81\x20" "D", "D", "<<<uni000000:sjis008120>>>[81 20(x)](2nd byte==0x00-3F) "},
      {"\x80\x20", "", "<<<uni000000:sjis008020>>>"},
      {"\x82\xF5", "", "<<<uni000000:sjis0082F5>>>"},
  };
  for (const auto& c : cases) {
    std::string report;
    EXPECT_EQ(toutf8(c.in, 64, &report), c.want) << c.in;
    EXPECT_EQ(report, c.report) << c.in;
  }
}

TEST(SjisToUtf8, StopsAtAWholeCharacterWhenRoomRunsOut) {
  // Room for 4 bytes plus the zero: "A" and one 3-byte character fit, the next does not.
  EXPECT_EQ(toutf8("A\x82\xA0\x82\xA2", 5, nullptr), "A\xE3\x81\x82");
  // With room 3, the first 3-byte character needs 4 bytes with its zero, so nothing is written.
  // With room 1 below, only the zero fits.
  EXPECT_EQ(toutf8("\x82\xA0", 3, nullptr), "");
  EXPECT_EQ(toutf8("AB", 1, nullptr), "");
}

// Unlike sjistoutf8, the strict form gives '\\' and '~' for 0x5C and 0x7E. It returns 0 on
// success, and -1 for an unmapped code, a lone lead byte or an undefined single byte.
TEST(SjisStrict, ReadsAsciiAsItselfAndRefusesUnmapped) {
  std::string out;
  ASSERT_EQ(sjistoutf8strict(out, "a\\b~\xB1\x82\xA0"), 0);
  EXPECT_EQ(out, "a\\b~\xEF\xBD\xB1\xE3\x81\x82");
  const std::string bad[] = {"a\x82\xFA", "a\x82", "\x80\x40", "\xA0", "\xFD"};
  for (const auto& b : bad) {
    // "junk" goes in first, so the check shows that a failure empties out rather than leaving it
    // untouched.
    out = "junk";
    EXPECT_EQ(sjistoutf8strict(out, b), -1) << b;
    EXPECT_EQ(out, "");
  }
}

TEST(SjisFromUtf8, Names) {
  struct Case {
    std::string in;
    int rc;
    std::string want;
  };
  // Returns -1 with an empty out for a code point without a code, for one whose code would read
  // back as another code point, and for malformed UTF-8. An embedded zero ends the input.
  const Case cases[] = {
      {"abc.txt", 0, "abc.txt"},
      {"\xE3\x81\x82", 0, "\x82\xA0"},                 // hiragana A
      {"\xEF\xBD\xB1", 0, "\xB1"},                     // half-width katakana A
      {"\xE2\x80\x94", 0, "\x81\x5C"},                 // U+2014
      {"\xE2\x80\x95", -1, ""},                        // U+2015 has no code
      {"\xC2\xA5", -1, ""},                            // yen would read back as a backslash
      {"\xE2\x80\xBE", -1, ""},                        // overline would read back as '~'
      {"\xF0\xA0\x80\x8B", -1, ""},                    // plane 2 has no reverse entry
      {"\xF0\x90\x80\x8B", -1, ""},                    // U+1000B must not alias U+000B
      {"\xE3\x81", -1, ""},                            // truncated
      {"\xC0\xAF", -1, ""},                            // overlong
      {"\xED\xA0\x80", -1, ""},                        // surrogate
      {std::string("ab\0cd", 5), 0, "ab"},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(sjisfromutf8(out, c.in), c.rc) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(Utf8, RoundTripsEverySize) {
  // Code points at each edge of the 1-, 2-, 3- and 4-byte UTF-8 forms: 0x7F takes 1 byte, 0x80
  // takes 2, 0xFFFF takes 3 and 0x10000 takes 4.
  const uint32_t cps[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
  for (uint32_t cp : cps) {
    std::string s;
    utf8put(s, cp);
    EXPECT_EQ(s.size(), static_cast<size_t>(utf8size(cp)));
    size_t pos = 0;
    // utf8get reads at pos and moves pos past the sequence, so pos ending at s.size() shows it
    // read exactly what utf8put wrote.
    EXPECT_EQ(utf8get(s, pos), static_cast<int32_t>(cp));
    EXPECT_EQ(pos, s.size());
  }
}

}  // namespace
