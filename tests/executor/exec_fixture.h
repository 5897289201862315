// Test fixture for the executor: a script (and optionally a settings file) in a scratch folder,
// run in-process through screxecute with the printed text captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>

#include "app/reset_all.h"
#include "app/run_loop.h"
#include "app/startup.h"
#include "engine/op_list.h"
#include "executor/run_frame.h"
#include "platform/console.h"
#include "platform/file_channels.h"
#include "script/error_report.h"
#include "script/script_state.h"
#include "script/source_reader.h"
#include "tests/support/e2e.h"

class ExecFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    resetprogramstate();
    g_errreport.NoErrorBox = -1;  // an error ends the process without a box
    g_startup.ExeDir = dir.path() + "/exe/";
  }
  void TearDown() override {
    scrcloseall();
    wsfclose();
  }

  struct Result {
    int rc;
    std::string printed;
  };
  // Runs the script text; the settings file is written beside the "program" when given, and
  // there is none otherwise.
  Result run(const std::string& script, const std::string& settings = "") {
    std::filesystem::remove(dir.file("exe/vudodo.ini"));
    if (!settings.empty()) dir.write("exe/vudodo.ini", settings);
    const std::string path = dir.write("s.txt", script);
    oplistreset();  // as main does before every run
    testing::internal::CaptureStdout();
    Result r{screxecute(path.c_str()), ""};
    conflush();
    r.printed = testing::internal::GetCapturedStdout();
    return r;
  }
  // For death tests: the run's console text goes to standard error, where gtest matches it.
  void runtoerr(const std::string& script, const std::string& settings = "") {
    if (!settings.empty()) dir.write("exe/vudodo.ini", settings);
    const std::string path = dir.write("s.txt", script);
    dup2(2, 1);
    screxecute(path.c_str());
    conflush();
    std::exit(0);
  }
  float var(int n) const { return g_script.VarStore[n]; }
  // A table of scripts, each run from fresh variables, and the value of $1 each leaves.
  struct VarCase {
    const char* script;
    float v1;
  };
  void expectvar1(std::span<const VarCase> cases) {
    for (const VarCase& c : cases) {
      SCOPED_TRACE(c.script);
      scriptstatereset();
      Result r = run(c.script);
      ASSERT_EQ(r.rc, 0) << r.printed;
      EXPECT_EQ(var(1), c.v1);
    }
  }

  ScratchDir dir;
};
