// End-to-end test support: run a built program in a scratch folder and capture what it did.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct RunResult {
  int exitcode = -1;      // exit status, or 128 + signal when killed
  bool timedout = false;  // killed because it ran past its time limit
  std::string out;        // standard output
  std::string err;        // standard error
  long maxrsskb = 0;      // the program's peak resident memory, in KB
};

struct RunOptions {
  std::string cwd;                    // working folder ("" = current)
  std::string input;                  // bytes fed to standard input (then closed)
  std::vector<std::string> env;       // extra NAME=VALUE entries (replacing inherited ones)
  double timeoutseconds = 60.0;       // the program is killed after this
  // The program starts with SIGPIPE at its default, as a shell starts it; otherwise it inherits
  // this process's, which ignores it (a test's write to a program that ended must not end it).
  // SIGXFSZ is always at its default.
  bool pipesignal = false;
  // When set, the program is killed as at its time limit once the flag turns true (a test that
  // has seen enough of a program that does not end).
  const std::atomic<bool>* stop = nullptr;
};

// Full path of one of the built programs ("lumivane", "clumview", ...).
std::string e2eprogram(const std::string& name);

// strace, for the tests that end or fail a program at one of its system calls.
inline constexpr const char* kStrace = "/usr/bin/strace";
// Makes o fit for running a program under strace (the leak check of a sanitized build cannot
// run under a tracer, so the traced runs go without it): "" when strace can trace here, else
// why not, for the test to skip with.
std::string e2etraced(RunOptions& o);

// Runs the program with the arguments; never hangs past the time limit.
RunResult e2erun(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options = {});

// Whether a program can be run as another user here (root, with setpriv): "" when it can,
// else why not, for the test to skip with.
std::string e2ecannotrunas();
// Runs the program as user 1000, group 1000, in the groups that setpriv's options give
// ("--clear-groups", "--groups=1001"...; none: root's), with a temporary folder of its own
// that everyone may write in, as /tmp: the one the test was given may be root's alone.
RunResult e2erunas(const std::vector<std::string>& groups, const std::string& program,
                   const std::vector<std::string>& args, RunOptions options = {});

// The program run on a thread of its own while the test watches it (its windows, its files):
// r holds the result once ended is true.
class BackgroundRun {
 public:
  BackgroundRun(const char* prog, std::vector<std::string> args, RunOptions opts)
      : thread_([this, prog, args = std::move(args), opts = std::move(opts)] {
          r = e2erun(e2eprogram(prog), args, opts);
          ended = true;
        }) {}
  ~BackgroundRun() { join(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  RunResult r;
  std::atomic<bool> ended{false};

 private:
  std::thread thread_;
};

// Sets or clears the append-only flag of a file or folder (root only, and only where its file
// system has the flag): true when done.
bool setappendonly(const std::string& path, bool on);

// A file or folder made append-only, made removable again by the destructor (declared after the
// ScratchDir that holds it, so that the folder can be removed).
struct AppendOnly {
  std::string path;
  bool on = false;
  explicit AppendOnly(std::string p) : path(std::move(p)), on(setappendonly(path, true)) {}
  ~AppendOnly() {
    if (on) setappendonly(path, false);
  }
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
};

// A file system of the kernel's own kind (mqueue, cgroup2, tracefs, bpf, hugetlbfs, devpts...)
// mounted on a new folder path, with the mount's options (devpts: "newinstance"). The calling
// thread first gets a mount namespace and an IPC namespace of its own, which the programs it
// runs inherit: an mqueue mount shows the message queues of the IPC namespace it was made in,
// which would otherwise be any program's on the machine, and no other process sees the mount.
// The destructor unmounts it and puts the thread back in the namespaces it had (the folder is
// left empty); why() says why not where it could not be mounted ("" when it is). Only the
// thread that made it, and threads it starts meanwhile, see the mount: the test's body runs its
// programs from that thread.
class KernelMount {
 public:
  KernelMount(const std::string& type, std::string path, const std::string& options = "");
  ~KernelMount();
  KernelMount(const KernelMount&) = delete;
  KernelMount& operator=(const KernelMount&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
  // The namespaces and working folder the thread had before (-1: nothing to put back).
  int oldmnt_ = -1;
  int oldipc_ = -1;
  int oldcwd_ = -1;
};

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to a file inside the folder and returns its full path.
  std::string write(const std::string& name, const std::string& bytes) const;
  // Reads a whole file inside the folder ("" when it does not exist).
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};
