// Libraries opened on first use: all of a group or none, once, from any thread.
#include "platform/dyn_lib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Two functions of the compression library, which the program links anyway: opening it again
// by its soname gives the same functions.
struct ZFns {
  decltype(::zlibVersion)* zlibVersion = nullptr;
  decltype(::crc32)* crc32 = nullptr;
};

TEST(DynLib, AGroupResolvesEveryFunctionWithItsType) {
  ZFns z;
  DynGroup g{{{"libz.so.1", {DYNFN(z, zlibVersion), DYNFN(z, crc32)}}}};
  EXPECT_FALSE(dynready(g));
  ASSERT_TRUE(dynopen(g)) << g.error;
  EXPECT_TRUE(dynready(g));
  EXPECT_EQ(g.error, "");
  ASSERT_NE(z.crc32, nullptr);
  EXPECT_STREQ(z.zlibVersion(), ::zlibVersion());
  const unsigned char text[] = "lumivane";
  EXPECT_EQ(z.crc32(0, text, 8), ::crc32(0, text, 8));
}

TEST(DynLib, AMissingLibraryOrFunctionLeavesTheWholeGroupEmpty) {
  struct Case {
    const char* what;
    std::vector<std::string> sonames;  // the group: libz, then a second library
    const char* second;                // the function asked of the second library
    const char* error;                 // part of the error text
  };
  const Case cases[] = {
      {"missing library", {"libz.so.1", "liblumivane-none.so.3"}, "zlibVersion",
       "liblumivane-none.so.3: cannot open shared object file"},
      {"missing function", {"libz.so.1", "libz.so.1"}, "lumivane_none", "lumivane_none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZFns z;
    void* second = reinterpret_cast<void*>(1);
    DynGroup g{{{c.sonames[0], {DYNFN(z, zlibVersion), DYNFN(z, crc32)}}, {c.sonames[1], {{c.second, &second}}}}};
    EXPECT_FALSE(dynopen(g));
    EXPECT_FALSE(dynready(g));
    EXPECT_NE(g.error.find(c.error), std::string::npos) << g.error;
    // The functions of the first library, found before the failure, are not left to be called.
    EXPECT_EQ(z.zlibVersion, nullptr);
    EXPECT_EQ(z.crc32, nullptr);
    EXPECT_EQ(second, nullptr);
    // The outcome is that of the first open: renaming afterwards changes nothing.
    dynsetnames(g, {"libz.so.1", "libz.so.1"});
    EXPECT_FALSE(dynopen(g));
  }
}

TEST(DynLib, NamesGivenBeforeTheFirstOpenAreTheOnesOpened) {
  ZFns z;
  DynGroup g{{{"libz.so.1", {DYNFN(z, zlibVersion)}}}};
  dynsetnames(g, {"liblumivane-none.so.1"});
  EXPECT_FALSE(dynopen(g));
  EXPECT_NE(g.error.find("liblumivane-none.so.1"), std::string::npos) << g.error;
}

TEST(DynLib, ThreadsAskingAtOnceShareOneOpen) {
  ZFns z;
  DynGroup g{{{"libz.so.1", {DYNFN(z, zlibVersion), DYNFN(z, crc32)}}}};
  std::vector<std::thread> threads;
  std::vector<int> answers(8, -1);
  std::vector<const char*> versions(8, nullptr);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      answers[i] = dynopen(g) ? 1 : 0;
      // Once dynopen returned, the table is complete for this thread too.
      versions[i] = z.zlibVersion();
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], 1);
    EXPECT_STREQ(versions[i], ::zlibVersion());
  }
}

}  // namespace
