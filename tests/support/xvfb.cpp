// Test support: a private virtual X server for tests that need a real window.
#include "tests/support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <type_traits>

// Passed to posix_spawn so that Xvfb inherits this process's environment.
extern char** environ;

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

bool xvfbinstalled() { return access(kXvfb, X_OK) == 0; }

// When Xvfb is missing, cannot be spawned or gives no display number within ten seconds, pid_ ends
// at -1 and name_ is not set.
VirtualDisplay::VirtualDisplay(const char* screen) {
  if (!xvfbinstalled()) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  // The server writes the display number it chose to this descriptor once it listens; it does
  // not reset when its last client goes, so one test's program ending cannot drop another's.
  const std::string fdtext = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb",    "-displayfd", fdtext.c_str(), "-screen", "0", screen,
                        "-nolisten", "tcp",      "-noreset",     nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's copy of the read end is closed so that it holds only the write end.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The server's standard output and error go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, kXvfb, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing this process's write end means read returns 0 as soon as the server ends, rather than
  // the loop waiting out the ten seconds.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p = {fds[0], POLLIN, 0};
    // Polling in 100 ms steps keeps the ten-second deadline checked while the server says nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;  // the server ended without a display
    if (c == '\n') break;
    // Only digits are kept, so "5\n" makes the name ":5".
    if (std::isdigit(static_cast<unsigned char>(c))) number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    // A server that gave no number is stopped so that no process is left running.
    stop();
    return;
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

// Can be called more than once: after the first call pid_ is -1 and the kill and wait are skipped.
void VirtualDisplay::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting reaps the server, so the destructor returns only after it has ended.
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  name_.clear();
}

namespace {
constexpr const char* kXdotool = "/usr/bin/xdotool";

// Runs xdotool with the arguments on the display: true when it ended with status 0.
bool xdotool(const std::string& display, std::vector<std::string> args) {
  // The program's path becomes argv[0].
  args.insert(args.begin(), kXdotool);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string disp = "DISPLAY=" + display;
  // The environment holds only DISPLAY, so xdotool sees nothing else of this process's.
  char* envp[] = {disp.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kXdotool, nullptr, nullptr, argv.data(), envp) != 0) return false;
  int status = 0;
  // Polls every 50 ms, 400 times, then kills and reaps an xdotool that is still running and
  // reports failure.
  for (int i = 0; i < 400; ++i) {  // 20 s
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Only a normal exit with status 0 counts; ending on a signal is false.
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}
}  // namespace

bool xdotoolinstalled() { return access(kXdotool, X_OK) == 0; }

bool xdotoolrun(const std::string& display, const std::vector<std::string>& args) { return xdotool(display, args); }

// Fails when no visible window with the title shows up or focus fails; after that each key is sent
// in turn and the first failing one stops the rest.
bool xdotoolanswer(const std::string& display, const std::string& title,
                   const std::vector<std::string>& keys) {
  // The window may take a moment to map; search waits for it.
  if (!xdotool(display, {"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync"}))
    return false;
  usleep(300000);  // the chooser settles its focus
  for (const std::string& k : keys) {
    // An entry starting with "type:" is typed as text, so "type:a.png" types a.png; any other
    // entry, such as "Return", is pressed as a key name.
    const bool text = k.rfind("type:", 0) == 0;
    if (!xdotool(display, text ? std::vector<std::string>{"type", "--delay", "50", k.substr(5)}
                               : std::vector<std::string>{"key", "--delay", "50", k}))
      return false;
    // 100 ms between entries, so each one's effect settles before the next.
    usleep(100000);
  }
  return true;
}

namespace {

// The few Xlib calls the helpers use, looked up in the library loaded at run time.
struct XlibCalls {
  // Every helper below builds its own instance, loading libX11 at run time, and fails quietly when
  // the library or any needed call is missing.
  void* lib = nullptr;
  Display* (*open)(const char*) = nullptr;
  int (*close)(Display*) = nullptr;
  Window (*root)(Display*) = nullptr;
  Status (*querytree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
  Status (*getwmname)(Display*, Window, XTextProperty*) = nullptr;
  Status (*getclass)(Display*, Window, XClassHint*) = nullptr;
  Status (*getattrs)(Display*, Window, XWindowAttributes*) = nullptr;
  int (*xfree)(void*) = nullptr;
  KeySym (*stringtokeysym)(const char*) = nullptr;
  KeyCode (*keysymtokeycode)(Display*, KeySym) = nullptr;
  Status (*sendevent)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*flush)(Display*) = nullptr;
  XErrorHandler (*seterrorhandler)(XErrorHandler) = nullptr;
  Atom (*internatom)(Display*, const char*, Bool) = nullptr;
  int (*movewindow)(Display*, Window, int, int) = nullptr;
  XlibCalls() {
    lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto get = [this](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    };
    get(open, "XOpenDisplay");
    get(close, "XCloseDisplay");
    get(root, "XDefaultRootWindow");
    get(querytree, "XQueryTree");
    get(getwmname, "XGetWMName");
    get(getclass, "XGetClassHint");
    get(getattrs, "XGetWindowAttributes");
    get(xfree, "XFree");
    get(stringtokeysym, "XStringToKeysym");
    get(keysymtokeycode, "XKeysymToKeycode");
    get(sendevent, "XSendEvent");
    get(flush, "XFlush");
    get(seterrorhandler, "XSetErrorHandler");
    get(internatom, "XInternAtom");
    get(movewindow, "XMoveWindow");
    // A window that goes away while it is looked at (a program ending) is an error the default
    // handler ends the whole test program for; it is only a window less in the list.
    if (seterrorhandler) seterrorhandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XlibCalls() {
    if (lib) dlclose(lib);
  }
  // XSetErrorHandler is not required here: without it the helpers still run, under the default
  // handler.
  bool ok() const {
    return open && close && root && querytree && getwmname && getclass && getattrs && xfree &&
           stringtokeysym && keysymtokeycode && sendevent && flush && internatom && movewindow;
  }
};

}  // namespace

// Lists the root's viewable children, each with its id, its WM name and its class; any failure to
// load Xlib or to open the display gives an empty list.
std::vector<XTopWindow> xtopwindows(const std::string& display) {
  std::vector<XTopWindow> out;
  XlibCalls x;
  if (!x.ok()) return out;
  Display* d = x.open(display.c_str());
  if (!d) return out;
  Window rootw = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (x.querytree(d, x.root(d), &rootw, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attrs{};
      // Unmapped and unviewable windows are skipped, and so is a window whose attributes cannot be
      // read, for example one that has just gone.
      if (!x.getattrs(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      XTopWindow w;
      w.id = children[i];
      // The name's bytes as stored, whatever its encoding (the names looked for are ASCII).
      XTextProperty name{};
      if (x.getwmname(d, children[i], &name) && name.value) {
        // Only 8-bit names are copied; a name in another format leaves the field empty but the
        // window is still listed.
        if (name.format == 8) w.name.assign(reinterpret_cast<char*>(name.value), name.nitems);
        x.xfree(name.value);
      }
      XClassHint hint{};
      if (x.getclass(d, children[i], &hint)) {
        if (hint.res_class) w.wmclass = hint.res_class;
        // Both strings Xlib allocated are freed; only the class was copied out.
        if (hint.res_name) x.xfree(hint.res_name);
        if (hint.res_class) x.xfree(hint.res_class);
      }
      out.push_back(w);
    }
    if (children) x.xfree(children);
  }
  x.close(d);
  return out;
}

// Sends a synthetic press and then release of the keysym straight to the window; true only when
// both sends succeeded.
bool xsendkey(const std::string& display, unsigned long window, const char* keysym) {
  XlibCalls x;
  if (!x.ok()) return false;
  Display* d = x.open(display.c_str());
  if (!d) return false;
  bool sent = true;
  for (int type : {KeyPress, KeyRelease}) {
    XEvent ev{};
    ev.xkey.type = type;
    ev.xkey.display = d;
    ev.xkey.window = window;
    ev.xkey.root = x.root(d);
    ev.xkey.same_screen = True;
    // The keysym name is looked up on this display's keyboard map.
    ev.xkey.keycode = x.keysymtokeycode(d, x.stringtokeysym(keysym));
    const long mask = type == KeyPress ? KeyPressMask : KeyReleaseMask;
    // The send comes before && sent, so the release is still sent when the press failed.
    sent = x.sendevent(d, window, True, mask, &ev) != 0 && sent;
  }
  // Flushing pushes both events out before the connection is closed.
  x.flush(d);
  x.close(d);
  return sent;
}

// Asks the window to close as a window manager does, with a WM_DELETE_WINDOW client message; true
// means the message was sent, not that the program closed the window.
bool xclosewindow(const std::string& display, unsigned long window) {
  XlibCalls x;
  if (!x.ok()) return false;
  Display* d = x.open(display.c_str());
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = d;
  ev.xclient.window = window;
  ev.xclient.message_type = x.internatom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(x.internatom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window.
  const bool sent = x.sendevent(d, window, False, NoEventMask, &ev) != 0;
  x.flush(d);
  x.close(d);
  return sent;
}

// True once the move request is flushed: errors from the server go to the silent handler and are
// never seen here.
bool xmovewindow(const std::string& display, unsigned long window, int x, int y) {
  XlibCalls xl;
  if (!xl.ok()) return false;
  Display* d = xl.open(display.c_str());
  if (!d) return false;
  xl.movewindow(d, window, x, y);
  xl.flush(d);
  xl.close(d);
  return true;
}
