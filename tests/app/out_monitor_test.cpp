// The console monitor build's monitor window on a real (virtual) screen smaller than the
// built-in metrics: it fits the display's work area and shows the rows its save is due to show.
// Skipped when Xvfb is not installed.
#include "app/out_monitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/reset_all.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "executor/run_frame.h"
#include "script/run_facts.h"
#include "platform/build_kind.h"
#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

namespace {

// 1100 x 1600: the top 800 rows red, the rest blue, R, G, B, A per pixel.
std::vector<uint8_t> redoverblue(int32_t y) {
  std::vector<uint8_t> row(1100 * 4);
  for (size_t x = 0; x < 1100; x++) {
    row[4 * x] = y < 800 ? 255 : 0;
    row[4 * x + 2] = y < 800 ? 0 : 255;
    row[4 * x + 3] = 255;
  }
  return row;
}

TEST(OutMonitorScreen, FitsTheWorkAreaAndShowsItsRows) {
  if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay x("1024x768x24");
  ASSERT_TRUE(x.ok());
  setenv("DISPLAY", x.name().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  resetprogramstate();
  hostsetmemory(false);
  buildsetkind(BuildKind::CLumView);
  struct Case {
    MonitorRows rows;
    bool red;  // the colour every shown row has: red for the top rows, blue for the bottom
  };
  for (const Case c : {Case{MonitorRows::Bottom, false}, Case{MonitorRows::Top, true}}) {
    SCOPED_TRACE(c.red ? "top rows" : "bottom rows");
    winreset();
    g_runfacts.TitleFormat = kViewMonitor;
    ScratchDir dir;
    OutMonitor m("Lumivane monitor ", dir.file("pic.bmp").c_str(), 1100, 1600, c.rows);
    ASSERT_TRUE(m.opened());
    EXPECT_EQ(m.width(), 1024 - 2 * winframewidth());
    EXPECT_EQ(m.height(), 768 - 2 * winframeheight() - wincaptionheight());
    m.start();
    for (int32_t y = 0; y < 1600; y++) m.row(y, redoverblue(y).data());
    const std::vector<uint8_t>& page = g_win.WinPageBuf[0];
    ASSERT_EQ(page.size(), static_cast<size_t>(m.width()) * m.height() * 3);
    for (int32_t wy : {0, m.height() / 2, m.height() - 1}) {
      const uint8_t* p = &page[static_cast<size_t>(wy) * m.width() * 3];
      EXPECT_EQ(p[0], c.red ? 255 : 0) << "window row " << wy;
      EXPECT_EQ(p[2], c.red ? 0 : 255) << "window row " << wy;
    }
  }
  winreset();
  hostvideostop();
  buildsetkind(BuildKind::Lumivane);
}

}  // namespace
