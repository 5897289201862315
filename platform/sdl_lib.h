// SDL2 opened on first use: the table of the SDL functions the window, the message boxes, the
// cursors and the sound output call.
//
// SDL and the libraries behind it (the X11 and Wayland clients, the sound servers' clients and
// their codecs) are some fifty shared objects: loaded at every start they would cost each batch
// run, which never shows a window nor plays a sound, most of its start-up time and a part of its
// memory. The library is opened when a display or a sound device is first wanted; its headers
// still give the types. A process that has SDL loaded already (a test that drives SDL itself)
// shares that one instance, and so its state.
#pragma once

#include <SDL.h>

#include <string>

// The window-manager facts are declared with the X11 client headers, whose macros only the
// caption code lets in: the pointer is spelled out here and checked against the header there.
struct SDL_SysWMinfo;

// SDL's functions with the types its header declares; empty until sdlopen succeeds.
struct SdlFns {
  decltype(::SDL_AllocRW)* SDL_AllocRW = nullptr;
  decltype(::SDL_CreateCursor)* SDL_CreateCursor = nullptr;
  decltype(::SDL_CreateRGBSurfaceWithFormatFrom)* SDL_CreateRGBSurfaceWithFormatFrom = nullptr;
  decltype(::SDL_CreateSystemCursor)* SDL_CreateSystemCursor = nullptr;
  decltype(::SDL_CreateWindow)* SDL_CreateWindow = nullptr;
  decltype(::SDL_DestroyWindow)* SDL_DestroyWindow = nullptr;
  decltype(::SDL_EventState)* SDL_EventState = nullptr;
  decltype(::SDL_FillRect)* SDL_FillRect = nullptr;
  decltype(::SDL_FreeCursor)* SDL_FreeCursor = nullptr;
  decltype(::SDL_FreeRW)* SDL_FreeRW = nullptr;
  decltype(::SDL_FreeSurface)* SDL_FreeSurface = nullptr;
  decltype(::SDL_GetCurrentVideoDriver)* SDL_GetCurrentVideoDriver = nullptr;
  decltype(::SDL_GetDisplayBounds)* SDL_GetDisplayBounds = nullptr;
  decltype(::SDL_GetDisplayUsableBounds)* SDL_GetDisplayUsableBounds = nullptr;
  decltype(::SDL_GetError)* SDL_GetError = nullptr;
  decltype(::SDL_GetGlobalMouseState)* SDL_GetGlobalMouseState = nullptr;
  decltype(::SDL_GetModState)* SDL_GetModState = nullptr;
  decltype(::SDL_GetMouseState)* SDL_GetMouseState = nullptr;
  decltype(::SDL_GetWindowFlags)* SDL_GetWindowFlags = nullptr;
  decltype(::SDL_GetWindowID)* SDL_GetWindowID = nullptr;
  decltype(::SDL_GetWindowPosition)* SDL_GetWindowPosition = nullptr;
  decltype(::SDL_GetWindowSize)* SDL_GetWindowSize = nullptr;
  decltype(::SDL_GetWindowSurface)* SDL_GetWindowSurface = nullptr;
  SDL_bool(SDLCALL* SDL_GetWindowWMInfo)(SDL_Window*, SDL_SysWMinfo*) = nullptr;
  decltype(::SDL_InitSubSystem)* SDL_InitSubSystem = nullptr;
  decltype(::SDL_MapRGB)* SDL_MapRGB = nullptr;
  decltype(::SDL_MinimizeWindow)* SDL_MinimizeWindow = nullptr;
  decltype(::SDL_PollEvent)* SDL_PollEvent = nullptr;
  decltype(::SDL_PumpEvents)* SDL_PumpEvents = nullptr;
  decltype(::SDL_QuitSubSystem)* SDL_QuitSubSystem = nullptr;
  decltype(::SDL_RaiseWindow)* SDL_RaiseWindow = nullptr;
  decltype(::SDL_ResetHint)* SDL_ResetHint = nullptr;
  decltype(::SDL_RestoreWindow)* SDL_RestoreWindow = nullptr;
  decltype(::SDL_SetClipRect)* SDL_SetClipRect = nullptr;
  decltype(::SDL_SetClipboardText)* SDL_SetClipboardText = nullptr;
  decltype(::SDL_SetCursor)* SDL_SetCursor = nullptr;
  decltype(::SDL_SetError)* SDL_SetError = nullptr;
  decltype(::SDL_SetHint)* SDL_SetHint = nullptr;
  decltype(::SDL_SetHintWithPriority)* SDL_SetHintWithPriority = nullptr;
  decltype(::SDL_SetWindowAlwaysOnTop)* SDL_SetWindowAlwaysOnTop = nullptr;
  decltype(::SDL_SetWindowPosition)* SDL_SetWindowPosition = nullptr;
  decltype(::SDL_SetWindowSize)* SDL_SetWindowSize = nullptr;
  decltype(::SDL_SetWindowTitle)* SDL_SetWindowTitle = nullptr;
  decltype(::SDL_ShowMessageBox)* SDL_ShowMessageBox = nullptr;
  decltype(::SDL_ShowWindow)* SDL_ShowWindow = nullptr;
  decltype(::SDL_UpdateWindowSurface)* SDL_UpdateWindowSurface = nullptr;
  decltype(::SDL_UpperBlit)* SDL_UpperBlit = nullptr;
  decltype(::SDL_WasInit)* SDL_WasInit = nullptr;
  decltype(::SDL_free)* SDL_free = nullptr;
};
extern SdlFns sdl;

// Opens SDL and fills the table on the first call (once per process); true when it can be used,
// else false with sdlerror() saying why (the loader's own text, naming the library).
bool sdlopen();
// True when SDL is in the process: the table was filled, or the library was loaded by someone
// else (then the table is filled now). Never loads it: asking whether SDL's video runs must not
// load SDL when nothing could have started it.
bool sdlloaded();
// Why sdlopen failed ("" before a failed open).
const std::string& sdlerror();
// Another file name for SDL's library, before the first sdlopen and only then: a test names one
// that does not exist, to see the run go on as one without a display or a sound device.
void sdlsetlib(const std::string& soname);
