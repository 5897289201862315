// Text helpers: prefixes, ';' fields and numbers at the head or tail of a name.
#include "platform/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "script/script_state.h"

namespace {

TEST(TextHelpers, UpperAsciiTouchesOnlyLowerCaseLetters) {
  const int cases[][2] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'`', '`'}, {'{', '{'},
                          {'0', '0'}, {0x82, 0x82}, {0xE0, 0xE0}, {-31, -31}};
  for (const auto& c : cases) EXPECT_EQ(strupperascii(c[0]), c[1]) << c[0];
}

TEST(TextHelpers, CompareHead) {
  struct Case {
    std::string text, key;
    int want;
  };
  const Case cases[] = {
      {"CMove", "cm", 0},
      {"cmove", "CM", 0},
      {"A", "AB", -1},
      {"abc", "", 0},
      {"", "", 0},
      {"[x", "{x", -1},                  // only letters fold
      {"\x82\x61rest", "\x82\x41", -1},  // a trail byte is not a letter
      {"\x82\x61rest", "\x82\x61R", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.key);
    EXPECT_EQ(strcmphead(c.text, c.key), c.want);
  }
}

TEST(TextHelpers, GetField) {
  struct Case {
    std::string text;
    int n;
    int want;
    std::string out;
  };
  const Case cases[] = {
      {"a;b;c", 0, 0, "a"},
      {"a;b;c", 1, 0, "b"},
      {"a;b;c", 2, 0, "c"},
      {"a;b;c", 3, -1, ""},
      {"x", 0, 0, "x"},
      {"x", 1, -1, ""},
      {"a;;c", 1, 0, ""},
      {"a;", 1, 0, ""},
      {"\x83;x;y", 0, 0, "\x83;x"},  // ';' as a trail byte does not split
      {"\x83;x;y", 1, 0, "y"},
      {"ab\x83", 0, 0, "ab\x83"},    // a lone lead byte at the end stays in its field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " field " + std::to_string(c.n));
    std::string out = "junk";
    EXPECT_EQ(strgetfield(out, c.text, c.n), c.want);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TextHelpers, NumbersInNames) {
  struct FloatCase {
    std::string text;
    float want;
  };
  const FloatCase tails[] = {
      {"img-12.5", -12.5f}, {"", -99999.0f}, {"a1x", -1.0f}, {"a7", 7.0f},
      {"v2.", 2.0f},        {"x-", -1.0f},   {"99", 99.0f},
  };
  for (const FloatCase& c : tails) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strgettailnum(c.text), c.want);
  }
  // At most 258 characters of the tail are taken.
  EXPECT_EQ(strgettailnum("9" + std::string(258, '0')), 0.0f);

  struct IntCase {
    std::string text;
    int32_t tail, head;
  };
  const IntCase ints[] = {
      {"f007", 7, -1},    {"12ab", -1, 12},  {"ab12", 12, -1},   {"", -1, -1},
      {"5", 5, 5},        {"007x", -1, 7},   {"99999999999", INT32_MAX, INT32_MAX},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strgettailint(c.text), c.tail);
    EXPECT_EQ(strgetheadint(c.text), c.head);
  }
}

TEST(TextHelpers, ExpandVariables) {
  scriptstatereset();
  g_script.CCounter = 42;
  g_script.VarStore[3] = 12.95f;
  g_script.VarStore[5] = -3.2f;
  g_script.VarStore[6] = NAN;
  g_script.VarStore[9999] = 123456.0f;
  g_keys.LastKey = 27;
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"T%$c", "T0042"},
      {"%$3x", "0013x"},
      {"%$z", "0000z"},
      {"end%$", "end0000"},
      {"%$k", "0027"},
      {"%$5", "0003"},       // -3.2 + 0.1 truncated, shown without its sign
      {"%$6", "0000"},       // not a number
      {"%$9999", "3456"},    // modulo 10000
      {"%$12345", "2345"},   // outside the variables: the number itself
      {"%$0003", "0013"},
      {"a%b%%$c", "a%b%0042"},
      {"\x81%$c", "\x81%$c"},  // '%' as a trail byte is no escape
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    EXPECT_EQ(strexpandvars(out, sizeof out, c.text, g_script.CCounter, g_script.VarStore), 0);
    EXPECT_EQ(std::string(out), c.want);
  }
  g_script.CCounter = -7;
  struct Cut {
    std::string text;
    size_t outsize;
    std::string want;
  };
  const Cut cuts[] = {
      {"T%$c", 6, "T0007"},
      {"T%$cX", 6, "T0007"},
      {"T%$c", 5, "T000"},            // the cut falls inside the digits
      {"T%$cX", 5, "T000"},           // and nothing comes after them
      {"T%$c%$c", 8, "T000700"},
      {"a\x82\xA0" "b", 3, "a"},          // so is a double-byte character
      {"abc", 1, ""},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.outsize));
    std::vector<char> out(c.outsize + 8, '#');
    EXPECT_EQ(strexpandvars(out.data(), c.outsize, c.text, g_script.CCounter, g_script.VarStore), 0);
    EXPECT_EQ(std::string(out.data()), c.want);
    for (size_t k = c.outsize; k < out.size(); ++k) EXPECT_EQ(out[k], '#') << k;
  }
  scriptstatereset();
  g_keys.LastKey = 0;
}

}  // namespace
