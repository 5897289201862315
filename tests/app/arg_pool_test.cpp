// Argument pool: copying, quotes, double-byte characters and the table's limits.
#include "app/arg_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/spi/spi_host.h"
#include "platform/msgbox.h"

#include "tests/support/e2e.h"

namespace {

// Each test starts from an empty pool; add passes the global count and table to argadd, as a
// caller would.
class ArgPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { argreset(); }
  int add(const std::string& text) { return argadd(&g_args.ArgCount, g_args.ArgTable, text.c_str()); }
};

TEST_F(ArgPoolTest, AddsTextsOneAfterAnother) {
  EXPECT_EQ(add("prog"), 0);
  EXPECT_EQ(add(""), 0);  // nothing added
  EXPECT_EQ(add("abc"), 0);
  // The surrounding quotes are stripped and the space inside is kept.
  EXPECT_EQ(add("\"my file.txt\""), 0);
  // A quote that never closes still yields the rest of the text.
  EXPECT_EQ(add("\"open quote"), 0);
  ASSERT_EQ(g_args.ArgCount, 4);
  EXPECT_STREQ(g_args.ArgTable[0], "prog");
  EXPECT_STREQ(g_args.ArgTable[1], "abc");
  EXPECT_STREQ(g_args.ArgTable[2], "my file.txt");
  EXPECT_STREQ(g_args.ArgTable[3], "open quote");
  // Entries are packed with their terminators: "prog" and its NUL take 5 bytes, so the next entry
  // starts at offset 5.
  EXPECT_EQ(g_args.ArgTable[1], g_args.ArgPool + 5);
  // The slot after the last entry points at the pool's next free byte.
  EXPECT_EQ(g_args.ArgTable[4], g_args.ArgPool + g_args.ArgPoolLength);
  EXPECT_EQ(add("\"\""), 0);  // nothing between the quotes: nothing added
  EXPECT_EQ(g_args.ArgCount, 4);
}

TEST_F(ArgPoolTest, QuoteAsTrailByteDoesNotEndAQuotedText) {
  // 0x81 0x22 is one double-byte character whose second byte looks like a quote.
  EXPECT_EQ(add("\"a\x81\x22" "b\" tail"), 0);
  // The 0x22 inside the double-byte character is kept, and the quote after b closes the text.
  EXPECT_STREQ(g_args.ArgTable[0], "a\x81\x22" "b");
}

TEST_F(ArgPoolTest, TableNeverOverflows) {
  // The counter reaches kArgMax - 1 = 510 on the last entry, as the check below expects.
  for (int i = 0; i < kArgMax; ++i) ASSERT_EQ(add("x" + std::to_string(i)), 0) << i;
  EXPECT_EQ(g_args.ArgCount, kArgMax);
  // A full table returns -1 and leaves the count as it was.
  EXPECT_EQ(add("one too many"), -1);
  EXPECT_EQ(g_args.ArgCount, kArgMax);
  EXPECT_STREQ(g_args.ArgTable[kArgMax - 1], "x510");
}

TEST_F(ArgPoolTest, PoolIsCutAtItsEndAndNeverSplitsACharacter) {
  std::string big(40000, 'a');
  EXPECT_EQ(add(big), 0);
  // The first copy takes 40001 bytes with its NUL, and the second is cut to what is left.
  EXPECT_EQ(add(big), 0);  // cut: only what fits
  ASSERT_EQ(g_args.ArgCount, 2);
  size_t second = std::string(g_args.ArgTable[1]).size();
  EXPECT_EQ(40001 + second + 1, static_cast<size_t>(g_args.ArgPoolLength));
  EXPECT_LT(g_args.ArgPoolLength, kArgPoolSize);
  // A full pool still returns 0 and adds nothing, unlike a full table, which returns -1.
  EXPECT_EQ(add("more"), 0);  // the pool is full: nothing added
  EXPECT_EQ(g_args.ArgCount, 2);

  argreset();
  std::string kanji;
  // Each 0x88 0x9F pair is one double-byte character, so a cut that keeps both bytes of every pair
  // leaves an even length ending on a whole pair.
  for (int i = 0; i < 40000; ++i) kanji += "\x88\x9F";
  EXPECT_EQ(add(kanji), 0);
  std::string stored = g_args.ArgTable[0];
  EXPECT_EQ(stored.size() % 2, 0u);
  EXPECT_EQ(stored.substr(stored.size() - 2), "\x88\x9F");
}

TEST_F(ArgPoolTest, ImageExtensionsByPrefixIgnoringCase) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int image;
  };
  const Case cases[] = {
      {"a.png", -1}, {"b.JPG", -1}, {"c.jpeg", -1}, {"d.Bmp", -1}, {"e.psd", -1},
      {"f.avi", -1}, {"g.gif", -1}, {"h.jfif", -1}, {"s.txt", 0},   {"s.ini", 0},
      {"noext", 0},  {"x.pngx", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Extensions match by prefix and ignore case: ".pngx" counts as an image.
    EXPECT_EQ(argisimage(dir.write(c.name, "").c_str()), c.image);
  }
  // A name that does not exist is judged as written; the stored name wins when it does.
  EXPECT_EQ(argisimage(dir.file("missing.Png").c_str()), -1);
  EXPECT_EQ(argisimage(""), 0);
}

TEST_F(ArgPoolTest, PlugInKindsAreImagesOrAskedAbout) {
  ScratchDir dir;
  msgboxsetmode(0);
  std::string tif = dir.write("scan.tif", "");
  // No plug-in reads it: the question has nobody to answer it here, takes No and ends.
  EXPECT_EXIT(argisimage(tif.c_str()), testing::ExitedWithCode(1), "scan");
  EXPECT_EQ(argisimage(dir.write("notes.qqq", "").c_str()), 0);
  // A loaded plug-in's extension makes it an image.
  SpiHost saved = g_spi;
  std::snprintf(g_spi.SpiExtList[0], kSpiExtLen, ".TIF");
  g_spi.SpiExtCount = 1;
  g_spi.SpiLoaded = 1;
  EXPECT_EQ(argisimage(tif.c_str()), -1);
  g_spi = saved;
}

TEST_F(ArgPoolTest, DroppedFilesAreSortedIntoTheLists) {
  ScratchDir dir;
  add("prog");
  std::string png = dir.write("pic.png", "");
  std::string txt = dir.write("run.txt", "");
  EXPECT_EQ(argaddfile(&g_args.ArgCount, g_args.ArgTable, png.c_str()), 0);
  EXPECT_EQ(argaddfile(&g_args.ArgCount, g_args.ArgTable, txt.c_str()), 0);
  // An empty name adds nothing, yet still returns 0.
  EXPECT_EQ(argaddfile(&g_args.ArgCount, g_args.ArgTable, ""), 0);
  ASSERT_EQ(g_args.ArgCount, 3);
  // "prog" was added by add, so it sits in the table but in neither list.
  ASSERT_EQ(g_args.ImageArgCount, 1);
  ASSERT_EQ(g_args.ScriptArgCount, 1);
  EXPECT_STREQ(g_args.ArgTable[g_args.ImageArgList[0]], png.c_str());
  EXPECT_STREQ(g_args.ArgTable[g_args.ScriptArgList[0]], txt.c_str());
}

TEST_F(ArgPoolTest, DropsBeyondTheTableAreRefused) {
  for (int i = 0; i < kArgMax; ++i) ASSERT_EQ(add("a" + std::to_string(i)), 0);
  // A full table refuses the drop with -1, and neither list grows.
  EXPECT_EQ(argaddfile(&g_args.ArgCount, g_args.ArgTable, "late.png"), -1);
  EXPECT_EQ(g_args.ArgCount, kArgMax);
  EXPECT_EQ(g_args.ImageArgCount, 0);
  EXPECT_EQ(g_args.ScriptArgCount, 0);
}

}  // namespace
