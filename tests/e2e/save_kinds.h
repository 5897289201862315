// The edits of a user's file the end-to-end tests stop, kill and run again: a run that pauses
// at a step of its temporary files, and the files each kind of edit starts from.
//
// LUMIVANE_TEST_TEMP_PAUSE=N makes the program stop at the N-th temporary file it makes or puts
// in place and say so on stderr; runpaused then sends the signal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/formats/psd_fixture.h"
#include "tests/support/e2e.h"
#include "tests/support/wav_fixture.h"

extern char** environ;

namespace savekinds {

namespace fs = std::filesystem;

// setpriv, for the runs as another user.
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

inline std::set<std::string> names(const ScratchDir& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir.path())) s.insert(e.path().filename().string());
  return s;
}

struct Paused {
  bool paused = false;  // stopped at the step (and was then signalled)
  int status = 0;
};

// Who runpaused sends its signal to: the process (the kernel picks a thread), or the newest of
// its threads (one the run started last, a song's, while the main thread is paused).
enum class SendTo { Process, NewestThread };

// The thread of pid started last (the highest start time, then the highest id), or pid.
inline pid_t newestthread(pid_t pid) {
  pid_t newest = pid;
  unsigned long long latest = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(t.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the name (which may hold blanks) : state is the 3rd, start time the 22nd.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
      if (i == 22) start = std::stoull(field);
    const pid_t tid = static_cast<pid_t>(std::stol(t.path().filename().string()));
    if (start > latest || (start == latest && tid > newest)) {
      latest = start;
      newest = tid;
    }
  }
  return newest;
}

// Runs lumivane in dir with the pause at step; when it pauses, runs meanwhile (when given), then
// sends sig and waits for the end. With a prefix (setpriv and its arguments) lumivane is run
// through it, which execs it in the same process. env adds to the environment.
inline Paused runpaused(const ScratchDir& dir, const std::vector<std::string>& args, int step,
                        int sig, const std::function<void()>& meanwhile = {},
                        const std::vector<std::string>& prefix = {},
                        const std::vector<std::string>& env = {},
                        SendTo to = SendTo::Process) {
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
  sigaddset(&def, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv = prefix;
  argv.push_back(e2eprogram("lumivane"));
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string program = argv[0];
  std::vector<std::string> all = {"LUMIVANE_TEST_TEMP_PAUSE=" + std::to_string(step), "LC_ALL=C"};
  all.insert(all.end(), env.begin(), env.end());
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("LUMIVANE_TEST_TEMP_PAUSE=", 0) != 0) all.push_back(*e);
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : all) ev.push_back(e.data());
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
    if (to == SendTo::NewestThread) {
      syscall(SYS_tgkill, pid, newestthread(pid), sig);
    } else {
      kill(pid, sig);
    }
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

// Files of the user's beside target that an earlier sweep took for copies of killed saves (or
// could): hidden names that start with the target's, one of them being written by another
// program that holds it open without a lock, a file of a copy's own name that another program
// has open (without a lock), and one that a save at work holds. Their descriptors are closed by
// the destructor.
struct UserFiles {
  std::vector<int> fds;
  UserFiles(const ScratchDir& dir, const std::string& target) {
    for (const std::string& n :
         {"." + target + ".backup", "." + target + ".ABC123", "." + target + ".tmp001",
          "." + target + ".rsyncA", "." + target.substr(0, 64) + ".notes1"})
      if (n.size() <= 255) dir.write(n, "the user's");
    fds.push_back(open(dir.file("." + target + ".rsyncA").c_str(), O_WRONLY));
    const std::string open00 = "." + target + ".lumsave-00";
    if (open00.size() <= 255) {
      dir.write(open00, "the user's, open");
      fds.push_back(open(dir.file(open00).c_str(), O_RDONLY));
    }
    const std::string live = "." + target + ".lumsave-07";
    if (live.size() <= 255) {
      dir.write(live, "a save at work");
      fds.push_back(open(dir.file(live).c_str(), O_RDONLY));
      flock(fds.back(), LOCK_EX);
    }
  }
  ~UserFiles() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  UserFiles(const UserFiles&) = delete;
  UserFiles& operator=(const UserFiles&) = delete;
};

inline struct stat statof(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// True when dir is on a small file system (1 GiB at most), as the test's own mounts are: a mount
// that failed unnoticed must not let a test fill the disk the suite runs on.
inline bool smalldisk(const std::string& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize <= (1ull << 30))
    return true;
  ADD_FAILURE() << dir << " is no small file system of the test's own: not filled";
  return false;
}
// Takes every free byte of the small file system that dir is on.
inline void fillsmalldisk(const std::string& dir) {
  if (!smalldisk(dir)) return;
  FILE* filler = std::fopen((dir + "/filler").c_str(), "wb");
  if (!filler) return;
  const std::string block(1024, 'x');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
         std::fflush(filler) == 0) {
  }
  std::fclose(filler);
}

// A small file system of its own (tmpfs) mounted on an existing folder, unmounted by the
// destructor; ok() is false where mounting is not allowed. fill() takes every free byte (the
// filler ends on a page, so a file made afterwards gets none), readonly() remounts it read-only.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, int kb) : path_(path) {
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0,
                     ("size=" + std::to_string(kb) + "k").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return mounted_; }
  void fill() const { fillsmalldisk(path_); }
  void readonly() const { mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The calls that write a file, as strace numbers them for its fault injection: each call's name
// and its number among the calls of that name (from 1).
using WriteCalls = std::vector<std::pair<std::string, int>>;

// The calls of a run of the program (in, args) that write to a file: of the calls named in
// traced, those on a descriptor above 2 (writes to the console fall between two edits), or, when
// under is given, on a file in that folder (a descriptor's path is what strace shows with -y),
// and every rename and link. Empty when the run fails.
inline WriteCalls writecalls(const RunOptions& in, const std::vector<std::string>& args,
                             const std::vector<std::string>& traced,
                             const std::string& under = "") {
  ScratchDir logdir;
  const std::string log = logdir.file("trace.log");
  std::string set;
  for (const std::string& c : traced) set += (set.empty() ? "" : ",") + c;
  std::vector<std::string> argv = {"-f", "-qq", "-y", "-o", log, "-e", "trace=" + set,
                                   e2eprogram("lumivane")};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = e2erun(kStrace, argv, in);
  WriteCalls calls;
  if (r.exitcode != 0) return calls;
  std::map<std::string, int> counts;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);) {
    for (const std::string& call : traced) {
      const size_t at = line.find(call + "(");
      if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) continue;
      const int n = ++counts[call];
      const char* arg = line.c_str() + at + call.size() + 1;
      const bool named = call.find("rename") == 0 || call.find("link") == 0;
      bool file = std::atoi(arg) > 2;
      if (!under.empty()) {
        const size_t open = line.find('<', at);
        file = open != std::string::npos &&
               line.compare(open + 1, under.size() + 1, under + "/") == 0;
      }
      if (named || file) calls.emplace_back(call, n);
      break;
    }
  }
  return calls;
}

}  // namespace savekinds
