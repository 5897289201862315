// Captions of the display window with every character they hold.
#include "display/win_caption.h"

#include <SDL.h>
#include <SDL_syswm.h>  // brings the X11 client headers with SDL's X11 driver
#include <dlfcn.h>

#include <clocale>
#include <string>
#include <type_traits>

#ifdef SDL_VIDEO_DRIVER_X11
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#endif

#include "platform/sdl_lib.h"

// The table spells this pointer out, away from the X11 headers: it must be the header's own.
static_assert(std::is_same_v<decltype(sdl.SDL_GetWindowWMInfo), decltype(&::SDL_GetWindowWMInfo)>);

namespace {

#ifdef SDL_VIDEO_DRIVER_X11
// The few Xlib calls, from the library SDL's X11 driver has loaded: no library is loaded for
// them, and with another driver there is none to find.
struct XCalls {
  Atom (*internatom)(Display*, const char*, Bool) = nullptr;
  int (*changeproperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
  int (*mbtoprop)(Display*, char**, int, XICCEncodingStyle, XTextProperty*) = nullptr;
  void (*setwmname)(Display*, Window, XTextProperty*) = nullptr;
  int (*xfree)(void*) = nullptr;
  int (*flush)(Display*) = nullptr;

  bool load() {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (lib == nullptr) return false;
    auto get = [lib](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      return fn != nullptr;
    };
    bool ok = get(internatom, "XInternAtom") && get(changeproperty, "XChangeProperty") &&
              get(mbtoprop, "XmbTextListToTextProperty") && get(setwmname, "XSetWMName") &&
              get(xfree, "XFree") && get(flush, "XFlush");
    dlclose(lib);  // SDL's own handle keeps the library loaded
    return ok;
  }
};

// A UTF-8 character type for the legacy name's conversion, which Xlib makes in the locale of
// the moment; the program's own locale is put back at once.
class Utf8CType {
 public:
  Utf8CType() {
    const char* now = std::setlocale(LC_CTYPE, nullptr);
    if (now == nullptr) return;
    old_ = now;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (std::setlocale(LC_CTYPE, name) != nullptr) {
        set_ = true;
        return;
      }
    }
  }
  ~Utf8CType() {
    if (set_) std::setlocale(LC_CTYPE, old_.c_str());
  }
  Utf8CType(const Utf8CType&) = delete;
  Utf8CType& operator=(const Utf8CType&) = delete;
  bool ok() const { return set_; }

 private:
  std::string old_;
  bool set_ = false;
};

void x11names(Display* dpy, Window win, const std::string& utf8) {
  XCalls x;
  if (!x.load()) return;
  x.changeproperty(dpy, win, x.internatom(dpy, "_NET_WM_NAME", False), x.internatom(dpy, "UTF8_STRING", False), 8,
                   PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                   static_cast<int>(utf8.size()));
  Utf8CType ctype;
  if (ctype.ok()) {
    std::string text = utf8;
    char* list = text.data();
    XTextProperty prop{};
    if (x.mbtoprop(dpy, &list, 1, XStdICCTextStyle, &prop) >= 0) {
      x.setwmname(dpy, win, &prop);
      x.xfree(prop.value);
    }
  }
  x.flush(dpy);
}
#endif

}  // namespace

void captionset(SDL_Window* window, const std::string& utf8) {
  sdl.SDL_SetWindowTitle(window, utf8.c_str());
#ifdef SDL_VIDEO_DRIVER_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl.SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    x11names(info.info.x11.display, info.info.x11.window, utf8);
  }
#endif
}
