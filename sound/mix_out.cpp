// Sound output through SDL2_mixer (opened with the device): main channel, stream and feeds.
#include "sound/mix_out.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dyn_lib.h"
#include "platform/sdl_lib.h"
#include "platform/state_reset.h"

namespace {

// The mixer's functions, with the types its header declares, resolved when the device is first
// opened: a run that plays no sound never loads the mixer nor the decoders behind it. The mixer
// finds the SDL that mixopen has opened already. Its errors are SDL's (Mix_GetError is
// SDL_GetError).
struct MixFns {
  decltype(::Mix_Init)* Mix_Init = nullptr;
  decltype(::Mix_Quit)* Mix_Quit = nullptr;
  decltype(::Mix_OpenAudioDevice)* Mix_OpenAudioDevice = nullptr;
  decltype(::Mix_CloseAudio)* Mix_CloseAudio = nullptr;
  decltype(::Mix_AllocateChannels)* Mix_AllocateChannels = nullptr;
  decltype(::Mix_ReserveChannels)* Mix_ReserveChannels = nullptr;
  decltype(::Mix_LoadWAV)* Mix_LoadWAV = nullptr;
  decltype(::Mix_LoadWAV_RW)* Mix_LoadWAV_RW = nullptr;
  decltype(::Mix_LoadMUS_RW)* Mix_LoadMUS_RW = nullptr;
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
      DYNFN(mx, Mix_LoadWAV_RW), DYNFN(mx, Mix_LoadMUS_RW),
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

// A WAV file's samples seen through a header of ours: bytes 0-43 are the header, the rest are
// read from the data chunk's place in the file as the mixer asks for them.
struct PcmView {
  FILE* fp = nullptr;
  std::string head;
  int64_t datapos = 0, databytes = 0, at = 0;
};

Sint64 SDLCALL pcmsize(SDL_RWops* rw) {
  const PcmView& v = *static_cast<PcmView*>(rw->hidden.unknown.data1);
  return static_cast<int64_t>(v.head.size()) + v.databytes;
}

Sint64 SDLCALL pcmseek(SDL_RWops* rw, Sint64 offset, int whence) {
  PcmView& v = *static_cast<PcmView*>(rw->hidden.unknown.data1);
  const int64_t headsize = static_cast<int64_t>(v.head.size());
  const int64_t end = headsize + v.databytes;
  int64_t to = offset;
  if (whence == RW_SEEK_CUR) to += v.at;
  else if (whence == RW_SEEK_END) to += end;
  else if (whence != RW_SEEK_SET) return sdl.SDL_SetError("bad seek");
  if (to < 0 || to > end) return sdl.SDL_SetError("seek outside the sound");
  v.at = to;
  return to;
}

size_t SDLCALL pcmread(SDL_RWops* rw, void* ptr, size_t size, size_t maxnum) {
  PcmView& v = *static_cast<PcmView*>(rw->hidden.unknown.data1);
  if (size == 0) return 0;
  const int64_t headsize = static_cast<int64_t>(v.head.size());
  const int64_t end = headsize + v.databytes;
  int64_t want = std::min<int64_t>(static_cast<int64_t>(maxnum), (end - v.at) / static_cast<int64_t>(size)) *
                 static_cast<int64_t>(size);
  uint8_t* out = static_cast<uint8_t*>(ptr);
  int64_t got = 0;
  while (got < want && v.at < headsize) out[got++] = static_cast<uint8_t>(v.head[static_cast<size_t>(v.at++)]);
  if (got < want) {
    if (fseeko(v.fp, static_cast<off_t>(v.datapos + v.at - headsize), SEEK_SET) != 0) return static_cast<size_t>(got) / size;
    const size_t n = std::fread(out + got, 1, static_cast<size_t>(want - got), v.fp);
    v.at += static_cast<int64_t>(n);
    got += static_cast<int64_t>(n);
  }
  return static_cast<size_t>(got) / size;
}

size_t SDLCALL pcmwrite(SDL_RWops*, const void*, size_t, size_t) { return 0; }

int SDLCALL pcmclose(SDL_RWops* rw) {
  auto* v = static_cast<PcmView*>(rw->hidden.unknown.data1);
  if (v->fp) std::fclose(v->fp);
  delete v;
  sdl.SDL_FreeRW(rw);
  return 0;
}

// A view of a WAV source's samples for the mixer; nullptr with the reason set.
SDL_RWops* openpcm(const MixSource& src) {
  auto v = std::make_unique<PcmView>();
  bool described = false;
  if (src.fmt.empty()) {
    uint8_t head[44];
    described = mixpcmheader(src, head, v->databytes);
    v->head.assign(reinterpret_cast<const char*>(head), sizeof head);
  } else {
    described = mixfmtheader(src, v->head, v->databytes);
  }
  if (!described) {
    g_mix.error = "Unsupported WAV format";
    return nullptr;
  }
  v->datapos = src.datapos;
  v->fp = std::fopen(src.ospath.c_str(), "rb");
  SDL_RWops* rw = v->fp ? sdl.SDL_AllocRW() : nullptr;
  if (!rw) {
    g_mix.error = v->fp ? sdl.SDL_GetError() : std::strerror(errno);
    if (v->fp) std::fclose(v->fp);
    return nullptr;
  }
  rw->size = pcmsize;
  rw->seek = pcmseek;
  rw->read = pcmread;
  rw->write = pcmwrite;
  rw->close = pcmclose;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = v.release();
  return rw;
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
  // Without SDL or the mixer there is no sound output, as without a device. SDL is opened
  // first: the mixer then finds it in the process rather than loading it as its dependency.
  if (!sdlopen()) {
    g_mix.error = sdlerror();
    return -1;
  }
  if (!dynopen(g_mixlib)) {
    g_mix.error = g_mixlib.error;
    return -1;
  }
  if (!g_mix.audioinit) {
    if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      g_mix.error = sdl.SDL_GetError();
      return -1;
    }
    g_mix.audioinit = true;
  }
  mx.Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_FLAC);
  // The format is fixed (no changes allowed) so that feeds can write it directly.
  if (mx.Mix_OpenAudioDevice(kMixRate, AUDIO_S16SYS, kMixChannels, kChunkFrames, nullptr, 0) != 0) {
    g_mix.error = sdl.SDL_GetError();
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
    sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_mix.audioinit = false;
  }
}

const char* mixerror() { return g_mix.error.c_str(); }

bool mixrateplayable(int64_t rate) { return rate >= kMixMinRate && rate <= kMixMaxRate; }

bool mixpcmheader(const MixSource& src, uint8_t (&head)[44], int64_t& databytes) {
  if (src.channels <= 0 || src.channels > 0xFFFF || src.bits <= 0 || src.bits % 8 != 0 ||
      src.bits > 32 || !mixrateplayable(src.rate) || src.datasize < 0 || src.datapos < 0)
    return false;
  const int64_t frame = static_cast<int64_t>(src.channels) * (src.bits / 8);
  if (frame > 0xFFFF) return false;
  // The RIFF size must fit 32 bits with the header's 36 bytes.
  databytes = std::min<int64_t>(src.datasize, INT64_C(0xFFFFFFFF) - 36) / frame * frame;
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) head[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(head, "RIFF", 4);
  put(4, static_cast<uint32_t>(36 + databytes), 4);
  std::memcpy(head + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, static_cast<uint32_t>(src.channels), 2);
  put(24, static_cast<uint32_t>(src.rate), 4);
  put(28, static_cast<uint32_t>(src.rate * frame), 4);
  put(32, static_cast<uint32_t>(frame), 2);
  put(34, static_cast<uint32_t>(src.bits), 2);
  std::memcpy(head + 36, "data", 4);
  put(40, static_cast<uint32_t>(databytes), 4);
  return true;
}

bool mixfmtheader(const MixSource& src, std::string& head, int64_t& databytes) {
  const size_t fmtsize = src.fmt.size();
  if (fmtsize < 16 || fmtsize > 0xFFFF + 18 || src.datasize < 0 || src.datapos < 0) return false;
  auto byte = [&](size_t i) { return static_cast<int64_t>(static_cast<uint8_t>(src.fmt[i])); };
  if (!mixrateplayable(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24)) return false;
  const int64_t block = byte(12) | byte(13) << 8;
  if (block == 0) return false;
  const int64_t pad = static_cast<int64_t>(fmtsize & 1);  // a chunk of odd size is padded
  const int64_t fixed = 4 + 8 + static_cast<int64_t>(fmtsize) + pad + 8;
  databytes = std::min<int64_t>(src.datasize, INT64_C(0xFFFFFFFF) - fixed) / block * block;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>(v >> (8 * i)));
  };
  head = "RIFF";
  put32(static_cast<uint32_t>(fixed + databytes));
  head += "WAVEfmt ";
  put32(static_cast<uint32_t>(fmtsize));
  head += src.fmt;
  if (pad != 0) head.push_back('\0');
  head += "data";
  put32(static_cast<uint32_t>(databytes));
  return true;
}

// A WAV file that is not plain PCM is one the mixer could not decode when it fails: the refusal
// names the format, as our own scanner's does.
void loadfailed(const MixSource& src) {
  g_mix.error = src.pcm && !src.fmt.empty() ? "Unsupported WAV format" : sdl.SDL_GetError();
}

int mixplaymain(const MixSource& src, bool loop) {
  if (mixopen() != 0) return -1;
  freemain();
  // The chunk loader decodes every format the mixer knows (WAV, MP3, OGG, FLAC...), not only WAV.
  if (src.pcm) {
    SDL_RWops* rw = openpcm(src);
    if (rw == nullptr) return -2;
    g_mix.mainchunk = mx.Mix_LoadWAV_RW(rw, 1);
  } else {
    g_mix.mainchunk = mx.Mix_LoadWAV(src.ospath.c_str());
  }
  if (g_mix.mainchunk == nullptr) {
    loadfailed(src);
    return -2;
  }
  if (mx.Mix_PlayChannel(kMainChannel, g_mix.mainchunk, loop ? -1 : 0) < 0) {
    g_mix.error = sdl.SDL_GetError();
    freemain();
    return -2;
  }
  return 0;
}

void mixstopmain() {
  if (g_mix.open) freemain();
}

bool mixmainplaying() { return g_mix.open && g_mix.mainchunk != nullptr && mx.Mix_Playing(kMainChannel) != 0; }

int mixplaystream(const MixSource& src, bool loop) {
  if (mixopen() != 0) return -1;
  freestream();
  if (src.pcm) {
    SDL_RWops* rw = openpcm(src);
    if (rw == nullptr) return -2;
    // The music keeps the view and closes it when it is freed (or at once, when it fails).
    g_mix.music = mx.Mix_LoadMUS_RW(rw, 1);
  } else {
    g_mix.music = mx.Mix_LoadMUS(src.ospath.c_str());
  }
  if (g_mix.music == nullptr) {
    loadfailed(src);
    return -2;
  }
  if (mx.Mix_PlayMusic(g_mix.music, loop ? -1 : 1) != 0) {
    g_mix.error = sdl.SDL_GetError();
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
