// The install rule: the four programs, the doc folder beside them (the README and the examples),
// the plug-ins that come with the program and the desktop entries of the windowed builds land under the prefix, and an installed
// windowed build started as a desktop starts it runs its script without printing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/e2e.h"

namespace {

std::string sourcefile(const std::string& name) {
  std::ifstream in(std::string(LUMI_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string builddir() {
  const std::string p = e2eprogram("lumivane");
  return p.substr(0, p.rfind('/'));
}

TEST(InstallE2E, ProgramsAndDesktopEntriesLandUnderThePrefix) {
  ScratchDir prefix;
  RunResult r = e2erun("/usr/bin/cmake", {"--install", builddir(), "--prefix", prefix.path()},
                       {.timeoutseconds = 120});
  ASSERT_EQ(r.exitcode, 0) << r.out << r.err;
  for (const char* prog : {"lumivane", "clumview", "lumview", "lumprev"}) {
    struct stat st {};
    ASSERT_EQ(stat(prefix.file(std::string("bin/") + prog).c_str(), &st), 0) << prog;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << prog;
  }
  // The usage text sends users to the doc folder beside the program: the README and the
  // examples are there.
  for (const char* doc : {"README.md", "examples/tour.txt", "examples/camera.jpg"}) {
    SCOPED_TRACE(doc);
    const std::string installed = prefix.read(std::string("bin/doc/") + doc);
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(installed, sourcefile(doc));
  }
  // The plug-ins that come with the program lie beside it, so the installed plug-in example
  // runs as it stands: the archive member is read through both and the picture written.
  RunResult example = e2erun(prefix.file("bin/lumivane"), {"plugin.txt"},
                             {.cwd = prefix.file("bin/doc/examples"),
                              .env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}});
  EXPECT_EQ(example.exitcode, 0) << example.out << example.err;
  EXPECT_TRUE(prefix.exists("bin/doc/examples/plugin.png")) << example.out;
  for (const char* prog : {"lumview", "lumprev"}) {
    SCOPED_TRACE(prog);
    const std::string entry = prefix.read(std::string("share/applications/") + prog + ".desktop");
    ASSERT_FALSE(entry.empty());
    EXPECT_NE(entry.find(std::string("\nExec=") + prog + " %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nTerminal=false\n"), std::string::npos);
    EXPECT_NE(entry.find("image/png"), std::string::npos);
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
      RunResult v = e2erun("/usr/bin/desktop-file-validate",
                           {prefix.file(std::string("share/applications/") + prog + ".desktop")});
      EXPECT_EQ(v.exitcode, 0) << v.out << v.err;
    }
  }
  // Started as the entry starts it, with a file name holding a blank: the script runs, its save
  // is written, and nothing reaches the console.
  ScratchDir work;
  work.write("my script.txt", "S 4,3\nBC 10,20,30\nOFN \"o.bmp\"\nBS\n");
  RunResult run = e2erun(prefix.file("bin/lumview"), {work.file("my script.txt")},
                         {.cwd = work.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
  EXPECT_EQ(run.exitcode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(work.exists("o.bmp"));
}

}  // namespace
