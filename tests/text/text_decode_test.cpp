// Text decoding: code points of Shift-JIS texts with '&' escapes, and the counting echo.
#include "text/text_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace {

std::vector<int32_t> decode(const std::string& text) {
  int32_t out[kDecodedTextMax];
  int n = fontdecode(out, text.c_str());
  EXPECT_EQ(out[n], 0);
  return std::vector<int32_t>(out, out + n);
}

TEST(TextDecode, CodePoints) {
  struct Case {
    const char* text;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {"A&nB", {65, 10, 66}},
      {"A&&B", {65, 38, 66}},
      {"A&rB&v", {65, 13, 66, 11}},
      {"A&xB", {65, 66}},           // an unknown escape is dropped with its '&'
      {"AB&", {65, 66}},            // a closing '&' is dropped
      {"A\x82", {65}},              // so is a closing lead byte
      {"\x82\xa0!", {0x3042, 33}},  // a double-byte character is one code point
      {"\x5c\x7e\xb1", {0xA5, 0x203E, 0xFF71}},  // single bytes follow the Shift-JIS table
      {"a\x82\xfa" "b", {97, 98}},  // a pair without a code point is dropped
      {"&\x82\xa0", {}},            // '&' takes the next byte, even a lead byte
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode(c.text), c.codes);
  }
}

TEST(TextDecode, OutputIsBounded) {
  std::string text(3000, 'x');
  int32_t out[8];
  EXPECT_EQ(fontdecode(out, text.c_str()), 7);
  EXPECT_EQ(out[7], 0);
}

TEST(TextDecode, CountPrintsTextAndLength) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(fontdecodetext("ab&&c"), 4);
  EXPECT_EQ(fontdecodetext(""), 0);
  conflush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ab&&c (5) => unilen(4) \n (0) => unilen(0) \n");
}

}  // namespace
