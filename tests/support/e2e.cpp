// End-to-end test support: run a built program in a scratch folder and capture what it did.
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The calling process's environment. The child gets a filtered copy of it.
extern char** environ;

std::string e2eprogram(const std::string& name) { return std::string(LUMI_BIN_DIR) + "/" + name; }

// Returns an empty string when strace can be used, otherwise the reason to skip. As a side effect
// it adds ASAN_OPTIONS to o.env, keeping any inherited value and turning leak detection off. A
// trial trace of /bin/true must then exit 0.
std::string e2etraced(RunOptions& o) {
  if (access(kStrace, X_OK) != 0) return "strace not installed";
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
  if (e2erun(kStrace, {"-f", "-qq", "-o", "/dev/null", "/bin/true"}, o).exitcode != 0)
    return "strace cannot trace here";
  return "";
}

// Feeds options.input to stdin and collects stdout and stderr until both reach end of file. On the
// deadline or the stop flag it kills the child and sets timedout. The exit code is the status, or
// 128 plus the signal number, following the shell's convention.
RunResult e2erun(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options) {
  int inpipe[2], outpipe[2], errpipe[2];
  if (pipe(inpipe) || pipe(outpipe) || pipe(errpipe)) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in order: the child's ends are duplicated onto 0, 1 and 2 first, then all six
  // originals are closed. A stray write end left open in the child would keep the reader here from
  // ever seeing end of file.
  posix_spawn_file_actions_adddup2(&actions, inpipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outpipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errpipe[1], 2);
  for (int fd : {inpipe[0], inpipe[1], outpipe[0], outpipe[1], errpipe[0], errpipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // argstore owns the strings that argv points into, so it must outlive posix_spawn. argv[0] is
  // the program path.
  std::vector<std::string> argstore;
  argstore.push_back(program);
  argstore.insert(argstore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // No display unless a test asks for one: the programs then run headless. A variable the
  // test names replaces the inherited one (the program would read the first).
  auto named = [&options](const char* entry) {
    for (const auto& e : options.env) {
      const size_t eq = e.find('=');
      // Compares the name and its '=' only. For example, "HOME=/x" in options.env matches an
      // inherited "HOME=/root".
      if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> envstore;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0 ||
        named(*e))
      continue;
    envstore.emplace_back(*e);
  }
  // The test's own variables go after the filtered inherited ones.
  for (const auto& e : options.env) envstore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envstore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The file-size limit's signal at its default, as a shell starts a program: this process
  // ignores it (the signal chain's start does, for the program), which a child would inherit.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGXFSZ);
  if (options.pipesignal) sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. End of file on the output pipes then means the child has
  // closed them, and closing inpipe[1] gives the child end of file.
  close(inpipe[0]);
  close(outpipe[1]);
  close(errpipe[1]);
  if (rc != 0) {
    close(inpipe[1]);
    close(outpipe[0]);
    close(errpipe[0]);
    throw std::runtime_error("cannot start " + program);
  }

  RunResult result;
  // With SIGPIPE ignored, writing to a child that closed its stdin fails with an error instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int infd = inpipe[1];
  // With no input, stdin closes at once and the child reads end of file. Otherwise the pipe is
  // non-blocking, so a write never stalls the reading of stdout and stderr.
  if (options.input.empty()) {
    close(infd);
    infd = -1;
  } else {
    fcntl(infd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeoutseconds * 1000));
  int outfd = outpipe[0], errfd = errpipe[0];
  while (outfd >= 0 || errfd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outfd >= 0) fds[n++] = {outfd, POLLIN, 0};
    if (errfd >= 0) fds[n++] = {errfd, POLLIN, 0};
    if (infd >= 0) fds[n++] = {infd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || (options.stop != nullptr && options.stop->load())) {
      result.timedout = true;
      kill(pid, SIGKILL);
      break;
    }
    // The stop flag is looked at every tenth of a second.
    if (options.stop != nullptr) left = std::min<long long>(left, 100);
    // A failed poll, for instance an interrupted one, is retried. The deadline check at the loop's
    // top still bounds the wait.
    if (poll(fds, n, static_cast<int>(left)) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == infd) {
        ssize_t w = write(infd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A write error, or having written all the input, closes stdin.
        if (w < 0 || written >= options.input.size()) {
          close(infd);
          infd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t r = read(fd, buf, sizeof buf);
      // End of file or a read error closes that stream. The loop ends once both outputs are
      // closed.
      if (r > 0) {
        (fd == outfd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else {
        close(fd);
        if (fd == outfd) outfd = -1; else errfd = -1;
      }
    }
  }
  if (infd >= 0) close(infd);
  if (outfd >= 0) close(outfd);
  if (errfd >= 0) close(errfd);
  int status = 0;
  rusage usage{};
  // Reaps the child even after a kill, so no zombie remains. On Linux ru_maxrss is in kilobytes.
  wait4(pid, &status, 0, &usage);
  result.maxrsskb = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exitcode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitcode = 128 + WTERMSIG(status);
  return result;
}

namespace {
constexpr const char* kSetprivPath = "/usr/bin/setpriv";
}

std::string e2ecannotrunas() {
  if (geteuid() != 0 || access(kSetprivPath, X_OK) != 0)
    return "needs root and setpriv to run as another user";
  return "";
}

// setpriv runs the program with real user and group 1000, with the group options passed before it.
// options is taken by value so the added TMPDIR stays out of the caller's copy. The folder is
// removed when tmp goes out of scope after the run.
RunResult e2erunas(const std::vector<std::string>& groups, const std::string& program,
                   const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> all = {"--reuid=1000", "--regid=1000"};
  all.insert(all.end(), groups.begin(), groups.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  const ScratchDir tmp;
  // Mode 01777 makes the folder writable by every user, with the sticky bit set.
  if (chmod(tmp.path().c_str(), 01777) != 0) {
    RunResult failed;
    failed.err = "cannot open its temporary folder";
    return failed;
  }
  options.env.push_back("TMPDIR=" + tmp.path());
  return e2erun(kSetprivPath, all, options);
}

ScratchDir::ScratchDir() {
  // mkdtemp replaces the XXXXXX in place, hence the writable tmpl.data().
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumitest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Sets or clears only the append-only inode flag, keeping the others. Returns false if the open or
// either ioctl fails.
bool setappendonly(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

KernelMount::KernelMount(const std::string& type, std::string path, const std::string& options)
    : path_(std::move(path)) {
  std::error_code ec;
  std::filesystem::create_directories(path_, ec);
  // Handles to the thread's current namespaces and working directory are taken before unshare, so
  // the destructor can return to them.
  oldmnt_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  oldipc_ = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
  oldcwd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (oldmnt_ < 0 || oldipc_ < 0 || oldcwd_ < 0 || unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
    why_ = std::string("cannot give the test namespaces of its own (") + std::strerror(errno) + ")";
    // All three handles are closed and set to -1. The destructor then sees oldmnt_ below 0 and
    // skips the setns calls.
    for (int* fd : {&oldmnt_, &oldipc_, &oldcwd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return;
  }
  // Nothing mounted here reaches the machine's namespace, whatever propagation its mounts have.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_ = std::string("cannot keep the test's mounts to itself (") + std::strerror(errno) + ")";
    return;
  }
  const char* data = options.empty() ? nullptr : options.c_str();
  // The options string is passed as mount data, or null when empty. mounted_ tells the destructor
  // whether to unmount.
  mounted_ = mount("none", path_.c_str(), type.c_str(), 0, data) == 0;
  if (!mounted_) why_ = "cannot mount " + type + " here (" + std::strerror(errno) + ")";
}

KernelMount::~KernelMount() {
  // MNT_DETACH unmounts even if something still uses the mount. It runs before leaving the
  // namespace where the mount lives.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  if (oldmnt_ < 0) return;
  // The thread's own namespaces go with their last user: nothing made in them outlives the test.
  // A thread left in them would run every later test there, so failing to leave is fatal.
  if (setns(oldmnt_, CLONE_NEWNS) != 0 || setns(oldipc_, CLONE_NEWIPC) != 0 ||
      fchdir(oldcwd_) != 0) {
    std::fprintf(stderr, "KernelMount: cannot put the thread back in its namespaces (%s)\n",
                 std::strerror(errno));
    std::abort();
  }
  for (int fd : {oldmnt_, oldipc_, oldcwd_}) close(fd);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; removal errors are ignored.
  std::filesystem::remove_all(path_, ec);
}

// Creates parent folders so the name may contain subfolders. An existing file is overwritten.
// Throws if the write fails and returns the full path.
std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::string full = file(name);
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream f(full, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string ScratchDir::read(const std::string& name) const {
  // Reads the whole file as raw bytes.
  std::ifstream f(file(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}
