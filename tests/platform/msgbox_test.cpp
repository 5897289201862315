// Message boxes without a display: stderr, a question on a terminal, defaults otherwise.
#include "platform/msgbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/console.h"

namespace {

// Returns only at end of file or on a read error, so every write end must be closed first or the
// call blocks.
std::string drain(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sets a closed end to -1 so the destructor closes each descriptor once only.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void closewrite() {
    close(fd[1]);
    fd[1] = -1;
  }
};

TEST(MsgBox, WithoutATerminalAQuestionTakesItsDefault) {
  consetcodeset(0);
  struct Case {
    int32_t flags, want;
    const char* note;
  };
  const Case cases[] = {
      {MB_OK | MB_TOPMOST | MB_ICONINFORMATION, IDOK, ""},
      {MB_YESNO | MB_TOPMOST | MB_ICONINFORMATION, IDNO, "(no terminal to ask: No)\n"},
      {MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL, "(no terminal to ask: Cancel)\n"},
  };
  for (const auto& c : cases) {
    Pipe in, err;
    // Input waiting on the pipe must not be read as an answer.
    ASSERT_EQ(write(in.fd[1], "y\n", 2), 2);
    EXPECT_EQ(msgboxterminal("Line one \r\n line two", "Title", c.flags, in.fd[0], err.fd[1]),
              c.want);
    err.closewrite();
    // The "\r\n" in the text comes out as "\n", and each box starts with a blank line and the
    // bracketed title.
    EXPECT_EQ(drain(err.fd[0]), std::string("\n[Title]\nLine one \n line two\n") + c.note);
  }
}

TEST(MsgBox, ShiftJisTextShowsAsUtf8OnAUtf8Console) {
  consetcodeset(1);
  Pipe in, err;
  EXPECT_EQ(msgboxterminal("\x82\xA0", "Lumivane : \x83\x47\x83\x89\x81\x5B", MB_OK, in.fd[0], err.fd[1]),
            IDOK);
  err.closewrite();
  EXPECT_EQ(drain(err.fd[0]),
            "\n[Lumivane : \xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC]\n\xE3\x81\x82\n");
  // Resets the code set so that later tests do not convert their text.
  consetcodeset(0);
}

// Answers a question on a pseudo-terminal once its prompt has appeared.
int32_t askonpty(int32_t flags, const std::string& reply, std::string* shown) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -100;
  std::string seen;
  // Plays the user: it waits until both "] " and "? [" of the prompt have been shown, then types
  // the reply; after 5 seconds without output it gives up without typing.
  std::thread user([&] {
    char buf[256];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find("] ") != std::string::npos && seen.find("? [") != std::string::npos) break;
    }
    if (write(master, reply.data(), reply.size()) < 0) return;
  });
  // The slave end serves as both input and output, so the call blocks until the thread writes the
  // reply.
  int32_t answer = msgboxterminal("Continue?", "Q", flags, slave, slave);
  // Joined before seen is read, since the thread writes seen.
  user.join();
  if (shown) *shown = seen;
  close(slave);
  close(master);
  return answer;
}

TEST(MsgBox, AsksOnATerminal) {
  consetcodeset(0);
  struct Case {
    int32_t flags;
    std::string reply;
    int32_t want;
  };
  // A lone Ctrl-D or an empty line both give the question's default: No, or Cancel.
  const Case cases[] = {
      {MB_YESNO, "y\n", IDYES},     {MB_YESNO, "Yes\n", IDYES},  {MB_YESNO, "n\n", IDNO},
      {MB_YESNO, "\n", IDNO},       {MB_YESNO, "\x04", IDNO},    // end of input
      {MB_OKCANCEL, "o\n", IDOK},   {MB_OKCANCEL, "c\n", IDCANCEL}, {MB_OKCANCEL, "\n", IDCANCEL},
  };
  for (const auto& c : cases) {
    std::string shown;
    EXPECT_EQ(askonpty(c.flags, c.reply, &shown), c.want) << c.reply;
    EXPECT_NE(shown.find("Continue?"), std::string::npos);
  }
}

TEST(MsgBox, HeadlessProgramReturnsTheDefaultWithoutBlocking) {
  // A child with no display and stdin not a terminal, as in a batch run.
  Pipe err;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a hang shows as a signal, not as a stuck test
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(err.fd[1], STDERR_FILENO);
    // Runs in the child only, so the mode set here does not reach other tests.
    msgboxsetmode(-1);
    _exit(msgbox("Susie Plug-in for .xyz not found", "Lumivane SPI Not Found",
                 MB_YESNO | MB_TOPMOST | MB_ICONINFORMATION));
  }
  // The parent's write end is closed so that drain ends once the child exits and its copy closes
  // too.
  err.closewrite();
  std::string text = drain(err.fd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The exit status carries msgbox's return value, so it must be the No default.
  EXPECT_EQ(WEXITSTATUS(status), IDNO);
  EXPECT_NE(text.find("[Lumivane SPI Not Found]\nSusie Plug-in for .xyz not found\n"), std::string::npos)
      << text;
}

}  // namespace
