// The real program making a movie's name: a new movie that fails in a folder that keeps every
// name leaves none behind, two programs making one movie there both keep their frames, and a
// frame saved over a file that is no movie says why and leaves the file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movie/avi_write.h"
#include "platform/build_kind.h"
#include "platform/file_channels.h"
#include "tests/e2e/save_kinds.h"
#include "tests/movie/avi_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> filesin(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A 400 x 300 frame (360000 bytes) that no limit of the cases below lets through, saved as the
// new movie D/mv.avi by MIS or by BS, in a folder D that is append-only. Whatever stops it (its
// own disk full, the file size limit, a temporary folder missing or full), the run says why and
// names the file, and D holds nothing: no file is made under the name before the movie is
// whole. The next movie of that name is then made as in a fresh folder.
TEST(MovieNameE2e, AFailedNewMovieInAFolderThatKeepsNamesLeavesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only and mount";
  enum class Stop { OwnDiskFull, FileSizeLimit, TmpMissing, TmpFull };
  struct Case {
    const char* name;
    Stop stop;
    const char* script;
    int exitcode;
  };
  const char* const mis = "MCP 1 400,300 40,60,200 255\nMIS 1 \"D/mv.avi;FR0\"\n";
  const char* const bs = "S 400,300\nBC 9,8,7\nOFN \"D/mv.avi\"\nBS\n";
  const Case cases[] = {
      {"MIS, its disk full", Stop::OwnDiskFull, mis, 2},
      {"BS, its disk full", Stop::OwnDiskFull, bs, 4},
      {"MIS, ulimit -f", Stop::FileSizeLimit, mis, 2},
      {"BS, ulimit -f", Stop::FileSizeLimit, bs, 4},
      {"MIS, no temporary folder", Stop::TmpMissing, mis, 2},
      {"BS, temporary folder full", Stop::TmpFull, bs, 4},
  };
  const TestPic small(8, 6, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, tmp;
    const std::string d = dir.file("D");
    ASSERT_TRUE(fs::create_directory(d));
    std::optional<savekinds::SmallDisk> disk;
    if (c.stop == Stop::OwnDiskFull) {
      disk.emplace(d, 200);
      if (!disk->ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    std::optional<savekinds::SmallDisk> tmpdisk;
    if (c.stop == Stop::TmpFull) {
      tmpdisk.emplace(tmp.path(), 64);
      if (!tmpdisk->ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
      tmpdisk->fill();
    }
    const AppendOnly keeps(d);
    if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";
    dir.write("s.txt", c.script);
    const std::string tmpdir = c.stop == Stop::TmpMissing ? tmp.file("gone") : tmp.path();
    const RunOptions o{.cwd = dir.path(),
                       .env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen", "TMPDIR=" + tmpdir}};
    // 100 blocks: under 100 KB whatever the shell's block size.
    const std::string run = c.stop == Stop::FileSizeLimit ? "ulimit -f 100; exec \"$0\" s.txt"
                                                          : "exec \"$0\" s.txt";
    const RunResult r = e2erun("/bin/sh", {"-c", run, e2eprogram("lumivane")}, o);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    const std::string why = c.stop == Stop::OwnDiskFull      ? "No space left on device"
                            : c.stop == Stop::FileSizeLimit ? "File too large"
                            : c.stop == Stop::TmpMissing
                                ? "the temporary folder " + tmpdir +
                                      " cannot hold its copy (No such file or directory)"
                                : "the temporary folder " + tmpdir +
                                      " cannot hold its copy (No space left on device)";
    EXPECT_NE(r.err.find("Cannot save D/mv.avi: " + why + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(filesin(d), std::set<std::string>{}) << "nothing made under the name";
    // The name is free for the next movie.
    dir.write("n.txt", "FA 1 \"in.avi;FR0\"\nMIS 1 \"D/mv.avi;FR1\"\n");
    buildsetkind(BuildKind::Lumivane);
    channelsreset();
    testing::internal::CaptureStdout();
    const int made = avicreate(dir.file("in.avi").c_str(), small.w, small.h, small.r.data(),
                               small.g.data(), small.b.data(), small.a.data(), 1, 4.0f, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(made, 0);
    const RunResult next = e2erun(e2eprogram("lumivane"), {"n.txt"},
                                  {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
    EXPECT_EQ(next.exitcode, 0) << next.out << next.err;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(aviplays(d + "/mv.avi", 0, small) && aviplays(d + "/mv.avi", 1, small))
        << "the next movie of the name, two frames";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(filesin(d), std::set<std::string>{"mv.avi"});
  }
}

// Two programs making one new movie at once in an append-only folder, where no placeholder
// takes the name first: a writes frame 0, b frame 3. Whichever makes the name first, the other
// finds the movie made and writes its frame into it: both succeed, and the movie is frame 0 of
// a and frames 1 to 3 of b, with nothing beside it.
TEST(MovieNameE2e, TwoProgramsMakingOneMovieInAFolderThatKeepsNamesBothKeepTheirFrames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder append-only";
  ScratchDir dir;
  // Frames large enough that making the movie takes a while: the window two makers meet in.
  const TestPic pa(640, 480, 3), pb(640, 480, 11);
  buildsetkind(BuildKind::Lumivane);
  channelsreset();
  testing::internal::CaptureStdout();
  for (const auto& [name, p] : {std::pair{"pa.avi", &pa}, std::pair{"pb.avi", &pb}})
    ASSERT_EQ(avicreate(dir.file(name).c_str(), p->w, p->h, p->r.data(), p->g.data(),
                        p->b.data(), p->a.data(), 1, 4.0f, 0),
              0);
  testing::internal::GetCapturedStdout();
  const std::string prog = e2eprogram("lumivane");
  for (int trial = 0; trial < 8; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string d = "t" + std::to_string(trial);
    ASSERT_TRUE(fs::create_directory(dir.file(d)));
    const AppendOnly keeps(dir.file(d));
    if (!keeps.on) GTEST_SKIP() << "the file system here has no append-only folders";
    dir.write("a.txt", "FA 1 \"pa.avi;FR0\"\nMIS 1 \"" + d + "/n.avi;FR0\"\nVQ\n");
    dir.write("b.txt", "FA 1 \"pb.avi;FR0\"\nMIS 1 \"" + d + "/n.avi;FR3\"\nVQ\n");
    const std::string both = prog + " a.txt >a.out 2>&1 & a=$!; " + prog +
                             " b.txt >b.out 2>&1; b=$?; wait $a; echo $? $b; cat a.out b.out";
    const RunResult r = e2erun("/bin/sh", {"-c", both}, {.cwd = dir.path()});
    EXPECT_EQ(r.out.substr(0, 4), "0 0\n") << "the exit codes of a and b\n" << r.out;
    const std::string movie = dir.file(d + "/n.avi");
    testing::internal::CaptureStdout();
    const bool ours = aviplays(movie, 0, pa) && aviplays(movie, 1, pb) &&
                      aviplays(movie, 2, pb) && aviplays(movie, 3, pb) && !aviplays(movie, 4, pb);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ours) << "frame 0 of a, frames 1 to 3 of b";
    EXPECT_EQ(filesin(dir.file(d)), std::set<std::string>{"n.avi"});
  }
}

// A frame saved over a file that is no movie (text, a RIFF file of another form) fails: stderr
// names the file and says why, as every failed save does, and the file stays byte for byte.
TEST(MovieNameE2e, AFrameSavedOverAFileThatIsNoMovieSaysWhy) {
  const std::string wave = testwavbytes(0, 8000);
  struct Case {
    const char* name;
    const char* script;
    const char* file;
    std::string bytes;
    int exitcode;
  };
  const Case cases[] = {
      {"BS over text", "S 40,30\nBC 9,8,7\nOFN \"bs.avi\"\nBS\n", "bs.avi", "junk\n", 4},
      {"MIS over text", "MCP 1 40,30 40,60,200 255\nMIS 1 \"m.avi\"\n", "m.avi", "junk\n", 2},
      {"MIS over a WAVE file", "MCP 1 40,30 40,60,200 255\nMIS 1 \"m.avi;FR2\"\n", "m.avi",
       wave, 2},
      {"BS over an empty file", "S 40,30\nBC 9,8,7\nOFN \"bs.avi\"\nBS\n", "bs.avi", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    dir.write(c.file, c.bytes);
    const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                               {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("Cannot save ") + c.file +
                         ": it is no AVI movie a frame can be added to\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read(c.file), c.bytes) << "the file as it was";
    EXPECT_EQ(filesin(dir.path()), (std::set<std::string>{"s.txt", c.file}));
  }
}

// The movie step after a run changes the rate and the sound of the movie saved: over a file
// that is no movie each edit that cannot be made says so on stderr, naming the file, and the
// file stays as it was.
TEST(MovieNameE2e, ASoundAddedToAFileThatIsNoMovieSaysWhy) {
  ScratchDir dir;
  dir.write("s.wav", testwavbytes(100, 8000));
  dir.write("s.txt", "S 40,30\nBC 9,8,7\nOFN \"bs.avi\"\nAMS \"s.wav\"\nBS\n");
  dir.write("bs.avi", "junk\n");
  const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"},
                             {.cwd = dir.path(), .env = {"SDL_VIDEODRIVER=offscreen"}});
  EXPECT_EQ(r.exitcode, 4) << r.out << r.err;
  for (const char* edit : {"a frame can be added to", "whose frame rate can be changed",
                           "a sound can be added to"}) {
    EXPECT_NE(r.err.find(std::string("Cannot save bs.avi: it is no AVI movie ") + edit + "\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(dir.read("bs.avi"), "junk\n") << "the file as it was";
  EXPECT_EQ(filesin(dir.path()), (std::set<std::string>{"s.txt", "s.wav", "bs.avi"}));
}

}  // namespace
