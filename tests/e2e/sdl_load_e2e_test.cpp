// SDL is loaded only where a window could be shown: a batch run without a display, or with a
// video driver that shows nothing, renders and saves without ever loading it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// The dynamic loader names every library it maps on stderr when asked to (LD_DEBUG=files); a
// look whether the library is there already (RTLD_NOLOAD) names it too, but maps nothing.
bool loadedsdl(const RunResult& r) {
  return r.err.find("file=libSDL2-2.0.so.0 [0];  generating link map") != std::string::npos;
}

TEST(SdlLoad, OnlyARunThatCanShowAWindowLoadsSdl) {
  // A display number nobody serves.
  if (access("/tmp/.X11-unix/X4242", F_OK) == 0 || access("/tmp/.X4242-lock", F_OK) == 0)
    GTEST_SKIP() << "display :4242 is served here";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool loads;
    const char* said;  // what stderr must hold ("" nothing of a display)
  };
  const Case cases[] = {
      {"no display", {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, false, ""},
      // A chosen driver that shows nothing is no display, whatever display the session names.
      {"offscreen", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=offscreen"}, false, ""},
      {"OFFSCREEN", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=OFFSCREEN"}, false, ""},
      {"dummy", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy"}, false, ""},
      // A display that is named but cannot be had is asked of SDL, and its failure is told; so is a
      // driver SDL would refuse (the dummy driver starts only under its name as written).
      {"named display without a server", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, true,
       "no window could be opened on display :4242"},
      {"Dummy", {"DISPLAY=:4242", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=Dummy"}, true,
       "no window could be opened on display :4242 (Dummy not available)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The run wants a window for its picture; without one it saves and ends.
    dir.write("s.txt", "S 8,8\nBC 10,20,30\nOFN \".png\"\nBS\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env = c.env;
    o.env.push_back("LD_DEBUG=files");
    const RunResult r = e2erun(e2eprogram("lumivane"), {"s.txt"}, o);
    EXPECT_EQ(r.exitcode, 0) << r.out << r.err;
    EXPECT_TRUE(dir.exists("s-hs0000.png"));
    EXPECT_EQ(loadedsdl(r), c.loads);
    if (*c.said != 0) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("no window could be opened"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
