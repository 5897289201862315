// The OS path boundary: conversion both ways, the case-insensitive component lookup and the
// plain-file rule of reading.
#include "platform/os_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
      {"\x95\x5C\\x", 0, "\xE8\xA1\xA8/x"},  // a trail byte 0x5C is no separator
      {"d/\x82\xA0.txt", 0, "d/\xE3\x81\x82.txt"},
      {"\x87\xA0", 0, "\xF0\xA0\x80\x8B"},    // a plane-2 character
      {"\x82\xFA", -1, ""},                    // a code without a character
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

TEST(OsPath, FindsDoubleByteNamesIgnoringCase) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("\xE8\xA1\xA8" "Dir").c_str(), 0755), 0);
  dir.write("\xE8\xA1\xA8" "Dir/Pic.PNG", "p");
  std::string out;
  ASSERT_EQ(ospath(out, dir.path() + "\\\x95\x5C" "dir\\pic.png"), 0);
  EXPECT_EQ(out, dir.path() + "/\xE8\xA1\xA8" "Dir/Pic.PNG");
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
      {"\xE8\xA1\xA8/a", 0, "\x95\x5C/a"},  // its trail byte is 0x5C: still a name
      {"\xE3\x81\x82", 0, "\x82\xA0"},
      {"\xC2\xA5", -1, ""},                 // U+00A5 would come back as a separator
      {"\xF0\xA0\x80\x8B", -1, ""},       // plane 2 has no code back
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

// A file opened for reading must be a plain file: a pipe without a writer, a device and a folder
// are refused at once (the test would wait for ever on the pipe otherwise), each with its errno
// and, but for the folder, its kind in words.
TEST(OsPath, ReadingOpensPlainFilesOnlyAndNeverWaits) {
  ScratchDir dir;
  dir.write("plain.bmp", "BM");
  ASSERT_EQ(mkfifo(dir.file("pipe.bmp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero.bmp").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder.bmp").c_str(), 0700), 0);
  struct Case {
    const char* name;
    int err;  // 0: opens
    const char* kind;
  };
  const Case cases[] = {
      {"plain.bmp", 0, ""},
      {"pipe.bmp", ESPIPE, "a pipe (FIFO), not a plain file"},
      {"zero.bmp", EINVAL, "a device, not a plain file"},
      {"folder.bmp", EISDIR, ""},
      {"missing.bmp", ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    errno = 0;
    FILE* f = osfopen(path.c_str(), "rb");
    EXPECT_EQ(f != nullptr, c.err == 0);
    if (f) std::fclose(f);
    if (c.err != 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(osnotfile(path.c_str()), c.kind);
  }
  // Writing is no reading: a device takes what is written to it.
  FILE* f = osfopen(dir.file("zero.bmp").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// The names of the program's own outputs are known by the descriptor link they lead to, by any
// path on the way; anything else (a longer or signed number, another process, a file beside
// them, a name below a descriptor) is no such name, nor is one the system resolves to no file:
// a number with a leading zero, a "/" or "/." after the link.
TEST(OsPath, NamesOfTheProgramsOwnOutputs) {
  const std::string mine = "/proc/" + std::to_string(getpid()) + "/fd/";
  const std::string other = "/proc/" + std::to_string(getpid() + 1) + "/fd/7";
  const struct {
    std::string name;
    int fd;
  } cases[] = {
      {"/dev/stdout", 1},       {"/dev/stderr", 2},         {"/dev/fd/1", 1},
      {"/dev/fd/17", 17},       {"/proc/self/fd/2", 2},     {mine + "9", 9},
      {"/dev/stdin", 0},        {"/dev/fd/", -1},           {"/dev/fd/-1", -1},
      {"/dev/./stdout", 1},     {"//dev/stdout", 1},        {"/dev/../dev/stdout", 1},
      {"/proc/thread-self/fd/2", 2}, {"/dev/fd/./1", 1},    {"/dev/stdout/..", -1},
      {"/dev/fd/1x", -1},       {"/dev/fd/1234567890", -1}, {"/dev/stdout2", -1},
      {"dev/stdout", -1},       {other, -1},                {"/proc/self/fd/1/x", -1},
      {"/dev/fd/0", 0},         {"/dev/fd/01", -1},         {"/proc/self/fd/001", -1},
      {"/dev/fd/1/", -1},       {"/dev/stdout/.", -1},      {"/dev/stdout/", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(osownoutput(c.name), c.fd) << c.name;
}

// A non-blocking descriptor whose reader is slow takes every byte, by a write of its own and
// through a stream on it: the writer waits for room, never fails with EAGAIN.
TEST(OsPath, WritesToANonBlockingPipeWaitForTheReader) {
  const std::string sent(300000, 'x');
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "write");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
      // The pipe is read slowly, a little at a time.
      const int flags = fcntl(fds[0], F_GETFL);
      fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
      char bite[4096];
      for (ssize_t n; (n = read(fds[0], bite, sizeof bite)) > 0;) {
        got.append(bite, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    if (stream) {
      FILE* f = osownoutputstream(fds[1]);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::fwrite(sent.data(), 1, sent.size(), f), sent.size());
      EXPECT_EQ(std::fclose(f), 0);
    } else {
      EXPECT_TRUE(oswriteall(fds[1], sent.data(), sent.size()));
      close(fds[1]);
    }
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got.size(), sent.size());
  }
}

// A copy of an output open for writing is made, and what goes through it lands after what the
// file held; a descriptor open only for reading, or not open, is refused with EBADF.
TEST(OsPath, OwnOutputCopiesWriteThroughAndNeverCut) {
  ScratchDir dir;
  const std::string path = dir.write("out.txt", "earlier\n");
  const int out = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  ASSERT_TRUE(osownoutputopen(out));
  const int copy = osownoutputdup(out);
  ASSERT_GE(copy, 0);
  ASSERT_TRUE(oswriteall(copy, "through\n", 8));
  close(copy);
  close(out);
  EXPECT_EQ(dir.read("out.txt"), "earlier\nthrough\n");
  const int in = open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  EXPECT_FALSE(osownoutputopen(in));
  errno = 0;
  EXPECT_EQ(osownoutputdup(in), -1);
  EXPECT_EQ(errno, EBADF);
  close(in);
  errno = 0;
  EXPECT_EQ(osownoutputdup(in), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
