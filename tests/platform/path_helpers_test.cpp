// Path helpers: splitting, separators, relative paths and the wildcard match with its quirks.
#include "platform/path_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "\x95\x5C" is a double-byte character whose trail byte is '\'.
const std::string kTrailSep = "\x95\x5C";

TEST(PathHelpers, Splitting) {
  struct Case {
    std::string path, dir, name, cut, ext;
    int extresult;
  };
  const Case cases[] = {
      {"C:\\a.b\\file", "C:\\a.b\\", "file", "C:\\a", ".b\\file", -1},
      {"C:\\work\\s.txt", "C:\\work\\", "s.txt", "C:\\work\\s", ".txt", -1},
      {"/home/u/pic.png", "/home/u/", "pic.png", "/home/u/pic", ".png", -1},
      {"dir/sub\\x.tar.gz", "dir/sub\\", "x.tar.gz", "dir/sub\\x.tar", ".gz", -1},
      {"noext", "", "noext", "noext", "", 0},
      {"", "", "", "", "", 0},
      {"d\\" + kTrailSep + ".txt", "d\\", kTrailSep + ".txt", "d\\" + kTrailSep, ".txt", -1},
      {kTrailSep + "x", "", kTrailSep + "x", kTrailSep + "x", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out = "junk";
    pathgetdir(out, c.path);
    EXPECT_EQ(out, c.dir);
    pathgetname(out, c.path);
    EXPECT_EQ(out, c.name);
    pathcutext(out, c.path);
    EXPECT_EQ(out, c.cut);
    EXPECT_EQ(pathgetext(out, c.path), c.extresult);
    EXPECT_EQ(out, c.ext);
  }
}

// The file part's extension: a '.' in a folder name, "." or ".." included, is none.
TEST(PathHelpers, FilePartExtension) {
  struct Case {
    std::string path, cut, ext;
    int extresult;
  };
  const Case cases[] = {
      {"C:\\a.b\\file", "C:\\a.b\\file", "", 0},
      {"v1.2/tour", "v1.2/tour", "", 0},
      {"./tour", "./tour", "", 0},
      {"../tour", "../tour", "", 0},
      {"sub/../tour.txt", "sub/../tour", ".txt", -1},
      {"shots.png/pic", "shots.png/pic", "", 0},
      {"v1.2/pic.bmp;L2", "v1.2/pic", ".bmp;L2", -1},
      {"dir/sub\\x.tar.gz", "dir/sub\\x.tar", ".gz", -1},
      {"noext", "noext", "", 0},
      {".hidden", "", ".hidden", -1},
      {"", "", "", 0},
      // A trail byte 0x5C is no separator: the '.' before it is in the file part.
      {"a.b" + kTrailSep + "x", "a", ".b" + kTrailSep + "x", -1},
      {"d\\" + kTrailSep + ".txt", "d\\" + kTrailSep, ".txt", -1},
      {std::string("a/b.c\0.d", 8), "a/b", ".c", -1},  // the path ends at its NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out = "junk";
    pathcutfileext(out, c.path);
    EXPECT_EQ(out, c.cut);
    EXPECT_EQ(pathgetfileext(out, c.path), c.extresult);
    EXPECT_EQ(out, c.ext);
  }
}

TEST(PathHelpers, AbsoluteAndSlashes) {
  struct Case {
    std::string path;
    int want;
  };
  const Case cases[] = {{"\\x", -1}, {"/x", -1}, {"C:x", -1}, {"z:\\", -1},
                        {"1:x", 0},  {"a.txt", 0}, {"", 0},   {"::", 0}};
  for (const Case& c : cases) EXPECT_EQ(pathisabs(c.path), c.want) << c.path;

  // 0x5C can be a trail byte: the lead byte before it is skipped with it.
  std::string p = "a\\b/" + std::string("\x95\\") + "\\c";
  EXPECT_EQ(pathslashes(p), 0);
  EXPECT_EQ(p, "a/b/\x95\\/c");
}

TEST(PathHelpers, CutSeparator) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\", "C:\\"},
      {"C:\\a\\", "C:\\a"},
      {"\\", "\\"},
      {"/", "/"},
      {"a/", "a"},
      {"a\\\\", "a\\"},           // only one separator goes
      {"a", "a"},
      {"", ""},
      {"d\\" + kTrailSep, "d\\" + kTrailSep},  // a trail byte is no separator
      {std::string(300, 'x') + "\\", std::string(259, 'x')},
      {std::string(258, 'x') + "\\", std::string(258, 'x') + "\\"},  // 259 bytes: kept whole
      {std::string(258, 'x') + "\x95\x5C", std::string(258, 'x')},   // no half character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size() > 20 ? c.in.substr(c.in.size() - 5) : c.in);
    std::string p = c.in;
    EXPECT_EQ(pathcutsep(p), 0);
    EXPECT_EQ(p, c.out);
  }
}

TEST(PathHelpers, MakeRelative) {
  struct Case {
    std::string target, reference, want;
    bool traced;  // the "=>" line is printed
  };
  const Case cases[] = {
      {"C:\\pics\\a.bmp", "C:\\work\\s.txt", "../pics/a.bmp", true},
      {"C:\\out\\a.bmp", "C:\\out\\", "a.bmp", true},
      {"C:\\out\\sub\\a.bmp", "C:\\out\\s.txt", "sub/a.bmp", true},
      {"C:\\a.bmp", "C:\\x\\y\\s.txt", "../../a.bmp", true},
      {"\\\\srv\\x", "C:\\y", "\\\\srv\\x", false},
      {"C:\\y", "\\\\srv\\x", "C:\\y", false},
      {"D:\\x", "C:\\y", "D:\\x", false},
      {"c:\\x", "C:\\y", "c:\\x", false},  // drive letters compare as bytes
      {"/home/u/p/a.png", "/home/u/s.txt", "p/a.png", true},
      {"/home/u/p/a.png", "\\home\\u\\s.txt", "p/a.png", true},
      {"a.bmp", "s.txt", "a.bmp", true},
      {"d\\" + kTrailSep + "a", "d\\" + kTrailSep + "b", kTrailSep + "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.reference);
    std::string out = "junk";
    testing::internal::CaptureStdout();
    EXPECT_EQ(pathmakerel(out, c.target, c.reference), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.want);
    std::string trace = "\nTgt: " + c.target + "\nRef: " + c.reference + "\n";
    if (c.traced) trace += "=> " + c.want + "\n";
    EXPECT_EQ(printed, trace);
  }
}

TEST(PathHelpers, WildcardMatch) {
  struct Case {
    std::string name, pattern;
    bool match;
  };
  const Case cases[] = {
      {"photo.JPG", "*.jpg", true},
      {"A.TXT", "*.txt", true},
      {"a.txt", "*", true},
      {"abc", "*", true},
      {"abc", "ab*bc", true},   // head and tail overlap
      {"ab", "abc*", false},
      {"axc", "a*b*c", true},   // the middle part is not tested
      {"ab", "*abc", true},     // a name shorter than the tail meets its beginning
      {"ac", "a*b*c", false},   // shorter than "a*b"
      {"IMG01", "img??", true},
      {"IMG1", "img??", false}, // '?' does not match the end
      {"abc", "*.*", false},    // needs an extension
      {"abc.d", "*.*", true},
      {"a.b.c", "a.*", true},
      {"x.png", "*.jpg", false},
      {"shot.jpeg", "*.jpg", false},
      {"readme", "read", false},
      // Double-byte characters: "\x83\x41" and "\x83\x61" are two different katakana whose
      // trail bytes differ only as 'A' and 'a' would; '?' stands for one whole character.
      {"\x83\x61.txt", "\x83\x41.txt", false},
      {"\x83\x41.txt", "\x83\x41.TXT", true},
      {"\x83\x41.txt", "?.txt", true},
      {"\x83\x41" "1.bmp", "??.bmp", true},
      {"\x83\x41.bmp", "??.bmp", false},
      {"x\x83\x61.bmp", "*\x83\x41.bmp", false},
      {"x\x83\x41.bmp", "*\x83\x41.bmp", true},
      {"a.\x83\x61", "*.\x83\x41", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.pattern);
    EXPECT_EQ(pathwildmatch(c.name, c.pattern) == 0, c.match);
  }
}

TEST(PathHelpers, WildcardTestsAndTheirResults) {
  struct Case {
    int (*test)(std::string_view, std::string_view);
    std::string name, pattern;
    int want;
  };
  const Case cases[] = {
      {pathwildhead, "abc", "ab*", 0},
      {pathwildhead, "abc", "ax*", -1},
      {pathwildhead, "ab", "abc", -1},
      {pathwildhead, "ab.c", "ab", 0},  // the name may go on with '.'
      {pathwildhead, "abd", "ab", -1},
      {pathwildtail, "abc", "abc", 0},  // no '*'
      {pathwildtail, "abc", "a*", 0},   // ends with '*'
      {pathwildtail, "ac", "a*b*c", 1},
      {pathwildtail, "abx", "*c", -1},
      {pathwildtail, "abc", "*C", 0},
      {pathwildtail, "abc", std::string(293, 'a') + "*c", -2},
      {pathwildtail, std::string(517, 'c'), "*c", -2},
      {pathwildtail, std::string(516, 'c'), "*c", 0},
      {pathwildtail, "x\x83\x61", "*\x83\x41", -1},   // a trail byte is not folded
      {pathwildtail, "\x83\x41", "\x83\x41?*b", 1},  // counted in characters: 1 < 2
      {pathwildtail, "\x83\x41" "b", "*?b", 0},      // '?' takes the whole character
      {pathwildhead, "\x83\x61", "\x83\x41", -1},
      {pathwildhead, "\x83\x41" "c", "?c", 0},
      {pathwildtail, "ab", "\x83*x", 0},  // a '*' behind a lead byte is part of its character
      {pathwildtail, "ab", "x\x83*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 10) + " ~ " + c.pattern.substr(0, 10));
    EXPECT_EQ(c.test(c.name, c.pattern), c.want);
  }
  EXPECT_EQ(pathwildmatch("ac", "a*b*c"), 1);
  EXPECT_EQ(pathwildmatch("abc", "*.*"), -1);
}

}  // namespace
