// Archive members as files: one member, nested levels, names resolved for plain callers.
#include "formats/spi/spi_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "formats/spi/spi_host.h"
#include "platform/console.h"
#include "tests/support/e2e.h"
#include "tests/support/tar_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

std::string built(const std::string& name) { return std::string(LUMI_BIN_DIR) + "/" + name; }

class SpiArchiveTest : public testing::Test {
 protected:
  void SetUp() override {
    spifreeall();
    folder = dir.path() + "/";
  }
  void TearDown() override { spifreeall(); }
  void loadtar(const char* which = "plugin_tar.so") {
    CaptureStdout();
    const int r = spiload(built(which).c_str());
    conflush();
    GetCapturedStdout();
    ASSERT_EQ(r, 0);
  }
  ScratchDir dir;
  std::string folder;
  std::string printed;
  template <typename F>
  int quiet(F f) {
    CaptureStdout();
    const int r = f();
    conflush();
    printed = GetCapturedStdout();
    return r;
  }
};

TEST_F(SpiArchiveTest, NestedLevelsAreExtractedIntoTheFolder) {
  loadtar();
  const std::string inner = tarof({{"deep/q.txt", "inner text"}, {"empty.txt", ""}});
  dir.write("outer.tar", tarof({{"readme", "x"}, {"sub/inner.tar", inner}}));
  std::string result;
  const std::string spec = dir.file("outer.tar") + ";sub/inner.tar;deep\\q.txt";
  ASSERT_EQ(quiet([&] { return spiextractnested(result, spec.c_str(), folder.c_str()); }), 0)
      << printed;
  EXPECT_EQ(result, folder + "q.txt");  // the file-name part only
  EXPECT_EQ(dir.read("q.txt"), "inner text");
  EXPECT_EQ(dir.read("inner.tar"), inner);
  // A second call finds the copies and extracts nothing.
  dir.write("q.txt", "changed");
  ASSERT_EQ(quiet([&] { return spiextractnested(result, spec.c_str(), folder.c_str()); }), 0);
  EXPECT_EQ(dir.read("q.txt"), "changed");
  // A member of size 0 becomes an empty file.
  const std::string empty = dir.file("outer.tar") + ";sub/inner.tar;EMPTY.TXT";
  ASSERT_EQ(quiet([&] { return spiextractnested(result, empty.c_str(), folder.c_str()); }), 0);
  EXPECT_TRUE(dir.exists("EMPTY.TXT"));
  EXPECT_EQ(dir.read("EMPTY.TXT"), "");
  // Always extracting keeps the copy the user changed, and refreshes one nobody changed.
  std::string last;
  EXPECT_EQ(quiet([&] { return spiextractlevels(last, spec.c_str(), folder.c_str(), true); }), -2);
  EXPECT_EQ(dir.read("q.txt"), "changed");
  dir.write("outer.tar", tarof({{"sub/inner.tar", tarof({{"deep/q.txt", "new text"}})}}));
  ASSERT_EQ(quiet([&] { return spiextractlevels(last, spec.c_str(), folder.c_str(), true); }), -2);
  EXPECT_NE(dir.read("inner.tar"), inner);  // the unchanged level was refreshed
  std::filesystem::remove(dir.file("q.txt"));
  ASSERT_EQ(quiet([&] { return spiextractlevels(last, spec.c_str(), folder.c_str(), true); }), 0);
  EXPECT_EQ(dir.read("q.txt"), "new text");
}

TEST_F(SpiArchiveTest, AFileOfTheUsersIsNeverReplaced) {
  loadtar();
  dir.write("a.tar", tarof({{"q.txt", "member"}, {"same.txt", "same"}, {"new.txt", "first"}}));
  dir.write("b.tar", tarof({{"new.txt", "second"}}));
  dir.write("q.txt", "mine");
  dir.write("same.txt", "same");
  const std::string a = dir.file("a.tar"), b = dir.file("b.tar");
  struct Case {
    std::string spec;
    int rc;
    const char* file;
    const char* content;
  };
  const Case cases[] = {
      {a + ";q.txt", -2, "q.txt", "mine"},        // a different file: refused
      {a + ";same.txt", 0, "same.txt", "same"},   // the same bytes: kept as the copy
      {a + ";new.txt", 0, "new.txt", "first"},    // no file yet: extracted
      {b + ";new.txt", 0, "new.txt", "second"},   // its own copy may be replaced
      {a + ";new.txt", 0, "new.txt", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string last;
    EXPECT_EQ(quiet([&] { return spiextractlevels(last, c.spec.c_str(), folder.c_str(), true); }),
              c.rc)
        << printed;
    EXPECT_EQ(dir.read(c.file), c.content);
    if (c.rc != 0) {
      EXPECT_NE(printed.find("\nWill not replace " + folder + c.file +
                             ": a different file of that name is already there.\n"),
                std::string::npos)
          << printed;
      EXPECT_NE(printed.find("Cannot Extract " + folder + c.file), std::string::npos) << printed;
    }
  }
  // No temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 5);
}

TEST_F(SpiArchiveTest, SixteenLevelsAtMost) {
  loadtar();
  // t0 holds t1 ... t15 holds leaf.txt; a 17th member field is ignored.
  std::string content = tarof({{"leaf.txt", "leaf"}});
  for (int i = 15; i >= 1; --i) content = tarof({{"t" + std::to_string(i) + ".tar", content}});
  dir.write("t0.tar", content);
  std::string spec = dir.file("t0.tar");
  for (int i = 1; i <= 15; ++i) spec += ";t" + std::to_string(i) + ".tar";
  spec += ";leaf.txt;ignored.txt";
  std::string result;
  ASSERT_EQ(quiet([&] { return spiextractnested(result, spec.c_str(), folder.c_str()); }), 0)
      << printed;
  EXPECT_EQ(result, folder + "leaf.txt");
  EXPECT_EQ(dir.read("leaf.txt"), "leaf");
}

TEST_F(SpiArchiveTest, FailuresAreReportedWithTheirStep) {
  loadtar();
  dir.write("a.tar", tarof({{"one.txt", "1"}}));
  const std::string arc = dir.file("a.tar");
  std::string result;
  // A member the archive does not hold.
  EXPECT_EQ(quiet([&] { return spiextract((folder + "x").c_str(), "two.txt", arc.c_str()); }),
            -1);
  EXPECT_EQ(printed, "Error Code 2 in GetFileInfo (DLL).\n");
  EXPECT_EQ(g_spi.Step, kSpiStepFileInfo);
  const std::string spec = arc + ";two.txt";
  EXPECT_EQ(quiet([&] { return spiextractnested(result, spec.c_str(), folder.c_str()); }), -2);
  EXPECT_NE(printed.find("Cannot Extract " + folder + "two.txt from " + arc + ".\n"),
            std::string::npos);
  std::string last;
  EXPECT_EQ(quiet([&] { return spiextractlevels(last, spec.c_str(), folder.c_str(), true, true); }),
            -2);
  EXPECT_NE(printed.find("Cannot extract "), std::string::npos);
  // A member whose header claims far more than the archive holds is refused before any
  // memory is taken for it.
  std::string big = tarof({{"big.bin", "x"}});
  std::snprintf(&big[124], 12, "%011o", 030000000000u);  // 3 GB
  std::fill(big.begin() + 148, big.begin() + 156, ' ');
  unsigned sum = 0;
  for (int i = 0; i < 512; i++) sum += static_cast<unsigned char>(big[static_cast<size_t>(i)]);
  std::snprintf(&big[148], 8, "%06o", sum);
  dir.write("big.tar", big);
  EXPECT_EQ(quiet([&] { return spiextract((folder + "big.bin").c_str(), "big.bin", dir.file("big.tar").c_str()); }),
            -1);
  EXPECT_EQ(printed, "Error Code " + std::to_string(SPI_BROKEN) + " in GetFile (DLL).\n");
  EXPECT_EQ(g_spi.Step, kSpiStepGetFile);
  // A destination that cannot be written.
  const std::string nowhere = folder + "no/such/dir/one.txt";
  EXPECT_EQ(quiet([&] { return spiextract(nowhere.c_str(), "one.txt", arc.c_str()); }), -1);
  EXPECT_EQ(printed, "Cannot Open Writing File : " + nowhere + " \n");
  EXPECT_EQ(g_spi.Step, kSpiStepFile);
  // Not an archive any plug-in takes.
  dir.write("plain.txt", "just text");
  EXPECT_EQ(quiet([&] { return spiextract((folder + "y").c_str(), "m", dir.file("plain.txt").c_str()); }),
            -1);
  spifreeall();
  EXPECT_EQ(spiextract((folder + "y").c_str(), "one.txt", arc.c_str()), -3);
  EXPECT_EQ(spiextractnested(result, spec.c_str(), folder.c_str()), -3);
}

TEST_F(SpiArchiveTest, MisbehavingPluginsCannotOverrunOrLeak) {
  // A plug-in that reports every member 4096 bytes longer than the block it hands back: the
  // file gets the bytes that exist.
  loadtar("plugin_tar_oversize.so");
  dir.write("a.tar", tarof({{"one.txt", "12345"}}));
  ASSERT_EQ(quiet([&] {
              return spiextract((folder + "one.txt").c_str(), "one.txt", dir.file("a.tar").c_str());
            }),
            0)
      << printed;
  EXPECT_EQ(dir.read("one.txt"), "12345");
  // One whose GetFile fails after handing back a block: the block is freed (the sanitizer
  // build would see the leak) and nothing is written.
  spifreeall();
  loadtar("plugin_tar_failfile.so");
  EXPECT_EQ(quiet([&] {
              return spiextract((folder + "two.txt").c_str(), "one.txt", dir.file("a.tar").c_str());
            }),
            -1);
  EXPECT_EQ(printed, "Error Code 6 in GetFile (DLL).\n");
  EXPECT_FALSE(dir.exists("two.txt"));
  EXPECT_EQ(g_spi.Step, kSpiStepGetFile);
}

TEST_F(SpiArchiveTest, ResolveTakesPlainNamesAndArchives) {
  const std::string plain = dir.write("s.wav", "RIFF");
  std::string result;
  EXPECT_EQ(spiresolve(result, plain.c_str(), 1, folder.c_str()), 0);  // no plug-in at all
  EXPECT_EQ(result, plain);
  EXPECT_EQ(spiresolve(result, dir.file("none.wav").c_str(), 1, folder.c_str()), -1);
  EXPECT_EQ(result, "");
  loadtar();
  dir.write("snd.tar", tarof({{"a.wav", "RIFFdata"}}));
  const std::string spec = dir.file("snd.tar") + ";a.wav";
  EXPECT_EQ(quiet([&] { return spiresolve(result, spec.c_str(), 1, folder.c_str()); }), 0);
  EXPECT_EQ(printed, "(archive) ");
  EXPECT_EQ(result, folder + "a.wav");
  EXPECT_EQ(dir.read("a.wav"), "RIFFdata");
  // A bare archive resolves to itself; with archives not allowed a member name is no file.
  EXPECT_EQ(quiet([&] { return spiresolve(result, dir.file("snd.tar").c_str(), 1, folder.c_str()); }),
            0);
  EXPECT_EQ(result, dir.file("snd.tar"));
  EXPECT_EQ(quiet([&] { return spiresolve(result, spec.c_str(), 0, folder.c_str()); }), -1);
  EXPECT_EQ(quiet([&] { return spiresolve(result, plain.c_str(), 1, folder.c_str()); }), 0);
  EXPECT_EQ(result, plain);
}

}  // namespace
