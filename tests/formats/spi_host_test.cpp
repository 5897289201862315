// Plug-in host: loading and its refusals, the extension list, finding the plug-in for a file.
#include "formats/spi/spi_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/support/e2e.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Joins the folder named by LUMI_BIN_DIR with a file name; the real plug-in libraries that the
// loading tests open are expected in that folder.
std::string built(const std::string& name) { return std::string(LUMI_BIN_DIR) + "/" + name; }

// ---- A plug-in linked into the test: its texts and answers are set per test ----
struct FakePlugin {
  // Returned for info number 0, and the host takes it as the plug-in's type: the expected output
  // lists "00IN" as (I) and "00AM" as (A).
  std::string api = "00IN";
  // Returned for info number 2, and the host cuts it into extension entries, so "*.fak" gives the
  // single entry ".fak".
  std::string filter = "*.fak";
  // While set, IsSupported accepts any head, so only the kind asked for can tell two loaded fakes
  // apart.
  bool acceptall = false;
  bool acceptbehind128 = false;  // accepts only a head whose first bytes are "FAK"
};
// The fake's functions are plain function pointers with no state of their own, so they read this
// global; SetUp resets it so no test sees another's settings.
FakePlugin g_fake;

// Answers 0 with the api, 2 with the filter, 3 with "x", and any other number with 0. snprintf
// cuts the copy to len - 1 characters, but the full text length is still returned.
int32_t fakeinfo(int32_t no, char* buf, int32_t len) {
  const std::string text = no == 0 ? g_fake.api : no == 2 ? g_fake.filter : no == 3 ? "x" : "";
  if (text.empty()) return 0;
  std::snprintf(buf, static_cast<size_t>(len), "%s", text.c_str());
  return static_cast<int32_t>(text.size());
}
// Without acceptall, a head is accepted only when it starts with the three bytes "FAK"; the find
// test relies on this to place a file's data after a 128-byte header.
int32_t fakesupported(const char*, const void* head) {
  if (g_fake.acceptall) return 1;
  return std::memcmp(head, "FAK", 3) == 0 ? 1 : 0;
}
// These stubs exist so that the resolver can hand back every function the loader looks for; their
// results are never checked here.
int32_t fakepictureinfo(const char*, intptr_t, uint32_t, void*) { return 0; }
int32_t fakepicture(const char*, intptr_t, uint32_t, void**, void**, SpiProgress, intptr_t) {
  return 1;
}
int32_t fakefileinfo(const char*, intptr_t, const char*, uint32_t, void*) { return 1; }
int32_t fakefile(const char*, intptr_t, void**, uint32_t, SpiProgress, intptr_t) { return 1; }

// Passed to spiloadwith as the symbol lookup. Any unknown name gives nullptr, just as a library
// without that export would.
void* fakeresolve(void*, const char* symbol) {
  const std::string s = symbol;
  if (s == "GetPluginInfo") return reinterpret_cast<void*>(fakeinfo);
  if (s == "IsSupported") return reinterpret_cast<void*>(fakesupported);
  if (s == "GetPictureInfo") return reinterpret_cast<void*>(fakepictureinfo);
  if (s == "GetPicture") return reinterpret_cast<void*>(fakepicture);
  if (s == "GetFileInfo") return reinterpret_cast<void*>(fakefileinfo);
  if (s == "GetFile") return reinterpret_cast<void*>(fakefile);
  return nullptr;
}

class SpiHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // Empties the global plug-in table, so counts such as SpiCount and SpiExtCount start from zero
    // in each test.
    spifreeall();
    g_fake = FakePlugin{};
  }
  void TearDown() override { spifreeall(); }
  // spiload with its printed text.
  int load(const std::string& name, std::string& printed) {
    // stdout is captured around the call, and conflush runs before it is read, so that console
    // text that is still buffered is included.
    CaptureStdout();
    const int r = spiload(name.c_str());
    conflush();
    printed = GetCapturedStdout();
    return r;
  }
  // Same capture as load, around spifind; the result is a table index, or a negative code when no
  // plug-in is found.
  int find(const std::string& path, int32_t kind, std::string& printed) {
    CaptureStdout();
    const int r = spifind(path.c_str(), kind);
    conflush();
    printed = GetCapturedStdout();
    return r;
  }
  ScratchDir dir;
};

TEST_F(SpiHostTest, LoadsTheBuiltPluginsAndRefusesBrokenOnes) {
  struct Case {
    std::string name;
    int rc;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {built("plugin_ppm.so"), 0, "(I) .ppm .pgm .pnm \n"},
      {built("plugin_tar.so"), 0, "(A) .tar \n"},
      {dir.file("missing.so"), -1, ":Cannot find (" + dir.file("missing.so") + ").\n"},
      {built("plugin_ppm_noinfo.so"), -1, "Cannot find function GetPluginInfo in SPI.\n"},
      {built("plugin_ppm_emptyinfo.so"), -1, "Cannot get plug-in info. in SPI.\n"},
      {built("plugin_ppm_xn.so"), -1, "Cannot use plug-in of type 00XN.\n"},
      {built("plugin_ppm_nopicture.so"), -1,
       "Cannot find function GetPicture in SPI " + built("plugin_ppm_nopicture.so") + ".\n"},
  };
  for (const Case& c : cases) {
    std::string printed;
    // Taking the count before each load shows that a refused load adds no entry and a successful
    // one adds exactly one.
    const int before = g_spi.SpiCount;
    EXPECT_EQ(load(c.name, printed), c.rc) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
    EXPECT_EQ(g_spi.SpiCount, before + (c.rc == 0 ? 1 : 0)) << c.name;
    // A refusal leaves Step at kSpiStepLoad; only a finished load reaches kSpiStepDone.
    EXPECT_EQ(g_spi.Step, c.rc == 0 ? kSpiStepDone : kSpiStepLoad) << c.name;
    EXPECT_FALSE(g_spi.LoadBusy);
  }
  // The two accepted libraries added three extensions and one, which gives 4.
  EXPECT_EQ(g_spi.SpiExtCount, 4);
  // Slots are filled in load order: the ppm plug-in first, then the tar plug-in.
  EXPECT_STREQ(g_spi.SpiPluginTable[0].api, "00IN");
  EXPECT_STREQ(g_spi.SpiPluginTable[1].api, "00AM");
  // Each stored extension becomes a "*" pattern, in table order.
  EXPECT_EQ(spiopenpatterns(), (std::vector<std::string>{"*.ppm", "*.pgm", "*.pnm", "*.tar"}));
}

TEST_F(SpiHostTest, BareNamesAreFoundBesideTheProgramThenInTheWorkingFolder) {
  std::string printed;
  // The test program lives beside the built plug-ins.
  EXPECT_EQ(load("plugin_tar.so", printed), 0) << printed;
  // The copy exists only in the scratch folder, so it can be found only through the working
  // folder.
  std::filesystem::copy_file(built("plugin_ppm.so"), dir.file("wd_only.so"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // chdir changes the whole process's working folder; it is changed back before any EXPECT so that
  // a failure does not strand later tests in the scratch folder.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const int r = load("wd_only.so", printed);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r, 0) << printed;
  EXPECT_EQ(g_spi.SpiCount, 2);
}

TEST_F(SpiHostTest, OnlyTheSameWholeNameCountsAsLoaded) {
  // A loaded "a.so" must not stand for "ab.so", whose name merely begins with it.
  std::filesystem::copy_file(built("plugin_ppm.so"), dir.file("a.so"));
  std::filesystem::copy_file(built("plugin_ppm.so"), dir.file("ab.so"));
  std::string printed;
  EXPECT_EQ(load(dir.file("a.so"), printed), 0);
  EXPECT_EQ(load(dir.file("ab.so"), printed), 0);
  EXPECT_EQ(g_spi.SpiCount, 2);
  std::string upper = dir.file("A.SO");
  EXPECT_EQ(load(upper, printed), 0);  // letters compared without case: loaded already
  // Asking again for a name that is already loaded prints nothing.
  EXPECT_EQ(printed, "");
  EXPECT_EQ(g_spi.SpiCount, 2);
  // Two plug-ins with three extensions each give 6: the same extension from two plug-ins is stored
  // twice.
  EXPECT_EQ(g_spi.SpiExtCount, 6);
}

TEST_F(SpiHostTest, TableHoldsSixtyFourPlugins) {
  std::vector<int> results;
  CaptureStdout();
  // Loads kSpiMax + 1 distinct names, so the last one meets a full table.
  for (int i = 0; i <= kSpiMax; ++i)
    results.push_back(spiloadwith(("p" + std::to_string(i)).c_str(), fakeresolve, nullptr));
  results.push_back(spiloadwith("p3", fakeresolve, nullptr));  // loaded before: no refusal
  conflush();
  const std::string printed = GetCapturedStdout();
  // The expected results are kSpiMax successes, then -1 for the name that did not fit, then 0 for
  // "p3".
  std::vector<int> expected(kSpiMax, 0);
  expected.push_back(-1);
  expected.push_back(0);
  EXPECT_EQ(results, expected) << printed.substr(0, 400);
  EXPECT_EQ(g_spi.SpiCount, kSpiMax);
  EXPECT_EQ(g_spi.SpiExtCount, kSpiMax);  // one ".fak" each
}

TEST_F(SpiHostTest, FilterTextsAreCutToFourCharacters) {
  struct Case {
    std::string filter;
    std::string printed;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"*.jpg;*.jpeg;*.jfif", "(I) .jpg .jpe .jfi \n", {".jpg", ".jpe", ".jfi"}},
      {"*.pi;;*.x", "(I) .pi .x \n", {".pi", ".x"}},  // an empty entry adds nothing
      {"", "(I) \n", {}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty table, so the fake's entries begin at index 0 of SpiExtList.
    spifreeall();
    g_fake.filter = c.filter;
    CaptureStdout();
    ASSERT_EQ(spiloadwith("f.so", fakeresolve, nullptr), 0);
    conflush();
    EXPECT_EQ(GetCapturedStdout(), c.printed);
    // For example, "*.jpg;*.jpeg;*.jfif" gives three entries, each kept to four characters:
    // ".jpg", ".jpe", ".jfi".
    ASSERT_EQ(g_spi.SpiExtCount, static_cast<int>(c.entries.size())) << c.filter;
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_STREQ(g_spi.SpiExtList[i], c.entries[i].c_str());
  }
  spifreeall();
  g_fake.filter = "*.jpeg";
  CaptureStdout();
  spiloadwith("f.so", fakeresolve, nullptr);
  conflush();
  GetCapturedStdout();
  // Only ".jpe" is stored. ".JPEG" is expected to give -1, a match despite the case difference and
  // the extra letter, while ".jp", which is shorter than the entry, gives 0.
  EXPECT_EQ(spiextmatch(".JPEG"), -1);  // the cut entry still matches the long extension
  EXPECT_EQ(spiextmatch(".jp"), 0);
}

TEST_F(SpiHostTest, FindAsksTheNewestPluginOfTheKindAsked) {
  std::string printed;
  // With nothing loaded, the result is -3.
  EXPECT_EQ(find(dir.write("x.fak", "FAK..."), kSpiAny, printed), -3);  // nothing loaded
  // An archive plug-in, then an image plug-in.
  g_fake.api = "00AM";
  g_fake.acceptall = true;
  CaptureStdout();
  ASSERT_EQ(spiloadwith("arc", fakeresolve, nullptr), 0);
  conflush();
  GetCapturedStdout();
  // Both share one IsSupported: while it takes everything, the kind asked decides.
  g_fake.api = "00IN";
  CaptureStdout();
  ASSERT_EQ(spiloadwith("img", fakeresolve, nullptr), 0);
  conflush();
  GetCapturedStdout();
  const std::string fak = dir.write("y.fak", "FAK and more");
  // Both plug-ins accept everything, so kSpiAny returns 1, the plug-in loaded later. Asking for
  // kSpiArchive passes over it and returns 0.
  EXPECT_EQ(find(fak, kSpiAny, printed), 1);
  EXPECT_EQ(find(fak, kSpiImage, printed), 1);
  EXPECT_EQ(find(fak, kSpiArchive, printed), 0);
  EXPECT_EQ(g_spi.Step, kSpiStepDone);
  g_fake.acceptall = false;
  // A readable file that no plug-in accepts gives -2 and prints nothing.
  EXPECT_EQ(find(dir.write("n.txt", "nothing"), kSpiAny, printed), -2);
  EXPECT_EQ(printed, "");
  // A 128-byte MacBinary header: accepted on the second question, offset 128 remembered.
  const std::string mac = dir.write("m.fak", std::string(128, '\0') + "FAK data");
  EXPECT_EQ(find(mac, kSpiImage, printed), 1);
  EXPECT_EQ(g_spi.MacBinOffset, 128);
  // A file accepted at its start sets MacBinOffset back to 0, so the offset from the earlier file
  // does not carry over.
  EXPECT_EQ(find(fak, kSpiImage, printed), 1);
  EXPECT_EQ(g_spi.MacBinOffset, 0);
  // Files that cannot be scanned.
  EXPECT_EQ(find(dir.write("two", "FA"), kSpiAny, printed), -1);
  EXPECT_EQ(printed, "Cannot scan : " + dir.file("two") + "\n");
  EXPECT_EQ(find(dir.file("none"), kSpiAny, printed), -1);
  EXPECT_EQ(printed, "Cannot open : " + dir.file("none") + "\n");
  EXPECT_EQ(g_spi.Step, kSpiStepFile);
}

TEST_F(SpiHostTest, BlocksNeverReadPastTheirAllocation) {
  // A block whose header claims far more than was allocated reads as what is there.
  auto* b = static_cast<uint8_t*>(std::calloc(1, SPI_BLOCK_HEADER + 10));
  ASSERT_NE(b, nullptr);
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = 0xFF;
  uint64_t size = 0;
  const uint8_t* data = spiblockdata(b, size);
  EXPECT_EQ(data, b + SPI_BLOCK_HEADER);
  // The test only requires the reported size to lie between the 10 bytes that exist and 64.
  EXPECT_GE(size, 10u);
  EXPECT_LT(size, 64u);
  // A claim of 4 bytes fits inside the allocation and is reported as it stands.
  b[0] = 4;
  b[1] = b[2] = 0;
  spiblockdata(b, size);
  EXPECT_EQ(size, 4u);
  spiblockfree(b);
  // A null block gives null data and sets size to 0.
  EXPECT_EQ(spiblockdata(nullptr, size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
