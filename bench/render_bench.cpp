// Rendering speed of the whole program: a 1920 x 1080 picture with 20 lights rendered without a
// display and saved by the script into a 24-bit BMP file, process start and exit included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The benchmark process's own environment, copied below for the child minus DISPLAY.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The script: 20 lights of four distributions in a 5 x 4 grid, saved with BS.
std::string lightsscript() {
  static const char* const shapes[] = {"G2", "M3", "H2", "F2"};
  std::string s = "S 1920,1080\nBC 10,14,30\n";
  char line[160];
  for (int i = 0; i < 20; ++i) {
    // Five columns 380 apart and four rows 260 apart, centred on the origin: i = 0 gives (-760,
    // -390), i = 19 gives (760, 390).
    const int x = -760 + 380 * (i % 5), y = -390 + 260 * (i / 5);
    // Red falls and green rises with i (i = 19 gives 84, 231); blue cycles 140, 180, 220. The size
    // is 150 plus 10 times the shape's index in shapes.
    std::snprintf(line, sizeof line, "LP %d,%d\nLC %d,%d,%d\nD %s %d\n", x, y, 255 - 9 * i,
                  60 + 9 * i, 140 + (i % 3) * 40, shapes[i % 4], 150 + 10 * (i % 4));
    s += line;
  }
  s += "BS\n";
  return s;
}

void RenderLightsToBmpProcess(benchmark::State& state) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "lumivane";
  const fs::path dir = fs::temp_directory_path() / ("lumibench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "lights.txt") << lightsscript();
  std::vector<std::string> envstore;
  // Dropping DISPLAY and setting SDL_VIDEODRIVER to offscreen makes the child render without a
  // display.
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) == 0) continue;
    envstore.emplace_back(*e);
  }
  envstore.emplace_back("SDL_VIDEODRIVER=offscreen");
  std::vector<char*> envp;
  for (auto& e : envstore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = program.string(), arg1 = "lights.txt";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child starts in dir, so the relative lights.txt resolves there and the expected BMP is
    // checked there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    int status = 0;
    // 1920 x 3 = 5760 bytes per row is a multiple of 4, so rows carry no padding: 6,220,800 pixel
    // bytes plus a 54-byte header.
    if (posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, envp.data()) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        fs::file_size(dir / "lights-hs0000.bmp") != 1920u * 1080u * 3u + 54u) {
      state.SkipWithError("the program did not write the picture");
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // An iteration-invariant rate multiplies by the iteration count and divides by time, giving
  // pixels per second.
  state.counters["pixels/s"] =
      benchmark::Counter(1920.0 * 1080.0, benchmark::Counter::kIsIterationInvariantRate);
  fs::remove_all(dir);
}
// Real time, because the work runs in the child and the parent's CPU time would miss it.
BENCHMARK(RenderLightsToBmpProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
