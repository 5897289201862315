// A picture saved as GIF shows what the same picture saved as PNG shows: the background of a
// render that nothing lit, lit pictures, and with alpha output the transparency it asks for.
#include <gtest/gtest.h>

#include <string>

#include "image/slot_load.h"
#include "image/slot_table.h"
#include "platform/file_channels.h"
#include "tests/support/e2e.h"

namespace {

struct Px {
  int r, g, b, a;
};

// Pixel (x, y) of a picture the program wrote, read back into slot `n` here.
class Loaded {
 public:
  Loaded(const ScratchDir& dir, const std::string& name, int n) : n_(n) {
    channelsreset();
    testing::internal::CaptureStdout();
    rc_ = slotload(n, dir.file(name).c_str(), 0, "", LoadRules{});
    testing::internal::GetCapturedStdout();
  }
  int rc() const { return rc_; }
  Px at(int x, int y) const {
    uint8_t p[4];
    slotreadpixel(p, n_, x, y);
    return {p[0], p[1], p[2], p[3]};
  }

 private:
  int n_, rc_;
};

TEST(GifSaveE2e, TheGifShowsThePicture) {
  const std::string lit = "LP 0,0\nLC 250,120,30\nD G2 20\n";
  struct Case {
    const char* what;
    std::string script;
    bool transparent;  // the GIF has see-through pixels where the PNG's alpha is low
  };
  const Case cases[] = {
      {"nothing lit", "S 64,48\nBC 10,20,30\n", false},
      {"lit", "S 64,48\nBC 10,20,30\n" + lit, false},
      {"alpha output, nothing lit", "WT\nS 64,48\nBC 10,20,30\n", false},
      {"alpha output, lit", "WT\nS 64,48\nBC 10,20,30\n" + lit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const char* ext : {"png", "gif"}) {
      dir.write("s.txt", c.script + "OFN \"f." + ext + "\"\nBS\n");
      RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                           {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
      ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
    }
    slottablereset();
    const Loaded png(dir, "f.png", 8), gif(dir, "f.gif", 9);
    ASSERT_EQ(png.rc(), 0);
    ASSERT_EQ(gif.rc(), 0);
    ASSERT_EQ(slotgetwidth(9), 64);
    ASSERT_EQ(slotgetheight(9), 48);
    int clear = 0;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) {
        const Px p = png.at(x, y), g = gif.at(x, y);
        if (c.transparent && p.a < 128) {
          ASSERT_EQ(g.a, 0) << x << "," << y;
          clear++;
          continue;
        }
        ASSERT_EQ(g.a, 255) << x << "," << y;
        // Exact from the picture's own colours, or the top of its bucket when quantised.
        const bool exact = g.r == p.r && g.g == p.g && g.b == p.b;
        const bool bucket = g.r == (p.r | 0x1F) && g.g == (p.g | 0x1F) && g.b == (p.b | 0x3F);
        ASSERT_TRUE(exact || bucket) << x << "," << y << ": " << g.r << "," << g.g << "," << g.b
                                     << " for " << p.r << "," << p.g << "," << p.b;
      }
    if (c.script.find("LP") == std::string::npos) {
      // The background, dithered to the output's levels: on average the colour asked for.
      double sum[3] = {};
      for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
          const Px g = gif.at(x, y);
          sum[0] += g.r;
          sum[1] += g.g;
          sum[2] += g.b;
        }
      EXPECT_NEAR(sum[0] / (64 * 48), 10, 2);
      EXPECT_NEAR(sum[1] / (64 * 48), 20, 2);
      EXPECT_NEAR(sum[2] / (64 * 48), 30, 2);
    }
    if (c.transparent) {
      EXPECT_GT(clear, 0);
    }
  }
}

}  // namespace
