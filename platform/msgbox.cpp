// Message boxes: SDL's box when a display exists, else stderr and a question on the terminal.
#include "platform/msgbox.h"

#include <SDL.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/sdl_lib.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"

namespace {

struct MsgBoxState {
  SDL_Window* owner = nullptr;
  int mode = -1;
};
MsgBoxState g_msgbox;
LUMI_STATE_KEPT("g_msgbox", "the window and the host set the owner and the mode of the boxes");

enum class Kind { Ok, OkCancel, YesNo };

Kind kindof(int32_t flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      return Kind::OkCancel;
    case MB_YESNO:
      return Kind::YesNo;
    default:
      return Kind::Ok;
  }
}

int32_t defaultanswer(Kind kind) {
  switch (kind) {
    case Kind::OkCancel:
      return IDCANCEL;
    case Kind::YesNo:
      return IDNO;
    default:
      return IDOK;
  }
}

// Box texts use "\r\n" line ends; a terminal or SDL wants "\n".
std::string withoutcr(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

std::string toutf8(std::string_view sjis) {
  std::string out;
  sjistoutf8show(out, withoutcr(sjis));
  return out;
}

bool envset(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0;
}

bool displayexists() {
  if (g_msgbox.owner != nullptr) return true;
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
    return false;
  return envset("DISPLAY") || envset("WAYLAND_DISPLAY");
}

void writeall(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// One answer line from a terminal in canonical mode; false at the end of input or an error.
bool readline(int fd, std::string& line) {
  line.clear();
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

// Asks on a terminal; the key poll may have left it raw, so it is put in line mode with echo
// for the answer and restored afterwards.
int32_t askterminal(Kind kind, int infd, int errfd) {
  termios saved;
  bool havesaved = tcgetattr(infd, &saved) == 0;
  if (havesaved) {
    termios line = saved;
    line.c_lflag |= ICANON | ECHO;
    line.c_iflag |= ICRNL;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    tcsetattr(infd, TCSANOW, &line);
  }
  // Keys typed before the question must not answer it.
  tcflush(infd, TCIFLUSH);
  const char* prompt = kind == Kind::YesNo ? "Yes or No? [y/N] " : "OK or Cancel? [o/C] ";
  int32_t answer = defaultanswer(kind);
  for (int tries = 0; tries < 3; ++tries) {
    writeall(errfd, prompt);
    std::string reply;
    if (!readline(infd, reply)) break;
    size_t first = reply.find_first_not_of(" \t\r");
    if (first == std::string::npos) break;
    char c = reply[first];
    if (c == 'y' || c == 'Y' || c == 'o' || c == 'O') {
      answer = kind == Kind::YesNo ? IDYES : IDOK;
      break;
    }
    if (c == 'n' || c == 'N' || c == 'c' || c == 'C') break;
  }
  if (havesaved) tcsetattr(infd, TCSANOW, &saved);
  return answer;
}

// SDL's box; -1 when it cannot be shown.
int32_t sdlbox(std::string_view text, std::string_view title, Kind kind) {
  std::string utext = toutf8(text), utitle = toutf8(title);
  SDL_MessageBoxButtonData buttons[2];
  int count = 0;
  const Uint32 enter = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  const Uint32 escape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  switch (kind) {
    case Kind::Ok:
      buttons[count++] = {enter | escape, IDOK, "OK"};
      break;
    case Kind::OkCancel:
      buttons[count++] = {enter, IDOK, "OK"};
      buttons[count++] = {escape, IDCANCEL, "Cancel"};
      break;
    case Kind::YesNo:
      buttons[count++] = {enter, IDYES, "Yes"};
      buttons[count++] = {escape, IDNO, "No"};
      break;
  }
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  data.window = g_msgbox.owner;
  data.title = utitle.c_str();
  data.message = utext.c_str();
  data.numbuttons = count;
  data.buttons = buttons;
  // Without SDL the box cannot be shown: the text goes to the terminal instead.
  if (!sdlopen()) return -1;
  int pressed = -1;
  if (sdl.SDL_ShowMessageBox(&data, &pressed) != 0) return -1;
  // Closing the box without a button is the default answer.
  return pressed < 0 ? defaultanswer(kind) : pressed;
}

}  // namespace

void msgboxsetowner(SDL_Window* owner) { g_msgbox.owner = owner; }

void msgboxsetmode(int mode) { g_msgbox.mode = mode < 0 ? -1 : 0; }

int32_t msgboxterminal(std::string_view text, std::string_view title, int32_t flags, int infd,
                       int errfd) {
  Kind kind = kindof(flags);
  std::string shown = "\n[" + withoutcr(title) + "]\n" + withoutcr(text) + "\n";
  writeall(errfd, contoterminal(shown));
  if (kind == Kind::Ok) return IDOK;
  if (::isatty(infd)) return askterminal(kind, infd, errfd);
  int32_t answer = defaultanswer(kind);
  writeall(errfd, answer == IDNO ? "(no terminal to ask: No)\n" : "(no terminal to ask: Cancel)\n");
  return answer;
}

void msgboxreport(std::string_view text, std::string_view title, int32_t flags) {
  conflush();
  const std::string shown = "\n[" + withoutcr(title) + "]\n" + withoutcr(text) + "\n";
  writeall(STDERR_FILENO, contoterminal(shown));
  if (g_msgbox.mode != 0 && displayexists()) sdlbox(text, title, kindof(flags));
}

int32_t msgbox(std::string_view text, std::string_view title, int32_t flags) {
  conflush();
  if (g_msgbox.mode != 0 && displayexists()) {
    int32_t answer = sdlbox(text, title, kindof(flags));
    if (answer >= 0) return answer;
  }
  return msgboxterminal(text, title, flags, STDIN_FILENO, STDERR_FILENO);
}
