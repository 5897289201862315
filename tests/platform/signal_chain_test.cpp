// The signal chain: its handlers, put in place once, run the actions of every signal they
// catch, on whichever thread, while other threads add actions; a hold puts a terminating signal
// that reaches another thread off, and the last release ends the program by it, after the
// actions ran.
#include "platform/signal_chain.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

void sayaction() {
  const char text[] = "action";
  if (write(2, text, sizeof text - 1) < 0) {
  }
}

void say(const char* text) {
  if (write(2, text, strlen(text)) < 0) {
  }
}

// Holds (nested), a thread that blocks nothing takes SIGTERM and then SIGINT, and the process
// lives on until the outer hold ends: then the action runs and the first signal ends it.
void holdandsignal() {
  sigchainadd(SIGTERM, sayaction);
  sigchainadd(SIGINT, sayaction);
  // Made before the hold, so that it does not inherit the hold's mask.
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    // A signal to the thread itself is handled before pthread_kill returns.
    pthread_kill(pthread_self(), SIGTERM);
    pthread_kill(pthread_self(), SIGINT);
  });
  sigset_t outer, inner;
  sigchainhold(outer);
  sigchainhold(inner);
  go = true;
  other.join();
  say("held-");
  sigchainrelease(inner);
  say("inner-");
  sigchainrelease(outer);
  say("lived on");
}

TEST(SignalChainDeathTest, ASignalToAnotherThreadWaitsForTheLastRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(holdandsignal(), testing::KilledBySignal(SIGTERM), "^held-inner-action$");
}

// Without a hold the signal goes through at once, on the thread that took it.
TEST(SignalChainDeathTest, WithoutAHoldTheSignalEndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sigchainadd(SIGTERM, sayaction);
        std::thread other([] { pthread_kill(pthread_self(), SIGTERM); });
        other.join();
        say("lived on");
      },
      testing::KilledBySignal(SIGTERM), "^action$");
}

// A reader that went away: a write into its pipe during a hold fails (EPIPE) and the program
// goes on; once the hold ends the action runs and SIGPIPE ends the program, as it ends any
// writer whose reader left.
void holdandwritetoagonereader() {
  sigchainadd(SIGPIPE, sayaction);
  int fds[2];
  if (pipe(fds) != 0) return;
  close(fds[0]);
  sigset_t old;
  sigchainhold(old);
  if (write(fds[1], "x", 1) < 0 && errno == EPIPE) say("failed-");
  sigchainrelease(old);
  say("lived on");
}

TEST(SignalChainDeathTest, AReaderThatWentAwayEndsTheProgramOnceTheHoldEnds) {
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
    GTEST_SKIP() << "started with SIGPIPE ignored, which the chain keeps";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(holdandwritetoagonereader(), testing::KilledBySignal(SIGPIPE), "^failed-action$");
}

void othersayaction() {
  const char text[] = "other";
  if (write(2, text, sizeof text - 1) < 0) {
  }
}

// Another thread takes SIGHUP while this one adds the actions for it, with nothing between them
// that orders the two: the handler reads each action whole or not at all and ends the program
// by the signal. Under the thread sanitizer it must find no race in the table.
TEST(SignalChainDeathTest, ActionsAddedWhileAnotherThreadHandlesTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::thread other([&] {
          while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
          pthread_kill(pthread_self(), SIGHUP);
        });
        sigchainadd(SIGHUP, sayaction);
        go.store(true, std::memory_order_relaxed);
        sigchainadd(SIGHUP, othersayaction);
        other.join();
        for (;;) pause();
      },
      testing::KilledBySignal(SIGHUP), "^(action)?(other)?$");
}

int g_notes = -1;

void noteaction() {
  if (write(g_notes, "a", 1) < 0) {
  }
}

// One byte from fd within a few seconds, or 0.
char nextnote(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 5000) != 1 || read(fd, &c, 1) != 1) return 0;
  return c;
}

// A stop hands the signal on to the default, and the program stops; once it continues the
// handler is in place again without anyone putting it back: every stop runs the actions.
TEST(SignalChain, EveryStopRunsTheActions) {
  int notes[2];
  ASSERT_EQ(pipe(notes), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A child left stopped by a failure is not left behind.
  struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
      if (reaped) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  if (pid == 0) {
    alarm(20);
    // A group of its own, whose parent (this test) is in another group of the session: the
    // system drops a stop sent to an orphaned group, as the suite's may be (a run without a
    // terminal, started by setsid).
    setpgid(0, 0);
    g_notes = notes[1];
    sigchainadd(SIGTSTP, noteaction);
    // The stops come only inside the wait, which ends once the handler has returned: the note
    // tells that the next stop finds the handler as the program left it.
    sigset_t tstp, waiting;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, &waiting);
    if (write(notes[1], "r", 1) != 1) _exit(3);
    for (;;) {
      sigsuspend(&waiting);
      if (write(notes[1], "c", 1) != 1) _exit(3);
    }
  }
  ASSERT_EQ(nextnote(notes[0]), 'r');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    kill(pid, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    EXPECT_EQ(nextnote(notes[0]), 'a') << "the action ran before the stop";
    kill(pid, SIGCONT);
    EXPECT_EQ(nextnote(notes[0]), 'c') << "the handler returned once the program continued";
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  reaper.reaped = true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  close(notes[0]);
  close(notes[1]);
}

}  // namespace
