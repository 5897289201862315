// File search: first matches, directories among the matches, stamps and clamped sizes.
#include "platform/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "tests/support/e2e.h"

namespace {

void makedir(const ScratchDir& dir, const std::string& name) {
  ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0) << name;
}

TEST(FileSearch, FirstMatchTable) {
  ScratchDir dir;
  makedir(dir, "aa.dir");
  makedir(dir, "ab.dir");
  makedir(dir, "b.dir");
  makedir(dir, "Sub");
  dir.write("b.file", "1");
  dir.write("c.txt", "12");
  dir.write("D.TXT", "123");
  dir.write("VUDODO.INI", "ini");
  dir.write("noext", "n");
  dir.write("Sub/Inner.PNG", "p");
  // Names holding the wildcard characters, beside names their patterns match first.
  dir.write("x0.txt", "x0");
  dir.write("x?.txt", "x?");
  dir.write("y1", "y1");
  dir.write("y*", "y*");
  makedir(dir, "z?");
  dir.write("z1", "z1");
  struct Case {
    std::string pattern;  // relative to the folder, internal separators
    int want;
    std::string name;
  };
  const Case cases[] = {
      {"c.txt", 0, "c.txt"},
      {"vudodo.ini", 0, "VUDODO.INI"},     // case-insensitive lookup gives the stored name
      {"*.txt", 0, "c.txt"},               // name order, ignoring case
      {"d*", 0, "D.TXT"},
      {"?.txt", 0, "c.txt"},
      {"b.*", 0, "b.file"},            // first match a directory, the second a file
      {"a*", -2, ""},                      // the first two matches are directories
      {"aa.dir", -1, ""},                  // the only match is a directory
      {"a?.dir", -2, ""},
      {"aa*", -1, ""},                     // one match, a directory
      {"none*", -1, ""},
      {"missing.txt", -1, ""},
      {"noext.*", 0, "noext"},             // ".*" also finds a name without extension
      {"sub\\inner.png", 0, "Inner.PNG"},
      {"SUB\\*.png", 0, "Inner.PNG"},
      {"nodir\\*.png", -1, ""},
      // A file of that very name is the one meant; only a name no file has is a pattern.
      {"x?.txt", 0, "x?.txt"},
      {"X?.TXT", 0, "x?.txt"},
      {"y*", 0, "y*"},
      {"?0.txt", 0, "x0.txt"},
      {"z?", 0, "z1"},                     // a folder of that name is no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string out = "junk";
    EXPECT_EQ(pathfindfile(out, dir.path() + "\\" + c.pattern), c.want);
    EXPECT_EQ(out, c.name);
  }
  EXPECT_EQ(pathgetsize(dir.path() + "/d*"), 3);
  EXPECT_EQ(pathgetsize(dir.path() + "/a*"), -2);
  EXPECT_EQ(pathgetsize(dir.path() + "/none"), -1);
  EXPECT_EQ(pathgetstamp(dir.path() + "/a*"), -2);
  EXPECT_EQ(pathgetstamp(dir.path() + "/none"), -1);
}

TEST(FileSearch, NamesComeBackInShiftJis) {
  ScratchDir dir;
  dir.write("\xC2\xA5" "a.png", "no Shift-JIS form: never a match");
  dir.write("\xE8\xA1\xA8" "b.png", "b");
  std::string out;
  EXPECT_EQ(pathfindfile(out, dir.path() + "/*.png"), 0);
  EXPECT_EQ(out, "\x95\x5C" "b.png");
  EXPECT_EQ(pathfindfile(out, dir.path() + "\\\x95\x5C" "B.PNG"), 0);
  EXPECT_EQ(out, "\x95\x5C" "b.png");
  EXPECT_EQ(pathfindfile(out, dir.path() + "/?b.png"), 0);  // '?' takes the whole character
  EXPECT_EQ(pathgetsize(dir.path() + "/*a.png"), -1);
}

TEST(FileSearch, StampFollowsTheFileTimeScale) {
  ScratchDir dir;
  std::string path = dir.write("t.bin", "x");
  struct Case {
    time_t sec;
    long usec;
  };
  const Case cases[] = {{0, 0}, {1700000000, 0}, {1700000000, 500000}, {2000000000, 123456}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sec);
    timeval times[2] = {{c.sec, c.usec}, {c.sec, c.usec}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    uint64_t ticks = (static_cast<uint64_t>(c.sec) + 11644473600ull) * 10000000ull +
                     static_cast<uint64_t>(c.usec) * 10;
    EXPECT_EQ(pathgetstamp(path), static_cast<int32_t>(static_cast<uint32_t>(ticks >> 20)));
  }
  // A change of one second moves the stamp by about ten units.
  timeval a[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), a), 0);
  int32_t before = pathgetstamp(path);
  timeval b[2] = {{1700000001, 0}, {1700000001, 0}};
  ASSERT_EQ(::utimes(path.c_str(), b), 0);
  int32_t after = pathgetstamp(path);
  EXPECT_GE(after - before, 9);
  EXPECT_LE(after - before, 10);
}

TEST(FileSearch, SizesOfTwoGigabytesAndMoreAreClamped) {
  ScratchDir dir;
  struct Case {
    int64_t size;
    int32_t want;
  };
  const Case cases[] = {{0, 0},
                        {2147483647LL, 2147483647},
                        {2147483648LL, 2147483647},
                        {3LL << 30, 2147483647},
                        {5LL << 30, 2147483647}};
  std::string path = dir.file("big.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Sparse files: no disk space is used.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
    EXPECT_EQ(pathgetsize(path), c.want);
  }
}

}  // namespace
