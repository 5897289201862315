// Script errors end the program with the error box: file, line, excerpt and exit code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/xvfb.h"

namespace {

// "12" where a command is expected is a script error in every version of the language.
constexpr const char* kFailingInclude = "BC 1,2,3\r\n12\r\nEND\r\n";

RunResult runlumivane(const ScratchDir& dir, const std::string& script,
                      std::vector<std::string> env = {}) {
  return e2erun(e2eprogram("lumivane"), {script}, {.cwd = dir.path(), .env = std::move(env)});
}

TEST(ErrorBox, ErrorInIncludedFileNamesThatFileAndLine) {
  ScratchDir dir;
  dir.write("sub.txt", kFailingInclude);
  dir.write("main.txt", "IS sub.txt\r\nVQ\r\n");
  RunResult r = runlumivane(dir, "main.txt");
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_NE(r.out.find("\nUnexpected number description. (1) <line 2 : sub.txt>\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("[Lumivane : Error]\nError happened reading on line 2\nin file "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("sub.txt.\nBC 1,2,3\n12\nEND\nError point: \"1\"\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Check error position on the command prompt window."), std::string::npos);
  // The reason itself, not only the frame of the box, reaches stderr.
  EXPECT_NE(r.err.find("lumivane: Unexpected number description. (1) <line 2 : sub.txt>"),
            std::string::npos)
      << r.err;
}

TEST(ErrorBox, StatementOverSeveralLinesIsNamedByItsFirstLine) {
  // GB reads its coordinates across line ends; the x on line 6 ends the statement of line 3.
  ScratchDir dir;
  dir.write("s.txt", "VQ\r\n// two lines before it\r\nGB 1,\r\n2,\r\n3,\r\nx\r\nEND\r\n");
  RunResult r = runlumivane(dir, "s.txt", {"LC_ALL=C"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  // The console says where the error was found, the box where the statement began.
  EXPECT_NE(r.out.find(" (GB) <line 6 : s.txt>\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error happened reading on line 3\nin file "), std::string::npos) << r.err;
  // The excerpt starts with the statement; the error point is its text up to its first line end.
  EXPECT_NE(r.err.find("s.txt.\nGB 1,\n2,\n3,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error point: \"GB 1,\"\n"), std::string::npos) << r.err;
}

TEST(ErrorBox, ScriptIncludingItselfEndsWithAScriptError) {
  // Each include opens another level; the sixteenth is refused as a script error instead of
  // running out of files or stack.
  ScratchDir dir;
  dir.write("self.txt", "$1=$1+1\r\nIS self.txt\r\n");
  RunResult r = runlumivane(dir, "self.txt", {"LC_ALL=C"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_NE(r.out.find("\nCannot nest over 15 include files : self.txt (IS) <line 2 : self.txt>\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Error happened reading on line 2\nin file "), std::string::npos) << r.err;
}

TEST(ErrorBox, NoErrorBoxEndsWithoutTheBox) {
  ScratchDir dir;
  dir.write("sub.txt", kFailingInclude);
  dir.write("main.txt", "NE\r\nIS sub.txt\r\nVQ\r\n");
  RunResult r = runlumivane(dir, "main.txt");
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_NE(r.out.find("<line 2 : sub.txt>"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Lumivane : Error"), std::string::npos) << r.err;
}

TEST(ErrorBox, JapaneseUserGetsTheJapaneseBox) {
  ScratchDir dir;
  dir.write("s.txt", "12\r\n");
  // LC_MESSAGES decides the language here (the inherited LANG comes first in the environment);
  // LC_CTYPE makes the terminal UTF-8.
  RunResult r = runlumivane(dir, "s.txt", {"LC_MESSAGES=ja_JP.UTF-8", "LC_CTYPE=C.UTF-8"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  // Shown on a UTF-8 terminal: "Lumivane : エラー" and "位置 1 行目" (line 1).
  EXPECT_NE(r.err.find("[Lumivane : \xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC]"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\xE4\xBD\x8D\xE7\xBD\xAE 1 \xE8\xA1\x8C\xE7\x9B\xAE"), std::string::npos)
      << r.err;
}

// The windows of the display that have this name, or this class when name is empty.
std::vector<XTopWindow> windowsof(const std::string& display, const std::string& name,
                                  const std::string& wmclass = "") {
  std::vector<XTopWindow> out;
  for (const XTopWindow& w : xtopwindows(display)) {
    if (name.empty() ? w.wmclass == wmclass : w.name == name) out.push_back(w);
  }
  return out;
}

TEST(ErrorBox, OnADisplayTheBoxAppearsAndTheWindowStaysUntilItIsAnswered) {
  VirtualDisplay display;
  if (!display.ok()) GTEST_SKIP() << "no virtual X server";
  ScratchDir dir;
  // The drawing opens the script's window; the error comes after it.
  dir.write("w.txt", "S 64,64\nGB 0,0,10,10\nQQ 1\n");
  RunResult r;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    r = e2erun(e2eprogram("lumivane"), {"w.txt"},
               {.cwd = dir.path(), .env = {"DISPLAY=" + display.name()}, .timeoutseconds = 30});
    ended = true;
  });
  std::vector<XTopWindow> box;
  for (int i = 0; i < 200 && box.empty() && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    box = windowsof(display.name(), "Lumivane : Error");
  }
  if (box.size() != 1) {
    run.join();
    FAIL() << "no error box appeared: " << r.err;
  }
  // The box waits for its answer, with the script's window still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ended);
  EXPECT_EQ(windowsof(display.name(), "", "lumivane").size(), 1u);
  EXPECT_TRUE(xsendkey(display.name(), box[0].id, "Return"));
  run.join();
  ASSERT_FALSE(r.timedout) << "the answer did not end the program";
  EXPECT_EQ(r.exitcode, 2) << r.err;
  EXPECT_NE(r.err.find("lumivane: Syntax: Unexpected command or string : QQ"), std::string::npos)
      << r.err;
  EXPECT_TRUE(windowsof(display.name(), "", "lumivane").empty());
}

}  // namespace
