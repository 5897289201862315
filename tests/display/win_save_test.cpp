// Window image save: the shown page as BMP or through the other savers.
#include "display/win_save.h"

#include <string>

#include "display/win_draw.h"
#include "formats/out_write.h"
#include "formats/png/png_io.h"
#include "platform/file_channels.h"
#include "tests/display/win_fixture.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/decoded_picture.h"

namespace {

const SaveOptions kSave;  // a script of the built-in version

class OutWinSaveTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    channelsreset();
    // A 3 x 2 window: red row above a row of (x, 100, 200).
    open(3, 2);
    winfillrect(0, 0, 0, 2, 0, 255, 0, 0);
    for (int x = 0; x < 3; ++x) winpixel(0, x, 1, x, 100, 200);
    winsettitle("Pic");
  }
  ScratchDir dir;
};

TEST_F(OutWinSaveTest, BmpHoldsTheShownPageBottomUp) {
  std::string out = capture([&] { EXPECT_TRUE(outwinsave(dir.file("w.bmp").c_str(), kSave).written()); });
  const std::string f = dir.read("w.bmp");
  ASSERT_EQ(f.size(), 12u * 2 + 54);
  EXPECT_EQ(bmpget32(f, 2), 12u * 2 + 54);
  EXPECT_EQ(bmpget32(f, 18), 3u);
  EXPECT_EQ(bmpget16(f, 28), 24u);
  // First file row: the bottom row, B, G, R.
  EXPECT_EQ(uint8_t(f[54 + 3 * 2]), 200);
  EXPECT_EQ(uint8_t(f[54 + 3 * 2 + 1]), 100);
  EXPECT_EQ(uint8_t(f[54 + 3 * 2 + 2]), 2);
  EXPECT_EQ(uint8_t(f[54 + 12 + 2]), 255);
  EXPECT_EQ(f[54 + 9], 0);  // padding
  EXPECT_NE(out.find("done."), std::string::npos);
  EXPECT_EQ(g_win.WinTitle, "Pic");  // the status is taken off again
}

TEST_F(OutWinSaveTest, OtherFormatsGoThroughThePlanesOpaque) {
  capture([&] { EXPECT_TRUE(outwinsave(dir.file("w.png").c_str(), kSave).written()); });
  int32_t w = 0, h = 0;
  PlaneBuf r, g, b, a;
  uint8_t inuse = 0, alpha = 0;
  ASSERT_EQ(loadinto(loadpng, dir.file("w.png").c_str(), &w, &h, &r, &g, &b, &a, &inuse, &alpha), 0);
  ASSERT_EQ(w, 3);
  EXPECT_EQ(r[0], 255);
  EXPECT_EQ(b[3 + 2], 200);
  EXPECT_EQ(a[4], 255);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(g_outplanes.Allocated, 0);
  EXPECT_EQ(g_win.WinTitle, "Pic");
}

TEST_F(OutWinSaveTest, RefusalsAndStops) {
  std::string out = capture([&] { EXPECT_EQ(outwinsave(dir.file("w.tif").c_str(), kSave).Code, 4); });
  EXPECT_NE(out.find("Unrecognized file type: .tif."), std::string::npos);
  EXPECT_EQ(outwinsaveplanes(dir.file("w.bmp").c_str(), kSave).Code, 4);
  EXPECT_EQ(outwinsave(dir.file("no/w.bmp").c_str(), kSave).Code, -1);
  // ESC: neither the BMP nor the plane copy writes anything under the name.
  keyput(27);
  out = capture([&] { EXPECT_EQ(outwinsave(dir.file("e.bmp").c_str(), kSave).StopKey, 27); });
  EXPECT_NE(out.find("\nAborted.\n"), std::string::npos);
  EXPECT_FALSE(dir.exists("e.bmp"));
  keyput(27);
  capture([&] { EXPECT_EQ(outwinsave(dir.file("e.gif").c_str(), kSave).StopKey, 27); });
  EXPECT_FALSE(dir.exists("e.gif"));
  // Only ESC stops: Q is dropped.
  keyput('Q');
  capture([&] { EXPECT_TRUE(outwinsave(dir.file("q.bmp").c_str(), kSave).written()); });
  EXPECT_EQ(dir.read("q.bmp").size(), 12u * 2 + 54);
}

}  // namespace
