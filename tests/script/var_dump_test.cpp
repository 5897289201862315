// Variable dump and snapshot: the file format, the range clamp, write failures, save and restore.
#include "script/var_dump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/file_channels.h"
#include "platform/keys.h"
#include "script/script_state.h"
#include "script/var_snapshot.h"
#include "tests/support/e2e.h"

namespace {

// The fixture clears the file channels and zeroes every stored variable before and after each
// test, so a value set in one test never shows in another test's dump or snapshot.
class VarDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channelsreset();
    for (float& v : g_script.VarStore) v = 0.0f;
  }
  void TearDown() override {
    for (float& v : g_script.VarStore) v = 0.0f;
  }
  ScratchDir dir;
};

// A dump starts with CR LF and a colon line, then one line per variable: a space, $, the index
// padded to three digits, "= ", the value and a trailing space. With the last argument false, only
// non-zero values are written.
TEST_F(VarDumpTest, WritesNonZeroVariablesOrAllOfTheRange) {
  g_script.VarStore[6] = 2.5f;
  g_script.VarStore[12] = -1e-7f;
  EXPECT_EQ(exprvardump(dir.file("d.txt").c_str(), 5, 7, false), 0);
  EXPECT_EQ(dir.read("d.txt"), "\r\n:\r\n $006= 2.5 \r\n");
  EXPECT_EQ(exprvardump(dir.file("d.txt").c_str(), 5, 7, true), 0);
  EXPECT_EQ(dir.read("d.txt"), "\r\n:\r\n $005= 0 \r\n $006= 2.5 \r\n $007= 0 \r\n");
  // -1e-7 is tiny but still not zero, so index 12 is written, in exponent form.
  EXPECT_EQ(exprvardump(dir.file("d.txt").c_str(), 10, 12, false), 0);
  EXPECT_EQ(dir.read("d.txt"), "\r\n:\r\n $012= -1e-07 \r\n");
}

// The range -3..12000 is clamped to 0..9999. Index 1234 prints four digits because the padding is
// only a minimum. NaN never compares equal to zero, so it is written as set.
TEST_F(VarDumpTest, RangeIsClampedAndNaNCountsAsSet) {
  g_script.VarStore[0] = 1.0f;
  g_script.VarStore[9999] = std::nanf("");
  g_script.VarStore[1234] = 123456.0f;
  EXPECT_EQ(exprvardump(dir.file("d.txt").c_str(), -3, 12000, false), 0);
  EXPECT_EQ(dir.read("d.txt"),
            "\r\n:\r\n $000= 1 \r\n $1234= 123456 \r\n $9999= nan \r\n");
  EXPECT_EQ(exprvardump(dir.file("a.txt").c_str(), -3, 12000, true), 0);
  std::string all = dir.read("a.txt");
  size_t lines = 0;
  for (size_t p = 0; (p = all.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  // With all values written, the two header line endings plus one line for each of the 10000
  // variables give 10002 CR LF pairs.
  EXPECT_EQ(lines, 2u + 10000u);
}

TEST_F(VarDumpTest, FailuresAreReported) {
  // A path in a missing folder fails at the open and returns -1. /dev/full opens but every write
  // fails, which returns 1. Stdout is captured so the error text stays out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(exprvardump(dir.file("no/such/dir/d.txt").c_str(), 0, 5, true), -1);
  EXPECT_EQ(exprvardump("/dev/full", 0, 9999, true), 1);
  testing::internal::GetCapturedStdout();
}

TEST_F(VarDumpTest, RestoreUndoesARun) {
  g_script.VarStore[0] = 1.5f;
  g_script.VarStore[9999] = -2.0f;
  g_script.ParamVars[9] = 3.0f;
  g_script.CCounter = 4;
  g_keys.LastKey = 27;
  // varsave takes a snapshot of VarStore, ParamVars, CCounter and LastKey. varrestore puts back
  // every one of them, so index 5, zero at save time, returns to zero.
  EXPECT_EQ(varsave(), 0);
  // What a run might change.
  g_script.VarStore[0] = 0.0f;
  g_script.VarStore[9999] = 8.0f;
  g_script.VarStore[5] = 7.0f;
  g_script.ParamVars[9] = 0.0f;
  g_script.CCounter = 9;
  g_keys.LastKey = 32;
  EXPECT_EQ(varrestore(), 0);
  EXPECT_EQ(g_script.VarStore[0], 1.5f);
  EXPECT_EQ(g_script.VarStore[9999], -2.0f);
  EXPECT_EQ(g_script.VarStore[5], 0.0f);
  EXPECT_EQ(g_script.ParamVars[9], 3.0f);
  EXPECT_EQ(g_script.CCounter, 4);
  EXPECT_EQ(g_keys.LastKey.load(), 27);
  // The fixture's TearDown only zeroes VarStore, so the other saved state is reset here by hand.
  scriptstatereset();
  g_keys.LastKey = 0;
}

}  // namespace
