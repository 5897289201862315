// The four buffered file channels: reads past the end, sign extension, skips, seeks, copies,
// and writers that fail and stay failed.
#include "platform/file_channels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

class FileChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { channelsreset(); }
  void TearDown() override { channelsreset(); }
  ScratchDir dir;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST_F(FileChannelsTest, ThreeByteFileReadsThreeBytesThenClosesOnce) {
  std::string path = dir.write("three.bin", bytes({0x01, 0xFF, 0x80}));
  ASSERT_EQ(rfopen(path.c_str()), 0);
  EXPECT_EQ(rfclosed(), 0);
  EXPECT_EQ(rfgetc(), 0x01);
  EXPECT_EQ(rfgetc(), 0xFF);
  EXPECT_EQ(rfgetc(), 0x80);
  EXPECT_EQ(rfgetpos(), 3);
  EXPECT_EQ(rfclosed(), 0);
  EXPECT_EQ(rfgetc(), -1);
  EXPECT_EQ(rfclosed(), -1);
  // Closed: further reads return -1 and the position does not move.
  EXPECT_EQ(rfgetc(), -1);
  EXPECT_EQ(rfgetpos(), 3);
  EXPECT_EQ(rfread(g_channels.RdCopyBuf, 10), 0);
}

TEST_F(FileChannelsTest, NumberReadersSignExtendAndReadMissingBytesAsFF) {
  struct Case {
    std::string data;
    int32_t (*read)();
    int32_t want;
    int wantclosed;
  };
  const Case cases[] = {
      {bytes({0x34, 0x92}), rfget16le, -28108, 0},  // 0x9234 sign-extended
      {bytes({0x34, 0x12}), rfget16le, 0x1234, 0},
      {bytes({0x92, 0x34}), rfget16be, -28108, 0},
      {bytes({0x78, 0x56, 0x34, 0x12}), rfget32le, 0x12345678, 0},
      {bytes({0x12, 0x34, 0x56, 0x78}), rfget32be, 0x12345678, 0},
      {bytes({0x00, 0x00, 0x00, 0x80}), rfget32le, INT32_MIN, 0},
      {bytes({0x12}), rfget16le, -238, -1},    // 0xFF12: the missing high byte is 0xFF
      {bytes({0x12}), rfget16be, 0x12FF, -1},  // missing low byte
      {bytes({0x01, 0x02}), rfget32be, 0x0102FFFF, -1},
      {"", rfget32le, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.data.size() << " want " << c.want);
    std::string path = dir.write("n.bin", c.data);
    ASSERT_EQ(rfopen(path.c_str()), 0);
    EXPECT_EQ(c.read(), c.want);
    EXPECT_EQ(rfclosed(), c.wantclosed);
    rfclose();
  }
}

TEST_F(FileChannelsTest, SecondReaderHasItsOwnStreamAndPosition) {
  std::string a = dir.write("a.bin", bytes({0x92, 0x34, 0x00, 0x00, 0x01, 0x00}));
  std::string b = dir.write("b.bin", bytes({0x10, 0x20, 0x30}));
  ASSERT_EQ(rfopen(a.c_str()), 0);
  ASSERT_EQ(rf2open(b.c_str()), 0);
  EXPECT_EQ(rf2getc(), 0x10);
  EXPECT_EQ(rfget16be(), -28108);
  EXPECT_EQ(rf2get16be(), 0x2030);
  EXPECT_EQ(rf2getpos(), 3);
  EXPECT_EQ(rfget32be(), 0x00000100);
  EXPECT_EQ(rfgetpos(), 6);
  EXPECT_EQ(rf2getc(), -1);
  EXPECT_EQ(rf2closed(), -1);
  EXPECT_EQ(rfclosed(), 0);
  EXPECT_EQ(rf2get32be(), -1);
}

TEST_F(FileChannelsTest, SkipTable) {
  std::string path = dir.write("skip.bin", bytes({10, 11, 12, 13, 14}));
  struct Case {
    int64_t n;
    int want;
    int64_t wantpos;
    int wantclosed;
  };
  // Applied in order on one open channel.
  const Case cases[] = {
      {1, 10, 1, 0},   // n = 1 returns the next byte
      {0, 0, 1, 0},    // reads nothing
      {-5, -2, 1, 0},  // refused without moving
      {3, 13, 4, 0},   // skips two, returns the third
      {2, -1, 5, -1},  // the second byte lies past the end: closed
      {1, -1, 5, -1},  // closed stays closed
      {-1, -2, 5, -1},
  };
  ASSERT_EQ(rfopen(path.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(rfkipbytes(c.n), c.want);
    EXPECT_EQ(rfgetpos(), c.wantpos);
    EXPECT_EQ(rfclosed(), c.wantclosed);
  }
  ASSERT_EQ(rf2open(path.c_str()), 0);
  EXPECT_EQ(rf2kipbytes(5), 14);
  EXPECT_EQ(rf2kipbytes(100), -1);
  EXPECT_EQ(rf2closed(), -1);
}

TEST_F(FileChannelsTest, ShortBlockReadClosesTheReader) {
  std::string data(100, 'x');
  std::string path = dir.write("r.bin", data);
  std::vector<char> buf(100);
  ASSERT_EQ(rfopen(path.c_str()), 0);
  ASSERT_EQ(rfkipbytes(60), 'x');
  EXPECT_EQ(rfread(buf.data(), 100), 40);
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfgetpos(), 100);
  // A read of exactly what is left keeps the reader open.
  ASSERT_EQ(rf2open(path.c_str()), 0);
  EXPECT_EQ(rf2read(buf.data(), 100), 100);
  EXPECT_EQ(rf2closed(), 0);
  EXPECT_EQ(rf2read(buf.data(), 1), 0);
  EXPECT_EQ(rf2closed(), -1);
}

TEST_F(FileChannelsTest, SeekReopensAReaderThatReachedTheEnd) {
  std::string path = dir.write("s.bin", bytes({'A', 'B', 'C'}));
  ASSERT_EQ(rfopen(path.c_str()), 0);
  EXPECT_EQ(rfkipbytes(10), -1);
  ASSERT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfseek(1), 0);
  EXPECT_EQ(rfclosed(), 0);
  EXPECT_EQ(rfgetpos(), 1);
  EXPECT_EQ(rfgetc(), 'B');
  // Past the end is a valid position; the next read finds the end.
  EXPECT_EQ(rfseek(1000), 0);
  EXPECT_EQ(rfgetc(), -1);
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfseek(-1), -1);
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfseek(0), 0);
  EXPECT_EQ(rfgetc(), 'A');
}

TEST_F(FileChannelsTest, SeekWithoutAFileFailsCleanly) {
  EXPECT_EQ(rfseek(0), -1);  // never opened
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfgetc(), -1);
  std::string path = dir.write("s.bin", "AB");
  ASSERT_EQ(rfopen(path.c_str()), 0);
  rfclose();
  EXPECT_EQ(rfseek(0), -1);  // closed by rfclose: the stream is gone
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rfgetc(), -1);
}

TEST_F(FileChannelsTest, OpenFailuresPrintTheChannelText) {
  std::string missing = dir.file("missing.bin");
  struct Case {
    int (*open)(const char*);
    std::string text;
  };
  // The channel's own text, then why the open failed.
  const std::string why = "Cannot open " + missing + ": No such file or directory\n";
  const Case cases[] = {
      {rfopen, "Cannot open RD file : " + missing + "\n" + why},
      {rf2open, "Cannot open RD(2) file : " + missing + "\n" + why},
      {rftryopen, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.open(missing.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  std::string nodir = dir.file("nodir/out.bin");
  testing::internal::CaptureStdout();
  EXPECT_EQ(wfopen(nodir.c_str()), -1);
  EXPECT_EQ(wsfopen(nodir.c_str()), -1);
  EXPECT_EQ(wftryappendopen(nodir.c_str()), -1);
  // A save that cannot start says why, after the channel's own text.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open WR file : " + nodir + "\nCannot save " + nodir +
                ": No such file or directory\nCannot open WR src file : " + nodir +
                "\nCannot open " + nodir + ": No such file or directory\n");
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(wfputc(1), -1);
}

TEST_F(FileChannelsTest, WritersPutNumbersInTheNamedByteOrder) {
  std::string path = dir.file("w.bin");
  ASSERT_EQ(wfopen(path.c_str()), 0);
  EXPECT_EQ(wfputc(0x1AB), 0);  // only the low byte
  EXPECT_EQ(wfput16le(0x12345678), 0);
  EXPECT_EQ(wfput16be(-2), 0);
  EXPECT_EQ(wfput32le(0x01020304), 0);
  EXPECT_EQ(wfput32be(0x01020304), 0);
  EXPECT_EQ(wfwrite("xyz", 3), 3);
  EXPECT_EQ(wfgetpos(), 16);
  EXPECT_EQ(wfclose(), 0);
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(dir.read("w.bin"), bytes({0xAB, 0x78, 0x56, 0xFF, 0xFE, 4, 3, 2, 1, 1, 2, 3, 4,
                                      'x', 'y', 'z'}));

  std::string src = dir.file("src.bin");
  ASSERT_EQ(wsfopen(src.c_str()), 0);
  EXPECT_EQ(wsfputc('a'), 0);
  EXPECT_EQ(wsfput16le(0x0102), 0);
  EXPECT_EQ(wsfput32le(0x03040506), 0);
  EXPECT_EQ(wsfclose(), 0);
  ASSERT_EQ(wsfappendopen(src.c_str()), 0);
  EXPECT_EQ(wsfputs("zz"), 0);
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(dir.read("src.bin"), bytes({'a', 2, 1, 6, 5, 4, 3, 'z', 'z'}));
}

TEST_F(FileChannelsTest, PutsWritesAtMost513Characters) {
  struct Case {
    size_t length;
    int want;
    size_t written;
  };
  const Case cases[] = {{600, 1, 513}, {514, 1, 513}, {513, 0, 513}, {5, 0, 5}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string path = dir.file("p.txt");
    ASSERT_EQ(wfopen(path.c_str()), 0);
    std::string text(c.length, 'q');
    EXPECT_EQ(wfputs(text.c_str()), c.want);
    EXPECT_EQ(wfclose(), 0);
    EXPECT_EQ(dir.read("p.txt"), std::string(c.written, 'q'));
  }
  EXPECT_EQ(wfputs("closed"), -1);
  EXPECT_EQ(wsfputs("closed"), -1);
}

TEST_F(FileChannelsTest, WriteErrorIsReportedOnceAndStaysFailed) {
  // /dev/full accepts the open and fails every write that reaches it.
  testing::internal::CaptureStdout();
  ASSERT_EQ(wfopen("/dev/full"), 0);
  int firstfail = -1;
  for (int i = 0; i < 3 * CHANNEL_BUF_SIZE; ++i) {
    if (wfputc('x') != 0) {
      firstfail = i;
      break;
    }
  }
  EXPECT_GE(firstfail, 0) << "a write to a full device succeeded";
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(wfputc('x'), -1);
  EXPECT_EQ(wfput32le(7), -1);
  EXPECT_EQ(wfputs("more"), -1);
  EXPECT_EQ(wfwrite("abc", 3), -1);
  EXPECT_EQ(wffailed(), -1);
  EXPECT_EQ(wfclose(), -1);
  EXPECT_EQ(wfclose(), -1);  // still failed when asked again
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File writing error.(or Disk full)\nCannot save /dev/full: No space left on device\n");
}

TEST_F(FileChannelsTest, WriteErrorFoundAtCloseIsNotSuccess) {
  // Fewer bytes than one buffer: the failure shows only when the file is flushed.
  struct Case {
    int (*open)(const char*);
    int (*putc)(int);
    int (*close)();
    int (*failed)();
    const char* text;
  };
  const Case cases[] = {
      {wfopen, wfputc, wfclose, wffailed,
       "File writing error.(or Disk full)\nCannot save /dev/full: No space left on device\n"},
      {wsfopen, wsfputc, wsfclose, wsffailed, "Src file writing error.(or Disk full)\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(c.open("/dev/full"), 0);
    EXPECT_EQ(c.putc('a'), 0);
    EXPECT_EQ(c.failed(), 0);
    EXPECT_EQ(c.close(), -1);
    EXPECT_EQ(c.failed(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  // A new open starts a new file with a clean record.
  std::string path = dir.file("ok.bin");
  ASSERT_EQ(wfopen(path.c_str()), 0);
  EXPECT_EQ(wffailed(), 0);
  EXPECT_EQ(wfclose(), 0);
}

TEST_F(FileChannelsTest, BlockWriteErrorReturnsTheShortCount) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(wfopen("/dev/full"), 0);
  std::vector<char> big(3 * CHANNEL_BUF_SIZE, 'b');
  int n = wfwrite(big.data(), static_cast<int>(big.size()));
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int>(big.size()));
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(wfwrite(big.data(), 10), -1);
  EXPECT_EQ(wfclose(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File buffered writing error.(or Disk full)\nCannot save /dev/full: No space left on "
            "device\n");
}

TEST_F(FileChannelsTest, CheckExistClosesWrSrc) {
  std::string existing = dir.write("e.txt", "e");
  std::string out = dir.file("o.txt");
  ASSERT_EQ(wsfopen(out.c_str()), 0);
  EXPECT_EQ(wsfchkexist(existing.c_str()), -1);
  EXPECT_EQ(wsfclosed(), -1);
  EXPECT_EQ(wsfchkexist(dir.file("none.txt").c_str()), 0);
  EXPECT_EQ(wsfchkexist(dir.file("e.txt/none.txt").c_str()), 0);  // a file is no folder
  // A name the system cannot look up is neither there nor missing.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  errno = 0;
  EXPECT_EQ(wsfchkexist(dir.file("loop/log.txt").c_str()), -2);
  EXPECT_EQ(errno, ELOOP);
}

// The text output writes whole lines: once 8 KB of text is held, the file gets it up to the
// last line end and the rest waits; a line longer than the buffer waits for its end and then
// goes whole. The close writes what is left; a text given up (a restart) never reaches it.
TEST_F(FileChannelsTest, TextOutputWritesEndAtLineEnds) {
  const std::string path = dir.file("t.txt");
  ASSERT_EQ(wsftextopen(path.c_str(), TextOpen::Append), 0);
  const std::string line = std::string(39, 'a') + "\n";  // 40 bytes: 8192 is no multiple of it
  size_t given = 0;
  while (given < CHANNEL_BUF_SIZE) {
    EXPECT_EQ(wsfputs(line.c_str()), 0);
    given += line.size();
    const std::string file = dir.read("t.txt");
    ASSERT_EQ(static_cast<int64_t>(file.size()), wsfwritten());
    if (!file.empty()) {
      EXPECT_EQ(file.back(), '\n');
    }
  }
  const size_t first = dir.read("t.txt").size();
  EXPECT_EQ(first, CHANNEL_BUF_SIZE / 40 * 40) << "the whole lines of the first 8 KB";
  // A line three buffers long: nothing of it is written until it ends (the whole line before
  // it is, once the buffer is full).
  const std::string piece(500, 'b');
  for (int i = 0; i < 3 * CHANNEL_BUF_SIZE / 500; ++i) {
    EXPECT_EQ(wsfputs(piece.c_str()), 0);
    const std::string file = dir.read("t.txt");
    ASSERT_EQ(file.find('b'), std::string::npos);
    EXPECT_EQ(file.size(), i < CHANNEL_BUF_SIZE / 500 ? first : given);
  }
  EXPECT_EQ(wsfputs("\n"), 0);
  const std::string all = dir.read("t.txt");
  EXPECT_EQ(static_cast<int64_t>(all.size()), wsfwritten());
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(all.size(), given + 3 * CHANNEL_BUF_SIZE / 500 * 500 + 1);
  // What is held at a close is written; what is held when the text is given up is not.
  EXPECT_EQ(wsfputs("tail"), 0);
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(dir.read("t.txt"), all + "tail");
  ASSERT_EQ(wsftextopen(path.c_str(), TextOpen::Append), 0);
  EXPECT_EQ(wsfputs("given up\n"), 0);
  wsfdrop();
  EXPECT_EQ(wsfclosed(), -1);
  EXPECT_EQ(wsfwritten(), 0);
  EXPECT_EQ(dir.read("t.txt"), all + "tail");
  // "wb" starts the file again.
  ASSERT_EQ(wsftextopen(path.c_str(), TextOpen::Truncate), 0);
  EXPECT_EQ(wsfputs("new\n"), 0);
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(dir.read("t.txt"), "new\n");
}

// A fresh text output is made only where nothing is (EEXIST leaves the file as it was); the
// lines written are counted by their line ends, and a last write inside a line by its bytes.
TEST_F(FileChannelsTest, FreshTextOutputAndItsLinesWritten) {
  const std::string taken = dir.write("taken.txt", "theirs\n");
  errno = 0;
  EXPECT_EQ(wsftextopen(taken.c_str(), TextOpen::Fresh), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("taken.txt"), "theirs\n");
  const std::string path = dir.file("fresh.txt");
  ASSERT_EQ(wsftextopen(path.c_str(), TextOpen::Fresh), 0);
  EXPECT_EQ(wsfwrittenlines(), 0);
  EXPECT_FALSE(wsfown());
  const std::string line = std::string(99, 'a') + "\n";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(wsfputs(line.c_str()), 0);
  // 81 whole lines fill the first 8 KB; the rest is held.
  EXPECT_EQ(wsfwrittenlines(), CHANNEL_BUF_SIZE / 100);
  EXPECT_EQ(wsfputs("tail"), 0);
  const int64_t before = wsfwrittenlines();
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(dir.read("fresh.txt").size(), 100u * 100 + 4);
  EXPECT_EQ(before, CHANNEL_BUF_SIZE / 100);
  EXPECT_EQ(wsfwrittenlines(), 100);
  EXPECT_EQ(wsfwrittentail(), 4);
}

// A line that reaches the bound is written in pieces before its end: the bytes of it written,
// the bound's piece and the close's, are counted together as the unfinished line's.
TEST_F(FileChannelsTest, PiecesOfALongLineCountAsItsBytes) {
  const std::string path = dir.file("long.txt");
  ASSERT_EQ(wsftextopen(path.c_str(), TextOpen::Truncate), 0);
  ASSERT_EQ(wsfputs("one\n"), 0);
  const std::string text(512, 'x');
  constexpr int64_t kTexts = TEXT_LINE_MAX / 512 + 3;
  for (int64_t i = 0; i < kTexts; ++i) ASSERT_EQ(wsfputs(text.c_str()), 0);
  EXPECT_EQ(wsfwrittenlines(), 1);
  EXPECT_EQ(wsfwrittentail(), static_cast<int64_t>(TEXT_LINE_MAX));
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(wsfwrittenlines(), 1);
  EXPECT_EQ(wsfwrittentail(), kTexts * 512);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 + kTexts * 512);
}

TEST_F(FileChannelsTest, TryAppendOpenKeepsTheFile) {
  std::string path = dir.write("a.txt", "keep");
  ASSERT_EQ(wftryappendopen(path.c_str()), 0);
  EXPECT_EQ(wfclosed(), 0);
  EXPECT_EQ(wfputs("+"), 0);
  EXPECT_EQ(wfclose(), 0);
  ASSERT_EQ(wsftryappendopen(path.c_str()), 0);
  EXPECT_EQ(wsfputc('!'), 0);
  EXPECT_EQ(wsfclose(), 0);
  EXPECT_EQ(dir.read("a.txt"), "keep+!");
}

// A script that fails ends the program with its text output still open: the text must reach
// the file as written, not from a buffer freed on the way out. A picture still being saved is
// unfinished and never appears under its name.
TEST_F(FileChannelsTest, WritersLeftOpenAtExitKeepTheirTextAndDropUnfinishedSaves) {
  const std::string text = dir.file("t.txt");
  const std::string bin = dir.file("b.bin");
  EXPECT_EXIT(
      {
        wsfopen(text.c_str());
        wsfputs("hello\r\n");
        wfopen(bin.c_str());
        wfputs("bytes");
        std::exit(2);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_EQ(dir.read("t.txt"), "hello\r\n");
  EXPECT_FALSE(dir.exists("b.bin"));
  // The text output holds its text itself: what it held at the exit is written too.
  EXPECT_EXIT(
      {
        wsftextopen(text.c_str(), TextOpen::Append);
        wsfputs("line\nand a rest");
        std::exit(2);
      },
      testing::ExitedWithCode(2), "");
  EXPECT_EQ(dir.read("t.txt"), "hello\r\nline\nand a rest");
}

// A save appears under its name only at a successful close; one given up, or failed, leaves the
// earlier file as it was and no temporary file beside it.
TEST_F(FileChannelsTest, SavesReplaceTheEarlierFileOnlyWhenComplete) {
  const std::string path = dir.write("pic.bin", "earlier");
  ASSERT_EQ(wfopen(path.c_str()), 0);
  EXPECT_EQ(wfputs("half"), 0);
  EXPECT_EQ(dir.read("pic.bin"), "earlier");
  wfabort();
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(dir.read("pic.bin"), "earlier");
  ASSERT_EQ(wfopen(path.c_str()), 0);
  EXPECT_EQ(wfputs("new"), 0);
  // A second open while the first is unfinished gives the first up.
  const std::string other = dir.file("other.bin");
  ASSERT_EQ(wfopen(other.c_str()), 0);
  EXPECT_EQ(wfclose(), 0);
  EXPECT_EQ(dir.read("pic.bin"), "earlier");
  ASSERT_EQ(wfopen(path.c_str()), 0);
  EXPECT_EQ(wfputs("new"), 0);
  EXPECT_EQ(wfclose(), 0);
  EXPECT_EQ(dir.read("pic.bin"), "new");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // pic.bin and other.bin
}

TEST_F(FileChannelsTest, BlockCopies) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
  std::string in = dir.write("in.bin", data);
  std::string out = dir.file("out.bin");
  struct Case {
    int skip;             // bytes consumed before the copy
    int64_t (*copy)();    // nullptr: rfcopywf(n)
    int64_t n;
    int64_t want;
  };
  const Case cases[] = {
      {0, nullptr, 20000, 10000},  // the reader ends first
      {0, nullptr, 8192, 8192},
      {100, nullptr, 9000, 9000},
      {0, nullptr, 0, 0},
      {0, nullptr, -4, 0},
      {1, rfcopywfall, 0, 9999},
      {10000, rfcopywfall, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.skip << " " << c.n);
    ASSERT_EQ(rfopen(in.c_str()), 0);
    ASSERT_EQ(wfopen(out.c_str()), 0);
    if (c.skip) rfkipbytes(c.skip);
    int64_t got = c.copy ? c.copy() : rfcopywf(c.n);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(wfclose(), 0);
    EXPECT_EQ(dir.read("out.bin"), data.substr(c.skip, c.want));
    rfclose();
  }
  // The second reader copies the same way.
  ASSERT_EQ(rf2open(in.c_str()), 0);
  ASSERT_EQ(wfopen(out.c_str()), 0);
  EXPECT_EQ(rf2copywf(3), 3);
  EXPECT_EQ(rf2copywfall(), 9997);
  EXPECT_EQ(wfclose(), 0);
  EXPECT_EQ(dir.read("out.bin"), data);
}

TEST_F(FileChannelsTest, CopiesFailOnAClosedReaderOrAFailedWriter) {
  std::string in = dir.write("in.bin", std::string(20000, 'c'));
  ASSERT_EQ(wfopen(dir.file("o.bin").c_str()), 0);
  EXPECT_EQ(rfcopywf(10), -1);  // reader never opened
  EXPECT_EQ(rfcopywfall(), -1);
  EXPECT_EQ(rf2copywf(10), -1);
  EXPECT_EQ(wfclose(), 0);

  testing::internal::CaptureStdout();
  ASSERT_EQ(rfopen(in.c_str()), 0);
  ASSERT_EQ(wfopen("/dev/full"), 0);
  EXPECT_EQ(rfcopywfall(), -1);
  EXPECT_EQ(wfclose(), -1);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// The scope guards close what a function opened on every way out of it.
TEST_F(FileChannelsTest, ScopeGuardsCloseTheChannelOnEveryPath) {
  dir.write("keep.bin", "earlier");
  {  // left without a commit: the save is given up, the earlier file stays
    WfSaveGuard file;
    ASSERT_EQ(file.open(dir.file("keep.bin").c_str()), 0);
    wfputc('x');
  }
  EXPECT_EQ(wfclosed(), -1);
  EXPECT_EQ(dir.read("keep.bin"), "earlier");
  {  // committed: the file is in place, and leaving the scope changes nothing more
    WfSaveGuard file;
    ASSERT_EQ(file.open(dir.file("keep.bin").c_str()), 0);
    wfputc('x');
    EXPECT_EQ(file.commit(), 0);
  }
  EXPECT_EQ(dir.read("keep.bin"), "x");
  {  // a file that cannot be opened leaves nothing to close
    WfSaveGuard file;
    testing::internal::CaptureStdout();
    EXPECT_EQ(file.open(dir.file("no/such.bin").c_str()), -1);
    testing::internal::GetCapturedStdout();
  }
  {
    RfCloseGuard rd;
    Rf2CloseGuard rd2;
    ASSERT_EQ(rfopen(dir.file("keep.bin").c_str()), 0);
    ASSERT_EQ(rf2open(dir.file("keep.bin").c_str()), 0);
  }
  EXPECT_EQ(rfclosed(), -1);
  EXPECT_EQ(rf2closed(), -1);
  EXPECT_EQ(rfseek(0), -1);  // closed for good, not only at the end of the file
}

}  // namespace
