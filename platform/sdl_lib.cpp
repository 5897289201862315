// SDL2 opened on first use: one table of its functions for every layer that calls it.
#include "platform/sdl_lib.h"

#include <dlfcn.h>

#include "platform/dyn_lib.h"
#include "platform/state_reset.h"

SdlFns sdl;

namespace {

// Every 2.x release of SDL, the one the header is of, keeps this soname.
static_assert(SDL_MAJOR_VERSION == 2, "SDL's soname below is that of its 2.x releases");
DynGroup g_sdllib{{
    {"libSDL2-2.0.so.0",
     {DYNFN(sdl, SDL_AllocRW),
      DYNFN(sdl, SDL_CreateCursor),
      DYNFN(sdl, SDL_CreateRGBSurfaceWithFormatFrom),
      DYNFN(sdl, SDL_CreateSystemCursor),
      DYNFN(sdl, SDL_CreateWindow),
      DYNFN(sdl, SDL_DestroyWindow),
      DYNFN(sdl, SDL_EventState),
      DYNFN(sdl, SDL_FillRect),
      DYNFN(sdl, SDL_FreeCursor),
      DYNFN(sdl, SDL_FreeRW),
      DYNFN(sdl, SDL_FreeSurface),
      DYNFN(sdl, SDL_GetCurrentVideoDriver),
      DYNFN(sdl, SDL_GetDisplayBounds),
      DYNFN(sdl, SDL_GetDisplayUsableBounds),
      DYNFN(sdl, SDL_GetError),
      DYNFN(sdl, SDL_GetGlobalMouseState),
      DYNFN(sdl, SDL_GetModState),
      DYNFN(sdl, SDL_GetMouseState),
      DYNFN(sdl, SDL_GetWindowFlags),
      DYNFN(sdl, SDL_GetWindowID),
      DYNFN(sdl, SDL_GetWindowPosition),
      DYNFN(sdl, SDL_GetWindowSize),
      DYNFN(sdl, SDL_GetWindowSurface),
      DYNFN(sdl, SDL_GetWindowWMInfo),
      DYNFN(sdl, SDL_InitSubSystem),
      DYNFN(sdl, SDL_MapRGB),
      DYNFN(sdl, SDL_MinimizeWindow),
      DYNFN(sdl, SDL_PollEvent),
      DYNFN(sdl, SDL_PumpEvents),
      DYNFN(sdl, SDL_QuitSubSystem),
      DYNFN(sdl, SDL_RaiseWindow),
      DYNFN(sdl, SDL_ResetHint),
      DYNFN(sdl, SDL_RestoreWindow),
      DYNFN(sdl, SDL_SetClipRect),
      DYNFN(sdl, SDL_SetClipboardText),
      DYNFN(sdl, SDL_SetCursor),
      DYNFN(sdl, SDL_SetError),
      DYNFN(sdl, SDL_SetHint),
      DYNFN(sdl, SDL_SetHintWithPriority),
      DYNFN(sdl, SDL_SetWindowAlwaysOnTop),
      DYNFN(sdl, SDL_SetWindowPosition),
      DYNFN(sdl, SDL_SetWindowSize),
      DYNFN(sdl, SDL_SetWindowTitle),
      DYNFN(sdl, SDL_ShowMessageBox),
      DYNFN(sdl, SDL_ShowWindow),
      DYNFN(sdl, SDL_UpdateWindowSurface),
      DYNFN(sdl, SDL_UpperBlit),
      DYNFN(sdl, SDL_WasInit),
      DYNFN(sdl, SDL_free)}},
}};
LUMI_STATE_KEPT("sdl g_sdllib", "SDL is opened once per process and stays loaded to its end");

}  // namespace

bool sdlopen() {
  if (!dynopen(g_sdllib)) return false;
  // Our own terminal handling owns the signals, whichever part of SDL starts first (the video
  // or the sound).
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return true;
}

bool sdlloaded() {
  if (dynready(g_sdllib)) return true;
  // RTLD_NOLOAD finds the library only when it is already in the process; the reference it
  // takes is let go at once.
  void* h = dlopen(g_sdllib.libs[0].soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return dynopen(g_sdllib);
}

const std::string& sdlerror() { return g_sdllib.error; }

void sdlsetlib(const std::string& soname) { dynsetnames(g_sdllib, {soname}); }
