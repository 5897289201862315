// The JPGFIR command read from script text: the file lookup, the angle and the failures.
#include "executor/cmd_jpeg.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/jpeg_options.h"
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
    channelsreset();
    jpgoptionsreset();
    g_script = ScriptState{};
    g_errreport.NoErrorBox = -1;
    fixture::writefile(dir.file("cam.jpg"),
                       fixture::makejpeg({.width = 48, .height = 32}, [](int x, int y, uint8_t* rgb) {
                         rgb[0] = uint8_t(x * 5);
                         rgb[1] = uint8_t(y * 7);
                         rgb[2] = 9;
                       }));
  }
  void TearDown() override {
    scrcloseall();
    channelsreset();
    g_errreport.NoErrorBox = 0;
  }
  void open(const std::string& params) {
    scrcloseall();
    ASSERT_EQ(scropen(dir.write("s.txt", params + "\n").c_str()), 0);
    g_srcreader.ScriptDir = dir.path() + "/";
  }
  void run(const std::string& params) {
    open(params);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmdjpgfir(), 0);
    conflush();
    out = testing::internal::GetCapturedStdout();
  }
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
  EXPECT_FALSE(dir.exists("o.jpg"));
}

}  // namespace
