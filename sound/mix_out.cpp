// Sound output through SDL2_mixer (opened with the device): main channel, stream and feeds.
#include "sound/mix_out.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/dyn_lib.h"
#include "platform/state_reset.h"

namespace {

// The mixer's functions, with the types its header declares, resolved when the device is first
// opened: a run that plays no sound never loads the mixer nor the decoders behind it. SDL itself
// stays linked (the window needs it); the mixer finds the program's SDL already loaded. Its
// errors are SDL's (Mix_GetError is SDL_GetError).
struct MixFns {
  decltype(::Mix_Init)* Mix_Init = nullptr;
  decltype(::Mix_Quit)* Mix_Quit = nullptr;
  decltype(::Mix_OpenAudioDevice)* Mix_OpenAudioDevice = nullptr;
  decltype(::Mix_CloseAudio)* Mix_CloseAudio = nullptr;
  decltype(::Mix_AllocateChannels)* Mix_AllocateChannels = nullptr;
  decltype(::Mix_ReserveChannels)* Mix_ReserveChannels = nullptr;
  decltype(::Mix_LoadWAV)* Mix_LoadWAV = nullptr;
  decltype(::Mix_FreeChunk)* Mix_FreeChunk = nullptr;
  decltype(::Mix_PlayChannel)* Mix_PlayChannel = nullptr;
  decltype(::Mix_HaltChannel)* Mix_HaltChannel = nullptr;
  decltype(::Mix_Playing)* Mix_Playing = nullptr;
  decltype(::Mix_LoadMUS)* Mix_LoadMUS = nullptr;
  decltype(::Mix_FreeMusic)* Mix_FreeMusic = nullptr;
  decltype(::Mix_PlayMusic)* Mix_PlayMusic = nullptr;
  decltype(::Mix_HaltMusic)* Mix_HaltMusic = nullptr;
  decltype(::Mix_PlayingMusic)* Mix_PlayingMusic = nullptr;
  decltype(::Mix_HookMusic)* Mix_HookMusic = nullptr;
};
MixFns mx;

// Every 2.x release of the mixer, the one the header is of, keeps this soname.
static_assert(SDL_MIXER_MAJOR_VERSION == 2, "the mixer's soname below is that of its 2.x releases");
DynGroup g_mixlib{{
    {"libSDL2_mixer-2.0.so.0",
     {DYNFN(mx, Mix_Init), DYNFN(mx, Mix_Quit), DYNFN(mx, Mix_OpenAudioDevice), DYNFN(mx, Mix_CloseAudio),
      DYNFN(mx, Mix_AllocateChannels), DYNFN(mx, Mix_ReserveChannels), DYNFN(mx, Mix_LoadWAV),
      DYNFN(mx, Mix_FreeChunk), DYNFN(mx, Mix_PlayChannel), DYNFN(mx, Mix_HaltChannel), DYNFN(mx, Mix_Playing),
      DYNFN(mx, Mix_LoadMUS), DYNFN(mx, Mix_FreeMusic), DYNFN(mx, Mix_PlayMusic), DYNFN(mx, Mix_HaltMusic),
      DYNFN(mx, Mix_PlayingMusic), DYNFN(mx, Mix_HookMusic)}},
}};

constexpr int kMainChannel = 0;   // the mixer channel kept for the main channel
constexpr int kChunkFrames = 2048;

struct MixState {
  bool open = false;
  bool audioinit = false;
  Mix_Chunk* mainchunk = nullptr;
  Mix_Music* music = nullptr;
  bool streamactive = false;  // a file plays on the music stream (started and not stopped)
  bool feedactive = false;
  MixFeed feed = nullptr;
  void* feeduser = nullptr;
  std::atomic<bool> feedended{false};  // written by the mixer's thread
  std::string error;
};
MixState g_mix;
LUMI_STATE_KEPT("g_mix g_mixlib mx",
                "the open mixer and the sound played on its thread; mixclose ends them");

// The mixer's thread: fills the stream from the feed; silence after its end.
void feedhook(void*, Uint8* stream, int len) {
  std::memset(stream, 0, static_cast<size_t>(len));
  if (g_mix.feedended.load()) return;
  const int32_t frames = len / static_cast<int>(sizeof(int16_t) * kMixChannels);
  const int32_t got = g_mix.feed(g_mix.feeduser, reinterpret_cast<int16_t*>(stream), frames);
  if (got < frames) g_mix.feedended = true;
}

void freemain() {
  if (g_mix.mainchunk != nullptr) {
    mx.Mix_HaltChannel(kMainChannel);
    mx.Mix_FreeChunk(g_mix.mainchunk);
    g_mix.mainchunk = nullptr;
  }
}

void freestream() {
  if (g_mix.feedactive) {
    mx.Mix_HookMusic(nullptr, nullptr);  // waits for the mixer's thread to leave the feed
    g_mix.feedactive = false;
  }
  if (g_mix.music != nullptr) {
    mx.Mix_HaltMusic();
    mx.Mix_FreeMusic(g_mix.music);
    g_mix.music = nullptr;
  }
  g_mix.streamactive = false;
}

}  // namespace

int mixopen() {
  if (g_mix.open) return 0;
  // Without the mixer there is no sound output, as without a device.
  if (!dynopen(g_mixlib)) {
    g_mix.error = g_mixlib.error;
    return -1;
  }
  if (!g_mix.audioinit) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      g_mix.error = SDL_GetError();
      return -1;
    }
    g_mix.audioinit = true;
  }
  mx.Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_FLAC);
  // The format is fixed (no changes allowed) so that feeds can write it directly.
  if (mx.Mix_OpenAudioDevice(kMixRate, AUDIO_S16SYS, kMixChannels, kChunkFrames, nullptr, 0) != 0) {
    g_mix.error = Mix_GetError();
    return -1;
  }
  mx.Mix_AllocateChannels(8);
  mx.Mix_ReserveChannels(1);  // channel 0 belongs to the main channel only
  g_mix.open = true;
  return 0;
}

void mixclose() {
  if (!g_mix.open) return;
  freemain();
  freestream();
  mx.Mix_CloseAudio();
  mx.Mix_Quit();
  g_mix.open = false;
  if (g_mix.audioinit) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_mix.audioinit = false;
  }
}

const char* mixerror() { return g_mix.error.c_str(); }

int mixplaymain(const char* ospath, bool loop) {
  if (mixopen() != 0) return -1;
  freemain();
  // The chunk loader decodes every format the mixer knows (WAV, MP3, OGG, FLAC...), not only WAV.
  g_mix.mainchunk = mx.Mix_LoadWAV(ospath);
  if (g_mix.mainchunk == nullptr) {
    g_mix.error = Mix_GetError();
    return -2;
  }
  if (mx.Mix_PlayChannel(kMainChannel, g_mix.mainchunk, loop ? -1 : 0) < 0) {
    g_mix.error = Mix_GetError();
    freemain();
    return -2;
  }
  return 0;
}

void mixstopmain() {
  if (g_mix.open) freemain();
}

bool mixmainplaying() { return g_mix.open && g_mix.mainchunk != nullptr && mx.Mix_Playing(kMainChannel) != 0; }

int mixplaystream(const char* ospath, bool loop) {
  if (mixopen() != 0) return -1;
  freestream();
  g_mix.music = mx.Mix_LoadMUS(ospath);
  if (g_mix.music == nullptr) {
    g_mix.error = Mix_GetError();
    return -2;
  }
  if (mx.Mix_PlayMusic(g_mix.music, loop ? -1 : 1) != 0) {
    g_mix.error = Mix_GetError();
    freestream();
    return -2;
  }
  g_mix.streamactive = true;
  return 0;
}

int mixplayfeed(MixFeed feed, void* user) {
  if (mixopen() != 0) return -1;
  freestream();
  g_mix.feed = feed;
  g_mix.feeduser = user;
  g_mix.feedended = false;
  g_mix.feedactive = true;
  mx.Mix_HookMusic(feedhook, nullptr);
  return 0;
}

void mixstopstream() {
  if (g_mix.open) freestream();
}

bool mixstreamplaying() {
  if (!g_mix.open) return false;
  if (g_mix.feedactive) return !g_mix.feedended.load();
  return g_mix.streamactive && mx.Mix_PlayingMusic() != 0;
}

bool mixtakeended() {
  if (!g_mix.open) return false;
  if (g_mix.feedactive) {
    if (!g_mix.feedended.load()) return false;
    mx.Mix_HookMusic(nullptr, nullptr);
    g_mix.feedactive = false;
    return true;
  }
  if (g_mix.streamactive && mx.Mix_PlayingMusic() == 0) {
    g_mix.streamactive = false;
    return true;
  }
  return false;
}

void mixsetlib(const std::string& soname) { dynsetnames(g_mixlib, {soname}); }
