// The program behaves like Linux software: it names the real system, shows paths with '/',
// reads UTF-8 scripts, stays quiet without a display, says why an open failed and which files
// it looked for, and refuses scripts whose blocks or quotes never end.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/png/png_io.h"
#include "tests/support/e2e.h"

namespace {

namespace fs = std::filesystem;

// Headless and with a UTF-8 terminal, whatever the environment of the test run.
RunResult runin(const ScratchDir& dir, const std::vector<std::string>& args,
                std::vector<std::string> env = {}) {
  env.push_back("SDL_VIDEODRIVER=offscreen");
  env.push_back("LC_ALL=C.UTF-8");
  return e2erun(e2eprogram("lumivane"), args,
                {.cwd = dir.path(), .env = std::move(env), .timeoutseconds = 30});
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LinuxManners, StartupLineNamesTheRealSystem) {
  ScratchDir dir;
  dir.write("s.txt", "S 4,4\n");
  RunResult r = runin(dir, {"s.txt"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_TRUE(has(r.out, std::string(" on ") + u.sysname + " " + u.release + " " + u.machine + " "))
      << r.out;
  EXPECT_FALSE(has(r.out, "Windows")) << r.out;
  // Scripts still read the version they were written against.
  EXPECT_TRUE(has(r.out, "(winv=10)\n")) << r.out;
}

TEST(LinuxManners, WithoutADisplayNothingButTheProgramSpeaksOnStderr) {
  ScratchDir dir;
  dir.write("s.txt", "S 8,8\nBC 10,20,30\nOFN \"o.png\"\nBS\n");
  // No display of any kind and no runtime folder: a video driver probed anyway complains.
  RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                       {.cwd = dir.path(),
                        .env = {"SDL_VIDEODRIVER=", "XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY="},
                        .timeoutseconds = 30});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.exists("o.png"));
}

// A display the session names but that cannot be reached is said on stderr, once, with SDL's
// reason, whether an X server or a Wayland compositor is named; the run goes on as a run
// without a display. No display at all, or one the user turned off, stays quiet. (The display
// variables a case does not name are unset.)
TEST(LinuxManners, ADisplayThatCannotBeOpenedIsSaidOnStderr) {
  // A display number nobody serves, and a compositor socket nobody made.
  const std::string unserved = ":4711";
  if (access("/tmp/.X11-unix/X4711", F_OK) == 0 || access("/tmp/.X4711-lock", F_OK) == 0)
    GTEST_SKIP() << "display :4711 is served here";
  const std::string nowhere = "nowhere-0";
  struct Case {
    std::vector<std::string> env;
    std::string said;  // the display named in the message ("": nothing is said)
  };
  const Case cases[] = {
      {{"DISPLAY=" + unserved, "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY="}, unserved},
      {{"DISPLAY=" + unserved, "SDL_VIDEODRIVER=offscreen", "WAYLAND_DISPLAY="}, ""},
      {{"DISPLAY=", "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY="}, ""},
      {{"WAYLAND_DISPLAY=" + nowhere, "SDL_VIDEODRIVER="}, nowhere},
      {{"SDL_VIDEODRIVER="}, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& e : c.env) trace += e + " ";
    SCOPED_TRACE(trace);
    ScratchDir dir;
    // Two runs, each wanting a window: the display is tried, and named, once.
    dir.write("s.txt", "S 8,8\nBC 10,20,30\nOFN \".png\"\nBS\n");
    RunResult r = e2erun(e2eprogram("lumivane"), {"-F0", "-T1", "s.txt"},
                         {.cwd = dir.path(), .env = c.env, .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("s-hs0000.png")) << r.out;
    EXPECT_TRUE(dir.exists("s-hs0001.png")) << r.out;
    if (c.said.empty()) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    const std::string head = "lumivane: no window could be opened on display " + c.said + " (";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(head, at + 1), std::string::npos) << r.err;
    const size_t close = r.err.find("); running without a display.\n", at);
    ASSERT_NE(close, std::string::npos) << r.err;
    EXPECT_GT(close, at + head.size()) << "SDL's reason is given: " << r.err;
    EXPECT_EQ(r.out.find("no window could be opened"), std::string::npos) << r.out;
  }
}

TEST(LinuxManners, ScriptWithAByteOrderMarkIsReadAsUtf8) {
  ScratchDir dir;
  // "日本.bmp" and a comment in Japanese, in UTF-8 after the mark.
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.bmp";
  dir.write("u.txt", "\xEF\xBB\xBFS 8,4\n// \xE3\x82\xB3\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88\n"
                     "OFN \"" + name + "\"\nBS\n");
  RunResult r = runin(dir, {"u.txt"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
  // The name went through Shift-JIS inside and comes out with its UTF-8 name.
  EXPECT_EQ(dir.read(name).substr(0, 2), "BM");
  EXPECT_TRUE(has(r.out, "=> " + name)) << r.out;
}

// What every Linux editor writes: UTF-8 without a byte-order mark. The names come out as
// written, not as their bytes read in Shift-JIS ("ﾃｩ" for "é"), and a closing quote after a
// Japanese bracket still closes the name.
TEST(LinuxManners, Utf8ScriptWithoutAMarkNamesItsFilesAsWritten) {
  const std::string names[] = {
      "bild-\xC3\xA9.png",                                  // bild-é.png
      "\xE5\x86\x99\xE7\x9C\x9F.png",                      // 写真.png
      "\xE3\x80\x8C\xE2\x80\xA6\xE3\x80\x8D.png",          // 「…」.png
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    dir.write("u.txt", "S 8,4\nBC 10,20,30\nOFN \"" + name + "\"\nBS\n");
    RunResult r = runin(dir, {"u.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists(name)) << r.out;
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2) << r.out;  // the script and its picture, under no other name
  }
}

TEST(LinuxManners, Utf8ScriptWithoutAShiftJisFormIsRefusedWithItsLine) {
  struct Case {
    const char* mark;  // a script without the mark is UTF-8 only when it is well-formed
    std::string text;
    const char* message;
  };
  // The text is converted a read of 64 KB at a time: lines count on across the reads, a
  // sequence cut by the end of a read is judged whole, and one cut by the end of the file is not
  // UTF-8.
  const std::string manylines(70000, '\n');
  const std::string toreadend(65536 - 3 - 6 - 2 - 1, ' ');  // "\xC3(" ends the first read
  const Case cases[] = {
      {"", "S 8,8\n' \xE6\x97\xA5\n" + manylines + "' \xD8\xB9\n",
       "Cannot read bad.txt as UTF-8: U+0639 on line 70003 has no Shift-JIS form."},
      {"\xEF\xBB\xBF", "S 8,8\n" + toreadend + "\n\xC3(\nBS\n",
       "Cannot read bad.txt as UTF-8: line 3 is not valid UTF-8."},
      {"\xEF\xBB\xBF", "S 8,8\n" + std::string(70000, ' ') + "\n\xE6\x97",
       "Cannot read bad.txt as UTF-8: line 3 is not valid UTF-8."},
      {"\xEF\xBB\xBF", "S 8,8\nOFN \"a\xF0\x9F\x98\x80.bmp\"\nBS\n",
       "Cannot read bad.txt as UTF-8: U+1F600 on line 2 has no Shift-JIS form."},
      {"", "S 8,8\nOFN \"a\xF0\x9F\x98\x80.bmp\"\nBS\n",
       "Cannot read bad.txt as UTF-8: U+1F600 on line 2 has no Shift-JIS form."},
      {"", "S 8,8\n// \xE6\x97\xA5\n// \xD8\xB9\n",
       "Cannot read bad.txt as UTF-8: U+0639 on line 3 has no Shift-JIS form."},
      {"\xEF\xBB\xBF", "S 8,8\n\nBC 1,2,3 \xC3(\n",
       "Cannot read bad.txt as UTF-8: line 3 is not valid UTF-8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mark) + c.text.substr(0, 40));
    ScratchDir dir;
    dir.write("bad.txt", std::string(c.mark) + c.text);
    RunResult r = runin(dir, {"bad.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
}

// A UTF-8 script, include or settings file is converted in memory: whatever the temporary
// folder is (missing, a file, a folder no one may write in), each runs as its Shift-JIS text,
// and the settings file's output kind holds. The program is linked into the scratch folder, so
// the settings file beside it is the test's own; nothing is mounted, so the program stays in
// sight wherever the clone lies.
TEST(LinuxManners, Utf8ScriptsIncludesAndSettingsNeedNoTemporaryFolder) {
  const std::string utf8 = "' \xE6\x97\xA5\xE6\x9C\xAC\n";  // ' 日本: makes its file UTF-8
  for (const std::string which : {"script", "include", "settings"}) {
    for (const std::string tmp : {"gone", "a file", "locked", "/proc"}) {
      SCOPED_TRACE(which + " in UTF-8, TMPDIR " + tmp);
      ScratchDir dir;
      const std::string exe = dir.file("lumivane");
      ASSERT_EQ(symlink(e2eprogram("lumivane").c_str(), exe.c_str()), 0);
      dir.write("vudodo.ini", (which == "settings" ? utf8 : "") + "OFN \".png\"\n");
      dir.write("inc.txt", (which == "include" ? utf8 : "") + "S 6,3\n");
      dir.write("u.txt", (which == "script" ? utf8 : "") + "IS \"inc.txt\"\nBS\n");
      std::string tmpdir = tmp == "/proc" ? tmp : dir.file(tmp);
      if (tmp == "a file") dir.write(tmp, "x");
      if (tmp == "locked") {
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0555), 0);
      }
      const RunResult r =
          e2erun(exe, {"u.txt"},
                 {.cwd = dir.path(),
                  .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen", "TMPDIR=" + tmpdir},
                  .timeoutseconds = 30});
      ASSERT_FALSE(r.timedout);
      EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(has(r.out, "\nVUDODO.INI OK.\n")) << r.out;
      EXPECT_FALSE(dir.exists("u-hs0000.bmp"));
      // A PNG of the include's size: its IHDR's big-endian width and height.
      const std::string png = dir.read("u-hs0000.png");
      EXPECT_EQ(png.substr(0, 4), "\x89PNG") << r.out;
      EXPECT_EQ(png.size() < 24 ? "" : png.substr(16, 8), std::string("\0\0\0\x06\0\0\0\x03", 8));
    }
  }
}

// The address sanitizer reserves terabytes of address space at start: its build cannot run
// under a limit on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs the program under a limit of its address space (as `ulimit -v`), in KB; 0 for none.
RunResult runlimited(const std::string& exe, const std::vector<std::string>& args, long limitkb,
                     RunOptions o) {
  const std::string limit = limitkb > 0 ? "ulimit -v " + std::to_string(limitkb) + "; " : "";
  std::vector<std::string> shell = {"-c", limit + "exec \"$0\" \"$@\"", exe};
  shell.insert(shell.end(), args.begin(), args.end());
  return e2erun("/bin/sh", shell, o);
}

// The converted text of a UTF-8 script lies outside the heap, one copy however many frames read
// it: a 4 MB script that includes itself 14 deep runs in 80 MB of address space (a heap copy
// per open took about 150 MB) and every level reads it to its end. The sanitized build runs it
// without the limit.
TEST(LinuxManners, AUtf8ScriptIncludingItselfDeepRunsInLittleMemory) {
  const std::string line = "' \xE6\x97\xA5\xE6\x9C\xAC: a comment that makes the script long\n";
  std::string text;
  while (text.size() < (size_t{4} << 20)) text += line;
  // Each level counts itself and includes the script again until 14 are open; on the way back
  // every level adds its depth, and the main file writes the sum (14 + 13 + ... + 1).
  text += "$1+=1\nIF 14-$1: IS \"u.txt\";\n$2+=$1\n$1-=1\n"
          "IFN $1 { OTN \"d.txt\" OT \"#d \xE6\x97\xA5\xE6\x9C\xAC\",$2 }\n";
  ScratchDir dir;
  dir.write("u.txt", text);
  const RunResult r =
      runlimited(e2eprogram("lumivane"), {"u.txt"}, kSanitized ? 0 : 80000,
                 {.cwd = dir.path(), .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                  .timeoutseconds = 60});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("d.txt"), "105 \x93\xFA\x96\x7B");  // 日本 in Shift-JIS
}

// Memory that runs out while a script or the settings file is read is said with the file's name
// and ends the program with exit code 2, writing nothing: it never aborts. Each comes through a
// pipe (a link to /dev/stdin) and is read whole into memory: 15 MB of it does not fit in 30 MB
// of address space, and runs without the limit. The program is linked into the scratch folder,
// so that the settings file beside it is the test's own.
TEST(LinuxManners, MemoryThatRunsOutReadingAScriptOrItsSettingsIsSaid) {
  const std::string line = "' a comment in a script that comes through a pipe\n";
  std::string padding;
  while (padding.size() < (size_t{15} << 20)) padding += line;
  struct Case {
    std::string which;  // what comes through the pipe
    long limitkb;
    int exitcode;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"script", 0, 0, ""},
      {"script", 30000, 2, "\nCannot read p.txt: Cannot allocate memory.\n"},
      {"settings", 0, 0, ""},
      {"settings", 30000, 2, "/vudodo.ini: Cannot allocate memory.\n"},
  };
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which + " under " + std::to_string(c.limitkb) + " KB");
    if (c.limitkb > 0 && kSanitized) {
      skipped = true;
      continue;
    }
    ScratchDir dir;
    const std::string exe = dir.file("lumivane");
    ASSERT_EQ(symlink(e2eprogram("lumivane").c_str(), exe.c_str()), 0);
    const bool script = c.which == "script";
    ASSERT_EQ(symlink("/dev/stdin", dir.file(script ? "p.txt" : "vudodo.ini").c_str()), 0);
    dir.write("t.txt", "S 6,3\nBS\n");
    const RunResult r =
        runlimited(exe, {script ? "p.txt" : "t.txt"}, c.limitkb,
                   {.cwd = dir.path(),
                    .input = padding + (script ? "S 6,3\nOFN \"o.png\"\nBS\n" : "OFN \".png\"\n"),
                    .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                    .timeoutseconds = 60});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    const std::string png = dir.read(script ? "o.png" : "t-hs0000.png");
    if (c.exitcode != 0) {
      EXPECT_EQ(png, "");
      continue;
    }
    // A PNG of the script's size: its IHDR's big-endian width and height.
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << r.out;
    EXPECT_EQ(png.size() < 24 ? "" : png.substr(16, 8), std::string("\0\0\0\x06\0\0\0\x03", 8));
  }
  if (skipped) GTEST_SKIP() << "the sanitized build cannot run under a limit of its address space";
}

// Where no file can be made in memory (memfd_create refused, as some sandboxes do), the
// converted text goes without a name into the temporary folder, else into /tmp, and where that
// cannot hold it either, onto the heap: each way the script runs as its Shift-JIS text and
// leaves nothing behind. strace refuses memfd_create and shows where the text went; the /tmp
// that cannot hold it is a 4 KB file system of its own over /tmp, in a mount namespace of its
// own (root only). The scratch folder stays the working folder also where /tmp then covers it.
TEST(LinuxManners, WithoutFilesInMemoryTheConvertedTextFindsAnotherPlace) {
  RunOptions traced{.env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 60};
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  std::string text = "' \xE6\x97\xA5\xE6\x9C\xAC\n";  // ' 日本: makes the file UTF-8
  while (text.size() < 100000) text += "' a comment line of the script, read past 4 KB\n";
  text += "S 6,3\nOTN \"d.txt\"\nOT \"\xE6\x97\xA5\xE6\x9C\xAC\"\n";
  struct Case {
    std::string tmpdir;  // under the scratch folder; "" unset
    bool smalltmp;       // a 4 KB /tmp
    std::string made;    // the open that made the copy, as strace shows it
  };
  const Case cases[] = {
      {"room", false, "openat(AT_FDCWD, \"$/room/\", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = "},
      {"gone", false, "openat(AT_FDCWD, \"/tmp\", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = "},
      {"", true, "openat(AT_FDCWD, \"/tmp/\", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = "},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE("TMPDIR " + c.tmpdir + (c.smalltmp ? ", /tmp of 4 KB" : ""));
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("room").c_str(), 0700), 0);
    dir.write("u.txt", text);
    RunOptions o = traced;
    o.cwd = dir.path();
    if (!c.tmpdir.empty()) o.env.push_back("TMPDIR=" + dir.file(c.tmpdir));
    std::vector<std::string> run = {kStrace, "-qq", "-o", "trace", "-e", "trace=memfd_create,openat",
                                    "-e", "inject=memfd_create:error=ENOSYS",
                                    e2eprogram("lumivane"), "u.txt"};
    std::string program = run[0];
    run.erase(run.begin());
    if (c.smalltmp) {
      if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
        skipped = "only root mounts a file system over /tmp";
        continue;
      }
      o.env.push_back("TMPDIR=");
      // The mount hides whatever lies under /tmp, the program too when the source tree is
      // there: a copy in the working folder, which the mount leaves reachable, runs instead.
      fs::copy_file(e2eprogram("lumivane"), dir.file("lumivane"));
      run[run.size() - 2] = "./lumivane";
      run.insert(run.begin(), {"-m", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=4k tmpfs /tmp || exit 99; "
                               "unset TMPDIR; exec \"$0\" \"$@\"",
                               program});
      program = "/usr/bin/unshare";
    }
    const RunResult r = e2erun(program, run, o);
    ASSERT_FALSE(r.timedout);
    if (c.smalltmp && (r.exitcode == 99 || has(r.err, "unshare: "))) {
      skipped = "cannot mount a file system over /tmp here: " + r.err;
      continue;
    }
    EXPECT_EQ(r.exitcode, 0) << r.err;
    EXPECT_EQ(dir.read("d.txt"), "\x93\xFA\x96\x7B");  // 日本 in Shift-JIS
    const std::string trace = dir.read("trace");
    EXPECT_TRUE(has(trace, "ENOSYS (Function not implemented) (INJECTED)")) << trace;
    std::string made = c.made;
    if (const size_t at = made.find('$'); at != std::string::npos) made.replace(at, 1, dir.path());
    const size_t at = trace.find(made);
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_NE(trace[at + made.size()], '-') << "the copy was made there\n" << trace;
    EXPECT_TRUE(fs::is_empty(dir.file("room")));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A file-size limit (prlimit --fsize) holds for the file without a name that a UTF-8 script,
// include or settings file is converted into, but a script's reading writes no file of the
// user's: the text that file cannot take goes on the heap, and the run is the one made without
// the limit (the same picture, the Shift-JIS text), saying nothing of it. A text of one piece
// meets the limit in its first write, one of several pieces after whole ones.
TEST(LinuxManners, AFileSizeLimitLeavesTheReadingOfAUtf8ScriptAlone) {
  constexpr const char* kPrlimit = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  const std::string line = "' \xE6\x97\xA5\xE6\x9C\xAC: a comment of the UTF-8 text, long\n";
  const std::string written = "OTN \"d.txt\"\nOT \"\xE6\x97\xA5\xE6\x9C\xAC\"\n";  // OT "日本"
  struct Size {
    size_t bytes;  // of the UTF-8 text
    long limit;    // bytes any file may hold
  };
  for (const Size size : {Size{12000, 8192}, Size{200000, 100000}}) {
    std::string padding;
    while (padding.size() < size.bytes) padding += line;
    for (const std::string which : {"script", "include", "settings"}) {
      SCOPED_TRACE(which + " of " + std::to_string(size.bytes) + " bytes in UTF-8, files up to " +
                   std::to_string(size.limit));
      std::string png;
      for (const bool limited : {false, true}) {
        ScratchDir dir;
        const std::string exe = dir.file("lumivane");
        ASSERT_EQ(symlink(e2eprogram("lumivane").c_str(), exe.c_str()), 0);
        dir.write("vudodo.ini", (which == "settings" ? padding : "") + "OFN \".png\"\n");
        dir.write("inc.txt", which == "include" ? padding + "S 6,3\n" + written : "S 6,3\n");
        dir.write("u.txt", (which == "script" ? padding : "") + "IS \"inc.txt\"\nBC 10,20,30\n" +
                               (which == "script" ? written : "") + "BS\n");
        std::vector<std::string> run = {exe, "u.txt"};
        if (limited) run.insert(run.begin(), "--fsize=" + std::to_string(size.limit));
        const RunResult r = e2erun(limited ? kPrlimit : exe,
                                   limited ? run : std::vector<std::string>{"u.txt"},
                                   {.cwd = dir.path(),
                                    .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen"},
                                    .timeoutseconds = 60});
        ASSERT_FALSE(r.timedout);
        EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(has(r.out, "\nVUDODO.INI OK.\n")) << r.out;
        if (which != "settings") {
          EXPECT_EQ(dir.read("d.txt"), "\x93\xFA\x96\x7B");  // 日本 in Shift-JIS
        }
        // The settings file's output kind, and a picture of the include's size: its IHDR's
        // big-endian width and height.
        const std::string made = dir.read("u-hs0000.png");
        EXPECT_EQ(made.size() < 24 ? "" : made.substr(16, 8),
                  std::string("\0\0\0\x06\0\0\0\x03", 8));
        if (!limited) png = made;
        EXPECT_EQ(made, png) << "the picture made without the limit";
      }
    }
  }
}

TEST(LinuxManners, ShownPathsUseSlashes) {
  struct Case {
    const char* script;
    const char* shown;
    bool onstderr;
  };
  const Case cases[] = {
      {"S 8,8\nIS sub\\none.txt\n", "Cannot find include file (1) : sub/none.txt", false},
      {"S 8,8\nMBI 1 4,4\nMIS 1 \"nodir\\y.png\"\n", "Cannot save nodir/y.png", true},
      // A picture wider than a JPEG can hold: the reason goes to stderr, the name with '/'.
      {"S 65501,1\nOFN \"sub/x.jpg\"\nBS\n",
       "Cannot save sub/x.jpg: a JPEG holds 1 to 65500 pixels a side, the picture is 65501 x 1",
       true},
      {"S 65501,1\nOFN \"sub/x.jpg\"\nBS\n", "Save failed (1): sub/x.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    fs::create_directory(dir.file("sub"));
    dir.write("s.txt", c.script);
    RunResult r = runin(dir, {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_NE(r.exitcode, 0);
    EXPECT_TRUE(has(c.onstderr ? r.err : r.out, c.shown)) << r.out << r.err;
  }
}

TEST(LinuxManners, FailedOpenSaysWhyWhenTheFileIsNotSimplyMissing) {
  struct Case {
    const char* include;
    const char* reason;  // "" for a missing file: the message says it already
  };
  const Case cases[] = {
      {"folder", " (Is a directory)"},
      {"loop", " (Too many levels of symbolic links)"},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include);
    ScratchDir dir;
    fs::create_directory(dir.file("folder"));
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    dir.write("s.txt", std::string("S 8,8\nIS ") + c.include + "\n");
    RunResult r = runin(dir, {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    const std::string line =
        std::string("Cannot find include file (1) : ") + c.include + c.reason + " (IS) <line ";
    EXPECT_TRUE(has(r.out, line)) << r.out;
    EXPECT_TRUE(has(r.err, line)) << r.err;
  }
}

// A missing script is said with the one name looked for: a bare name is never run as a script,
// and a '.' in a folder name is no extension.
TEST(LinuxManners, MissingScriptNamesTheFilesLookedFor) {
  struct Case {
    const char* arg;
    const char* looked;  // "" when the name has an extension: the first line says it all
  };
  const Case cases[] = {
      {"nothere", "Looked for nothere.txt, as nothere has no extension\n"},
      {"./nothere", "Looked for ./nothere.txt, as ./nothere has no extension\n"},
      {"v1.2/nothere", "Looked for v1.2/nothere.txt, as v1.2/nothere has no extension\n"},
      {"nothere.txt", ""},
  };
  ScratchDir dir;
  fs::create_directory(dir.file("v1.2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = runin(dir, {c.arg});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(has(r.out, std::string("\nCannot find: ") + c.arg + " \n" + c.looked)) << r.out;
    EXPECT_EQ(has(r.out, "Looked for"), *c.looked != '\0') << r.out;
    if (*c.looked) {
      EXPECT_TRUE(has(r.err, std::string("lumivane: ") + c.looked)) << r.err;
    }
  }
  // The script named without its ".txt", as the usage line shows it, runs.
  dir.write("pic.txt", "S 8,4\nOFN \"pic-out.bmp\"\nBS\n");
  RunResult r = runin(dir, {"pic"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_TRUE(dir.exists("pic-out.bmp"));
  // An image without a script: the substitutes looked for, where they were looked for.
  fs::create_directory(dir.file("imgs"));
  fs::copy_file(dir.file("pic-out.bmp"), dir.file("imgs/in.bmp"));
  r = runin(dir, {"imgs/in.bmp"});
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.exitcode, 2);
  const std::string exedir = fs::path(e2eprogram("lumivane")).parent_path().string();
  EXPECT_TRUE(has(r.out, "No script (LUMIVANE.TXT/.INI) found.\nLooked for imgs/lumivan.txt and " +
                             exedir + "/lumivan.ini\n"))
      << r.out;
}

// A name that is there but has no extension names the script with ".txt": when that one is
// missing, the message says which file was looked for and why, on stdout and stderr, and a
// pipe (/dev/stdin with nothing piped, a process substitution's /dev/fd name, a named pipe)
// also learns how a script from a pipe is run. Nothing waits on the pipe.
TEST(LinuxManners, ANameWithoutExtensionSaysWhichScriptItLookedFor) {
  const std::string way =
      "; a script from a pipe is read through a link named with its extension: "
      "ln -s /dev/stdin p.txt; gen | lumivane p.txt\n";
  struct Case {
    const char* arg;
    const char* script;  // the name looked for
    bool pipe;
  };
  const Case cases[] = {
      {"/dev/stdin", "/dev/stdin.txt", true},
      {"/dev/fd/0", "/dev/fd/0.txt", true},
      {"fifo", "fifo.txt", true},
      {"gen", "gen.txt", false},
      {"sub/gen", "sub/gen.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("gen", "S 8,8\nOFN \"gen.bmp\"\nBS\n");
    dir.write("sub/gen", "S 8,8\nOFN \"gen.bmp\"\nBS\n");
    RunResult r = runin(dir, {c.arg});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    const std::string looked = std::string("Looked for ") + c.script + ", as " + c.arg +
                               " has no extension" + (c.pipe ? way : "\n");
    EXPECT_TRUE(has(r.out, std::string("\nCannot find: ") + c.script + " \n" + looked)) << r.out;
    EXPECT_TRUE(has(r.err, "lumivane: " + looked)) << r.err;
    EXPECT_FALSE(has(r.out, "Not found.")) << r.out;
    EXPECT_FALSE(dir.exists("gen.bmp"));
  }
}

// What a file is comes from its own name: a '.' in a folder on the way is no extension. Each
// spelling of the folder runs tour.txt, whose picture lands beside it.
TEST(LinuxManners, ADotInAFolderNameIsNoExtension) {
  struct Case {
    const char* cwd;  // under the scratch folder
    std::string arg;
    const char* script;  // where tour.txt is
  };
  ScratchDir dir;
  const Case cases[] = {
      {"", "./tour", "tour.txt"},
      {"sub", "../tour", "tour.txt"},
      {"", "sub/../tour", "tour.txt"},
      {"", "v1.2/tour", "v1.2/tour.txt"},
      {"sub", dir.file("v1.2/tour"), "v1.2/tour.txt"},
  };
  fs::create_directory(dir.file("sub"));
  fs::create_directory(dir.file("v1.2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    dir.write(c.script, "S 8,4\nOFN \"ran.bmp\"\nBS\n");
    const std::string ran = fs::path(c.script).parent_path() / "ran.bmp";
    RunResult r = e2erun(e2eprogram("lumivane"), {c.arg},
                         {.cwd = dir.file(c.cwd),
                          .env = {"SDL_VIDEODRIVER=offscreen", "LC_ALL=C.UTF-8"},
                          .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(dir.read(ran).substr(0, 2), "BM") << r.out;
    fs::remove(dir.file(ran));
    fs::remove(dir.file(c.script));
  }
}

// A script named without its ".txt" also converts the images after it: the sorting of the
// arguments takes the same script the run does.
TEST(LinuxManners, AScriptNamedWithoutItsExtensionConvertsTheImages) {
  for (const char* script : {"tour", "v1.2/tour"}) {
    SCOPED_TRACE(script);
    ScratchDir dir;
    dir.write("mk.txt", "S 8,4\nBC 10,20,30\nOFN \"in.bmp\"\nBS\n");
    RunResult r = runin(dir, {"mk.txt"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    dir.write(std::string(script) + ".txt", "BC 200,10,10\nBS\n");
    r = runin(dir, {script, "in.bmp"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(dir.read("in-hs0000.bmp").substr(0, 2), "BM") << r.out;
  }
}

// OTN's numbered name, MIS's added ".bmp" and the format of a save keep to the file part too:
// the name stays in its folder, and a folder named like a picture kind does not choose the
// format.
TEST(LinuxManners, OutputNamesKeepAFolderWithADotWhole) {
  struct Case {
    const char* arg;
    const char* script;
    const char* text;
    const char* made;    // the file the script writes
    const char* head;    // how it begins
    const char* absent;  // what the dotted folder would have made of it ("": the same name)
  };
  const Case cases[] = {
      {"v1.2/s.txt", "v1.2/s.txt", "S 4,4\nOTN \"log\"\nOT \"hi\"\nVQ\n", "v1.2/log-0001.txt",
       "hi", "v1-0001.txt"},
      {"./s.txt", "s.txt", "S 4,4\nOTN \"log\"\nOT \"hi\"\nVQ\n", "log-0001.txt", "hi",
       "-0001.txt"},
      {"s.txt", "s.txt", "S 4,4\nMBI 1 4,4\nMIS 1 \"v1.2/pic\"\nVQ\n", "v1.2/pic.bmp", "BM",
       "v1.2/pic"},
      {"s.txt", "s.txt", "S 4,4\nMBI 1 4,4\nMIS 1 \"shots.png/pic\"\nVQ\n", "shots.png/pic.bmp",
       "BM", "shots.png/pic"},
      {"s.txt", "s.txt", "S 4,4\nOFN \"shots.png/out\"\nBS\n", "shots.png/out", "BM", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + ": " + c.text);
    ScratchDir dir;
    fs::create_directory(dir.file("v1.2"));
    fs::create_directory(dir.file("shots.png"));
    dir.write("log", "there");  // a bare name that is taken: OTN numbers its own
    dir.write("v1.2/log", "there");
    dir.write(c.script, c.text);
    RunResult r = runin(dir, {c.arg});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    if (*c.absent) {
      EXPECT_FALSE(dir.exists(c.absent)) << r.out;
    }
    const std::string made = dir.exists(c.made) ? dir.read(c.made) : "";
    EXPECT_EQ(made.substr(0, 2), c.head) << r.out;
  }
}

// '?' and '*' are ordinary characters in file names here: a name that is there is that file,
// and only a name no file has is a pattern.
TEST(LinuxManners, AScriptNameWithWildcardCharactersIsThatFile) {
  struct Case {
    const char* arg;
    const char* ran;  // the picture of the script that ran
  };
  const Case cases[] = {
      {"x?.txt", "self.bmp"},
      {"x?", "self.bmp"},  // x?.txt, named without its extension
      {"?0.txt", "other.bmp"},
      {"x*.txt", "other.bmp"},  // no file of that name: the first match, in name order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    dir.write("x?.txt", "S 8,4\nOFN \"self.bmp\"\nBS\n");
    dir.write("x0.txt", "S 8,4\nOFN \"other.bmp\"\nBS\n");
    RunResult r = runin(dir, {c.arg});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_TRUE(dir.exists(c.ran)) << r.out;
    EXPECT_FALSE(dir.exists(std::string(c.ran) == "self.bmp" ? "other.bmp" : "self.bmp")) << r.out;
  }
}

// "-" names no file: instead of running nothing and reporting success, each program stops at
// once with exit code 2 and the way a script from a pipe is run.
TEST(LinuxManners, ADashIsRefusedWithThePipedScriptWay) {
  for (const char* program : {"lumivane", "clumview", "lumview", "lumprev"}) {
    SCOPED_TRACE(program);
    ScratchDir dir;
    RunResult r = e2erun(e2eprogram(program), {"-"},
                         {.cwd = dir.path(),
                          .input = "S 8,8\nOFN \"o.bmp\"\nBS\n",
                          .env = {"SDL_VIDEODRIVER=offscreen", "LC_ALL=C.UTF-8"},
                          .timeoutseconds = 30});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 2);
    EXPECT_TRUE(has(r.err, std::string(program) +
                               ": No script is read from \"-\": a script from a pipe is read "
                               "through a link named with its extension: ln -s /dev/stdin "
                               "p.txt; gen | lumivane p.txt\n"))
        << r.err;
    EXPECT_FALSE(dir.exists("o.bmp"));
  }
}

TEST(LinuxManners, BlocksAndQuotesThatNeverEndAreScriptErrors) {
  struct Case {
    const char* script;
    int exitcode;
    const char* message;
  };
  const Case cases[] = {
      // The quote would swallow the save: nothing is written, and the run must not succeed.
      {"S 8,8\nOFN \"q.png\nBS\n", 2, "End of file reached before the closing quotation."},
      {"S 8,8\nRE 3\nBC 1,2,3\n", 2, "Repeat nest remaining at EOF."},
      {"S 8,8\nLI 2\nBC 1,2,3\n", 2, "Repeat nest remaining at EOF."},
      {"S 8,8\nRE 0\nBC 1,2,3\n", 2, "End of file reached while skipping"},
      {"S 8,8\nIF 0 {\nBC 1,2,3\n", 2, "End of file reached while skipping"},
      // Closed blocks, and a script that ends with END inside a block, are fine.
      {"S 8,8\nRE 3\n$1=$1+1\n@\nOFN \"q.png\"\nBS\n", 0, "=> q.png"},
      {"S 8,8\nRE 3\n$1=$1+1\nIF $1-1: END;\n@\n", 0, "(0 func"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    RunResult r = runin(dir, {"s.txt"});
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    if (c.exitcode != 0) {
      EXPECT_TRUE(has(r.err, c.message)) << r.err;
      EXPECT_FALSE(dir.exists("q.png"));
    }
  }
}

// Held to one thread, by `taskset` or by LUMIVANE_THREADS=1, a PNG conversion starts no thread
// at all: not the loader of the input while the script runs, nor the walkers that fault a large
// picture's planes in beside its decoder (the script loads one), nor the render's or the
// coder's. strace counts the threads each run starts; a run allowed two threads starts some, so
// the count sees them.
TEST(LinuxManners, OneCoreOrOneThreadConvertsAPngOnTheMainThreadAlone) {
  RunOptions traced{.env = {"SDL_VIDEODRIVER=offscreen"}, .timeoutseconds = 60};
  if (const std::string why = e2etraced(traced); !why.empty()) GTEST_SKIP() << why;
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset not installed";
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &set)) ++core;
  ASSERT_LT(core, CPU_SETSIZE);
  ScratchDir dir;
  // Large enough for the walkers (8 MB a plane); one colour, so that it is quick to write.
  constexpr int32_t w = 4096, h = 2100;
  const std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 0x60);
  ASSERT_EQ(pngsave(dir.file("big.png").c_str(), w, h, plane.data(), plane.data(), plane.data(),
                    nullptr, 0, SaveOptions{}),
            0);
  // The input: many colours, a picture the render and the coder share out among threads.
  constexpr int32_t iw = 600, ih = 400;
  std::vector<uint8_t> r(iw * ih), g(iw * ih), b(iw * ih);
  for (int32_t i = 0; i < iw * ih; ++i) {
    r[i] = static_cast<uint8_t>(i % iw);
    g[i] = static_cast<uint8_t>(i / iw);
    b[i] = static_cast<uint8_t>(i * 7);
  }
  ASSERT_EQ(pngsave(dir.file("in.png").c_str(), iw, ih, r.data(), g.data(), b.data(), nullptr, 0,
                    SaveOptions{}),
            0);
  dir.write("c.txt", "FA 1 \"big.png\"\nOFN \"o.png\"\nBS\n");
  traced.cwd = dir.path();
  // The threads one run starts, with the command put before the program.
  auto threads = [&](std::vector<std::string> before, const std::string& count) {
    RunOptions o = traced;
    o.env.push_back("LUMIVANE_THREADS=" + count);
    std::vector<std::string> args = {"-f", "-qq", "-o", dir.file("trace"),
                                     "-e", "trace=clone,clone3,fork,vfork", e2eprogram("lumivane"),
                                     "c.txt", "in.png"};
    std::string program = kStrace;
    if (!before.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), before.begin() + 1, before.end());
      program = before[0];
    }
    std::remove(dir.file("o.png").c_str());
    const RunResult r = e2erun(program, args, o);
    EXPECT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("o.png"));
    std::istringstream lines(dir.read("trace"));
    int started = 0;
    for (std::string line; std::getline(lines, line);)
      started += !has(line, "resumed") && (has(line, "clone(") || has(line, "clone3(") ||
                                            has(line, "fork("));
    return started;
  };
  // Every core this process may use is the program's too (LUMIVANE_THREADS left to the cores).
  EXPECT_EQ(threads({"/usr/bin/taskset", "-c", std::to_string(core)}, ""), 0);
  EXPECT_EQ(threads({}, "1"), 0);
  if (CPU_COUNT(&set) >= 2) {
    EXPECT_GT(threads({}, "2"), 0);
  }
}

}  // namespace
