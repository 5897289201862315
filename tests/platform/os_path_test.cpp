// The OS path boundary: conversion both ways and the case-insensitive component lookup.
#include "platform/os_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/e2e.h"

namespace {

TEST(OsPath, ConvertsSeparatorsAndHalfWidthKana) {
  struct Case {
    std::string in;
    int want;
    std::string out;
  };
  const Case cases[] = {
      {"a\\b/c.txt", 0, "a/b/c.txt"},
      {"~x", 0, "~x"},                       // ASCII stays ASCII, whatever the table says
      {"\xB1\xDF", 0, "\xEF\xBD\xB1\xEF\xBE\x9F"},  // half-width katakana
      {"", 0, ""},
      {"bad\xFD", -1, ""},                   // no character has this byte
      {"bad\x80x", -1, ""},
      {"lone\x82", -1, ""},                  // lead byte without its trail byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "junk";
    EXPECT_EQ(ospathconvert(out, c.in), c.want);
    EXPECT_EQ(out, c.out);
  }
}

TEST(OsPath, FindsComponentsIgnoringCase) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("Sub").c_str(), 0755), 0);
  dir.write("Sub/VUDODO.INI", "ini");
  dir.write("exact.txt", "e");
  struct Case {
    std::string in;    // relative to the scratch folder, internal form
    std::string want;  // relative OS path
  };
  const Case cases[] = {
      {"sub\\vudodo.ini", "Sub/VUDODO.INI"},
      {"SUB/Vudodo.Ini", "Sub/VUDODO.INI"},
      {"exact.txt", "exact.txt"},
      {"sub\\new.bmp", "Sub/new.bmp"},          // a file to create keeps its own name
      {"nodir\\sub\\x", "nodir/sub/x"},         // nothing below a missing folder is searched
      {"sub\\\\VUDODO.ini", "Sub//VUDODO.INI"},  // empty components are kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    ASSERT_EQ(ospath(out, dir.path() + "/" + c.in), 0);
    EXPECT_EQ(out, dir.path() + "/" + c.want);
  }
  FILE* f = osfopen((dir.path() + "\\sub\\vudodo.ini").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(buf, "ini");
}

TEST(OsPath, OsNamesToShiftJis) {
  struct Case {
    std::string in;
    int want;
    std::string out;
  };
  const Case cases[] = {
      {"plain/name.TXT", 0, "plain/name.TXT"},
      {"\xEF\xBD\xB1", 0, "\xB1"},  // half-width katakana A
      {"back\\slash", -1, ""},      // would read as a separator inside
      {"\xC3\x28", -1, ""},         // not UTF-8
      {"\xC0\xAF", -1, ""},         // overlong form of '/'
      {"cut\xE3\x81", -1, ""},      // sequence cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = "junk";
    EXPECT_EQ(osnametosjis(out, c.in), c.want);
    EXPECT_EQ(out, c.out);
  }
}

TEST(OsPath, NameErrorShowsTheNameSafely) {
  testing::internal::CaptureStdout();
  osnameerror("a\xE3\x81\x82.txt");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File name has no Shift-JIS form : a\\xE3\\x81\\x82.txt\n");
}

}  // namespace
