// The run's input picture: a load that ESC stops is reported as stopped, not as a damaged file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/reset_all.h"
#include "app/run_loop.h"
#include "formats/png/png_io.h"
#include "formats/save_options.h"
#include "platform/console.h"
#include "platform/key_codes.h"
#include "platform/keys.h"
#include "script/error_report.h"
#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"

namespace {

TEST(InputLoadTest, EscDuringTheLoadSaysTheLoadWasStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  BmpFixture f;
  f.width = 2;
  f.height = 2;
  f.pixels = std::string(16, '\x40');
  const std::string bmp = dir.write("p.bmp", bmpfixturebytes(f));
  const std::vector<uint8_t> plane(4 * 4, 0x80);
  const std::string png = dir.file("q.png");
  ASSERT_EQ(pngsave(png.c_str(), 4, 4, plane.data(), plane.data(), plane.data(), plane.data(), 0,
                    SaveOptions{}),
            0);
  struct Case {
    std::string path;
    bool stream;  // the PNG may load on a thread of its own while the run goes on
  };
  const Case cases[] = {{bmp, false}, {png, false}, {png, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.stream ? " streamed" : ""));
    resetprogramstate();
    g_errreport.NoErrorBox = -1;  // an error ends the process without a box
    EXPECT_EXIT(
        {
          dup2(2, 1);
          keyput(KEY_ESC);
          runloadinput(c.path, c.stream);
          conflush();
          std::exit(0);
        },
        testing::ExitedWithCode(2), "Loading the image .*[pq]\\.[bmpng]+ was stopped by ESC\\.\n");
  }
  // Without the key the same files load.
  for (const Case& c : cases) {
    resetprogramstate();
    testing::internal::CaptureStdout();
    runloadinput(c.path, false);
    conflush();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("OK.\n"), std::string::npos) << c.path;
  }
}

}  // namespace
