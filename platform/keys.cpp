// Keys and the message pump: the pending-key register, console keys, and the one poll.
#include "platform/keys.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/build_kind.h"
#include "platform/console.h"
#include "platform/key_codes.h"
#include "platform/signal_chain.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"

KeyState g_keys;
LUMI_STATE_RESET("g_keys g_console_keys", keyreset);

namespace {

// The thread that runs static initialisation is the main thread: only it pumps window events
// and reads the console (the MIDI thread's polls only look at PendingKey).
const std::thread::id g_mainthread = std::this_thread::get_id();

std::atomic<void (*)()> g_pump{nullptr};

// A terminal sends the bytes of one escape sequence together; a lone ESC is told from the start
// of a sequence by waiting this long for the rest.
constexpr int kSequenceWaitMs = 25;
// Longer sequences than this are garbage: they are dropped byte by byte.
constexpr size_t kMaxSequence = 32;

struct ConsoleKeys {
  bool opened = false;       // stdin looked at (or a terminal given)
  int fd = -1;               // the terminal keys are read from; -1 none
  std::string input;         // bytes read and not yet turned into keys
  std::string queued;        // Shift-JIS bytes of a converted character still to deliver
};
ConsoleKeys g_console_keys;

// What the signal handlers and the exit handler need, kept in plain objects they may touch.
volatile sig_atomic_t g_rawactive = 0;     // the terminal is in raw mode and must be restored
int g_rawfd = -1;
termios g_savedmode;

bool g_atexitregistered = false;
LUMI_STATE_KEPT("g_mainthread g_pump g_rawactive g_rawfd g_savedmode "
                "g_atexitregistered",
                "the main thread, the pump the driver installs, and the terminal's raw mode with "
                "the handlers that restore it belong to the process");

// tcsetattr from a background process would stop it with SIGTTOU; with SIGTTOU blocked it
// simply applies. Only async-signal-safe calls here.
void setmodequietly(int fd, const termios& mode) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetattr(fd, TCSANOW, &mode);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void restoreterminal() {
  if (g_rawactive) {
    setmodequietly(g_rawfd, g_savedmode);
    g_rawactive = 0;
  }
}

void installhandlers() {
  // The terminal is given back first, whatever signal ends or stops the program.
  for (int sig : kSigChainTaken) sigchainadd(sig, restoreterminal);
}

void enterraw(int fd) {
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return;
  g_savedmode = mode;
  g_rawfd = fd;
  // Keys one by one without echo and without waiting. Ctrl-Q must arrive (no flow control)
  // and Enter must arrive as 13; Ctrl-C still ends the program.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  g_rawactive = 1;
  installhandlers();
  if (!g_atexitregistered) {
    std::atexit(keyrestoreconsole);
    g_atexitregistered = true;
  }
  setmodequietly(fd, mode);
}

// Reading the controlling terminal from a background job would stop the program.
bool inforeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// Reads what is available; waits up to waitms for the first byte. False when nothing came.
bool fill(int fd, int waitms) {
  if (waitms > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitms) <= 0) return false;
  }
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    g_console_keys.input.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // The terminal is gone (hung up): no more console keys.
    g_console_keys.fd = -1;
  }
  return false;
}

// Makes sure input holds at least `count` bytes, waiting briefly for the rest of a sequence.
bool have(int fd, size_t count) {
  while (g_console_keys.input.size() < count) {
    if (!fill(fd, kSequenceWaitMs)) return false;
  }
  return true;
}

void deliver(int32_t code) {
  g_keys.PendingKey = code;
  g_keys.LastKey = code;
}

// Takes one event from the input bytes: a key, or a swallowed escape sequence.
void takeevent(int fd) {
  std::string& in = g_console_keys.input;
  unsigned char b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) {
    if (!have(fd, 2) || in[1] == 0x1B) {
      in.erase(0, 1);
      deliver(KEY_ESC);
      return;
    }
    size_t end;  // bytes of the sequence
    if (in[1] == '[') {
      // Control sequence: parameters and intermediates up to a final byte 0x40-0x7E.
      end = 2;
      for (;;) {
        if (end >= kMaxSequence || !have(fd, end + 1)) break;
        unsigned char c = static_cast<unsigned char>(in[end++]);
        if (c >= 0x40 && c <= 0x7E) break;
      }
    } else if (in[1] == 'O') {
      end = have(fd, 3) ? 3 : 2;
    } else {
      end = 2;  // Alt with a key
    }
    in.erase(0, std::min(end, in.size()));
    return;
  }
  if (b >= 0x80 && conisutf8()) {
    // A UTF-8 terminal: the character becomes its Shift-JIS bytes, delivered one per poll.
    size_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    have(fd, size);
    size_t pos = 0;
    std::string sjis;
    int32_t cp = utf8get(in, pos);
    if (cp < 0 || sjisfromutf8(sjis, in.substr(0, pos)) != 0 || sjis.empty()) {
      in.erase(0, pos > 0 ? pos : 1);  // not a character the program can take: dropped
      return;
    }
    in.erase(0, pos);
    deliver(static_cast<int8_t>(sjis[0]));
    g_console_keys.queued = sjis.substr(1);
    return;
  }
  in.erase(0, 1);
  if (b == 0) return;              // no character
  if (b == 0x7F) b = 8;            // the backspace key, as the program's key codes have it
  deliver(static_cast<int8_t>(b));  // bytes 128-255 arrive as -128 to -1
}

void readconsolekey() {
  ConsoleKeys& ck = g_console_keys;
  if (!ck.opened) {
    ck.opened = true;
    ck.fd = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
  }
  if (ck.fd < 0) return;
  if (!g_rawactive) {
    if (!inforeground(ck.fd)) return;
    enterraw(ck.fd);
  }
  if (!ck.queued.empty()) {
    deliver(static_cast<int8_t>(ck.queued[0]));
    ck.queued.erase(0, 1);
    return;
  }
  if (ck.input.empty()) {
    if (!inforeground(ck.fd)) return;
    fill(ck.fd, 0);
  }
  if (!ck.input.empty()) takeevent(ck.fd);
}

}  // namespace

int32_t keypoll() {
  if (std::this_thread::get_id() != g_mainthread) return g_keys.PendingKey;
  if (void (*pump)() = g_pump.load()) pump();
  if (!buildiswindowed()) {
    if (conreleased()) {
      // The console is gone: the terminal goes back to its own mode.
      restoreterminal();
    } else {
      readconsolekey();
    }
  }
  return g_keys.PendingKey;
}

void keysetlast(int32_t code) { g_keys.LastKey = code; }

int32_t keytake() { return g_keys.PendingKey.exchange(0); }

int32_t keyput(int32_t code) { return g_keys.PendingKey.exchange(code); }

bool keyescpressed() {
  if (keypoll() == 0) return false;
  return keytake() == KEY_ESC;
}

void keysetpump(void (*pump)()) { g_pump = pump; }

void keysetconsole(int fd) {
  restoreterminal();
  g_console_keys = ConsoleKeys{};
  if (fd == kKeyConsoleStdin) return;
  g_console_keys.opened = true;
  g_console_keys.fd = fd >= 0 && isatty(fd) ? fd : -1;
  if (g_console_keys.fd >= 0) enterraw(g_console_keys.fd);
}

bool keyconsolereadable() {
  if (buildiswindowed() || conreleased()) return false;
  const ConsoleKeys& ck = g_console_keys;
  return ck.opened ? ck.fd >= 0 : isatty(STDIN_FILENO) != 0;
}

void keyrestoreconsole() { restoreterminal(); }

void keyreset() {
  g_keys.PendingKey = 0;
  g_keys.LastKey = 0;
  g_console_keys.input.clear();
  g_console_keys.queued.clear();
}
