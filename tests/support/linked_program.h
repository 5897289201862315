// End-to-end fixture: a scratch folder with the program linked into it, so that the settings file
// and whatever the program looks for "beside the program" are the test's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

class LinkedProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    exe = dir.file("lumivane");
    ASSERT_EQ(symlink(e2eprogram("lumivane").c_str(), exe.c_str()), 0);
  }
  // Runs the linked program in the folder with a plain locale; never past a minute.
  RunResult run(const std::vector<std::string>& args) {
    RunResult r = e2erun(exe, args, {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"},
                                     .timeoutseconds = 60.0});
    EXPECT_FALSE(r.timedout);
    return r;
  }
  ScratchDir dir;
  std::string exe;
};
