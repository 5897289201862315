// The program end to end: start-up, options, argument sorting, counter loops, presets, the
// settings file beside the program, include errors and sub-scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmp_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/linked_program.h"

namespace {

class DriverTest : public LinkedProgramTest {
 protected:
  // A tiny 24-bit BMP image.
  void image(const std::string& name) {
    BmpFixture f;
    f.width = 2;
    f.height = 1;
    f.pixels = std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
    dir.write(name, bmpfixturebytes(f));
  }
  // A script that appends one line to log.txt and leaves without a window.
  void logscript(const std::string& name, const std::string& line) {
    dir.write(name, "OTAN \"log.txt\"\r\nOT \"" + line + "#r#n\"\r\nVQ\r\n");
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(DriverTest, NoScriptPrintsTheUsageAndEndsWithCodeZero) {
  RunResult r = run({});
  EXPECT_EQ(r.exitcode, 0);
  EXPECT_TRUE(contains(r.out, "\nUsage \n   Lumivane [Options] <ScriptFileName> [<ImageFileName>] \n"
                              " Options \n   -Fxxx   Start of $c count (From) \n"))
      << r.out;
  // The last line names the manual installed beside the program.
  EXPECT_TRUE(contains(r.out, "(See HTML-manual files for details.) \n"
                              "   Manual: doc/README.md beside the program"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Src File(s)"));
}

TEST_F(DriverTest, DefaultScriptBesideTheProgramRunsWithoutArguments) {
  logscript("lumivan.ini", "default");
  RunResult r = run({});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "default\r\n");
  EXPECT_FALSE(contains(r.out, "Usage "));
}

struct OptionErrorCase {
  std::vector<std::string> args;
  const char* printed;
};

TEST_F(DriverTest, OptionErrorsEndBeforeAnyRunWithCodeTwo) {
  logscript("s.txt", "ran");
  const OptionErrorCase cases[] = {
      {{"-Q", "s.txt"}, "\nOption error: <Q> 51"},
      {{"s.txt", "-F1Q"}, "\nOption error: <Q> 51"},
      {{"-$x", "s.txt"}, "Invalid predefinition $x\n\nOption error: <x> 78"},
      // Presets outside the variable store and counters that never end are refused.
      {{"-$10000=1", "s.txt"}, "\nOption error: <$10000> only $0 to $9999 can be preassigned."},
      {{"-$-1=1", "s.txt"}, "\nOption error: <$-1> only $0 to $9999 can be preassigned."},
      {{"-S0", "s.txt"}, "\nOption error: $c step 0 never reaches 0 from 0."},
      {{"-F1", "-T3", "-S-1", "s.txt"}, "\nOption error: $c step -1 never reaches 3 from 1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
    EXPECT_FALSE(dir.exists("log.txt"));
  }
}

struct CounterCase {
  std::vector<std::string> args;
  const char* printed;  // the start-up reading of the options
  const char* log;      // one line per run
};

TEST_F(DriverTest, CounterOptionsRunTheScriptOncePerValue) {
  logscript("s.txt", "#$c");
  const CounterCase cases[] = {
      {{"s.txt"}, "Src File(s): 1\n  s.txt\n", "0000\r\n"},
      {{"-F1T5S2", "s.txt"}, "$c: from=1 \n$c: to=5 \n$c: step=2 \n", "0001\r\n0003\r\n0005\r\n"},
      {{"-f=3", "/t4", "s.txt"}, "$c: from=3 \n$c: to=4 \n", "0003\r\n0004\r\n"},
      {{"-C7", "s.txt"}, "$c=7 \n", "0007\r\n"},
      {{"-$C2", "s.txt"}, "$c=2 \n", "0002\r\n"},
      {{"-SB", "s.txt"}, "Src File(s): 1\n", "0000\r\n"},
      {{"-F3", "-T1", "s.txt"}, "$c: from=3 \n$c: to=1 \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::remove(dir.file("log.txt").c_str());
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
    EXPECT_EQ(dir.read("log.txt"), c.log);
  }
}

TEST_F(DriverTest, PresetsTakeEffectFromTheirPlaceInTheArguments) {
  dir.write("s.txt", "OTAN \"log.txt\"\r\nOT \"#g #g#r#n\",$5,$0\r\nVQ\r\n");
  RunResult r = run({"s.txt", "-$5=2.5", "-$0=4", "s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "$0005 = 2.5\n$0000 = 4\n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "0 0\r\n2.5 4\r\n");
}

TEST_F(DriverTest, TwoScriptsWithTwoImagesAreRefused) {
  logscript("a.txt", "a");
  logscript("b.txt", "b");
  image("p.bmp");
  image("q.bmp");
  RunResult r = run({"a.txt", "b.txt", "p.bmp", "q.bmp"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_TRUE(contains(r.out, "\nMore than 2 script assigned for conversion. (2 scripts)(2 imgs)\n"))
      << r.out;
  EXPECT_TRUE(contains(r.err, "Lumivane Drag&Drop Confliction")) << r.err;
  EXPECT_FALSE(dir.exists("log.txt"));
}

TEST_F(DriverTest, ScriptsAndImagesPairByTheirCounts) {
  logscript("a.txt", "a #$c");
  logscript("b.txt", "b");
  image("p.bmp");
  image("q.bmp");
  // One script converts every image; the images run it, with their own output names.
  RunResult r = run({"a.txt", "p.bmp", "q.bmp"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Src File(s): 1\n  a.txt\nImg File(s): 2\n  p.bmp\n  q.bmp\n"));
  EXPECT_TRUE(contains(r.out, "\nImg. assigned: p.bmp\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nImg. assigned: q.bmp\n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "a 0000\r\na 0000\r\n");
  // Two scripts run each with the one image.
  std::remove(dir.file("log.txt").c_str());
  r = run({"a.txt", "b.txt", "q.bmp"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "a 0000\r\nb\r\n");
  // An image alone runs the substituting script beside it.
  std::remove(dir.file("log.txt").c_str());
  logscript("lumivan.txt", "subst");
  r = run({"p.bmp"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Substituting script : lumivan.txt \n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "subst\r\n");
}

TEST_F(DriverTest, ArgumentsBeyondTheTableAreDroppedWithAMessage) {
  logscript("s.txt", "ran");
  std::vector<std::string> args = {"s.txt"};
  for (int i = 0; i < 600; ++i) args.push_back("-K");
  RunResult r = run(args);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Too many command line parameters.\n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "ran\r\n");
}

TEST_F(DriverTest, NamesFromTheSystemBecomeShiftJis) {
  // "テスト.txt" in UTF-8 on disk; the program lists it in its own Shift-JIS form.
  logscript("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt", "ran");
  RunResult r = run({"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Src File(s): 1\n  \x83\x65\x83\x58\x83\x67.txt\n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "ran\r\n");
}

TEST_F(DriverTest, ImageKindWithoutPlugInAsksAndStopsOnNo) {
  logscript("s.txt", "ran");
  dir.write("pic.tif", "II*\0");
  // Nobody can answer here: the question takes its default, No.
  RunResult r = run({"s.txt", "pic.tif"});
  EXPECT_EQ(r.exitcode, 1);
  EXPECT_TRUE(contains(r.out, "\nSPI for .tif not found: pic.tif. \n")) << r.out;
  EXPECT_TRUE(contains(r.err, "Susie Plug-in for .tif not found")) << r.err;
  EXPECT_FALSE(dir.exists("log.txt"));
}

TEST_F(DriverTest, ScriptsReadTheNumbersInTheArgumentsName) {
  dir.write("s.txt", "OTAN \"log.txt\"\r\nOT \"#g #g#r#n\",$fa,$fh\r\nVQ\r\n");
  image("7shot0042.bmp");
  RunResult r = run({"s.txt", "7shot0042.bmp"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "42 7\r\n-1 -1\r\n");
}

TEST_F(DriverTest, WindowedBuildsRunScriptsWithoutPrinting) {
  for (const char* program : {"lumview", "lumprev"}) {
    SCOPED_TRACE(program);
    std::remove(dir.file("log.txt").c_str());
    const std::string link = dir.file(program);
    ASSERT_EQ(symlink(e2eprogram(program).c_str(), link.c_str()), 0);
    logscript("my script.txt", "#$c");
    RunResult r = e2erun(link, {"-C3", "my script.txt"},
                         {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"},
                          .timeoutseconds = 60.0});
    EXPECT_EQ(r.exitcode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("log.txt"), "0003\r\n");
  }
}

// Names the command line cannot carry are refused as command-line errors, each with its own
// reason: the windowed builds' split has no escape for a '"', and no build takes a name without
// a Shift-JIS form.
TEST_F(DriverTest, ArgumentsThatCannotBeCarriedAreCommandLineErrors) {
  const std::string quoted = "a\"b.txt";
  const std::string emoji = "\xF0\x9F\x98\x80.txt";
  logscript(quoted, "quoted");
  logscript(emoji, "emoji");
  struct Case {
    const char* program;
    std::string arg;
    const char* reason;  // nullptr: the argument runs
  };
  const Case cases[] = {
      {"lumview", quoted, "A name holding '\"' cannot be given on the command line : a\"b.txt"},
      {"lumprev", quoted, "A name holding '\"' cannot be given on the command line : a\"b.txt"},
      {"lumivane", quoted, nullptr},
      {"lumview", emoji, "File name has no Shift-JIS form : \\xF0\\x9F\\x98\\x80.txt"},
      {"lumivane", emoji, "File name has no Shift-JIS form : \\xF0\\x9F\\x98\\x80.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arg);
    std::remove(dir.file("log.txt").c_str());
    const std::string link = dir.file(c.program);
    if (!dir.exists(c.program)) {
      ASSERT_EQ(symlink(e2eprogram(c.program).c_str(), link.c_str()), 0);
    }
    RunResult r = e2erun(link, {c.arg},
                         {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "DISPLAY=", "SDL_VIDEODRIVER="},
                          .timeoutseconds = 60.0});
    ASSERT_FALSE(r.timedout);
    if (c.reason == nullptr) {
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_EQ(dir.read("log.txt"), "quoted\r\n");
      continue;
    }
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(contains(r.err, "Runtime Error:\nCommand line processing error.\n" + std::string(c.reason)))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Check free memory")) << r.err;
    if (c.arg == quoted) {
      EXPECT_FALSE(contains(r.err, "no Shift-JIS form")) << r.err;
    }
    EXPECT_FALSE(dir.exists("log.txt"));
  }
}

TEST_F(DriverTest, OutputNamesFollowTheArguments) {
  dir.write("s.txt", "REM\r\n");
  image("p.bmp");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "=> s.bmp \n")) << r.out;
  r = run({"-F1", "-T2", "s.txt", "p.bmp"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "size(2,1) 24-bit/pixel \n=> p0001.bmp \n")) << r.out;
  EXPECT_TRUE(contains(r.out, "=> p0002.bmp \n")) << r.out;
  r = run({"s.txt", "p.bmp"});
  EXPECT_TRUE(contains(r.out, "=> p-cnv.bmp \n")) << r.out;
}

TEST_F(DriverTest, MissingFilesEndWithCodeTwo) {
  RunResult r = run({"nothere.txt"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(contains(r.out, "\nCannot find: nothere.txt \n")) << r.out;
  // An image that is no image ends the run through the loader's error.
  dir.write("bad.bmp", "not an image");
  logscript("s.txt", "ran");
  r = run({"s.txt", "bad.bmp"});
  EXPECT_NE(r.exitcode, 0);
  EXPECT_FALSE(dir.exists("log.txt"));
}

TEST_F(DriverTest, IncludeErrorsNameTheirLine) {
  dir.write("s.txt", "VQ\r\n' a comment\r\nIS \"missing.txt\"\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 2);
  EXPECT_TRUE(contains(r.out, "Cannot find include file")) << r.out;
  EXPECT_TRUE(contains(r.out + r.err, "line 3")) << r.out << r.err;
}

TEST_F(DriverTest, SettingsFileBesideTheProgramIsReadFirst) {
  // The start-up reading applies $p2 and SB (its conditions are not evaluated); every run
  // reads the file again and applies what the settings mode takes, $12 among it.
  dir.write("vudodo.ini", "' settings\r\n$p2=3\r\nIF 0: SB;\r\nJPGCC 1\r\n$12=5\r\n");
  dir.write("s.txt", "OTAN \"log.txt\"\r\nOT \"#g #g#r#n\",$p2,$12\r\nVQ\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Reading VUDODO.INI ... \n")) << r.out;
  EXPECT_TRUE(contains(r.out, "SB (stream-BMP input) ")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nVUDODO.INI OK.\n")) << r.out;
  EXPECT_EQ(dir.read("log.txt"), "3 5\r\n");
}

struct SettingsErrorCase {
  const char* settings;
  const char* printed;
};

TEST_F(DriverTest, SettingsFileErrorsStopTheStart) {
  logscript("s.txt", "ran");
  const SettingsErrorCase cases[] = {
      {"TT\r\n", "\nNo action command is available."},
      {"G 2.2\r\nGA\r\n", "\nNo action command is available."},
      {"$c=1\r\n", "\nDefinition not allowed in VUDODO.ini."},
      {"12\r\n", "\nUnexpected number description."},
      {"IF 1 SB\r\n", "\nSyntax in IF sentence."},
      {"IS \"nope.ini\"\r\n", "\nCannot find include file (1) : nope.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    dir.write("vudodo.ini", c.settings);
    RunResult r = run({"s.txt"});
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
    EXPECT_FALSE(dir.exists("log.txt"));
  }
}

// Waits for a file a sub-script writes (the parent does not wait for its children).
std::string waitfor(const ScratchDir& dir, const std::string& name) {
  for (int i = 0; i < 1000 && !dir.exists(name); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return dir.read(name);
}

TEST_F(DriverTest, SubScriptsRunAsChildrenAndTheirEndIsSeen) {
  dir.write("sub.txt", "OTN \"child.txt\"\r\nOT \"child #g#r#n\",$7\r\nVQ\r\n");
  // The parent starts the child with a preset, then waits in a loop until it has ended.
  dir.write("s.txt",
            "ESP \"sub.txt\",\"-$7=9\"\r\n"
            "LI 100000000\r\n IF $esf: LE;\r\nLO\r\n"
            "OTAN \"log.txt\"\r\nOT \"ended #g#r#n\",$esf\r\nVQ\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "(proc0) ")) << r.out;
  EXPECT_EQ(waitfor(dir, "child.txt"), "child 9\r\n");
  EXPECT_EQ(dir.read("log.txt"), "ended 1\r\n");
}

TEST_F(DriverTest, SubScriptParametersMayNameFiles) {
  // The parameter text names the child's picture: the child converts it with the script.
  BmpFixture f;
  f.width = 3;
  f.height = 1;
  f.pixels = std::string(12, '\x40');
  dir.write("pics/p.bmp", bmpfixturebytes(f));
  dir.write("c.txt", "OTN \"child.txt\"\r\nOT \"w=#g#r#n\",$x\r\nVQ\r\n");
  dir.write("s.txt", "ESP \"c.txt\" \"" + dir.path() + "/pics/p.bmp\"\r\nVQ\r\n");
  RunResult r = run({"s.txt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "(proc0) ")) << r.out;
  EXPECT_FALSE(contains(r.out, "Error executing script")) << r.out;
  EXPECT_EQ(waitfor(dir, "child.txt"), "w=3\r\n");
}

// A script that is not a plain file is read once, whole, and every later reading is served from
// that text: the run after the existence test, the restart of G, the repeat block's jump back,
// the next $c value. A named pipe written by another process and a pipe on stdin (reached
// through a link to /dev/stdin) both run; one that brings no text stops with the reason and a
// non-zero exit, and nothing waits for a writer that is gone.
TEST_F(DriverTest, AScriptFromAPipeIsReadOnceAndRunsWhole) {
  const std::string script =
      "$1=0\nRE 3 $1+=1 @\n"
      "OTAN \"log.txt\"\nOT \"pass #d #$c#n\",$1\n"
      "LC 200,0,0\nG 2.2\n"  // a colour read before G: the script is read again from its start
      "MCP 1 2,2 255,0,0 255\nMIS 1 \"o%$c.bmp\"\nVQ\n";
  struct Case {
    const char* what;
    const char* link;   // the script is a link to this; nullptr: a named pipe a child writes
    std::string text;   // what comes through the pipe or stdin
    const char* fault;  // how the program refuses it; nullptr: it runs
  };
  const Case cases[] = {
      {"a named pipe", nullptr, script, nullptr},
      {"stdin through a link to /dev/stdin", "/dev/stdin", script, nullptr},
      {"a named pipe whose writer closes without writing", nullptr, "",
       "a pipe (FIFO), not a plain file, and it gave no text."},
      {"an empty stdin", "/dev/stdin", "",
       "a pipe (FIFO), not a plain file, and it gave no text."},
      {"a device that never ends", "/dev/zero", "",
       "a device, not a plain file, and it gave more than the 16 MB such a script may hold."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"log.txt", "o0000.bmp", "o0001.bmp", "q.txt"}) unlink(dir.file(name).c_str());
    dir.write("text.src", c.text);
    std::thread writer;
    RunResult wrote;
    if (c.link == nullptr) {
      ASSERT_EQ(mkfifo(dir.file("q.txt").c_str(), 0600), 0);
      // The writer's open waits for the program's first open, as any writer of a pipe does.
      writer = std::thread([&] {
        wrote = e2erun("/bin/sh", {"-c", "cat text.src > q.txt"},
                       {.cwd = dir.path(), .input = "", .env = {}, .timeoutseconds = 10.0});
      });
    } else {
      ASSERT_EQ(symlink(c.link, dir.file("q.txt").c_str()), 0);
    }
    const RunResult r = e2erun(exe, {"-F0", "-T1", "q.txt"},
                               {.cwd = dir.path(), .input = c.link ? c.text : "",
                                .env = {"LC_ALL=C"}, .timeoutseconds = 20.0});
    if (writer.joinable()) writer.join();
    EXPECT_FALSE(r.timedout) << "the program waited on its script";
    if (r.timedout) continue;
    if (c.link == nullptr) {
      EXPECT_EQ(wrote.exitcode, 0) << "the writer was left waiting";
    }
    if (c.fault == nullptr) {
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_TRUE(contains(r.out, "Restart reading")) << r.out;
      // Each $c value ran the whole script, its repeat block three times, once after the
      // restart.
      EXPECT_EQ(dir.read("log.txt"), "pass 3 0000\npass 3 0001\n");
      EXPECT_TRUE(dir.exists("o0000.bmp"));
      EXPECT_TRUE(dir.exists("o0001.bmp"));
    } else {
      EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
      EXPECT_TRUE(contains(r.err, std::string("Cannot read q.txt: ") + c.fault)) << r.err;
      EXPECT_FALSE(dir.exists("log.txt"));
      EXPECT_FALSE(dir.exists("o0000.bmp"));
    }
  }
}

// A script that is there but cannot be opened (here a file and a pipe of root's that user 1000
// may not read) stops with the system's reason, not only its name in the error box.
TEST_F(DriverTest, AScriptThatCannotBeOpenedSaysWhy) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  dir.write("p.txt", "VQ\n");
  ASSERT_EQ(chmod(dir.file("p.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("q.txt").c_str(), 0600), 0);
  for (const char* name : {"p.txt", "q.txt"}) {
    SCOPED_TRACE(name);
    const RunResult r = e2erun(kSetpriv,
                               {"--reuid=1000", "--regid=1000", "--clear-groups",
                                e2eprogram("lumivane"), name},
                               {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"},
                                .timeoutseconds = 20.0});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, std::string("Cannot open ") + name + ": Permission denied"))
        << r.err;
  }
}

}  // namespace
