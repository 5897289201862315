// Test support: a private virtual X server for tests that need a real window.
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>

extern char** environ;

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

bool xvfbinstalled() { return access(kXvfb, X_OK) == 0; }

VirtualDisplay::VirtualDisplay(const char* screen) {
  if (!xvfbinstalled()) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  // The server writes the display number it chose to this descriptor once it listens; it does
  // not reset when its last client goes, so one test's program ending cannot drop another's.
  const std::string fdtext = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",    "-displayfd", fdtext.c_str(), "-screen", "0", screen,
                        "-nolisten", "tcp",      "-noreset",     nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, kXvfb, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;  // the server ended without a display
    if (c == '\n') break;
    if (std::isdigit(static_cast<unsigned char>(c))) number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    stop();
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  name_.clear();
}
