// The script's text output and the variable dump as files of the real program: two programs
// appending at once, a pipe or the console as the file, a file that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

extern char** environ;

namespace {

RunResult runin(const ScratchDir& dir, const std::string& script, double seconds = 30) {
  return e2erun(e2eprogram("lumivane"), {script},
                {.cwd = dir.path(),
                 .input = "",
                 .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                 .timeoutseconds = seconds});
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t countof(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// How many lines of text are whole lines of pattern (its first group the line's number); the
// numbers must run 0, 1, 2... in order. Other lines (the console's) are passed over.
int numberedlines(const std::string& text, const std::regex& pattern) {
  std::istringstream in(text);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) continue;
    EXPECT_EQ(std::stoi(m[1].str()), next) << line;
    ++next;
  }
  return next;
}

// A script that appends `lines` numbered lines of 40 bytes to log.txt, each starting with tag.
std::string appender(char tag, int lines) {
  return std::string("OTAN \"log.txt\"\n$1=0\nRE ") + std::to_string(lines) + " OT \"" + tag +
         " line #d of the run, padded to forty#n\",$1 $1+=1 @\nVQ\n";
}

// Checks that log ends at a line end and that every line of it is one whole line of the
// appenders: no line split by another's text. Returns each tag's line count, and fails when a
// tag's numbers do not run 0, 1, 2... in order.
std::map<char, int> wholelines(const std::string& log) {
  static const std::regex kLine("([A-Z]) line ([0-9]+) of the run, padded to forty");
  std::map<char, int> counts;
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "a cut last line";
  std::istringstream in(log);
  std::string line;
  int bad = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    const bool whole = std::regex_match(line, m, kLine);
    // A line another's text split also puts the next one out of its order.
    if (!whole || std::stoi(m[2].str()) != counts[m[1].str()[0]]) {
      if (++bad <= 3) ADD_FAILURE() << "not a whole line in its place: " << line;
      continue;
    }
    ++counts[m[1].str()[0]];
  }
  EXPECT_EQ(bad, 0);
  return counts;
}

// Two programs append 500 lines each to a file that neither finds: every line of both is there,
// whichever creates the file. One program alone gives its 500 lines too.
TEST(TextOutputE2E, TwoProgramsAppendingToAMissingFileLoseNoLine) {
  constexpr int kTrials = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    dir.write("a.txt", "OTAN \"log.txt\"\nRE 500 OT \"line a#n\" @\nVQ\n");
    dir.write("b.txt", "OTAN \"log.txt\"\nRE 500 OT \"line b#n\" @\nVQ\n");
    RunResult ra, rb;
    std::thread other([&] { rb = runin(dir, "b.txt"); });
    ra = runin(dir, "a.txt");
    other.join();
    ASSERT_EQ(ra.exitcode, 0) << ra.out << ra.err;
    ASSERT_EQ(rb.exitcode, 0) << rb.out << rb.err;
    const std::string log = dir.read("log.txt");
    ASSERT_EQ(countof(log, "line a\n"), 500u);
    ASSERT_EQ(countof(log, "line b\n"), 500u);
    EXPECT_EQ(log.size(), 1000u * 7);
  }
  ScratchDir dir;
  dir.write("a.txt", "OTAN \"log.txt\"\nRE 500 OT \"line a#n\" @\nVQ\n");
  RunResult r = runin(dir, "a.txt");
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "(new file) ")) << r.out;
  EXPECT_EQ(dir.read("log.txt").size(), 500u * 7);
}

// Three programs append 3,000 lines each to one file at once: the channel's writes end at line
// ends, so no line is split by another program's text, and every line arrives once.
TEST(TextOutputE2E, ThreeProgramsAppendingAtOnceKeepEveryLineWhole) {
  ScratchDir dir;
  const char tags[] = {'A', 'B', 'C'};
  for (char t : tags) dir.write(std::string(1, t) + ".txt", appender(t, 3000));
  RunResult r[3];
  std::thread b([&] { r[1] = runin(dir, "B.txt"); });
  std::thread c([&] { r[2] = runin(dir, "C.txt"); });
  r[0] = runin(dir, "A.txt");
  b.join();
  c.join();
  for (const RunResult& one : r) ASSERT_EQ(one.exitcode, 0) << one.out << one.err;
  const std::map<char, int> counts = wholelines(dir.read("log.txt"));
  EXPECT_EQ(counts, (std::map<char, int>{{'A', 3000}, {'B', 3000}, {'C', 3000}}));
}

// A program killed while it appends (SIGKILL at its third write to the file) leaves only whole
// lines: the next program's lines start on a line of their own.
TEST(TextOutputE2E, AnAppenderKilledAtAWriteLeavesOnlyWholeLines) {
  ScratchDir dir;
  RunOptions o{.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"}};
  if (const std::string why = e2etraced(o); !why.empty()) GTEST_SKIP() << why;
  dir.write("A.txt", appender('A', 3000));
  dir.write("B.txt", appender('B', 500));
  dir.write("log.txt", "");  // strace's path filter names a file that is there
  const RunResult killed =
      e2erun(kStrace,
             {"-f", "-qq", "-o", "/dev/null", "-P", "log.txt", "-e", "trace=write", "-e",
              "inject=write:signal=KILL:when=3", e2eprogram("lumivane"), "A.txt"},
             o);
  ASSERT_FALSE(killed.timedout);
  EXPECT_EQ(killed.exitcode, 128 + SIGKILL) << killed.out << killed.err;
  const RunResult after = runin(dir, "B.txt");
  ASSERT_EQ(after.exitcode, 0) << after.out << after.err;
  const std::map<char, int> counts = wholelines(dir.read("log.txt"));
  // Two writes of whole lines (37 to 40 bytes), each at most the buffer.
  EXPECT_GT(counts.count('A') ? counts.at('A') : 0, 0);
  EXPECT_LE(counts.count('A') ? counts.at('A') : 0, 2 * 8192 / 37);
  EXPECT_EQ(counts.count('B') ? counts.at('B') : 0, 500);
}

// A restart by G reads the script again, and its text again: what the first pass wrote stays
// and is not written twice, what it still held is written once by the second pass, and nothing
// is cut from the file, so the 1,000 lines another program appended meanwhile stay. The first
// pass waits at a gate (a FIFO it writes more into than a pipe holds) while the other program
// runs: after it opened log.txt and wrote to it, before the restart.
TEST(TextOutputE2E, ARestartKeepsTheLinesAnotherProgramAppended) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("gate").c_str(), 0600), 0);
  dir.write("other.txt", "OTAN \"log.txt\"\nRE 1000 OT \"other line#n\" @\nVQ\n");
  dir.write("s.txt",
            "OTAN \"log.txt\"\n$1=0\nRE 300 OT \"ours #d, before the gate#n\",$1 $1+=1 @\n"
            "BC 100,50,20\n"
            "OTAN \"gate\"\nRE 3000 OT \"through the gate, padded to forty bytes#n\" @\n"
            "OTAN \"log.txt\"\nOT \"ours, held at the restart#n\"\n"
            "G 2.2\n"
            "OT \"ours, after the restart#n\"\nVQ\n");
  std::atomic<bool> done{false};
  RunResult other;
  bool othersran = false;
  std::thread gate([&] {
    const int fd = open(dir.file("gate").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    char buf[4096];
    while (!done) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0 && !othersran) {
        // The first pass is at the gate and cannot get past it before it is read.
        other = runin(dir, "other.txt");
        othersran = true;
      }
      if (n <= 0) usleep(2000);
    }
    close(fd);
  });
  const RunResult r = runin(dir, "s.txt");
  done = true;
  gate.join();
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(countof(r.out, "Restart reading"), 1u) << r.out;
  ASSERT_TRUE(othersran);
  EXPECT_EQ(other.exitcode, 0) << other.out << other.err;
  const std::string log = dir.read("log.txt");
  EXPECT_EQ(countof(log, "other line\n"), 1000u);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(countof(log, "ours " + std::to_string(i) + ", before the gate\n"), 1u) << i;
  EXPECT_EQ(countof(log, "ours, held at the restart\n"), 1u);
  EXPECT_EQ(countof(log, "ours, after the restart\n"), 1u);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1302);
}

// Whether OTN/OTAN find a file there is asked of the name, not of reading it: as a user who may
// write a file but not read it, OTAN appends to it and OTN (a bare name) takes the next
// numbered name instead of cutting it; a file the user may not write either is refused with
// the reason, and a folder the user may not look into is no missing folder: refused, with the
// reason naming the file. No file is cut or made where it must not be.
TEST(TextOutputE2E, AnExistingFileTheUserMayNotReadIsNoMissingFile) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  struct Case {
    const char* what;
    const char* script;
    mode_t mode;  // of log.txt, which holds "old\n" and belongs to the user
    int exitcode;
    const char* said;
    const char* log;       // log.txt afterwards
    const char* numbered;  // log-0001.txt afterwards ("" none)
  };
  const Case cases[] = {
      {"OTAN, write-only", "OTAN \"log.txt\"\nOT \"new#n\"\nVQ\n", 0200, 0, "(file append) ",
       "old\nnew\n", ""},
      {"OTN, write-only", "OTN \"log.txt\"\nOT \"new#n\"\nVQ\n", 0200, 0,
       "(name changed to <log-0001.txt>) ", "old\n", "new\n"},
      {"OTAN, neither", "OTAN \"log.txt\"\nOT \"new#n\"\nVQ\n", 0000, 1,
       "Write output failed: log.txt. (Permission denied)", "old\n", ""},
      {"OTAN into a folder the user may not search", "OTAN \"shut/log.txt\"\nVQ\n", 0600, 2,
       "Cannot open shut/log.txt: Permission denied (OTAN) <line 1 : s.txt>", "old\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("s.txt", c.script);
    dir.write("log.txt", "old\n");
    ASSERT_EQ(chown(dir.file("log.txt").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(dir.file("log.txt").c_str(), c.mode), 0);
    dir.write("shut/log.txt", "old\n");
    ASSERT_EQ(chmod(dir.file("shut").c_str(), 0700), 0);  // root's: user 1000 may not search it
    const RunResult r = e2erun(kSetpriv,
                               {"--reuid=1000", "--regid=1000", "--clear-groups",
                                e2eprogram("lumivane"), "s.txt"},
                               {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"}});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.said)) << r.out;
    EXPECT_EQ(dir.read("log.txt"), c.log);
    EXPECT_EQ(dir.read("log-0001.txt"), c.numbered);
    EXPECT_EQ(dir.read("shut/log.txt"), "old\n");
  }
}

// A pipe named as the text output or the dump is opened once, so its reader gets the whole
// text before its end; the console's own /dev/stdout takes the text like any file. Nothing
// waits for ever: the program and the reader each have a time limit.
TEST(TextOutputE2E, APipeOrTheConsoleTakesTheWholeText) {
  struct Case {
    const char* what;
    std::string script;
    std::string expected;
  };
  const Case cases[] = {
      {"OTAN to a pipe", "OTAN \"pipe.txt\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n"},
      {"OTN to a pipe named with its folder",
       "OTN \"./pipe.txt\"\nOT \"one#n\"\nOTN \"\"\nOT \"lost\"\nVQ\n", "one\n"},
      {"SUV to a pipe", "S 4,4\nSUV 0,1, \"pipe.txt\"\n$1=5\n", "\r\n:\r\n $001= 5 \r\n"},
      {"OTAN to the console", "OTAN \"/dev/stdout\"\nOT \"on the console#n\"\nVQ\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    dir.write("s.txt", c.script);
    const bool piped = !c.expected.empty();
    RunResult reader;
    std::thread read;
    if (piped) read = std::thread([&] { reader = e2erun("/usr/bin/timeout", {"10", "cat", dir.file("pipe.txt")}); });
    RunResult r = runin(dir, "s.txt", 10);
    if (piped) {
      read.join();
      EXPECT_EQ(reader.out, c.expected);
      EXPECT_EQ(reader.exitcode, 0) << "the reader was left waiting";
    } else {
      EXPECT_TRUE(has(r.out, "on the console\n")) << r.out;
    }
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  }
}

// A text that cannot be written ends the script with the system's reason on stderr, after the
// channel's own message on stdout; the command or the line that met it is named. The failure
// is found when the text is written: at the OT that fills the buffer, or at the close (the end
// of the script names its last line, not the empty one after its last line end).
TEST(TextOutputE2E, ATextThatCannotBeWrittenEndsTheScriptWithTheReason) {
  struct Case {
    const char* what;
    std::string script;
    const char* where;
  };
  // More than the channel's buffer of lines: the write fails at OT itself.
  const std::string big = "RE 40 OT \"" + std::string(250, 'x') + "#n\" @\n";
  // One line longer than the buffer waits for its end: here the close at the end of the script.
  const std::string longline = "RE 40 OT \"" + std::string(250, 'x') + "\" @\n";
  const Case cases[] = {
      {"closed at the end", "OTN \"./full.txt\"\nOT \"abc#n\"\n", "<line 2 : s.txt>"},
      {"closed at the end, no last line end", "OTN \"./full.txt\"\nOT \"abc#n\"",
       "<line 2 : s.txt>"},
      {"closed at the end after empty lines", "OTN \"./full.txt\"\nOT \"abc#n\"\n\n\n",
       "<line 4 : s.txt>"},
      {"one line longer than the buffer", "OTAN \"full.txt\"\n" + longline + "VQ\n",
       "<line 3 : s.txt>"},
      {"closed by an empty name", "OTAN \"full.txt\"\nOT \"abc#n\"\nOTN \"\"\nVQ\n",
       "(OTN) <line 3 : s.txt>"},
      {"closed by the next output", "OTAN \"full.txt\"\nOT \"abc\"\nOTAN \"other.txt\"\nVQ\n",
       "(OTAN) <line 3 : s.txt>"},
      {"more than a buffer", "OTAN \"full.txt\"\n" + big + "VQ\n", "(OT) <line 2 : s.txt>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(symlink("/dev/full", dir.file("full.txt").c_str()), 0);
    dir.write("s.txt", c.script);
    RunResult r = runin(dir, "s.txt");
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Src file writing error.(or Disk full)\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Cannot write ")) << r.err;
    EXPECT_TRUE(has(r.err, "full.txt: No space left on device " + std::string(c.where))) << r.err;
    EXPECT_FALSE(dir.exists("other.txt"));
  }
}

// Three programs run OTN on a name that exists, two of them held (strace delays their open of
// the first numbered name) after they found it free, while the third finds it free too and
// writes its text there: each takes a numbered name of its own by creating it, none cuts what
// another wrote, and every line of every program is kept.
TEST(TextOutputE2E, ProgramsTakingNumberedNamesAtOnceEachGetTheirOwn) {
  constexpr int kTrials = 3;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    ScratchDir dir;
    RunOptions o{.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"}};
    if (const std::string why = e2etraced(o); !why.empty()) GTEST_SKIP() << why;
    dir.write("log.txt", "old\n");
    for (char t : {'A', 'B', 'C'})
      dir.write(std::string(1, t) + ".txt",
                std::string("OTN \"log.txt\"\n$1=0\nRE 300 OT \"") + t +
                    " line #d of the run, padded to forty#n\",$1 $1+=1 @\nVQ\n");
    ScratchDir logs;
    auto held = [&](const std::string& script) {
      return e2erun(kStrace,
                    {"-f", "-qq", "-o", logs.file(script), "-P", "log-0001.txt", "-e",
                     "trace=openat", "-e", "inject=openat:delay_enter=1500000:when=1",
                     e2eprogram("lumivane"), script},
                    o);
    };
    RunResult r[3];
    std::thread b([&] { r[1] = held("B.txt"); });
    std::thread c([&] { r[2] = held("C.txt"); });
    // strace writes the call as it enters it, before the delay: both found the name free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(has(logs.read("B.txt"), "openat(") && has(logs.read("C.txt"), "openat(")) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r[0] = runin(dir, "A.txt");
    b.join();
    c.join();
    std::set<std::string> names;
    for (const RunResult& one : r) {
      ASSERT_FALSE(one.timedout);
      ASSERT_EQ(one.exitcode, 0) << one.out << one.err;
      static const std::regex kChanged("\\(name changed to <(log-000[1-9]\\.txt)>\\)");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(one.out, m, kChanged)) << one.out;
      names.insert(m[1].str());
    }
    EXPECT_EQ(names.size(), 3u) << "no two programs on one name";
    EXPECT_EQ(dir.read("log.txt"), "old\n");
    std::map<char, int> all;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      for (const auto& [tag, n] : wholelines(dir.read(name))) all[tag] += n;
    }
    EXPECT_EQ(all, (std::map<char, int>{{'A', 300}, {'B', 300}, {'C', 300}}));
  }
}

// The program's own output named as the file (/dev/stdout) is written through: through a pipe
// the text and the dump arrive, and with stdout sent to a file by ">>" or ">" they go where the
// console's lines go: what the file held stays, the console's lines stay, the text comes after
// the console's lines printed before it, and the run ends well.
TEST(TextOutputE2E, TheProgramsOwnOutputIsWrittenThrough) {
  struct Case {
    const char* what;
    std::string script;
    std::string text;    // what the file gets
    const char* before;  // a console line printed before the text is written
  };
  const Case cases[] = {
      {"SUV", "S 4,4\n$1=5\nSUV 0,1, \"/dev/stdout\"\n", "\r\n:\r\n $001= 5 \r\n", "SUV"},
      {"OTN", "OTN \"/dev/stdout\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n",
       "(Starting writing text: /dev/stdout)"},
      {"OTAN", "OTAN \"/dev/stdout\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n",
       "(Start appending text: /dev/stdout)"},
      {"OTN on /dev/fd/1", "OTN \"/dev/fd/1\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n",
       "(Starting writing text: /dev/fd/1)"},
  };
  for (const Case& c : cases) {
    for (const char* how : {"| cat >", ">>", ">"}) {
      SCOPED_TRACE(std::string(c.what) + " " + how);
      ScratchDir dir;
      dir.write("s.txt", c.script);
      dir.write("out.txt", "earlier\n");
      const RunResult r = e2erun(
          "/bin/sh", {"-c", "'" + e2eprogram("lumivane") + "' s.txt " + how + " out.txt"},
          {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
           .timeoutseconds = 30});
      ASSERT_FALSE(r.timedout);
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      const std::string out = dir.read("out.txt");
      const bool kept = std::string(how) == ">>";
      EXPECT_EQ(out.rfind("earlier\n", 0) == 0, kept) << out;
      const size_t text = out.find(c.text);
      const size_t console = out.find(c.before);
      ASSERT_NE(text, std::string::npos) << out;
      ASSERT_NE(console, std::string::npos) << out;
      EXPECT_LT(console, text) << out;
      EXPECT_EQ(countof(out, c.text), 1u) << out;
      EXPECT_TRUE(has(out, "=> ")) << "the console's lines stay\n" << out;
    }
  }
}

// The file stdout was sent to, named by its own name, is the program's own output too: the
// text goes through it after the console's lines, nothing earlier in the file is cut or
// replaced, and the console's lines after it stay.
TEST(TextOutputE2E, TheFileStdoutWasSentToIsWrittenThroughByItsOwnName) {
  struct Case {
    const char* what;
    std::string script;
    std::string text;
    const char* how;
  };
  const Case cases[] = {
      {"OTAN", "OTAN \"out.txt\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n", ">"},
      {"OTN", "OTN \"./out.txt\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", "one\ntwo\n", ">>"},
      {"SUV", "S 4,4\n$1=5\nSUV 0,1, \"out.txt\"\n", "\r\n:\r\n $001= 5 \r\n", ">>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.how);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    dir.write("out.txt", "earlier\n");
    const RunResult r = e2erun(
        "/bin/sh", {"-c", "'" + e2eprogram("lumivane") + "' s.txt " + c.how + " out.txt"},
        {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
         .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    const std::string out = dir.read("out.txt");
    EXPECT_EQ(out.rfind("earlier\n", 0) == 0, std::string(c.how) == ">>") << out;
    EXPECT_EQ(countof(out, c.text), 1u) << out;
    EXPECT_TRUE(has(out, "=> ")) << "the console's lines stay\n" << out;
    EXPECT_FALSE(dir.exists("out-0001.txt"));
  }
}

// A bare OTN name that exists is never written over, also where it leads to the program's own
// output (the file stdout was sent to, a link to /dev/stdout, a case twin or a hard link of that
// file): the text goes to the first free numbered name, the console says so, and the output
// holds the console's lines alone.
TEST(TextOutputE2E, ABareNameOfTheOwnOutputGetsANumberedName) {
  struct Case {
    const char* what;
    const char* name;      // OTN's bare name
    const char* how;       // where stdout goes
    const char* numbered;  // the file the text gets
  };
  const Case cases[] = {
      {"the file stdout was sent to", "log.txt", "> log.txt", "log-0001.txt"},
      {"the same by >>", "log.txt", ">> log.txt", "log-0001.txt"},
      {"a link to /dev/stdout", "mine", "> log.txt", "mine-0001.txt"},
      {"a link to /dev/stdout, stdout a pipe", "mine", "| cat > log.txt", "mine-0001.txt"},
      {"a case twin", "LOG.TXT", "> log.txt", "LOG-0001.TXT"},
      {"a hard link", "hard.txt", ">> log.txt", "hard-0001.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("s.txt", std::string("OTN \"") + c.name + "\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n");
    dir.write("log.txt", "earlier\n");
    ASSERT_EQ(symlink("/dev/stdout", dir.file("mine").c_str()), 0);
    ASSERT_EQ(link(dir.file("log.txt").c_str(), dir.file("hard.txt").c_str()), 0);
    const RunResult r = e2erun(
        "/bin/sh", {"-c", "'" + e2eprogram("lumivane") + "' s.txt " + c.how},
        {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
         .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(dir.read(c.numbered), "one\ntwo\n");
    const std::string log = dir.read("log.txt");
    EXPECT_TRUE(has(log, std::string("(name changed to <") + c.numbered + ">)")) << log;
    EXPECT_FALSE(has(log, "(file overwrite)")) << log;
    // The console echoes each text after "(=> \"": no line of the text stands alone.
    EXPECT_FALSE(has("\n" + log, "\none\n") || has("\n" + log, "\ntwo\n")) << log;
    EXPECT_TRUE(has(log, "layer(s)")) << "the console's lines\n" << log;
    struct stat st {};
    EXPECT_TRUE(lstat(dir.file("mine").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays";
  }
}

// SUV and SUVZ to a name the dump's save could not open after the run end the script at the
// command, with the command's message and the system's reason, whatever the spelling: the rest
// of the script does not run and nothing is made. Relative names are looked for beside the
// script first, and fail with (4); others with (5).
TEST(TextOutputE2E, ADumpToANameNoSaveCanOpenEndsTheScriptAtTheCommand) {
  struct Case {
    const char* what;
    const char* command;
    const char* name;
    const char* how;      // the shell's redirections
    const char* message;  // the command's message, without the name
    int err;              // the system's reason
    bool asroot;          // root is refused too (root may write a read-only file; root runs
                          // the others as user 1000)
  };
  const Case cases[] = {
      {"a missing folder", "SUV", "nodir/d.txt", "", "Cannot open (WR)(4) : ", ENOENT, true},
      {"a folder", "SUVZ", "/", "", "Cannot open (WR)(5) : ", EISDIR, true},
      {"a descriptor number no one spells", "SUV", "/dev/fd/01", "", "Cannot open (WR)(5) : ",
       ENOENT, true},
      {"a descriptor number, stdout closed", "SUV", "/dev/fd/01", ">&-",
       "Cannot open (WR)(5) : ", ENOENT, true},
      {"the descriptor, stdout closed", "SUV", "/dev/fd/1", ">&-", "Cannot open (WR)(5) : ",
       EBADF, true},
      {"the descriptor, stdout read-only", "SUVZ", "/dev/stdout", "1</dev/null",
       "Cannot open (WR)(5) : ", EBADF, true},
      {"a folder asked of stdout", "SUV", "/dev/stdout/.", "", "Cannot open (WR)(5) : ",
       ENOTDIR, true},
      {"a dangling link into a missing folder", "SUV", "dangling.txt", "",
       "Cannot open (WR)(4) : ", ENOENT, true},
      {"a read-only file", "SUV", "ro.txt", "", "Cannot open (WR)(4) : ", EACCES, false},
  };
  std::string notrun;  // why a row could not run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool asuser = !c.asroot && geteuid() == 0;
    if (asuser && !e2ecannotrunas().empty()) {
      notrun = c.what + (": " + e2ecannotrunas());
      continue;
    }
    ScratchDir dir;
    // User 1000 may make files there: a script that went on would leave after.txt.
    if (asuser) {
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    }
    dir.write("s.txt", std::string("$1=5\n") + c.command + " 0,9 \"" + c.name +
                           "\"\nOTN \"./after.txt\"\nOT \"ran#n\"\nVQ\n");
    dir.write("ro.txt", "kept\n");
    ASSERT_EQ(chmod(dir.file("ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(symlink("nodir/d.txt", dir.file("dangling.txt").c_str()), 0);
    std::set<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      before.insert(e.path().filename().string());
    const std::vector<std::string> shell = {"-c",
                                            "'" + e2eprogram("lumivane") + "' s.txt " + c.how};
    const RunOptions o = {.cwd = dir.path(), .input = "",
                          .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 30};
    const RunResult r = asuser ? e2erunas({"--clear-groups"}, "/bin/sh", shell, o)
                               : e2erun("/bin/sh", shell, o);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
    // On the console, or on stderr where stdout is closed.
    const std::string said = std::string(c.message) + c.name + " (" + c.command + ") <line 2";
    EXPECT_TRUE(has(r.out + r.err, said)) << said << "\n" << r.out << r.err;
    EXPECT_TRUE(has(r.err, std::string(c.name) + ": " + std::strerror(c.err))) << r.err;
    EXPECT_FALSE(dir.exists("after.txt")) << "the rest of the script ran";
    std::set<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      after.insert(e.path().filename().string());
    EXPECT_EQ(after, before) << "nothing made";
    EXPECT_EQ(dir.read("ro.txt"), "kept\n");
  }
  if (!notrun.empty()) GTEST_SKIP() << notrun;
}

// A Unix socket bound under path (its file stays after the descriptor is closed).
bool makesocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

// SUV to a name whose save after the run would be refused for the file itself, though access()
// lets it pass: a socket, /dev/tty in a job without a terminal (setsid, no console), an
// append-only file, and files of the kernel's /proc and /sys, which root may write by their
// mode and some of which are the user's own; and new names in folders of the kernel's file
// systems (a message queue's, a control group's, tracing's, BPF's, huge pages'), which make no
// file or none that takes a write. Each ends the script at SUV with the command's message and a
// true reason, as root and as another user; nothing is made or changed. A pipe still passes
// without being opened: its reader gets the whole dump after the run.
TEST(TextOutputE2E, ADumpToANameItsSaveWouldRefuseEndsTheScriptAtTheCommand) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  constexpr const char* kSetsid = "/usr/bin/setsid";
  if (access(kSetsid, X_OK) != 0) GTEST_SKIP() << "setsid (util-linux) is not installed";
  struct Case {
    const char* what;
    const char* name;
    const char* message;  // the command's message, without the name
    std::string reason;   // in the reason on stderr
    const char* mount = nullptr;  // a kernel file system mounted on the name's folder
  };
  const Case cases[] = {
      {"a socket", "sock", "Cannot open (WR)(4) : ", "socket"},
      {"the terminal, in a job without one", "/dev/tty", "Cannot open (WR)(5) : ",
       std::strerror(ENXIO)},
      {"an append-only file", "kept.txt", "Cannot open (WR)(4) : ", "append-only"},
      {"a process's status", "/proc/self/status", "Cannot open (WR)(5) : ",
       "file of the kernel's proc file system"},
      {"a process's own name, the user's file", "/proc/self/comm", "Cannot open (WR)(5) : ",
       "file of the kernel's proc file system"},
      {"a /sys file", "/sys/kernel/uevent_seqnum", "Cannot open (WR)(5) : ",
       "file of the kernel's sysfs file system"},
      {"a new name among message queues", "mq/x.txt", "Cannot open (WR)(4) : ",
       "file of the kernel's mqueue file system", "mqueue"},
      {"a new name in a control group", "cg/x.txt", "Cannot open (WR)(4) : ",
       "file of the kernel's cgroup2 file system", "cgroup2"},
      {"a new name in the tracing folder", "tr/x.txt", "Cannot open (WR)(4) : ",
       "file of the kernel's tracefs file system", "tracefs"},
      {"a new name among BPF objects", "bpf/x.txt", "Cannot open (WR)(4) : ",
       "file of the kernel's bpf file system", "bpf"},
      {"a new name among huge pages", "huge/x.txt", "Cannot open (WR)(4) : ",
       "file of the kernel's hugetlbfs file system", "hugetlbfs"},
  };
  const bool asuser = geteuid() == 0 && access(kSetpriv, X_OK) == 0;
  std::string skipped;
  for (const Case& c : cases) {
    for (const bool user : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (user ? ", as user 1000" : ", as this user"));
      if (user && !asuser) {
        skipped += std::string(c.what) + " as another user: needs root and setpriv\n";
        continue;
      }
      if (c.name[0] == '/' && access(c.name, F_OK) != 0) {
        skipped += std::string(c.what) + ": no " + c.name + " here\n";
        continue;
      }
      ScratchDir dir;
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
      dir.write("s.txt", std::string("$1=5\nSUV 0,9 \"") + c.name +
                             "\"\nOTN \"./after.txt\"\nOT \"ran#n\"\nVQ\n");
      dir.write("kept.txt", "kept\n");
      ASSERT_TRUE(makesocket(dir.file("sock")));
      // The user's own, so that only what they are refuses them.
      for (const char* mine : {"kept.txt", "sock"}) {
        ASSERT_EQ(chown(dir.file(mine).c_str(), user ? 1000 : geteuid(), user ? 1000 : getegid()),
                  0);
      }
      const AppendOnly appendonly(dir.file("kept.txt"));
      if (std::string(c.name) == "kept.txt" && !appendonly.on) {
        skipped += std::string(c.what) + ": the file system here has no append-only flag\n";
        continue;
      }
      const std::string name = c.name;
      const std::string folder = dir.file(name.substr(0, name.find('/')));
      std::optional<KernelMount> mounted;
      if (c.mount) {
        mounted.emplace(c.mount, folder);
        if (!mounted->why().empty()) {
          skipped += std::string(c.what) + ": " + mounted->why() + "\n";
          continue;
        }
      }
      auto inmount = [&] {
        std::set<std::string> s;
        if (c.mount)
          for (const auto& e : std::filesystem::directory_iterator(folder))
            s.insert(e.path().filename().string());
        return s;
      };
      const std::set<std::string> kernels = inmount();
      std::set<std::string> before;
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        before.insert(e.path().filename().string());
      std::vector<std::string> args = {"-w", e2eprogram("lumivane"), "s.txt"};
      if (user) args.insert(args.begin(), {"--reuid=1000", "--regid=1000", "--clear-groups", kSetsid});
      const RunResult r =
          e2erun(user ? kSetpriv : kSetsid, args,
                 {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                  .timeoutseconds = 30});
      ASSERT_FALSE(r.timedout);
      EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
      const std::string said = std::string(c.message) + c.name + " (SUV) <line 2";
      EXPECT_TRUE(has(r.out, said)) << said << "\n" << r.out;
      const std::string why = std::string("Cannot save ") + c.name + ": ";
      EXPECT_TRUE(has(r.err, why) && has(r.err.substr(r.err.find(why)), c.reason)) << r.err;
      EXPECT_FALSE(has(r.err, "No space left on device")) << r.err;
      EXPECT_FALSE(dir.exists("after.txt")) << "the rest of the script ran";
      std::set<std::string> after;
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        after.insert(e.path().filename().string());
      EXPECT_EQ(after, before) << "nothing made";
      EXPECT_EQ(inmount(), kernels) << "nothing made in the kernel's folder";
      EXPECT_EQ(dir.read("kept.txt"), "kept\n");
    }
  }

  // A pipe passes unopened: a test open and close at SUV would end its reader's text before the
  // dump came, or, with no reader yet, refuse the pipe.
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
  dir.write("s.txt", "S 4,4\n$1=5\nSUV 0,9 \"pipe.txt\"\nOTN \"./after.txt\"\nOT \"ran#n\"\n");
  RunResult reader;
  std::thread read([&] { reader = e2erun("/usr/bin/timeout", {"10", "cat", dir.file("pipe.txt")}); });
  const RunResult r = e2erun(kSetsid, {"-w", e2eprogram("lumivane"), "s.txt"},
                             {.cwd = dir.path(), .input = "",
                              .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                              .timeoutseconds = 10});
  read.join();
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("after.txt"), "ran\n");
  EXPECT_EQ(reader.out, "\r\n:\r\n $001= 5 \r\n") << "the whole dump, after the run";
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// What a terminal's other end has been given so far, waiting for none of it.
std::string drain(int master) {
  std::string got;
  char buf[4096];
  for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Every writer judges a name on the kernel's own file systems one way, as the saves do: OTN,
// OTAN, SUV and BS refuse an existing file of tracing, of the security modules, of a control
// group, a message queue and a file among huge pages, and a new name among message queues or
// in a terminal instance of devpts, which could never be a file. The reason is on stderr with
// the file's name; OTN, OTAN and SUV end the script at the command (the text output's open
// would make a queue, or cut the kernel's file), the save fails after the run. Nothing is made
// there, and no existing file's size or times change. A terminal of that instance is a device
// like any other: each of them writes to it, and the script runs on.
TEST(TextOutputE2E, EveryWriterRefusesAKernelFileSystemsNamesAlike) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the kernel's file systems";
  enum class Make { None, Queue, File, Terminal };
  enum class Kind { Existing, New, Terminal };
  struct Row {
    const char* what;
    const char* fs;
    const char* options;
    const char* name;  // in the mounted folder k
    Kind kind;
    Make make = Make::None;  // what the test makes there first
  };
  const Row rows[] = {
      {"an existing file of tracing", "tracefs", "", "README", Kind::Existing},
      {"an existing file of the security modules", "securityfs", "", "lsm", Kind::Existing},
      {"an existing file of a control group", "cgroup2", "", "cgroup.max.depth", Kind::Existing},
      {"an existing message queue", "mqueue", "", "q", Kind::Existing, Make::Queue},
      {"an existing file among huge pages", "hugetlbfs", "", "pages", Kind::Existing, Make::File},
      {"a new name among message queues", "mqueue", "", "new", Kind::New},
      {"a new name in a terminal instance", "devpts", "newinstance", "new", Kind::New},
      {"a terminal of a terminal instance", "devpts", "newinstance", "0", Kind::Terminal,
       Make::Terminal},
  };
  struct Writer {
    const char* command;
    const char* script;  // NAME stands for the name
    bool atcommand;      // refused at the command, the rest of the script left out
  };
  const Writer writers[] = {
      {"OTN", "OTN \"NAME\"\nOT \"lumivane#n\"\nOTN \"./after.txt\"\nOT \"ran#n\"\nVQ\n", true},
      {"OTAN", "OTAN \"NAME\"\nOT \"lumivane#n\"\nOTN \"./after.txt\"\nOT \"ran#n\"\nVQ\n", true},
      {"SUV", "$1=5\nSUV 0,9 \"NAME\"\nOTN \"./after.txt\"\nOT \"ran#n\"\n", true},
      {"BS", "S 4,4\nOFN \"NAME\"\nBS\nOTN \"./after.txt\"\nOT \"ran#n\"\n", false},
  };
  std::string skipped;
  for (const Row& row : rows) {
    for (const Writer& w : writers) {
      SCOPED_TRACE(std::string(w.command) + " to " + row.what);
      ScratchDir dir;
      const KernelMount mounted(row.fs, dir.file("k"), row.options);
      if (!mounted.why().empty()) {
        skipped += std::string(row.what) + ": " + mounted.why() + "\n";
        break;
      }
      const std::string name = std::string("k/") + row.name;
      int master = -1;
      if (row.make == Make::Queue) {
        const mqd_t q = mq_open((std::string("/") + row.name).c_str(), O_CREAT | O_RDWR, 0600,
                                nullptr);
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << std::strerror(errno);
        mq_close(q);
      } else if (row.make == Make::File) {
        const int fd = open(dir.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
      } else if (row.make == Make::Terminal) {
        master = open(dir.file("k/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0) << std::strerror(errno);
        ASSERT_EQ(unlockpt(master), 0);
        int index = -1;
        ASSERT_EQ(ioctl(master, TIOCGPTN, &index), 0);
        ASSERT_EQ(index, 0) << "the instance's first terminal";
      }
      if (row.kind != Kind::New && !std::filesystem::exists(dir.file(name))) {
        if (master >= 0) close(master);
        skipped += std::string(row.what) + ": no " + row.name + " in " + row.fs + " here\n";
        break;
      }
      std::string script = w.script;
      script.replace(script.find("NAME"), 4, name);
      dir.write("s.txt", script);
      auto listing = [&] {
        std::set<std::string> s;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("k")))
          s.insert(e.path().filename().string());
        return s;
      };
      const std::set<std::string> before = listing();
      struct stat was {};
      const bool existed = stat(dir.file(name).c_str(), &was) == 0;
      const RunResult r = runin(dir, "s.txt");
      ASSERT_FALSE(r.timedout);
      if (row.kind == Kind::Terminal) {
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_EQ(listing(), before);
        const std::string got = drain(master);
        close(master);
        const std::string wanted = std::string(w.command) == "SUV"  ? " $001= 5 "
                                   : std::string(w.command) == "BS" ? "BM"
                                                                     : "lumivane\r\n";
        EXPECT_TRUE(has(got, wanted)) << "the terminal got: " << got;
        EXPECT_EQ(dir.read("after.txt"), "ran\n");
        continue;
      }
      const std::string reason = std::string(row.kind == Kind::New ? "it would be" : "it is") +
                                 " a file of the kernel's " + row.fs + " file system";
      const std::string why = "Cannot save " + name + ": " + reason;
      EXPECT_TRUE(has(r.err, why)) << why << "\n" << r.err;
      const std::string command = w.command;
      if (command == "SUV") {
        EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Cannot open (WR)(4) : " + name + " (SUV) <line 2")) << r.out;
      } else if (command == "BS") {
        EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
      } else if (row.kind == Kind::Existing) {
        EXPECT_EQ(r.exitcode, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "(write protected) ") &&
                    has(r.out, "Write output failed: " + name + ". (" + reason))
            << r.out;
      } else {
        EXPECT_EQ(r.exitcode, 2) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "(cannot access) ") &&
                    has(r.out, "Folder path access failed: " + name + ". (" + reason))
            << r.out;
      }
      EXPECT_EQ(dir.exists("after.txt"), !w.atcommand) << "the rest of the script";
      EXPECT_EQ(listing(), before) << "nothing made in the kernel's folder";
      struct stat now {};
      EXPECT_EQ(stat(dir.file(name).c_str(), &now) == 0, existed);
      if (existed) {
        EXPECT_EQ(now.st_size, was.st_size) << "its size";
        EXPECT_TRUE(now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
                    now.st_mtim.tv_nsec == was.st_mtim.tv_nsec)
            << "its modification time";
        EXPECT_TRUE(now.st_ctim.tv_sec == was.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == was.st_ctim.tv_nsec)
            << "its change time";
      }
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// An append-only file may only be added to: OTAN adds its text to it, as the flag allows, while
// OTN, which would write it over, is refused at the command as a save is, with the reason on
// stderr; the file keeps what it held.
TEST(TextOutputE2E, AnAppendOnlyFileTakesAppendedTextOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the append-only flag";
  struct Case {
    const char* script;
    int exitcode;
    const char* log;  // log.txt afterwards
    const char* said;
    const char* why;  // on stderr ("" for none)
  };
  const Case cases[] = {
      {"OTAN \"./log.txt\"\nOT \"new#n\"\nVQ\n", 0, "old\nnew\n", "(file append) ", ""},
      {"OTN \"./log.txt\"\nOT \"new#n\"\nVQ\n", 1, "old\n",
       "Write output failed: ./log.txt. (it is append-only",
       "Cannot save ./log.txt: it is append-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    dir.write("log.txt", "old\n");
    const AppendOnly appendonly(dir.file("log.txt"));
    if (!appendonly.on) GTEST_SKIP() << "the file system here has no append-only flag";
    const RunResult r = runin(dir, "s.txt");
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.said)) << r.out;
    EXPECT_TRUE(has(r.err, c.why)) << r.err;
    EXPECT_EQ(dir.read("log.txt"), c.log);
  }
}

// Outputs closed at start (a job started with them closed) are never a file of the script's:
// the text file holds its text alone, even when the run ends with an error report; a name of
// a closed output is refused with the reason, as a text file that cannot be opened is.
TEST(TextOutputE2E, AnOutputClosedAtStartIsNoFileOfTheScripts) {
  struct Case {
    const char* what;
    std::string script;
    const char* closed;  // the shell's redirections
    int exitcode;
    std::string log;     // what log.txt holds at the end ("" for none)
    const char* said;    // on the output left open
  };
  const Case cases[] = {
      {"both closed", "OTN \"./log.txt\"\nOT \"one#n\"\nOT \"two#n\"\nVQ\n", ">&- 2>&-", 0,
       "one\ntwo\n", ""},
      {"both closed, a script error", "OTN \"./log.txt\"\nOT \"one#n\"\nNOSUCHCOMMAND\n",
       ">&- 2>&-", 2, "one\n", ""},
      {"stdout closed, named", "OTN \"/dev/stdout\"\nOT \"one#n\"\nVQ\n", ">&-", 2, "",
       "(Bad file descriptor)"},
      {"stdout closed, named by its link", "OTAN \"/dev/fd/1\"\nOT \"one#n\"\nVQ\n", ">&-", 2, "",
       "(Bad file descriptor)"},
      {"stderr closed, named", "OTN \"/dev/stderr\"\nOT \"one#n\"\nVQ\n", "2>&-", 2, "",
       "Folder path access failed: /dev/stderr. (Bad file descriptor)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    const RunResult r = e2erun(
        "/bin/sh", {"-c", "'" + e2eprogram("lumivane") + "' s.txt " + c.closed},
        {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
         .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_EQ(dir.read("log.txt"), c.log);
    EXPECT_TRUE(has(r.out + r.err, c.said)) << r.out << r.err;
  }
}

// A text written through the program's own output starts a line there, also when the console
// has a line in progress (its echo of the statement that wrote more than 8 KB of text): through
// a pipe and into the file stdout was sent to, every line of the text starts a line.
TEST(TextOutputE2E, TheTextThroughTheOwnOutputStartsItsLines) {
  // 150 lines of 70 bytes: 10,500 bytes, so the first write is made by an OT statement, while
  // the console's echo of it is in progress.
  const std::string script =
      "OTN \"/dev/stdout\"\n$1=0\nRE 150 OT \"line #d of the text, padded to seventy bytes"
      ".........................#n\",$1 $1+=1 @\nVQ\n";
  for (const char* how : {"", "> out.txt"}) {
    SCOPED_TRACE(how);
    ScratchDir dir;
    dir.write("s.txt", script);
    const RunResult r = e2erun("/bin/sh", {"-c", "'" + e2eprogram("lumivane") + "' s.txt " + how},
                               {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C"},
                                .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    const std::string out = *how ? dir.read("out.txt") : r.out;
    EXPECT_EQ(numberedlines(out, std::regex("line ([0-9]+) of the text, padded to seventy bytes\\.+")), 150)
        << out;
  }
}

// A stdout that the starting program made non-blocking, read slowly, gets every line of the
// text and the whole dump written through it, and every console line: the writes wait for the
// reader as on a blocking one.
TEST(TextOutputE2E, ANonBlockingOutputWithASlowReaderGetsEverything) {
  ScratchDir dir;
  dir.write("s.txt",
            "SUV 0,999, \"/dev/stdout\"\nOTN \"/dev/stdout\"\n$1=0\n"
            "RE 5000 OT \"line #d of the text, padded to forty#n\",$1 $1+=1 @\n$999=7\n");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, dir.file("err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  const std::string program = e2eprogram("lumivane");
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("s.txt"),
                             nullptr};
  char lcall[] = "LC_ALL=C";
  char video[] = "SDL_VIDEODRIVER=offscreen";
  std::vector<char*> envp = {lcall, video};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The program's copy is the only writer left: its end is the reader's end of the text.
  close(fds[1]);
  ASSERT_EQ(spawned, 0);
  // A reader slower than the writer: a pipe's worth is read in small bites with pauses, so
  // that the writer finds the pipe full again and again.
  std::string out;
  char bite[512];
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) break;  // a writer that hangs ends the reading
    const ssize_t n = read(fds[0], bite, sizeof bite);
    if (n <= 0) break;
    out.append(bite, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int status = 0;
  pid_t ended = waitpid(pid, &status, WNOHANG);
  if (ended == 0) {
    kill(pid, SIGKILL);
    ended = waitpid(pid, &status, 0);
  }
  ASSERT_EQ(ended, pid);
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << dir.read("err.txt");
  // The console's echo of each OT holds the text too, after its statement: no whole line.
  EXPECT_EQ(numberedlines(out, std::regex("line ([0-9]+) of the text, padded to forty")), 5000);
  EXPECT_EQ(countof(out, "(=> \"line "), 5000u) << "the console's echo of every OT";
  EXPECT_EQ(countof(out, "\r\n $999= 7 \r\n"), 1u) << "the dump's last line";
}

// A restart by G reads the script again, and its text differs the second time ($rnd): the
// second reading leaves out as many whole lines as the first wrote, never part of a line, so
// every line is whole and each number is there once, in order.
TEST(TextOutputE2E, ARestartWithOtherTextLeavesOutWholeLines) {
  ScratchDir dir;
  dir.write("s.txt",
            "OTAN \"log.txt\"\n$1=0\n"
            "RE 300 OT \"line #d of 300, a random number: #d#n\",$1,$rnd*1000000 $1+=1 @\n"
            "BC 100,50,20\nG 2.2\nVQ\n");
  const RunResult r = runin(dir, "s.txt");
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(countof(r.out, "Restart reading"), 1u) << r.out;
  const std::string log = dir.read("log.txt");
  static const std::regex kLine("line ([0-9]+) of 300, a random number: [0-9]+");
  std::istringstream in(log);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << "a torn line: " << line;
    ASSERT_EQ(std::stoi(m[1].str()), next) << line;
    ++next;
  }
  EXPECT_EQ(next, 300);
  EXPECT_EQ(log.back(), '\n');
}

// A restart by G inside a line longer than the 64 MiB that one write takes: the first reading
// wrote one piece of it, the second leaves that piece out and writes the rest, its end and what
// follows. Each text gives 479 bytes (its count, 11 wide, and twelve zeros 39 wide), so that a
// piece left out twice or not at all shows in the line.
TEST(TextOutputE2E, ARestartInsideALineLongerThanOneWriteKeepsItWhole) {
  constexpr int kTexts = 140200;  // 67,155,800 bytes: a piece of 64 MiB and 46,936 more
  ScratchDir dir;
  std::string format = "#d12", values = "$1";
  for (int i = 0; i < 12; ++i) {
    format += "#d40";
    values += ",0";
  }
  dir.write("s.txt", "OTAN \"log.txt\"\nOT \"first#n\"\n$1=0\nRE " + std::to_string(kTexts) +
                         " OT \"" + format + "\"," + values +
                         " $1+=1 @\nBC 100,50,20\nG 2.2\nOT \" end#n\"\nOT \"next#n\"\nVQ\n");
  // Of the console only the restart's line is kept: its echo of every text would be 130 MB.
  const RunResult r = e2erun(
      "/bin/bash",
      {"-c", "set -o pipefail; '" + e2eprogram("lumivane") + "' s.txt | grep -c 'Restart reading'"},
      {.cwd = dir.path(), .input = "", .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
       .timeoutseconds = 120});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.out, "1\n") << "one restart";
  ASSERT_EQ(r.exitcode, 0) << r.err;
  std::string line;
  line.reserve(size_t{kTexts} * 479);
  char text[32];
  for (int i = 0; i < kTexts; ++i) {
    std::snprintf(text, sizeof text, "%11d", i);
    line += text;
    for (int k = 0; k < 12; ++k) line += std::string(38, ' ') + '0';
  }
  ASSERT_GT(line.size(), size_t{64} << 20);
  const std::string log = dir.read("log.txt");
  const std::string want = "first\n" + line + " end\nnext\n";
  EXPECT_EQ(log.size(), want.size());
  EXPECT_TRUE(log == want) << "the file ends with: " << log.substr(log.size() - std::min<size_t>(log.size(), 80));
}

// A line longer than 1 MiB goes in one write: two programs appending such lines and short ones
// to one file at once leave every line whole.
TEST(TextOutputE2E, LinesLongerThanAMebibyteFromTwoProgramsStayWhole) {
  ScratchDir dir;
  for (char t : {'A', 'B'}) {
    const std::string tag(1, t);
    // 4,400 texts of 250 bytes (a text's most) make one line of 1,100,000 bytes.
    const std::string long1 = "RE 4400 OT \"" + std::string(250, t) + "\" @\nOT \"#n\"\n";
    dir.write(tag + ".txt", "OTAN \"log.txt\"\n" + long1 + "RE 3000 OT \"" + tag +
                                " short line#n\" @\n" + long1 + "RE 3000 OT \"" + tag +
                                " short line#n\" @\n" + long1 + "VQ\n");
  }
  RunResult rb;
  std::thread other([&] { rb = runin(dir, "B.txt", 60); });
  const RunResult ra = runin(dir, "A.txt", 60);
  other.join();
  ASSERT_EQ(ra.exitcode, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.exitcode, 0) << rb.out << rb.err;
  const std::string log = dir.read("log.txt");
  std::map<std::string, int> kinds;
  int bad = 0;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a cut last line";
    const std::string_view line(log.data() + at, end - at);
    at = end + 1;
    if (line == "A short line" || line == "B short line") {
      ++kinds[std::string(line)];
    } else if (line.size() == 4400 * 250 && (line[0] == 'A' || line[0] == 'B') &&
               line.find_first_not_of(line[0]) == std::string_view::npos) {
      ++kinds[std::string(1, line[0]) + " long"];
    } else if (++bad <= 3) {
      ADD_FAILURE() << "a line split by another's text, " << line.size() << " bytes: "
                    << line.substr(0, 40) << "..." << line.substr(line.size() - std::min<size_t>(line.size(), 40));
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {"A long", 3}, {"A short line", 6000}, {"B long", 3}, {"B short line", 6000}}));
}

}  // namespace
