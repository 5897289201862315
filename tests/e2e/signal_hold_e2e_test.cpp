// Terminating signals wait for the end of a write over the user's file, whichever of the
// program's threads the kernel hands them to: here a song's, while the saving thread holds them;
// before that write, the song's thread ends the program by them at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/save_kinds.h"
#include "tests/e2e/song_signal.h"
#include "tests/support/e2e.h"

namespace {

using namespace songsignal;

struct Case {
  const char* name;
  std::string target;
  std::function<void(const ScratchDir&)> setup;  // the file as it was, and s.txt
  std::vector<std::string> args;                 // the run, the song's script first
  bool second;  // held at the second pwrite64 (else at the middle call that writes the file)
  std::vector<int> signals;
};

const Case kCases[] = {
    // A picture of 192 KB written in place in 64 KB pieces: held after the first.
    {"an in-place save",
     "o.bmp",
     [](const ScratchDir& d) {
       d.write("old.txt", "S 256,256\nBC 200,$x,$y\nOFN \"o.bmp\"\nBS\n");
       ASSERT_EQ(savekinds::lumivane(d, {"old.txt"}).exitcode, 0);
       d.write("s.txt", "S 256,256\nBC 10,$y,90\nOFN \"o.bmp\"\nBS\n");
     },
     {"song.txt", "s.txt"},
     true,
     {SIGTERM, SIGINT, SIGHUP}},
    // A movie's second frame appended inside it, held in the middle of the edit's writes.
    {"a movie append",
     "v.avi",
     [](const ScratchDir& d) {
       d.write("s.txt", "S 64,48\nBC $c*50,$x,20\nOFN \"v.avi\"\nBS\n");
       ASSERT_EQ(savekinds::lumivane(d, {"-F0", "-T0", "s.txt"}).exitcode, 0);
     },
     {"-F1", "-T1", "song.txt", "s.txt"},
     false,
     {SIGTERM}},
};

// The run gets the signal in the middle of its write over the file and ends by it, but only once
// the write is over: the file is the whole new one, nothing is left beside it or in the temporary
// folder, and the song was playing.
TEST(SignalHoldE2e, ASongPlayingDoesNotCutAWriteOverTheFile) {
  if (const std::string why = cannotrun(); !why.empty()) GTEST_SKIP() << why;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string after;
    {
      ScratchDir whole;
      const Elsewhere e;
      writesong(whole);
      c.setup(whole);
      const RunResult r = e2erun(e2eprogram("lumivane"), c.args, songrun(whole, e));
      ASSERT_EQ(r.exitcode, 0) << r.err;
      after = whole.read(c.target);
    }
    // The calls of a run that is not interrupted, in a folder of its own.
    std::vector<Call> calls;
    {
      ScratchDir dir;
      const Elsewhere e;
      writesong(dir);
      c.setup(dir);
      readonlyfolder(dir, c.target);
      calls = writesof(songrun(dir, e), userprefix(e), c.args, dir.file(c.target));
      ASSERT_TRUE(dir.read(c.target) == after) << "the run alone writes the new file";
    }
    ASSERT_GE(calls.size(), 3u) << "the write over the file is made of several calls";
    Call at = calls[calls.size() / 2];
    if (c.second) {
      std::erase_if(calls, [](const Call& k) { return k.name != "pwrite64"; });
      ASSERT_GE(calls.size(), 2u);
      at = calls[1];
    }
    for (int sig : c.signals) {
      SCOPED_TRACE(strsignal(sig));
      // A test run in the background of a shell ignores SIGINT and SIGQUIT, and so would the
      // program it starts.
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      if (now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
      SCOPED_TRACE("held entering " + at.name + " #" + std::to_string(at.n));
      ScratchDir dir;
      const Elsewhere e;
      writesong(dir);
      c.setup(dir);
      readonlyfolder(dir, c.target);
      ASSERT_FALSE(dir.read(c.target) == after);
      const auto files = savekinds::names(dir);
      const Held h = runheld(songrun(dir, e), userprefix(e), c.args, dir.file(c.target), at, sig);
      EXPECT_TRUE(h.sent) << "the call was never reached";
      EXPECT_EQ(h.r.exitcode, 128 + sig) << h.r.err;
      EXPECT_TRUE(dir.read(c.target) == after) << "the whole new file";
      EXPECT_EQ(savekinds::names(dir), files) << "nothing left beside the file";
      EXPECT_TRUE(savekinds::names(e.tmp).empty()) << "nothing left in the temporary folder";
      EXPECT_TRUE(e.songplayed()) << e.rec.read("rec.txt");
    }
  }
}

// A terminating signal that the song's thread takes while the main thread is in the middle of a
// save (its temporary copy made, before the write over the file is held): the handler, put in
// place at start-up, runs there the actions the save added, so the copy is removed, and the
// program ends by the signal with the file as it was. Under the thread sanitizer (make
// test-tsan) nothing of the handler's may race with the main thread's table.
TEST(SignalThreadE2e, ASignalOnTheSongsThreadDuringASaveEndsTheRunCleanly) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    const Elsewhere e;
    writesong(dir);
    dir.write("s.txt", "S 64,48\nBC 200,$x,$y\nOFN \"o.bmp\"\nBS\n");
    dir.write("o.bmp", "the user's");
    const auto files = savekinds::names(dir);
    const savekinds::Paused p = savekinds::runpaused(
        dir, {"song.txt", "s.txt"}, 1, sig, {}, {},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
         "LUMIVANE_MIDI_OUT=record:" + e.rec.file("rec.txt")},
        savekinds::SendTo::NewestThread);
    ASSERT_TRUE(p.paused);
    EXPECT_TRUE(WIFSIGNALED(p.status) && WTERMSIG(p.status) == sig) << p.status;
    EXPECT_EQ(dir.read("o.bmp"), "the user's");
    EXPECT_EQ(savekinds::names(dir), files) << "the copy is removed";
    EXPECT_TRUE(e.songplayed()) << e.rec.read("rec.txt");
  }
}

}  // namespace
