// The JPGFIR command read from script text: the file lookup, the angle and the failures.
#include "app/reset_all.h"
#include "executor/cmd_jpeg.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/jpeg/jpeg_options.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/formats/jpeg_fixtures.h"
#include "tests/support/e2e.h"

namespace {

class CmdJpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    // The test sets this to -1 and TearDown puts it back to 0, so no test's value reaches the next
    // suite.
    g_errreport.NoErrorBox = -1;
    // The colour changes in both directions: red climbs 5 per column (at most 47 * 5 = 235) and
    // green 7 per row. A turned image therefore differs from the source, and its decoded size
    // shows which way it went.
    fixture::writefile(dir.file("cam.jpg"),
                       fixture::makejpeg({.width = 48, .height = 32}, [](int x, int y, uint8_t* rgb) {
                         rgb[0] = uint8_t(x * 5);
                         rgb[1] = uint8_t(y * 7);
                         rgb[2] = 9;
                       }));
  }
  void TearDown() override {
    // Closes the script and resets the file channels, so the next test's scropen starts with
    // nothing left open.
    scrcloseall();
    channelsreset();
    g_errreport.NoErrorBox = 0;
  }
  // Writes the parameters as a one-line script s.txt and opens it, so the handler reads its fields
  // from there. ScriptDir is the scratch folder, so relative names such as cam.jpg resolve to it.
  void open(const std::string& params) {
    scrcloseall();
    ASSERT_EQ(scropen(dir.write("s.txt", params + "\n").c_str()), 0);
    g_srcreader.ScriptDir = dir.path() + "/";
  }
  void run(const std::string& params) {
    open(params);
    // conflush runs before the capture ends, so console text still in the buffer lands in out.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmdjpgfir(), 0);
    conflush();
    out = testing::internal::GetCapturedStdout();
  }
  // The handler must end the process with code 2. The child sends stdout to log.txt so its
  // messages outlive the exit, and the parent reads them back. The trailing exit(0) turns a
  // handler that returns instead of exiting into a failed expectation.
  void fails(const std::string& params, const std::string& message) {
    open(params);
    const std::string log = dir.file("log.txt");
    EXPECT_EXIT(
        {
          std::freopen(log.c_str(), "w", stdout);
          cmdjpgfir();
          std::exit(0);
        },
        testing::ExitedWithCode(2), "")
        << params;
    EXPECT_NE(dir.read("log.txt").find(message), std::string::npos)
        << params << ": " << dir.read("log.txt");
  }
  fixture::Decoded decoded(const std::string& name) {
    return fixture::decodejpeg(fixture::readfile(dir.file(name)));
  }
  ScratchDir dir;
  std::string out;
};

// The angles snap to quarter turns. 93 and -90 turn the image to 32 x 48, 359 keeps 48 x 32, and
// "90%" is 90 degrees. rfind with position 0 checks that the echo starts with "PGFIR ".
TEST_F(CmdJpegTest, TurnsBySnappedAngles) {
  struct Case {
    const char* angle;
    int w, h;
  };
  for (const Case& c : {Case{"93", 32, 48}, Case{"-90", 32, 48}, Case{"359", 48, 32},
                        Case{"90%", 32, 48}}) {  // a percentage of 100 degrees
    SCOPED_TRACE(c.angle);
    run(std::string("cam.jpg ") + c.angle + " " + dir.file("out.jpg"));
    EXPECT_EQ(out.rfind("PGFIR ", 0), 0u) << out;
    const fixture::Decoded d = decoded("out.jpg");
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
  }
}

// Source and destination are the same file. 180 keeps the width at 48; the next 270 turns it to
// 32.
TEST_F(CmdJpegTest, InPlace) {
  run("cam.jpg 180 " + dir.file("cam.jpg"));
  EXPECT_EQ(decoded("cam.jpg").width, 48);
  run("cam.jpg 270 " + dir.file("cam.jpg"));
  EXPECT_EQ(decoded("cam.jpg").width, 32);
}

TEST_F(CmdJpegTest, Failures) {
  fails("missing.jpg 90 " + dir.file("o.jpg"), "\nCannot find src JPEG file (1) : missing.jpg");
  fails("cam.jpg", "\nNo rotate angle assigned.");
  fails("cam.jpg 45 " + dir.file("o.jpg"), "Cannot rotate JPEG by 45 degrees.");
  fails("\"" + std::string(300, 'a') + "\" 90 x.jpg", "\nCannot get src JPG file name (len. over).");
  // None of the failing cases may leave a destination file behind.
  EXPECT_FALSE(dir.exists("o.jpg"));
}

}  // namespace

#include "image/slot_table.h"
#include "tests/executor/exec_fixture.h"

namespace {

// Runs whole scripts through ExecFixture. The slot table is reset at both ends, so slots filled by
// FA or MIS do not carry over between tests.
class JpegScript : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    slottablereset();
  }
  void TearDown() override {
    ExecFixture::TearDown();
    slottablereset();
  }
};

// The command in a script run: found by the letter tree, turning the file at once.
TEST_F(JpegScript, TurnsWhileTheScriptRuns) {
  fixture::writefile(dir.file("cam.jpg"),
                     fixture::makejpeg({.width = 48, .height = 32}, [](int x, int, uint8_t* rgb) {
                       rgb[0] = rgb[1] = rgb[2] = uint8_t(x * 5);
                     }));
  Result r = run("JPGFIR cam.jpg 90 " + dir.file("out.jpg") + "\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  EXPECT_NE(r.printed.find("JPGFIR "), std::string::npos) << r.printed;
  const fixture::Decoded d = fixture::decodejpeg(fixture::readfile(dir.file("out.jpg")));
  EXPECT_EQ(d.width, 32);
  EXPECT_EQ(d.height, 48);
}

// The output options of a script reach the writers: JPGS and DPI in a JPEG saved from a slot,
// DPI in a PNG, and both files load back into slots.
TEST_F(JpegScript, ScriptOptionsReachTheWriters) {
  // MCP fills slot 1 with a 32 x 16 opaque red image. MIS saves it as JPEG and as PNG under the
  // options set before it, and FA loads the two files back into slots 2 and 3.
  const std::string jpg = dir.file("red.jpg"), png = dir.file("red.png");
  Result r = run("MCP 1 32,16 255,0,0,255\nDPI 300\nJPGS 2x1\nJPGQ 80\nMIS 1 " + jpg + "\nMIS 1 " +
                 png + "\nFA 2 " + jpg + "\nFA 3 " + png + "\n");
  ASSERT_EQ(r.rc, 0) << r.printed;
  const fixture::Bytes j = fixture::readfile(jpg);
  ASSERT_GT(j.size(), 20u);
  // JFIF 1.02 in dots per inch, 300 x 300; luminance sampled 2 x 1.
  EXPECT_EQ(fixture::Bytes(j.begin() + 11, j.begin() + 18), (fixture::Bytes{1, 2, 1, 1, 44, 1, 44}));
  const std::string body(j.begin(), j.end());
  // FF C0 is the SOF0 marker. Length (2 bytes), precision (1), height (2), width (2) and the
  // component count (1) follow it. Offset 11 is the first component's sampling byte: 0x21 is
  // horizontal 2, vertical 1.
  const size_t sof = body.find(std::string("\xFF\xC0", 2));
  ASSERT_NE(sof, std::string::npos);
  EXPECT_EQ(j[sof + 11], 0x21);
  const fixture::Bytes p = fixture::readfile(png);
  const std::string pbody(p.begin(), p.end());
  // After the four-byte chunk type, pHYs begins with the big-endian X pixels-per-unit.
  const size_t phys = pbody.find("pHYs");
  ASSERT_NE(phys, std::string::npos);
  EXPECT_EQ(fixture::Bytes(p.begin() + long(phys) + 4, p.begin() + long(phys) + 8),
            (fixture::Bytes{0, 0, 0x2E, 0x24}));  // 11812 pixels per metre
  EXPECT_EQ(g_slots.SlotWidth[2], 32);
  EXPECT_EQ(g_slots.SlotHeight[3], 16);
  EXPECT_EQ(g_slots.SlotPlaneR[3][5], 255);
  EXPECT_EQ(g_slots.SlotPlaneG[3][5], 0);
  // JPEG is lossy, so its red is only checked within 3 of 254; the PNG slot must hold exactly 255
  // and 0.
  EXPECT_NEAR(g_slots.SlotPlaneR[2][5], 254, 3);
}

}  // namespace
