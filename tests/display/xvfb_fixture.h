// Display tests with a real window: each test starts its own virtual X server and points SDL's
// X11 driver at it, with the executor fixture for scripts. Skipped when Xvfb is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "display/win_host.h"
#include "display/win_main.h"
#include "tests/executor/exec_fixture.h"
#include "tests/support/xvfb.h"

// A virtual display that the window host shows its windows on while the object lives.
class HostOnXvfb {
 public:
  HostOnXvfb() {
    if (!x_.ok()) return;
    setenv("DISPLAY", x_.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    hostsetmemory(false);
    winreset();
  }
  ~HostOnXvfb() {
    hostvideostop();
    winreset();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
  }
  HostOnXvfb(const HostOnXvfb&) = delete;
  HostOnXvfb& operator=(const HostOnXvfb&) = delete;
  bool ok() const { return x_.ok(); }
  const std::string& name() const { return x_.name(); }

 private:
  VirtualDisplay x_;
};

class XvfbFixture : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    if (!xvfbinstalled()) GTEST_SKIP() << "Xvfb is not installed";
    x_ = std::make_unique<HostOnXvfb>();
    ASSERT_TRUE(x_->ok());
  }
  void TearDown() override {
    x_.reset();
    ExecFixture::TearDown();
  }
  // True when the test goes on: the server is up.
  bool started() { return !IsSkipped() && !HasFatalFailure(); }
  std::unique_ptr<HostOnXvfb> x_;
};
