// Key code checks shared by the key loop, the render stop check and the window blit.
#include "platform/key_codes.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyCodes, ClassifiesQuitCtrlQAndArrows) {
  struct Case {
    int32_t key;
    bool ctrlq, quit, arrow;
  };
  const Case cases[] = {
      {'Q', false, true, false},          {'q', false, true, false},
      {KEY_CTRLQ, true, true, false},     {KEY_WINCTRLQ1, true, true, false},
      {KEY_WINCTRLQ2, true, true, false}, {KEY_WINGONE, false, true, false},
      {KEY_ESC, false, false, false},     {'P', false, false, false},
      {0x125, false, false, true},        {0x428, false, false, true},  // arrows with SHIFT / CTRL
      {0x25, false, false, false},        {0x525, false, false, false}, {0x129, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyisctrlq(c.key), c.ctrlq) << c.key;
    EXPECT_EQ(keyisquit(c.key), c.quit) << c.key;
    EXPECT_EQ(isarrow(c.key), c.arrow) << c.key;
  }
}

TEST(KeyCodes, ListedZeroFollowsTheCallersRule) {
  const int32_t list[] = {'X', 0, KEY_REDRAW};
  EXPECT_TRUE(keyinlist(list, 3, 'X', KeyZero::NeverListed));
  EXPECT_TRUE(keyinlist(list, 3, KEY_REDRAW, KeyZero::AsListed));
  EXPECT_FALSE(keyinlist(list, 3, 'Y', KeyZero::AsListed));
  // The count bounds the search: the third code is not looked at.
  EXPECT_FALSE(keyinlist(list, 2, KEY_REDRAW, KeyZero::AsListed));
  // "No key" never matches for the key loop, while the stop check takes a listed 0 as listed.
  EXPECT_FALSE(keyinlist(list, 3, 0, KeyZero::NeverListed));
  EXPECT_TRUE(keyinlist(list, 3, 0, KeyZero::AsListed));
  EXPECT_FALSE(keyinlist(list, 1, 0, KeyZero::AsListed));
}

}  // namespace
