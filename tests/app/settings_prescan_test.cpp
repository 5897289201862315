// Settings pre-scan: what the settings file changes before the arguments are sorted.
#include "app/settings_prescan.h"

#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "executor/run_frame.h"
#include "platform/console.h"
#include "platform/keys.h"
#include "script/error_report.h"
#include "script/random_gen.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

namespace {

// Resets the shared console, script, key-list and generator state before each test and points
// ExeDir at the scratch directory, which is where scan() writes the settings file that
// iniprescan() reads.
class PrescanTest : public testing::Test {
 protected:
  void SetUp() override {
    consetreleased(false);
    scrcloseall();
    scrresetpath();
    g_startup.ExeDir = dir.path() + "/";
    g_startup.StreamBmpMode = 0;
    g_runframe.KeyListCount = 0;
    g_errreport.NoErrorBox = 0;
    for (float& v : g_script.VarStore) v = 0.0f;
    for (float& v : g_script.ParamVars) v = 0.0f;
    // Zeroed so that the first test can tell a generator the pre-scan seeded from one it left
    // untouched.
    for (uint32_t& s : g_random.RandomState) s = 0;
  }
  // The blocks test leaves NoErrorBox at -1, so it is cleared here as well as in SetUp.
  void TearDown() override { g_errreport.NoErrorBox = 0; }
  // Runs the pre-scan over the settings text; returns what it printed.
  std::string scan(const std::string& settings, int* rc) {
    // The file is rewritten on each call, so the cases looped in one test never read the previous
    // case's text.
    dir.write("vudodo.ini", settings);
    testing::internal::CaptureStdout();
    *rc = iniprescan();
    // Flushed before the capture ends, so that buffered console output lands in the returned
    // string.
    conflush();
    return testing::internal::GetCapturedStdout();
  }
  ScratchDir dir;
};

// The fresh scratch directory has no settings file: the result is 0 and nothing is printed, but at
// least one RandomState word is no longer zero.
TEST_F(PrescanTest, WithoutSettingsFileNothingIsPrintedButTheGeneratorsAreSeeded) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(iniprescan(), 0);
  conflush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  bool seeded = false;
  for (uint32_t s : g_random.RandomState) seeded = seeded || s != 0;
  EXPECT_TRUE(seeded);
}

TEST_F(PrescanTest, AppliedCommandsAndTheirEchoes) {
  int rc = -1;
  std::string out = scan(
      "S 800,600 : G 2.2 : OG 1.5 : V 2.5 : RR 1,2,3,4 : SUV 0,10 \"d.txt\"\r\n"
      "AC 10,20,30 AWL #F0F0F0 MPR M 1.5\r\n"
      "$5=3 $p2=3 $rnd4=7\r\n"
      "IF 0: SB\r\n"
      "KRE \"q\" KRE 27\r\n"
      "LI 0\r\n NE\r\nLO\r\n"
      "RE 2\r\n KRE 5\r\n@\r\n"
      "/* NE */ // NE\r\n"
      "End\r\nNE\r\n",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(g_script.VarStore[5], 0.0f);  // evaluated, not assigned
  EXPECT_EQ(g_script.ParamVars[2], 3.0f);
  EXPECT_EQ(g_random.RandomState[4], 7u);
  EXPECT_EQ(g_startup.StreamBmpMode, 255);  // the condition is not evaluated
  // Four keys are expected: 'q' and 27 come from the KRE line, and 5 comes twice because RE 2
  // repeats the lines up to "@".
  ASSERT_EQ(g_runframe.KeyListCount, 4);
  EXPECT_EQ(g_runframe.KeyList[0], 'q');
  EXPECT_EQ(g_runframe.KeyList[1], 27);
  EXPECT_EQ(g_runframe.KeyList[2], 5);
  EXPECT_EQ(g_runframe.KeyList[3], 5);
  EXPECT_EQ(g_errreport.NoErrorBox, 0);  // skipped, commented out, or after END
  // rfind at position 0 only matches at the start, so this checks that the header is the first
  // thing printed.
  EXPECT_EQ(out.rfind("Reading VUDODO.INI ... \n", 0), 0u) << out;
  EXPECT_NE(out.find("$p2=3 "), std::string::npos) << out;
  EXPECT_NE(out.find("$rnd4=7 "), std::string::npos) << out;
  EXPECT_NE(out.find("SB (stream-BMP input) "), std::string::npos) << out;
  EXPECT_NE(out.find("(skipped) "), std::string::npos) << out;
  EXPECT_NE(out.find(" (Re(1) 2)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nVUDODO.INI OK.\n"), std::string::npos) << out;
}

// The NE between the braces is still applied, so NoErrorBox becomes -1, while it stays 0 when NE
// is skipped. Each brace is echoed with a warning, and the result is still 0.
TEST_F(PrescanTest, BlocksAreReadThroughWithAWarning) {
  int rc = -1;
  std::string out = scan("{ NE }\r\n", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_errreport.NoErrorBox, -1);
  EXPECT_NE(out.find("{\nNo layer available. <line 1 : VUDODO.INI>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("}\nNo layer available. <line 1 : VUDODO.INI>\n"), std::string::npos) << out;
}

// SB in the include is applied. Its END stops the include before its NE, and reading goes on in
// the outer file, so $p1=2 is still assigned.
TEST_F(PrescanTest, IncludesAreReadInPrescanMode) {
  dir.write("more.ini", "SB\r\nEND\r\nNE\r\n");
  int rc = -1;
  std::string out = scan("IS \"more.ini\"\r\n$p1=2\r\n", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(g_startup.StreamBmpMode, 255);
  EXPECT_EQ(g_errreport.NoErrorBox, 0);  // END ended the include only
  EXPECT_EQ(g_script.ParamVars[1], 2.0f);
}

// A settings file saved as UTF-8 without a byte-order mark names its include as written.
TEST_F(PrescanTest, Utf8SettingsNameTheirIncludeAsWritten) {
  const std::string name = "\xE8\xBF\xBD\xE5\x8A\xA0.ini";  // 追加.ini
  dir.write(name, "SB\r\n");
  int rc = -1;
  // The comment line carries non-ASCII bytes, and the include name must reach the file system as
  // the same bytes for the file written above to be found.
  std::string out = scan("// \xE8\xA8\xAD\xE5\xAE\x9A\r\nIS \"" + name + "\"\r\n", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(g_startup.StreamBmpMode, 255) << out;
}

}  // namespace

namespace {

// The assignments act as in a script: blanks around "=" are allowed, and generator states are
// rounded half up, then toward zero.
TEST_F(PrescanTest, AssignmentsReadTheirFormsAsScriptsDo) {
  // rnd3 is 64-bit so that -1 can mean unchecked while 0xFFFFFFFE still fits. lastkey is the
  // expected g_keys.LastKey, where -1 means unchanged.
  struct Case {
    const char* settings;
    float param1;
    int64_t rnd3;  // -1: not set (the pre-scan seeds every generator)
    int32_t lastkey;
  };
  // Rounding half up, then toward zero: 2.5+0.5 gives 3, 6.5 gives 7, and -2.7+0.5=-2.2 gives -2,
  // stored as 0xFFFFFFFE. The value of "$p1 =" may stand on the next line. "$k" sets LastKey, and
  // "$5 += 3" does not disturb the $p1 after it.
  const Case cases[] = {
      {"$p1 = 3\r\n", 3.0f, -1, -1},
      {"$p1 =\r\n 4.5\r\n", 4.5f, -1, -1},
      {"$k = 7\r\n", 0.0f, -1, 7},
      {"$rnd3 = 2.5\r\n", 0.0f, 3, -1},
      {"$rnd3=6.5\r\n", 0.0f, 7, -1},
      {"$rnd3=-2.7\r\n", 0.0f, 0xFFFFFFFEll, -1},
      {"$5 += 3 $p1= 2\r\n", 2.0f, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // TEST_F runs SetUp once per test, so each case calls it again to start from cleared state.
    SetUp();
    // SetUp does not touch LastKey, so it is set to -1 here to show which case changed it.
    g_keys.LastKey.store(-1);
    int rc = -1;
    std::string out = scan(c.settings, &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(g_script.ParamVars[1], c.param1) << out;
    // Unchecked cases are skipped because the pre-scan seeds every generator, so their value is
    // not known.
    if (c.rnd3 >= 0) {
      EXPECT_EQ(g_random.RandomState[3], static_cast<uint32_t>(c.rnd3)) << out;
    }
    EXPECT_EQ(g_keys.LastKey.load(), c.lastkey) << out;
    EXPECT_NE(out.find("\nVUDODO.INI OK.\n"), std::string::npos) << out;
  }
}

}  // namespace
