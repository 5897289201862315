// Display window tests: a window without a display (memory host) in a known state, and helpers
// to read its pages and screen.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/reset_all.h"
#include "display/win_events.h"
#include "display/win_host.h"
#include "display/win_main.h"
#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/keys.h"

class WinTest : public testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    consetreleased(false);
    consetcodeset(0);
    hostsetmemory(true);
    resetprogramstate();
  }
  void TearDown() override {
    winreset();
    hostsetmemory(false);
  }
  // Opens a one- or two-page window of w x h content.
  void open(int32_t w = 640, int32_t h = 400, int32_t pages = 1) {
    ASSERT_EQ(wincreate(w, h, pages, "t", 0), 0);
  }
  static std::array<int, 3> page(int p, int x, int y) {
    const uint8_t* px = g_win.WinPageBuf[p].data() + (static_cast<size_t>(y) * g_win.WinWidth + x) * 3;
    return {px[0], px[1], px[2]};
  }
  static std::array<int, 3> screen(int x, int y) {
    const uint8_t* px = g_win.ScreenBuf.data() + (static_cast<size_t>(y) * g_win.ScreenW + x) * 3;
    return {px[0], px[1], px[2]};
  }
  template <typename F>
  static std::string capture(F&& f) {
    testing::internal::CaptureStdout();
    f();
    conflush();
    return testing::internal::GetCapturedStdout();
  }
  static int32_t send(WinMsg kind, int32_t a = 0, int32_t b = 0, int32_t mods = 0) {
    return winproc(WinMessage(kind, a, b, mods));
  }
};
