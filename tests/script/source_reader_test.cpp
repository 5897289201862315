// Script source reader: characters, lines, MacBinary texts, include stack and repeat blocks.
#include "script/source_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

// Reads everything up to the end of the current file.
std::string readall() {
  std::string s;
  for (int c; (c = scrgetc()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A 128-byte MacBinary header announcing `datalength` bytes of text.
std::string macheader(uint32_t datalength) {
  std::string h(128, '\0');
  h[1] = 5;  // name length: anything but a 0 in the first byte would be taken for text
  h.replace(83, 4, be32(datalength));
  return h;
}

class SourceReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scrcloseall();
    g_srcreader.LoopDepth = 0;
    g_srcreader.ScriptDir.clear();
  }
  void TearDown() override { scrcloseall(); }
  ScratchDir dir;
};

TEST_F(SourceReaderTest, TwoBytesThenEndForEver) {
  ASSERT_EQ(scropen(dir.write("s.txt", "AB").c_str()), 0);
  EXPECT_EQ(scrpeekc(), 'A');
  EXPECT_EQ(scrgetc(), 'A');
  EXPECT_EQ(scrgetc(), 'B');
  EXPECT_EQ(scrpeekc(), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scrgetc(), -1);
  EXPECT_EQ(scrgetoffset(), 2);
}

TEST_F(SourceReaderTest, HighBytesComeBackUnsigned) {
  ASSERT_EQ(scropen(dir.write("s.txt", "\x82\xA0\xFF").c_str()), 0);
  EXPECT_EQ(scrgetc(), 0x82);
  EXPECT_EQ(scrgetc(), 0xA0);
  EXPECT_EQ(scrgetc(), 0xFF);
  EXPECT_EQ(scrgetc(), -1);
}

struct LineCase {
  const char* name;
  std::string text;  // consumed whole
  bool macbinary;
  int line;
};

TEST_F(SourceReaderTest, LineEndsPlainAndMacBinary) {
  const LineCase cases[] = {
      {"lf", "X\nY", false, 2},
      {"cr plain", "X\rY", false, 1},
      {"cr mac", "X\rY", true, 2},
      {"crlf plain", "X\r\nY", false, 2},
      {"crlf mac", "X\r\nY", true, 2},
      {"two lf", "\n\n", false, 3},
      {"cr cr mac", "\r\rZ", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.macbinary ? macheader(c.text.size()) + c.text : c.text;
    ASSERT_EQ(scropen(dir.write("l.txt", bytes).c_str()), 0);
    EXPECT_EQ(readall(), c.text);
    EXPECT_EQ(scrgetline(), c.line);
  }
}

TEST_F(SourceReaderTest, MacBinaryStopsAtDataEndAndCountsFromFileStart) {
  std::string text = "0123456789";
  std::string path = dir.write("m.txt", macheader(10) + text + "RESOURCEFORK");
  ASSERT_EQ(scropen(path.c_str()), 0);
  EXPECT_EQ(g_srcreader.FrameMacBinary[0], 255);
  EXPECT_EQ(scrgetoffset(), 128);
  EXPECT_EQ(scrgetline(), 1);
  EXPECT_EQ(readall(), text);
  EXPECT_EQ(scrgetoffset(), 138);
}

TEST_F(SourceReaderTest, MacBinaryWithEmptyDataForkHasNoText) {
  ASSERT_EQ(scropen(dir.write("m.txt", macheader(0) + "junk").c_str()), 0);
  EXPECT_EQ(scrgetc(), -1);
}

TEST_F(SourceReaderTest, MacBinaryHugeLengthReadsToEndOfFile) {
  ASSERT_EQ(scropen(dir.write("m.txt", macheader(0xFFFFFFFFu) + "abc").c_str()), 0);
  EXPECT_EQ(readall(), "abc");
}

TEST_F(SourceReaderTest, MalformedMacBinaryHeaders) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  };
  std::string full = macheader(3);
  std::string dirty = full;
  dirty[120] = 7;
  const Case cases[] = {
      {"ends before 83", std::string(50, '\0'), -4},
      {"ends in length", full.substr(0, 85), -5},
      {"ends before 112", full.substr(0, 100), -5},
      {"ends before 128", full.substr(0, 120), -6},
      {"non-zero in 112..127", dirty + "abc", -6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scropen(dir.write("bad.txt", c.bytes).c_str()), c.result);
  }
}

TEST_F(SourceReaderTest, MissingFileMessageAndQuietOpenKeepsState) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(scropen(dir.file("nope.txt").c_str()), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nCannot open source file (RD) : "), std::string::npos);
  EXPECT_EQ(scrgetc(), -1);

  // The quiet open closes what is open but changes no count when the file is missing.
  ASSERT_EQ(scropen(dir.write("a.txt", "x\ny\nz").c_str()), 0);
  scrgetc();
  scrgetc();
  ASSERT_EQ(markrepeat(0, 2), 0);
  ASSERT_EQ(scrpushfile(dir.write("b.txt", "q").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(scropenquiet(dir.file("nope.txt").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(scrgetinclevel(), 1);
  EXPECT_EQ(scrgetloopdepth(), 1);
  EXPECT_EQ(g_srcreader.FrameConsumed[0], 2);
  EXPECT_EQ(g_srcreader.FrameOpen[0], 0);
  EXPECT_EQ(g_srcreader.FrameOpen[1], 0);
  EXPECT_EQ(scrgetc(), -1);
}

TEST_F(SourceReaderTest, IncludeReadsChildThenParentWithTheirOwnLines) {
  std::string sub = dir.write("sub.txt", "s1\ns2\n");
  ASSERT_EQ(scropen(dir.write("main.txt", "m1\nIS\nm3").c_str()), 0);
  EXPECT_EQ(readall().substr(0, 3), "m1\n");
  ASSERT_EQ(scropen(dir.file("main.txt").c_str()), 0);
  for (int i = 0; i < 6; ++i) scrgetc();  // "m1\nIS\n" consumed: line 3
  EXPECT_EQ(scrgetline(), 3);
  ASSERT_EQ(scrpushfile(sub.c_str()), 0);
  EXPECT_EQ(scrgetinclevel(), 1);
  EXPECT_EQ(scrgetmaxinclevel(), 0);  // the including file's level
  EXPECT_EQ(std::string(scrgetpath()), sub);
  EXPECT_EQ(g_srcreader.ScriptDir, dir.path() + "/");
  EXPECT_EQ(scrgetline(), 1);
  EXPECT_EQ(readall(), "s1\ns2\n");
  EXPECT_EQ(scrgetline(), 3);
  EXPECT_EQ(scrpopfile(), 0);
  EXPECT_EQ(scrgetline(), 3);
  EXPECT_EQ(readall(), "m3");
  EXPECT_EQ(scrpopfile(), -1);
  EXPECT_EQ(scrpopfile(), -2);
}

TEST_F(SourceReaderTest, EndOfAnIncludeGivesBackTheFolderOfAScriptNamedWithoutOne) {
  fs::create_directory(dir.file("inc"));
  dir.write("inc/sub.txt", "s\n");
  dir.write("main.txt", "m\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  ASSERT_EQ(scropen("main.txt"), 0);
  g_srcreader.ScriptDir.clear();  // as the executor sets it for a bare name
  ASSERT_EQ(scrpushfile("inc/sub.txt"), 0);
  EXPECT_EQ(g_srcreader.ScriptDir, "inc/");
  readall();
  EXPECT_EQ(scrpopfile(), 0);
  EXPECT_EQ(g_srcreader.ScriptDir, "");
  scrcloseall();
  fs::current_path(before);
}

TEST_F(SourceReaderTest, EndOfMainFileStillNamesItForErrorReports) {
  std::string path = dir.write("main.txt", "a\nb\n{");
  ASSERT_EQ(scropen(path.c_str()), 0);
  while (scrgetc() >= 0) {
  }
  EXPECT_EQ(scrpopfile(), -1);
  EXPECT_EQ(scrgetinclevel(), -1);
  EXPECT_EQ(std::string(scrgetpath()), path);
  EXPECT_EQ(scrgetline(), 3);
  EXPECT_EQ(scrgetoffset(), 5);
  EXPECT_EQ(scrgetc(), -1);
  scrcloseall();
  EXPECT_STREQ(scrgetpath(), "");
}

TEST_F(SourceReaderTest, FailedIncludeKeepsLevel) {
  ASSERT_EQ(scropen(dir.write("main.txt", "ab").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(scrpushfile(dir.file("gone.txt").c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot open source file (RD) : "),
            std::string::npos);
  EXPECT_EQ(scrgetinclevel(), 0);
  EXPECT_EQ(scrgetc(), 'a');
}

TEST_F(SourceReaderTest, ArchiveMemberNamesAreRefusedAsUnopenable) {
  ASSERT_EQ(scropen(dir.write("main.txt", "ab").c_str()), 0);
  dir.write("pics.lzh", "not an archive");
  std::string member = dir.file("pics.lzh") + ";run.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(scrpushfile(member.c_str(), true, dir.path().c_str()), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(scrgetinclevel(), 0);
}

TEST_F(SourceReaderTest, IncludeStackNeverGrowsPastItsTables) {
  std::string leaf = dir.write("leaf.txt", "x");
  ASSERT_EQ(scropen(leaf.c_str()), 0);
  for (int i = 1; i < kIncludeFrames; ++i) ASSERT_EQ(scrpushfile(leaf.c_str()), 0) << i;
  EXPECT_EQ(scrgetinclevel(), 15);
  EXPECT_EQ(scrpushfile(leaf.c_str()), -7);
  EXPECT_EQ(scrgetinclevel(), 15);
  EXPECT_EQ(scrgetmaxinclevel(), 14);
}

TEST_F(SourceReaderTest, RepeatBlockRunsCountTimesWithFirstPassPositions) {
  ASSERT_EQ(scropen(dir.write("r.txt", "A\nbc\nD").c_str()), 0);
  EXPECT_EQ(scrgetc(), 'A');
  EXPECT_EQ(scrgetc(), '\n');
  ASSERT_EQ(markrepeat(0, 3), 0);
  std::string seen;
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(scrgetline(), 2);
    EXPECT_EQ(scrgetoffset(), 2);
    EXPECT_EQ(scrgetloopcount(), 3 - pass);
    for (int i = 0; i < 3; ++i) seen.push_back(static_cast<char>(scrgetc()));
    EXPECT_EQ(scrrepeatend(0), 0);
  }
  EXPECT_EQ(seen, "bc\nbc\nbc\n");
  EXPECT_EQ(scrgetloopdepth(), 0);
  EXPECT_EQ(scrgetloopcount(), -1);
  EXPECT_EQ(scrgetline(), 3);
  EXPECT_EQ(scrgetc(), 'D');
}

TEST_F(SourceReaderTest, RepeatBlocksInsideMacBinaryText) {
  std::string text = "xyz";
  ASSERT_EQ(scropen(dir.write("m.txt", macheader(3) + text + "FORK").c_str()), 0);
  EXPECT_EQ(scrgetc(), 'x');
  ASSERT_EQ(markrepeat(0, 2), 0);
  EXPECT_EQ(readall(), "yz");  // stops at the data end, not in the resource fork
  EXPECT_EQ(scrrepeatend(0), 0);
  EXPECT_EQ(scrgetoffset(), 129);
  EXPECT_EQ(readall(), "yz");
  EXPECT_EQ(scrrepeatend(0), 0);
  EXPECT_EQ(scrgetc(), -1);
}

TEST_F(SourceReaderTest, RepeatStartingAtEndOfFileReplaysNothing) {
  ASSERT_EQ(scropen(dir.write("e.txt", "ab").c_str()), 0);
  readall();
  ASSERT_EQ(markrepeat(0, 2), 0);
  EXPECT_EQ(scrrepeatend(0), 0);
  EXPECT_EQ(scrgetc(), -1);
}

TEST_F(SourceReaderTest, RepeatRefusals) {
  ASSERT_EQ(scropen(dir.write("r.txt", "abc").c_str()), 0);
  EXPECT_EQ(markrepeat(0, 0), -1);
  EXPECT_EQ(markrepeat(0, -2), -1);
  EXPECT_EQ(scrrepeatend(0), -1);
  EXPECT_EQ(scrrepeatexit(0), -1);
  for (int i = 0; i < kLoopFrames; ++i) ASSERT_EQ(markrepeat(i, 2), 0);
  EXPECT_EQ(markrepeat(99, 2), -1);
  EXPECT_EQ(scrgetloopdepth(), 31);
  EXPECT_EQ(scrrepeatend(5), -2);
  EXPECT_EQ(scrrepeatexit(5), -2);
  EXPECT_EQ(scrrepeatexit(30), 0);
  EXPECT_EQ(scrgetloopdepth(), 30);
}

TEST_F(SourceReaderTest, RepeatCannotEndInAnotherFile) {
  std::string sub = dir.write("sub.txt", "s");
  ASSERT_EQ(scropen(dir.write("main.txt", "abc").c_str()), 0);
  ASSERT_EQ(markrepeat(0, 2), 0);
  ASSERT_EQ(scrpushfile(sub.c_str()), 0);
  EXPECT_EQ(scrrepeatend(0), -3);
  EXPECT_EQ(scrrepeatexit(0), -3);
}

TEST_F(SourceReaderTest, RepeatInIncludedFileReplaysThatFile) {
  std::string sub = dir.write("sub.txt", "12");
  ASSERT_EQ(scropen(dir.write("main.txt", "M").c_str()), 0);
  ASSERT_EQ(scrpushfile(sub.c_str()), 0);
  ASSERT_EQ(markrepeat(4, 2), 0);
  EXPECT_EQ(readall(), "12");
  EXPECT_EQ(scrrepeatend(4), 0);
  EXPECT_EQ(readall(), "12");
  EXPECT_EQ(scrrepeatend(4), 0);
  EXPECT_EQ(scrpopfile(), 0);
  EXPECT_EQ(scrgetc(), 'M');
}

TEST_F(SourceReaderTest, StatisticsAndResetPath) {
  ASSERT_EQ(scropen(dir.write("s.txt", "a").c_str()), 0);
  EXPECT_EQ(scrgetmaxnest(), 0);
  scrupdatemaxnest(3);
  scrupdatemaxnest(2);
  EXPECT_EQ(scrgetmaxnest(), 3);
  EXPECT_EQ(scraddlayer(), 1);
  EXPECT_EQ(scraddlayer(), 2);
  EXPECT_EQ(scrgetlayercount(), 2);
  scrcloseall();
  scrresetpath();
  EXPECT_EQ(scrgetinclevel(), 0);
  EXPECT_STREQ(scrgetpath(), "");
  // A new open starts the statistics afresh.
  ASSERT_EQ(scropen(dir.file("s.txt").c_str()), 0);
  EXPECT_EQ(scrgetlayercount(), 0);
  EXPECT_EQ(scrgetmaxnest(), 0);
}


// Real Shift-JIS texts, as a script holds them: none may be taken for UTF-8, whatever UTF-8
// reading some of their bytes have.
TEST_F(SourceReaderTest, ShiftJisTextsAreReadByteForByte) {
  const std::string padding(70000, ' ');  // past the first read of the coding check
  const std::string cases[] = {
      "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81" "A\x90\xA2\x8A" "E\x81" "B",  // こんにちは、世界。
      "\x8E\xCA\x90^\x82\xF0\x95\xDB\x91\xB6\x82\xB5\x82\xDC\x82\xB7",            // 写真を保存します
      "\x83" "e\x83X\x83g\x97p\x82\xCC\x89\xE6\x91\x9C\x83t\x83@\x83" "C\x83\x8B",  // テスト用の画像ファイル
      "OFN \"\x94w\x8Ci\x89\xE6\x91\x9C.png\"\r\n",                              // 背景画像.png
      "OFN \"\x8Fo\x97\xCD_001.bmp\"\r\n",                                       // 出力_001.bmp
      "FT \"\x81u\x8FI\x97\xB9\x81v\"\r\n",                                      // 「終了」
      "\x95\\\x8E\xA6 \x97\\\x92\xE8\x95\\",                                     // 表示 予定表
      "\xB6\xC0\xB6\xC5 \xCC\xA7\xB2\xD9\x96\xBC \xC3\xDE\xB0\xC0",              // ｶﾀｶﾅ ﾌｧｲﾙ名 ﾃﾞｰﾀ
      "\xCE\xDF\xB2\xDD\xC4",                                                    // ﾎﾟｲﾝﾄ
      // ﾚｲﾔｰ is also well-formed UTF-8, but those characters have no Shift-JIS form.
      "OFN \"\xDA\xB2\xD4\xB0.png\"\r\n",
      // UTF-8-looking bytes first; the kanji that rules UTF-8 out comes after the first read.
      "\xE5\x86\x99" + padding + "\x8E\xCA\x90^",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_EQ(scropen(dir.write("s.txt", text).c_str()), 0);
    EXPECT_EQ(readall(), text);
    EXPECT_EQ(scrgetoffset(), static_cast<int32_t>(text.size()));
  }
}

// Linux editors save UTF-8 without a byte-order mark: such a script, its includes and the
// settings file read as the Shift-JIS the program works in.
TEST_F(SourceReaderTest, Utf8WithoutAMarkIsReadAsShiftJis) {
  struct Case {
    std::string utf8;
    std::string sjis;
  };
  const std::string padding(65535, ' ');  // puts a character across the end of the first read
  const Case cases[] = {
      {"OFN \"\xE5\x86\x99\xE7\x9C\x9F.png\"\n", "OFN \"\x8E\xCA\x90^.png\"\n"},  // 写真.png
      // A closing quote after 「…」 stays a quote.
      {"FT \"\xE3\x80\x8C\xE2\x80\xA6\xE3\x80\x8D\"", "FT \"\x81u\x81" "c\x81v\""},
      {"bild-\xC3\xA9.png", "bild-\x85~.png"},  // é
      {padding + "\xE5\x86\x99", padding + "\x8E\xCA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8.substr(0, 40));
    ASSERT_EQ(scropen(dir.write("u.txt", c.utf8).c_str()), 0);
    EXPECT_EQ(readall(), c.sjis);
    ASSERT_EQ(scropen(dir.write("m.txt", "M").c_str()), 0);
    ASSERT_EQ(scrpushfile(dir.file("u.txt").c_str()), 0);
    EXPECT_EQ(readall(), c.sjis);
  }
}

// A UTF-8 script is converted in memory, whatever $TMPDIR names: the main file and an include
// read as their Shift-JIS text, and a repeat block far past the stream's first buffer replays
// it with its line and offset counted in that text.
TEST_F(SourceReaderTest, Utf8TextIsReadWithoutAnyFolder) {
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was ? was : "";
  const std::string padding(20000, ' ');
  // 写真, a long line, then the block: it starts on line 3, 5 + 20001 Shift-JIS bytes in.
  dir.write("u.txt", "\xE5\x86\x99\xE7\x9C\x9F\n" + padding + "\nbc\xE5\x86\x99\n");
  const std::string block = "bc\x8E\xCA\n";
  const int32_t blockat = 5 + 20001;
  for (const std::string& tmpdir : {dir.file("gone"), dir.write("file", "x")}) {
    ASSERT_EQ(setenv("TMPDIR", tmpdir.c_str(), 1), 0);
    for (const bool include : {false, true}) {
      SCOPED_TRACE(tmpdir + (include ? ", included" : ", main file"));
      if (include) {
        ASSERT_EQ(scropen(dir.write("m.txt", "M").c_str()), 0);
        ASSERT_EQ(scrpushfile(dir.file("u.txt").c_str()), 0);
      } else {
        ASSERT_EQ(scropen(dir.file("u.txt").c_str()), 0);
      }
      std::string head;
      for (int c; scrgetoffset() < blockat && (c = scrgetc()) >= 0;) {
        head.push_back(static_cast<char>(c));
      }
      EXPECT_EQ(head, "\x8E\xCA\x90^\n" + padding + "\n");
      ASSERT_EQ(markrepeat(0, 2), 0);
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(scrgetline(), 3);
        EXPECT_EQ(scrgetoffset(), blockat);
        EXPECT_EQ(readall(), block);
        EXPECT_EQ(scrrepeatend(0), 0);
      }
      EXPECT_EQ(scrgetc(), -1);
      if (include) {
        EXPECT_EQ(scrpopfile(), 0);
        EXPECT_EQ(scrgetc(), 'M');
      }
      scrcloseall();
    }
  }
  if (was) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// The converted copies this process holds open: files without a name in memory.
int convertedcopies() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = fs::read_symlink(e.path(), ec).string();
    n += !ec && to.rfind("/memfd:", 0) == 0;
  }
  return n;
}

// A UTF-8 file read by several frames at once (a script that includes itself) is converted once,
// outside the heap: each frame reads that one copy from its own place, and a frame's end leaves
// the others where they were. The file changed while it is open is converted again; the copies
// go with the last frame that reads them.
TEST_F(SourceReaderTest, Utf8FileOpenAgainSharesOneConvertedCopy) {
  const std::string path = dir.write("u.txt", "\xE5\x86\x99\xE7\x9C\x9F\nab\n");  // 写真
  const std::string sjis = "\x8E\xCA\x90^\nab\n";
  const int before = convertedcopies();
  // Level n reads n + 1 bytes of its own, then includes the file again.
  ASSERT_EQ(scropen(path.c_str()), 0);
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i <= level; ++i) EXPECT_EQ(scrgetc(), static_cast<unsigned char>(sjis[i]));
    ASSERT_EQ(scrpushfile(path.c_str()), 0);
  }
  EXPECT_EQ(convertedcopies(), before + 1);
  EXPECT_EQ(readall(), sjis);
  for (int level = 2; level >= 1; --level) {
    SCOPED_TRACE(level);
    ASSERT_EQ(scrpopfile(), 0);
    EXPECT_EQ(scrgetoffset(), level + 1);
    EXPECT_EQ(scrgetc(), static_cast<unsigned char>(sjis[level + 1]));
  }
  ASSERT_EQ(scrpopfile(), 0);
  // Rewritten, one byte longer, while the main frame still reads the old text.
  dir.write("u.txt", "\xE5\x86\x99\xE7\x9C\x9F\nabc\n");
  ASSERT_EQ(scrpushfile(path.c_str()), 0);
  EXPECT_EQ(convertedcopies(), before + 2);
  EXPECT_EQ(readall(), "\x8E\xCA\x90^\nabc\n");
  ASSERT_EQ(scrpopfile(), 0);
  EXPECT_EQ(scrgetoffset(), 1);
  EXPECT_EQ(readall(), sjis.substr(1));
  scrcloseall();
  EXPECT_EQ(convertedcopies(), before);
}

// Memory that runs out while a source is read whole refuses it with kScrNoMemory, as an include
// (its level kept) and as the main file: never an exception that ends the program. A device
// that never ends is read up to 16 MB; a child process holds its address space to 8 MB more
// than it has.
TEST_F(SourceReaderTest, MemoryThatRunsOutRefusesTheSource) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitized build cannot run under a limit of its address space";
#endif
  const std::string zero = dir.file("z.txt");
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(scropen(dir.write("m.txt", "M").c_str()), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) std::sscanf(line, "VmSize: %ld kB", &kb);
      std::fclose(f);
    }
    const rlim_t bytes = static_cast<rlim_t>(kb + 8192) * 1024;
    const rlimit lim{bytes, bytes};
    if (kb == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(9);
    int code = 0;
    try {
      if (scrpushfile(zero.c_str()) != kScrNoMemory) code |= 1;
      if (scrgetinclevel() != 0 || scrgetc() != 'M') code |= 2;
      if (scropenquiet(zero.c_str()) != kScrNoMemory) code |= 4;
    } catch (...) {
      code |= 8;  // the child must never go back into the test runner
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SourceReaderTest, MacBinaryTextIsNeverTakenForUtf8) {
  const std::string text = "OFN \"\xE5\x86\x99.png\"";
  ASSERT_EQ(scropen(dir.write("m.txt", macheader(text.size()) + text).c_str()), 0);
  EXPECT_EQ(readall(), text);
}

}  // namespace
