// Text helpers: prefixes, ';' fields and numbers at the head or tail of a name.
#include "platform/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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

}  // namespace
