// Key registers and console keys read from a pseudo-terminal.
#include "platform/keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/build_kind.h"
#include "platform/console.h"

namespace {

TEST(Keys, PutTakeAndPoll) {
  keysetconsole(-1);
  keyreset();
  EXPECT_EQ(keyput(27), 0);
  EXPECT_EQ(keyput(32), 27);  // the later key replaces the pending one
  EXPECT_EQ(keypoll(), 32);   // polling does not take it
  EXPECT_EQ(keytake(), 32);
  EXPECT_EQ(keytake(), 0);
  EXPECT_EQ(keypoll(), 0);
}

TEST(Keys, EscPressedTakesTheKeyAndOnlyEscCounts) {
  keysetconsole(-1);
  keyreset();
  EXPECT_FALSE(keyescpressed());  // nothing pending
  keyput('a');
  EXPECT_FALSE(keyescpressed());
  EXPECT_EQ(keytake(), 0);  // the other key was dropped
  keyput(27);
  EXPECT_TRUE(keyescpressed());
  EXPECT_EQ(keytake(), 0);
}

TEST(Keys, OtherThreadsOnlySeeThePendingKey) {
  keysetconsole(-1);
  keyreset();
  static int pumped;
  pumped = 0;
  keysetpump([] { ++pumped; });
  keypoll();
  EXPECT_EQ(pumped, 1);
  int32_t seen = -1;
  std::thread other([&] {
    keyput(65);
    seen = keypoll();
  });
  other.join();
  EXPECT_EQ(seen, 65);
  EXPECT_EQ(pumped, 1);  // the window events are pumped on the main thread only
  keysetpump(nullptr);
  keypoll();
  EXPECT_EQ(pumped, 1);
}

class PtyKeys : public testing::Test {
 protected:
  void SetUp() override {
    buildsetkind(BuildKind::Lumivane);
    consetreleased(false);
    consetcodeset(0);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &original_);
    keysetconsole(slave_);
    keyreset();
  }
  void TearDown() override {
    keysetconsole(-1);
    keyreset();
    consetreleased(false);
    consetcodeset(0);
    buildsetkind(BuildKind::Lumivane);
    close(slave_);
    close(master_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Wait until the bytes have come through the terminal.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }
  // The keys that successive polls deliver, each taken; 0 for a poll that gave none.
  std::vector<int32_t> polls(int count) {
    std::vector<int32_t> keys;
    for (int i = 0; i < count; ++i) {
      keypoll();
      keys.push_back(keytake());
    }
    return keys;
  }
  int master_ = -1, slave_ = -1;
  termios original_{};
};

TEST_F(PtyKeys, KeysArriveOnePerPoll) {
  struct Case {
    std::string typed;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {"ab", {'a', 'b', 0}},
      {"\x1b", {27, 0}},                       // a lone ESC
      {"\x1b[A", {0, 0}},                      // arrow up: swallowed
      {"\x1b[1;5Cx", {0, 'x', 0}},             // Ctrl-right, then a key
      {"\x1bOP", {0, 0}},                      // F1
      {"\x1b[15~q", {0, 'q'}},                 // F5
      {"\x1b\x1b", {27, 27, 0}},
      {"\x1b[I\x1b[O", {0, 0, 0}},               // focus in and out: consumed
      {"\x1b[<0;10;5Mm", {0, 'm'}},             // a mouse report, then a key
      {"\x11\r\x7f", {17, 13, 8}},             // Ctrl-Q, Enter, Backspace
      {"\x82\xA0", {-126, -96}},               // bytes above 127 as signed bytes
  };
  for (const auto& c : cases) {
    type(c.typed);
    EXPECT_EQ(polls(static_cast<int>(c.want.size())), c.want) << c.typed;
  }
}

TEST_F(PtyKeys, LastKeyFollowsConsoleKeys) {
  type("z");
  EXPECT_EQ(keypoll(), 'z');
  EXPECT_EQ(g_keys.LastKey, 'z');
  EXPECT_EQ(keypoll(), 'z');  // still pending: nothing new was typed
}

TEST_F(PtyKeys, Utf8TerminalCharactersArriveAsShiftJisBytes) {
  consetcodeset(1);
  type("\xE3\x81\x82" "a\xF0\x9F\x98\x80" "b");  // hiragana A, a, an emoji without a code, b
  EXPECT_EQ(polls(5), (std::vector<int32_t>{-126, -96, 'a', 0, 'b'}));
}

TEST_F(PtyKeys, NoConsoleKeysWhenReleasedOrWindowed) {
  type("k");
  consetreleased(true);
  EXPECT_EQ(polls(2), (std::vector<int32_t>{0, 0}));
  termios now;
  tcgetattr(slave_, &now);
  EXPECT_TRUE(now.c_lflag & ICANON);  // the terminal is back in line mode
  consetreleased(false);
  buildsetkind(BuildKind::LumPrev);
  EXPECT_EQ(polls(1), (std::vector<int32_t>{0}));
  buildsetkind(BuildKind::Lumivane);
  EXPECT_EQ(polls(1), (std::vector<int32_t>{'k'}));
}

TEST_F(PtyKeys, RawModeIsRestored) {
  termios raw;
  tcgetattr(slave_, &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(raw.c_iflag & IXON);
  keyrestoreconsole();
  termios back;
  tcgetattr(slave_, &back);
  EXPECT_EQ(back.c_lflag, original_.c_lflag);
  EXPECT_EQ(back.c_iflag, original_.c_iflag);
}

// A child puts the terminal in raw mode and ends by exit or by a signal; the terminal must be
// back in its original mode afterwards.
TEST_F(PtyKeys, ExitAndSignalsRestoreTheTerminal) {
  keysetconsole(-1);
  struct Case {
    int signal;  // 0: the child exits
  };
  const Case cases[] = {{0}, {SIGTERM}, {SIGINT}, {SIGHUP}, {SIGABRT}};
  for (const auto& c : cases) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);
      keysetconsole(slave_);
      if (write(ready[1], "r", 1) != 1) _exit(3);
      char g;
      if (read(go[0], &g, 1) == 1) std::exit(0);  // told to end normally
      for (;;) pause();
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    termios during;
    tcgetattr(slave_, &during);
    EXPECT_FALSE(during.c_lflag & ICANON) << c.signal;
    if (c.signal) {
      kill(pid, c.signal);
    } else {
      ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      EXPECT_TRUE(WIFEXITED(status));
    }
    termios after;
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, original_.c_lflag) << c.signal;
    EXPECT_EQ(after.c_iflag, original_.c_iflag) << c.signal;
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  }
}

TEST(Keys, KeyTypedOnTheControllingTerminalReachesThePoll) {
  // A child in its own session with the pseudo-terminal as stdin and controlling terminal, as
  // when the program is started from a shell.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(101);
    dup2(slave, STDIN_FILENO);
    keysetconsole(kKeyConsoleStdin);
    keyreset();
    keypoll();  // the terminal goes raw on the first poll
    if (write(ready[1], "r", 1) != 1) _exit(102);
    for (int i = 0; i < 500; ++i) {
      if (int32_t k = keypoll()) _exit(k == 'x' ? 0 : 103);
      usleep(10000);
    }
    _exit(104);
  }
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(write(master, "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {ready[0], ready[1], master, slave}) close(fd);
}

TEST(Keys, NoConsoleKeysWhenStdinIsNotATerminal) {
  // A child whose stdin is a pipe holding a key: the key must never be read.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "x", 1), 1);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);
    dup2(in[0], STDIN_FILENO);
    keysetconsole(kKeyConsoleStdin);
    keyreset();
    int32_t got = 0;
    for (int i = 0; i < 5; ++i) got |= keypoll();
    char c;
    // The byte is still there for whoever reads stdin.
    _exit(got == 0 && read(STDIN_FILENO, &c, 1) == 1 && c == 'x' ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(in[0]);
  close(in[1]);
}

}  // namespace
