// The four programs start and identify themselves, and load only what a run uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

namespace {

// Runs lumivane with the dynamic loader reporting every library it opens into files ld.PID of
// the folder, and gives that report.
std::string loadedlibs(const ScratchDir& dir, const std::vector<std::string>& args, RunResult& r) {
  RunOptions o{.cwd = dir.path(),
               .env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.file("out.raw"),
                       "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + dir.file("ld")}};
  r = e2erun(e2eprogram("lumivane"), args, o);
  std::string report;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("ld.", 0) != 0) continue;
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    report += ss.str();
  }
  return report;
}

bool loads(const std::string& report, const std::string& stem) { return report.find("file=" + stem) != std::string::npos; }

TEST(Startup, RendersAndConversionsLoadNoMediaLibraries) {
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> args;
    const char* output;
    bool mixer;  // the run plays a sound: the mixer is loaded then, and only then
  };
  const Case cases[] = {
      {"render", "S 16,8\nBC 10,200,30\nOFN \"r.png\"\nBS\n", {"s.txt"}, "r.png", false},
      {"conversion", "QL 0\nG 1\nFI\nOFN \"o.jpg\"\nBS\n", {"s.txt", "in.png"}, "o.jpg", false},
      // The control: the report does see a library opened in the middle of a run.
      {"sound", "DBG\nS 8,4\nTPS \"b.wav\"\nTW 200\n", {"s.txt"}, nullptr, true},
  };
  ScratchDir source;
  RunResult made;
  source.write("s.txt", cases[0].script);
  loadedlibs(source, {"s.txt"}, made);
  ASSERT_EQ(made.exitcode, 0) << made.out << made.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("s.txt", c.script);
    dir.write("in.png", source.read("r.png"));
    dir.write("b.wav", testwavbytes(100));
    RunResult r;
    const std::string report = loadedlibs(dir, c.args, r);
    ASSERT_FALSE(r.timedout);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    if (c.output != nullptr) {
      EXPECT_TRUE(dir.exists(c.output));
    }
    // The PNG library is linked and always loaded: the report is there and complete.
    ASSERT_TRUE(loads(report, "libpng")) << report.substr(0, 2000);
    EXPECT_EQ(loads(report, "libSDL2_mixer"), c.mixer);
    for (const char* stem : {"libavformat", "libavcodec", "libswscale", "libswresample", "libavutil", "libcdio"}) {
      EXPECT_FALSE(loads(report, stem)) << stem;
    }
  }
}

struct BannerCase {
  const char* program;
  const char* banner;  // empty: the build prints nothing
};

TEST(Startup, ConsoleBuildsPrintTheirBannerWindowedBuildsPrintNothing) {
  const BannerCase cases[] = {
      {"lumivane", "Lumivane V2.64a17v  "},
      {"clumview", "Lumivane V2.64a17v  "},
      {"lumview", ""},
      {"lumprev", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    RunResult r = e2erun(e2eprogram(c.program), {}, {.cwd = dir.path()});
    ASSERT_FALSE(r.timedout);
    if (*c.banner) {
      EXPECT_EQ(r.out.rfind(c.banner, 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
