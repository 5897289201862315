// Test support: a private virtual X server for tests that need a real window.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// True when the Xvfb program is installed.
bool xvfbinstalled();

// Starts Xvfb on a display number the server picks itself (so tests running at the same time
// never share or stop each other's server); stopped by the destructor. name() is empty when
// no server could be started.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const char* screen = "1024x768x24");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // Ends the server now, as a display that goes away under its clients.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// True when the xdotool program is installed.
bool xdotoolinstalled();
// Runs xdotool with the arguments on the display and waits for it (up to about 20 s): true
// when it ended with status 0.
bool xdotoolrun(const std::string& display, const std::vector<std::string>& args);
// Waits (up to about 20 s) for a window titled title on the display, gives it the keyboard
// focus and sends the keys, each an xdotool key name ("Return", "ctrl+a") or, after "type:",
// text to type. True when xdotool found the window and sent them.
bool xdotoolanswer(const std::string& display, const std::string& title,
                   const std::vector<std::string>& keys);

// A top-level window of an X display: its id, name (WM_NAME) and class (WM_CLASS's class).
struct XTopWindow {
  unsigned long id = 0;
  std::string name;
  std::string wmclass;
};

// The mapped top-level windows of the display (Xlib is loaded at run time, so the tests need no
// link to it); empty when the display cannot be opened.
std::vector<XTopWindow> xtopwindows(const std::string& display);

// Sends a press and a release of the key (an X keysym name such as "Return") to the window:
// true when the events were sent.
bool xsendkey(const std::string& display, unsigned long window, const char* keysym);

// Asks the window to close as a desktop's close button does (a WM_DELETE_WINDOW message): true
// when the request was sent.
bool xclosewindow(const std::string& display, unsigned long window);

// Moves the window to (x, y) of the screen as a user dragging its caption would: true when the
// request was sent.
bool xmovewindow(const std::string& display, unsigned long window, int x, int y);
