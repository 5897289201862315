// The edits of a user's file the end-to-end tests stop, kill and run again: a run that pauses
// at a step of its temporary files, and the files each kind of edit starts from.
//
// LUMIVANE_TEST_TEMP_PAUSE=N makes the program stop at the N-th temporary file it makes or puts
// in place and say so on stderr; runpaused then sends the signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

extern char** environ;

namespace savekinds {

namespace fs = std::filesystem;

inline std::set<std::string> names(const ScratchDir& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir.path())) s.insert(e.path().filename().string());
  return s;
}

struct Paused {
  bool paused = false;  // stopped at the step (and was then signalled)
  int status = 0;
};

// Runs lumivane in dir with the pause at step; when it pauses, runs meanwhile (when given), then
// sends sig and waits for the end. With a prefix (setpriv and its arguments) lumivane is run
// through it, which execs it in the same process.
inline Paused runpaused(const ScratchDir& dir, const std::vector<std::string>& args, int step,
                        int sig, const std::function<void()>& meanwhile = {},
                        const std::vector<std::string>& prefix = {}) {
  int errpipe[2];
  if (pipe(errpipe) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errpipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, errpipe[0]);
  posix_spawn_file_actions_addclose(&fa, errpipe[1]);
  // The signals end the child as they would from a terminal, whatever this process does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def, none;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv = prefix;
  argv.push_back(e2eprogram("lumivane"));
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string program = argv[0];
  std::vector<std::string> env = {"LUMIVANE_TEST_TEMP_PAUSE=" + std::to_string(step), "LC_ALL=C"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LUMIVANE_TEST_TEMP_PAUSE=", 0) != 0) env.push_back(*e);
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const fs::path back = fs::current_path();
  fs::current_path(dir.path());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, av.data(), ev.data());
  fs::current_path(back);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(errpipe[1]);
  Paused p;
  if (rc != 0) {
    close(errpipe[0]);
    return p;
  }
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (err.find("paused at step") == std::string::npos) {
    pollfd fd{errpipe[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[512];
    const ssize_t n = read(errpipe[0], buf, sizeof buf);
    if (n <= 0) break;  // ended without pausing: the edit has fewer steps
    err.append(buf, static_cast<size_t>(n));
  }
  if (err.find("paused at step") != std::string::npos) {
    p.paused = true;
    if (meanwhile) meanwhile();
    kill(pid, sig);
  }
  close(errpipe[0]);
  waitpid(pid, &p.status, 0);
  return p;
}

inline RunResult lumivane(const ScratchDir& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C"};
  return e2erun(e2eprogram("lumivane"), args, o);
}

inline void jpegs(const ScratchDir& dir) {
  dir.write("a.txt", "S 48,32\nBC 200,$x*4,$y*6\nOFN \"cam.jpg\"\nBS\n");
  dir.write("b.txt", "S 16,16\nBC 10,20,30\nOFN \"out.jpg\"\nBS\n");
  lumivane(dir, {"a.txt"});
  lumivane(dir, {"b.txt"});
  dir.write("s.txt", "JPGFIR cam.jpg -90 out.jpg\nVQ\n");
}

inline psdfix::Layer layer(int top, int left, int h, int w, uint8_t v, const std::string& name) {
  psdfix::Layer l;
  l.top = top;
  l.left = left;
  l.bottom = top + h;
  l.right = left + w;
  for (int c = 0; c < 3; c++)
    l.channels.push_back({c, psdfix::rawchannel(std::vector<uint8_t>(size_t(w) * h, uint8_t(v + c)))});
  l.name = name;
  return l;
}

inline std::string twolayers(uint8_t v) {
  psdfix::File f;
  f.width = 6;
  f.height = 5;
  std::vector<uint8_t> r(30, v), g(30, 7), b(30, 200);
  f.merged = psdfix::rawmerged({&r, &g, &b});
  f.layers = psdfix::layersection({layer(0, 0, 5, 6, v, "back"), layer(1, 2, 3, 2, v + 80, "top")});
  return f.bytes();
}

inline void psds(const ScratchDir& dir) {
  dir.write("in.psd", twolayers(10));
  dir.write("dst.psd", twolayers(60));
  dir.write("s.txt", "RLI dst.psd 1 in.psd 2\nVQ\n");
}

// A movie of one frame, then a run that appends its second.
inline void movie(const ScratchDir& dir) {
  dir.write("s.txt", "S 4,3\nBC $c*50,10,20\nOFN \"v.avi\"\nBS\n");
  lumivane(dir, {"-F0", "-T0", "s.txt"});
}

// A movie of one frame, then a run that gives it its sound.
inline void sound(const ScratchDir& dir) {
  dir.write("s.wav", testwavbytes(200, 8000));
  dir.write("a.txt", "S 4,3\nBC 9,9,9\nFPS 10\nOFN \"m.avi\"\nBS\n");
  lumivane(dir, {"-F0", "-T0", "a.txt"});
  dir.write("s.txt", "S 4,3\nBC 9,9,9\nFPS 10\nOFN \"m.avi\"\nAMS \"s.wav\"\nBS\n");
}

}  // namespace savekinds
