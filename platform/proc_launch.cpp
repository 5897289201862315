// Sub-process launcher: starts further instances of the program on scripts and tracks their end.
#include "platform/proc_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/file_search.h"
#include "platform/os_path.h"
#include "platform/path_helpers.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"

extern char** environ;

ProcTable g_proc;

namespace {

ProcArchiveHooks g_archivehooks;
LUMI_STATE_KEPT("g_proc g_archivehooks",
                "children the script started may still run and must be waited for; the "
                "archive hooks are installed at start-up");

// Marks slot i ended with the status waitpid gave.
void procmarkended(int i, int status) {
  if (WIFEXITED(status)) {
    g_proc.ProcExitCode[i] = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    g_proc.ProcExitCode[i] = 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  g_proc.ProcState[i] = kProcEnded;
}

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attrok = false;
  bool actionsok = false;
  SpawnSetup() {
    attrok = posix_spawnattr_init(&attr) == 0;
    actionsok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attrok) posix_spawnattr_destroy(&attr);
    if (actionsok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the program with the argument vector in its own directory. A child has no console of
// its own here: it reads no keys (its input is the null device, so it never competes with the
// parent for the terminal) and prints to the parent's output. It runs in a process group of its
// own, so that an interrupt aimed at the parent does not end the children with it.
pid_t procspawn(const std::string& program, const std::vector<std::string>& args,
                const std::string& dir) {
  SpawnSetup s;
  if (!s.attrok || !s.actionsok) return -1;
  if (posix_spawnattr_setpgroup(&s.attr, 0) != 0) return -1;
  short flags = POSIX_SPAWN_SETPGROUP;
  if (posix_spawnattr_setflags(&s.attr, flags) != 0) return -1;
  if (posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0) != 0) return -1;
  // The child inherits no open file of the parent (scripts being read, text output being
  // written): only the standard streams.
  if (posix_spawn_file_actions_addclosefrom_np(&s.actions, 3) != 0) return -1;
  if (!dir.empty() && posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str()) != 0) {
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

// The OS form of an internal text for the child's argument vector.
bool procosarg(std::string& out, const std::string& sjis, bool lookup) {
  int r = lookup ? ospath(out, sjis) : ospathconvert(out, sjis);
  return r == 0 && !out.empty();
}

// The OS form of a file name, made absolute: the child starts in another directory.
bool procosfile(std::string& out, const std::string& sjis) {
  if (!procosarg(out, sjis, true)) return false;
  if (out[0] == '/') return true;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  out = std::string(cwd) + "/" + out;
  return true;
}

}  // namespace

int procinit() {
  g_proc.ProcCount = 0;
  g_proc.ProcState[0] = kProcFree;
  g_proc.ProcExitCode[0] = 0;
  g_proc.ProcInfo[0] = 0;
  return 0;
}

int procalloc() {
  int i = 0;
  while (i < g_proc.ProcCount && g_proc.ProcState[i] != kProcFree) ++i;
  if (i >= PROC_MAX) return -1;
  if (i == g_proc.ProcCount) ++g_proc.ProcCount;
  g_proc.ProcState[i] = kProcFree;
  g_proc.ProcExitCode[i] = 0;
  g_proc.ProcInfo[i] = 0;
  return i;
}

int procpoll() {
  int result = 0;
  for (int i = 0; i < g_proc.ProcCount; ++i) {
    if (g_proc.ProcState[i] == kProcEnded) {
      result = -1;
    } else if (g_proc.ProcState[i] == kProcRunning) {
      int status = 0;
      pid_t r;
      do {
        r = waitpid(g_proc.ProcInfo[i], &status, WNOHANG);
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        result |= 1;
      } else if (r == g_proc.ProcInfo[i]) {
        procmarkended(i, status);
        result = -1;
      } else if (r < 0 && errno == ECHILD) {
        // The child is gone and cannot be asked again (someone else collected it): counting it
        // as running would keep the slot forever.
        g_proc.ProcState[i] = kProcEnded;
        result = -1;
      }
    }
  }
  return result;
}

int procreap() {
  if (procpoll() >= 0) return 0;
  for (int i = g_proc.ProcCount - 1; i >= 0; --i) {
    if (g_proc.ProcState[i] == kProcEnded) {
      g_proc.ProcState[i] = kProcFree;
      g_proc.ProcInfo[i] = 0;
    }
    if (g_proc.ProcState[i] == kProcFree && i == g_proc.ProcCount - 1) --g_proc.ProcCount;
  }
  return 0;
}

int procsplitoptions(std::vector<std::string>& words, const char* options) {
  words.clear();
  std::string word;
  bool quoted = false;
  bool inword = false;
  auto finish = [&]() {
    if (inword && !word.empty()) words.push_back(word);
    word.clear();
    inword = false;
  };
  for (const char* p = options; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (sjisislead(c) && p[1]) {
      word += *p++;
      word += *p;
      inword = true;
    } else if (c == '"') {
      quoted = !quoted;
      inword = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      finish();
    } else {
      word += *p;
      inword = true;
    }
  }
  finish();
  return 0;
}

int procstartscript(const char* script, uint8_t archives, const char* dir, const char* options,
                    const std::string& exepath, const std::string& exedir) {
  std::string found;
  if (pathfindfile(found, exepath) != 0) {
    conprintf("\nCannot find the program file. (%s) \n", exepath.c_str());
    return -2;
  }
  if (archives && g_archivehooks.find) {
    const std::string name = patharchivefile(script);
    if (g_archivehooks.find(name.c_str()) >= 0)
      return procstartarcscript(script, dir, options, exepath, exedir);
  }
  if (pathfindfile(found, script) != 0) {
    conprintf("\nCannot find script: %s \n", pathshown(script).c_str());
    return -1;
  }
  int slot = procalloc();
  if (slot < 0) {
    conprintf("\nToo many subprocess created (max. %d). \n", PROC_MAX);
    return -4;
  }
  conprintf("(proc%d) ", slot);
  g_proc.ProcInfo[slot] = 0;

  std::vector<std::string> words;
  std::string osprogram, osscript, osdir;
  bool ok = procsplitoptions(words, options) == 0 && procosfile(osprogram, exepath) &&
            procosfile(osscript, script) &&
            (exedir.empty() || procosarg(osdir, exedir, true));
  pid_t pid = -1;
  if (ok) {
    std::vector<std::string> args;
    args.push_back(osprogram);
    for (const std::string& w : words) {
      std::string osword;
      if (!procosarg(osword, w, false)) {
        ok = false;
        break;
      }
      args.push_back(osword);
    }
    args.push_back(osscript);
    if (ok) pid = procspawn(osprogram, args, osdir);
  }
  if (pid <= 0) {
    conprintf("\nError executing script: %s \n", script);
    return -3;
  }
  g_proc.ProcInfo[slot] = pid;
  g_proc.ProcState[slot] = kProcRunning;
  return 0;
}

int procstartarcscript(const char* spec, const char* dir, const char* options,
                       const std::string& exepath, const std::string& exedir) {
  if (!g_archivehooks.extract) return -3;
  std::string last;
  const int r = g_archivehooks.extract(last, spec, dir ? dir : "");
  if (r != 0) return r == -3 ? -3 : -2;
  // The child runs the extracted copy; archives are not looked into a second time.
  return procstartscript(last.c_str(), 0, dir, options, exepath, exedir);
}

void procsetarchivehooks(const ProcArchiveHooks& hooks) { g_archivehooks = hooks; }
