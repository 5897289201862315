// Console output: the one print function every message of the program goes through.
#include "platform/console.h"

#include <langinfo.h>
#include <locale.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "platform/build_kind.h"
#include "platform/os_path.h"
#include "platform/prog_exit.h"
#include "platform/sjis.h"
#include "platform/state_reset.h"

ConsoleState g_console;

namespace {

// The MIDI thread prints too; the pending lead byte must not be shared mid-update.
std::mutex g_printlock;
LUMI_STATE_KEPT("g_console g_printlock",
                "the codeset is read once at start-up, a released console stays released, and "
                "the lock guards the stream itself");

bool namesutf8(const char* name) {
  if (name == nullptr) return false;
  std::string lower;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != '-') lower += c;
  }
  return lower.find("utf8") != std::string::npos;
}

// The locale's codeset, read without changing the program's own locale: the rest of the
// program classifies Shift-JIS bytes and must keep the "C" rules.
int detectcodeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    bool utf8 = namesutf8(nl_langinfo_l(CODESET, loc));
    freelocale(loc);
    return utf8 ? 1 : 0;
  }
  // The locale named by the environment is not installed: go by its name.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != 0) return namesutf8(v) ? 1 : 0;
  }
  return 0;
}

// Longest line kept for conlastline.
constexpr size_t kLineKeep = 512;

// The last error line sent to stderr since conreasonforget (Shift-JIS, without its line end):
// the reason a failure gave before the message that ends the script, which may name only the
// command and its position. Guarded by the print lock.
std::string g_lastreason;
LUMI_STATE_RESET("g_lastreason", conreasonforget);

void keepline(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      g_console.lastline = g_console.currentline;
      g_console.currentline.clear();
    } else if (c == '\r') {
      g_console.currentline.clear();  // a progress line rewritten in place
    } else if (g_console.currentline.size() < kLineKeep) {
      g_console.currentline += c;
    }
  }
}

FILE* constream() { return g_console.stream ? g_console.stream : stdout; }

ssize_t stdoutwrite(void*, const char* data, size_t n) {
  return oswriteall(STDOUT_FILENO, data, n) ? static_cast<ssize_t>(n) : -1;
}

thread_local bool t_heldloader = false;  // the loading thread's prints are held apart
LUMI_STATE_KEPT("t_heldloader", "marks the loading thread for that thread's whole life");

void emitlocked(std::string_view text) {
  // The windowed builds show nothing, but keep the last line: their error box is the only
  // place its reason reaches the user.
  keepline(text);
  if (buildiswindowed() || g_console.ConsoleFreed != 0) return;
  if (!text.empty()) g_console.lineopen = text.back() != '\n';
  if (g_console.codeset == 0) {
    std::fwrite(text.data(), 1, text.size(), constream());
    return;
  }
  std::string out;
  out.reserve(text.size() * 2);
  sjistoutf8show(out, text, &g_console.pendinglead);
  std::fwrite(out.data(), 1, out.size(), constream());
}

void emit(std::string_view text) {
  std::lock_guard<std::mutex> hold(g_printlock);
  if (g_console.held) {
    (t_heldloader ? g_console.heldloader : g_console.heldrun).append(text);
    return;
  }
  emitlocked(text);
}

}  // namespace

void convprintf(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    emit(std::string_view(small, static_cast<size_t>(n)));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    emit(std::string_view(big.data(), static_cast<size_t>(n)));
  }
  va_end(again);
}

void conprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  convprintf(format, args);
  va_end(args);
}

namespace {

// True when stdout is shown now and is the same file as stderr (both the terminal, or both
// redirected to one file): one copy of an error is enough there.
bool stdoutisstderr() {
  if (buildiswindowed() || conreleased()) return false;
  struct stat err;
  return fstat(STDERR_FILENO, &err) == 0 && osfdisfile(STDOUT_FILENO, err);
}

}  // namespace

void conholdbegin() {
  std::lock_guard<std::mutex> hold(g_printlock);
  g_console.held = true;
  g_console.heldloader.clear();
  g_console.heldrun.clear();
}

void conholdloader() { t_heldloader = true; }

std::string conholdend() {
  std::lock_guard<std::mutex> hold(g_printlock);
  g_console.held = false;
  emitlocked(g_console.heldloader);
  g_console.heldloader.clear();
  std::string run;
  run.swap(g_console.heldrun);
  return run;
}

void conwrite(std::string_view text) { emit(text); }

void constartline() {
  std::lock_guard<std::mutex> hold(g_printlock);
  if (g_console.held) {
    std::string& text = t_heldloader ? g_console.heldloader : g_console.heldrun;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return;
  }
  if (!g_console.currentline.empty()) emitlocked("\n");
}

namespace {

// Keeps the last line of an error text that is more than blanks.
void keepreason(std::string_view text) {
  size_t end = text.find_last_not_of(" \r\n");
  if (end == std::string_view::npos) return;
  const size_t start = text.find_last_of("\r\n", end);
  const std::string_view line =
      text.substr(start == std::string_view::npos ? 0 : start + 1,
                  end + 1 - (start == std::string_view::npos ? 0 : start + 1));
  std::lock_guard<std::mutex> hold(g_printlock);
  g_lastreason.assign(line.substr(0, kLineKeep));
}

}  // namespace

void conerroronly(std::string_view text) {
  keepreason(text);
  // Held output goes out (or the program ends) before an error reaches stderr.
  progsettle();
  if (stdoutisstderr()) return;
  std::fflush(constream());
  std::string shown = contoterminal(text);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
  std::lock_guard<std::mutex> hold(g_printlock);
  if (!shown.empty()) g_console.errlineopen = shown.back() != '\n';
}

void conendline(const struct stat& file) {
  std::lock_guard<std::mutex> hold(g_printlock);
  // Held prints go out later, in their order: nothing is added before them.
  if (g_console.lineopen && !g_console.held && osfdisfile(STDOUT_FILENO, file)) {
    emitlocked("\n");
    std::fflush(constream());
    g_console.lineopen = false;
  }
  if (g_console.errlineopen && osfdisfile(STDERR_FILENO, file)) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    g_console.errlineopen = false;
  }
}

std::string conlastline() {
  std::lock_guard<std::mutex> hold(g_printlock);
  if (g_console.currentline.find_first_not_of(' ') != std::string::npos)
    return g_console.currentline;
  return g_console.lastline;
}

std::string conlastreason() {
  std::lock_guard<std::mutex> hold(g_printlock);
  return g_lastreason;
}

void conreasonforget() {
  std::lock_guard<std::mutex> hold(g_printlock);
  g_lastreason.clear();
}

void conerror(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  emit(buf);
  conerroronly(buf);
}

void conputs(const char* text) {
  std::string line(text);
  line += '\n';
  emit(line);
}

void conflush() { std::fflush(constream()); }

void consetreleased(bool released) { g_console.ConsoleFreed = released ? 0xFF : 0; }

bool conreleased() { return g_console.ConsoleFreed != 0; }

void coninit() {
  consetcodeset(detectcodeset());
  // stdio's own writes give up on a non-blocking stdout without room (a pipe another program
  // made so, read slowly) and drop what they held: the console's lines go to descriptor 1
  // through a stream whose writes wait for the reader.
  const cookie_io_functions_t io{nullptr, stdoutwrite, nullptr, nullptr};
  if (!g_console.stream) g_console.stream = fopencookie(nullptr, "w", io);
  std::setvbuf(constream(), nullptr, _IOLBF, BUFSIZ);
}

void consetcodeset(int mode) {
  std::lock_guard<std::mutex> hold(g_printlock);
  g_console.codeset = mode ? 1 : 0;
  g_console.pendinglead = 0;
}

bool conisutf8() {
  std::lock_guard<std::mutex> hold(g_printlock);
  return g_console.codeset == 1;
}

std::string contoterminal(std::string_view sjis) {
  if (!conisutf8()) return std::string(sjis);
  std::string out;
  sjistoutf8show(out, sjis);
  return out;
}
