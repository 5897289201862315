// A save made while a song plays, and a terminating signal in the middle of its write: the song's
// threads are where the kernel hands a signal that the saving thread holds back.
//
// A script of its own (song.txt) cues a repeated song and runs before the script that saves: the
// song goes on playing, into the recorder, through the whole run. The run is made by user 1000
// in a folder that user may not write, so that a save is written over the file in place; strace
// holds one of the calls that write the file while the signal is sent.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/save_kinds.h"
#include "tests/sound/midi_fixture.h"
#include "tests/support/e2e.h"

namespace songsignal {

// The calls that write a file or put one in place.
inline const std::vector<std::string> kWriteCalls = {
    "write",  "pwrite64",  "writev",    "pwritev", "pwritev2", "ftruncate", "fallocate",
    "copy_file_range", "sendfile", "rename", "renameat", "renameat2", "link", "linkat"};

// song.mid, eight notes of a quarter second, and song.txt, which plays it over and over.
inline void writesong(const ScratchDir& dir) {
  TrackBytes t;
  t.tempo(0, 500000);
  for (int i = 0; i < 8; ++i) t.ev(0, {0x90, 60, 100}).ev(48, {0x80, 60, 0});
  t.end();
  dir.write("song.mid", smf(96, {t}));
  dir.write("song.txt", "DBG\nS 8,4\nTPSR \"song.mid\"\nTW 100\n");
}

// Where a run as user 1000 keeps what is not the user's folder: its temporary folder and the
// recorder the song plays into.
struct Elsewhere {
  ScratchDir tmp, rec;
  Elsewhere() {
    chmod(tmp.path().c_str(), 01777);
    chmod(rec.path().c_str(), 0777);
  }
  bool songplayed() const {
    return rec.read("rec.txt").find(" 90 3C 64\n") != std::string::npos;
  }
};

// The folder made root's (0755) and the file user 1000's: the user's saves of it are written in
// place.
inline void readonlyfolder(const ScratchDir& dir, const std::string& target) {
  chown(dir.file(target).c_str(), 1000, 1000);
  chown(dir.path().c_str(), 0, 0);
  chmod(dir.path().c_str(), 0755);
}

// Why such runs cannot be made here, or "".
inline std::string cannotrun() {
  if (geteuid() != 0 || access(savekinds::kSetpriv, X_OK) != 0)
    return "needs root and setpriv to run as another user";
  RunOptions o;
  return e2etraced(o);
}

// The options of a run in dir that plays the song (strace's too).
inline RunOptions songrun(const ScratchDir& dir, const Elsewhere& e) {
  RunOptions o;
  o.cwd = dir.path();
  o.env = {"LC_ALL=C", "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
           "LUMIVANE_MIDI_OUT=record:" + e.rec.file("rec.txt")};
  e2etraced(o);
  return o;
}

// What comes before lumivane: user 1000 with its temporary folder.
inline std::vector<std::string> userprefix(const Elsewhere& e) {
  return {"/usr/bin/env", "TMPDIR=" + e.tmp.path(), savekinds::kSetpriv, "--reuid=1000",
          "--regid=1000", "--clear-groups", e2eprogram("lumivane")};
}

// One call of a traced run: its name, and its number among that thread's calls of the name, as
// strace's fault injection counts them.
struct Call {
  std::string name;
  int n = 0;
  int opened = 0;  // the file's opens before it: the calls of one edit share the number
};

// The calls of a log (strace -f -y) that write the file at path (its real path), in order, each
// with the number of times the file was opened before it (opens are in the log). With
// pid, a thread of the process (the first in the log), which kill takes for the process.
inline std::vector<Call> callson(const std::string& log, const std::string& path, int* pid = nullptr) {
  std::vector<Call> calls;
  std::map<std::pair<int, std::string>, int> counts;
  int opened = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const int tid = std::atoi(line.c_str());
    if (pid && *pid == 0) *pid = tid;
    const size_t space = line.find(' ');
    const size_t open = line.find('(');
    if (space == std::string::npos || open == std::string::npos) continue;
    size_t at = space;
    while (at < line.size() && line[at] == ' ') ++at;
    if (open <= at || line.compare(at, 4, "<...") == 0) continue;  // resumed: counted at entry
    const std::string name = line.substr(at, open - at);
    const int n = ++counts[{tid, name}];
    if (line.find("<" + path + ">", open) == std::string::npos) continue;
    if (name == "openat" || name == "open") {
      ++opened;
    } else {
      calls.push_back({name, n, opened});
    }
  }
  return calls;
}

// The calls of a run of args (after prefix) that write the file at path, with its opens.
inline std::vector<Call> writesof(const RunOptions& o, const std::vector<std::string>& prefix,
                                  const std::vector<std::string>& args, const std::string& path) {
  ScratchDir logdir;
  std::string set = "open,openat";
  for (const std::string& c : kWriteCalls) set += "," + c;
  std::vector<std::string> argv = {"-f", "-qq", "-y", "-o", logdir.file("trace.log"),
                                   "-e", "trace=" + set};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.insert(argv.end(), args.begin(), args.end());
  if (e2erun(kStrace, argv, o).exitcode != 0) return {};
  return callson(logdir.read("trace.log"), std::filesystem::canonical(path).string());
}

// The calls of the last edit among calls (a run may make more than one: a movie's frame, then
// its sound).
inline std::vector<Call> lastedit(std::vector<Call> calls) {
  if (!calls.empty()) {
    const int last = calls.back().opened;
    std::erase_if(calls, [last](const Call& c) { return c.opened != last; });
  }
  return calls;
}

struct Held {
  RunResult r;
  bool sent = false;  // the signal was sent while the call was held
};

// Runs args (after prefix) under strace, which holds the call at for a second and a half as it
// enters it; sig goes to the program then.
inline Held runheld(const RunOptions& o, const std::vector<std::string>& prefix,
                    const std::vector<std::string>& args, const std::string& path, const Call& at,
                    int sig) {
  ScratchDir logdir;
  const std::string log = logdir.file("trace.log");
  std::vector<std::string> argv = {"-f", "-qq", "-y", "-o", log, "-e", "trace=" + at.name, "-e",
                                   "inject=" + at.name + ":delay_enter=1500000:when=" +
                                       std::to_string(at.n)};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.insert(argv.end(), args.begin(), args.end());
  Held h;
  std::thread run([&] { h.r = e2erun(kStrace, argv, o); });
  // strace writes the call as it enters it, before the delay.
  const std::string real = std::filesystem::canonical(path).string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!h.sent && std::chrono::steady_clock::now() < deadline) {
    int pid = 0;
    for (const Call& c : callson(logdir.read("trace.log"), real, &pid))
      if (c.name == at.name && c.n == at.n && pid > 0) h.sent = kill(pid, sig) == 0;
    if (!h.sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.join();
  return h;
}

}  // namespace songsignal
