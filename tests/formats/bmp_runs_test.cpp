// Run-length rows: one decoder for every RLE8/RLE4 reader, each reader's rules as parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/bmp/bmp_rows.h"

namespace {

// Tests bmprunrow, which decodes run-length pixel data up to a row's end under a BmpRunRules set
// built from each case's flag bits. Bytes feeds the input one byte at a time, and Placed records
// every placed pixel as text and answers the decoder's stop question. Each case checks four
// things: the returned BmpRunEnd, the row left in the by-reference row variable, the pixel log,
// and any warning printed to stdout.
struct Bytes {
  std::vector<int> data;
  size_t at = 0;
  // Returns -1 once the data runs out; the CutLiteral case places those -1s, shown as "2,0=-1".
  int get() { return at < data.size() ? data[at++] : -1; }
};

struct Placed {
  std::string log;  // "col,row=index " per pixel
  bool stopfresh = false;
  void index(int64_t col, int64_t row, int idx) {
    log += std::to_string(col) + "," + std::to_string(row) + "=" + std::to_string(idx) + " ";
  }
  // Asks for a stop only at a fresh row and only when stopfresh is set, so the table cases never
  // stop.
  bool stopped(bool fresh) { return stopfresh && fresh; }
};

// Bit flags ORed into Case::rules; None leaves every rule at its default.
enum Rule { None = 0, Rle4 = 1, EolPast = 2, EobShort = 4, CutLiteral = 8, EndBelow = 16 };

struct Case {
  const char* name;
  std::vector<int> bytes;
  int rules;
  int64_t width, height, row;
  BmpRunEnd end;
  // The row value expected after the call, since deltas and row ends move it.
  int64_t endrow;
  const char* placed;
  const char* printed;
};

const Case kCases[] = {
    {"run clipped at the width", {6, 0x11, 0, 0}, None, 4, 3, 0, BmpRunEnd::Eol, 0,
     "0,0=17 1,0=17 2,0=17 3,0=17 ", ""},
    {"past the width warns where EOL is exact", {6, 0x11, 0, 0}, EolPast, 4, 3, 0,
     BmpRunEnd::Eol, 0, "0,0=17 1,0=17 2,0=17 3,0=17 ", "EOL incorrect.\n"},
    {"short row warns", {2, 5, 0, 0}, None, 4, 3, 0, BmpRunEnd::Eol, 0, "0,0=5 1,0=5 ",
     "EOL incorrect.\n"},
    {"nibbles alternate", {3, 0xAB, 1, 0xC0, 0, 0}, Rle4, 4, 3, 1, BmpRunEnd::Eol, 1,
     "0,1=10 1,1=11 2,1=10 3,1=12 ", ""},
    {"odd literal skips its pad byte", {0, 3, 7, 8, 9, 0, 1, 4, 0, 0}, None, 4, 3, 0,
     BmpRunEnd::Eol, 0, "0,0=7 1,0=8 2,0=9 3,0=4 ", ""},
    {"literal of nibbles in whole byte pairs", {0, 3, 0x12, 0x30, 1, 0x90, 0, 0}, Rle4, 4, 3, 0,
     BmpRunEnd::Eol, 0, "0,0=1 1,0=2 2,0=3 3,0=9 ", ""},
    {"cut literal ends the bitmap", {0, 4, 7, 8}, None, 4, 3, 0, BmpRunEnd::Ended, 0,
     "0,0=7 1,0=8 ", ""},
    {"cut literal places the missing bytes", {0, 4, 7, 8}, CutLiteral, 4, 3, 0,
     BmpRunEnd::Ended, 0, "0,0=7 1,0=8 2,0=-1 3,0=-1 ", ""},
    {"delta moves right and down", {0, 2, 1, 1, 1, 5, 0, 0}, None, 4, 3, 0, BmpRunEnd::Eol, 1,
     "1,1=5 ", "EOL incorrect.\n"},
    {"delta below the last row ends", {0, 2, 0, 3, 1, 5}, EndBelow, 4, 3, 0, BmpRunEnd::Below,
     3, "", ""},
    {"delta below the last row goes on", {0, 2, 0, 3, 1, 5, 0, 0}, None, 4, 3, 0,
     BmpRunEnd::Eol, 3, "0,3=5 ", "EOL incorrect.\n"},
    {"early end of bitmap warns", {2, 5, 0, 1}, None, 4, 3, 0, BmpRunEnd::Eob, 0,
     "0,0=5 1,0=5 ", "EOB incorrect.\n"},
    {"end of bitmap on the last row is quiet", {2, 5, 0, 1}, None, 4, 3, 2, BmpRunEnd::Eob, 2,
     "0,2=5 1,2=5 ", ""},
    {"end of bitmap past the width warns", {6, 5, 0, 1}, None, 4, 3, 0, BmpRunEnd::Eob, 0,
     "0,0=5 1,0=5 2,0=5 3,0=5 ", "EOB incorrect.\n"},
    {"end of bitmap past the width quiet where only short rows warn", {6, 5, 0, 1}, EobShort,
     4, 3, 0, BmpRunEnd::Eob, 0, "0,0=5 1,0=5 2,0=5 3,0=5 ", ""},
    {"the data ends inside a delta", {0, 2, 1}, None, 4, 3, 0, BmpRunEnd::Ended, 0, "", ""},
};

TEST(BmpRuns, EachRuleAsTheReaderAsks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BmpRunRules r;
    r.rle4 = c.rules & Rle4;
    r.width = c.width;
    r.height = c.height;
    r.eolpast = c.rules & EolPast;
    // Inverted: eobpast is on unless EobShort is given, so by default an EOB past the width warns
    // too.
    r.eobpast = !(c.rules & EobShort);
    r.cutliteral = c.rules & CutLiteral;
    r.endbelow = c.rules & EndBelow;
    Bytes in{c.bytes};
    Placed sink;
    int64_t row = c.row;
    // Warnings such as "EOL incorrect." go to stdout and are compared as text.
    testing::internal::CaptureStdout();
    const BmpRunEnd end = bmprunrow(in, r, row, sink);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(row, c.endrow);
    EXPECT_EQ(sink.log, c.placed);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST(BmpRuns, AStopAskedAtTheRowStartReadsNothing) {
  BmpRunRules r;
  r.width = 4;
  r.height = 2;
  Bytes in{{2, 5, 0, 0}};
  Placed sink;
  sink.stopfresh = true;
  int64_t row = 0;
  EXPECT_EQ(bmprunrow(in, r, row, sink), BmpRunEnd::Stopped);
  // Nothing was consumed: the stop came before the first byte.
  EXPECT_EQ(in.at, 0u);
  // A downward delta starts a fresh row: the stop is asked again there.
  Bytes moved{{0, 2, 0, 1, 2, 5}};
  sink.stopfresh = false;
  struct AfterDelta : Placed {
    int asked = 0;
    // Hides Placed::stopped: the first fresh ask at row 0 passes, and the second, after the delta
    // moves down a row, stops.
    bool stopped(bool fresh) { return fresh && ++asked == 2; }
  } later;
  row = 0;
  EXPECT_EQ(bmprunrow(moved, r, row, later), BmpRunEnd::Stopped);
  // Four bytes read: the escape 0, 2 and the delta 0, 1; the 2, 5 run after it is left unread.
  EXPECT_EQ(moved.at, 4u);
  EXPECT_EQ(row, 1);
}

}  // namespace
