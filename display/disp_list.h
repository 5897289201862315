// Display lists: the timed text, shapes, images, waits and raises a script run records, and the
// players that put them into the display window after the run.
//
// A run appends entries to the recorded list (DisplayList). After the run the blocking player
// (dispplayall) plays it from the start; with two window pages it hands the rest of the list,
// from the first typewriter text on, to the stepped player (dispstep, display/disp_step.h),
// which plays a copy of it (the play list) a little at a time without ever sleeping: called in
// the driver's polling loop, or between the rows of the next picture's rendering. dispredraw
// draws the whole play list again at once after the window content was replaced.
//
// Everything here runs on the thread that owns the window. Time comes from a clock that tests
// can replace (dispsetclock), so the players' rules can be checked without real waits.
#pragma once

#include <array>
#include <cstdint>

#include "platform/key_codes.h"
#include "platform/ticks.h"

constexpr int32_t kDispListSize = 1024;    // entries each table holds
constexpr int32_t kDispAppendLimit = 1022;  // appends are refused once this many are used
constexpr int32_t kDispListLimitShown = 1023;  // the limit the refusal message names

// Entry kinds.
enum : uint8_t {
  DISP_TEXT = 0,
  DISP_FRAMERECT = 1,
  DISP_LINE = 2,
  DISP_IMAGE = 4,
  DISP_ROUNDRECT = 6,
  DISP_REPAINT = 9,
  DISP_WAIT = 10,      // wait param ms from now
  DISP_WAITNEXT = 11,  // wait until param ms after the previous wait's due time
  DISP_RAISE = 12,
  // Sound cues: param holds the device code (below), text the file.
  DISP_SOUNDPLAY = 90,    // play on the main channel
  DISP_SOUNDSTOP = 91,
  DISP_BGPLAY = 92,       // play on the background channel
  DISP_BGSTOP = 93,
  DISP_ENDKEY = 94,       // key 32 when the channel's sound ends
  DISP_SOUNDFADE = 95,
  DISP_SOUNDVOLUME = 96,  // size: volume 0..127
  DISP_BGFADE = 97,
  DISP_BGVOLUME = 98,
  DISP_FILLROUNDRECT = 250,
  DISP_FILLELLIPSE = 251,
  DISP_FILLTRIANGLE = 253,
  DISP_FILLRECT = 255,
};

// Sound device codes of the cues; one more than a code asks for repeat.
enum : int32_t {
  DISP_DEV_WAV = 0,    // a sound file (WAV, MP3 and any other extension)
  DISP_DEV_MIDI = 2,
  DISP_DEV_MCI = 4,    // CD audio
  DISP_DEV_MOVIE = 6,
};

struct DisplayEntry {
  uint8_t kind = 0;
  int8_t mode = 0;  // drawing mode handed to the primitive (the run's draw target)
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // corners, end points, text origin, source rectangle
  int32_t x3 = 0, y3 = 0;  // third corner of a triangle; window point of an image
  uint8_t r = 0, g = 0, b = 0;
  int32_t size = 0;   // text height; corner size of a rounded rectangle
  int32_t param = 0;  // text flags; wait length in ms; device code of a sound cue
  char text[256] = {};
  char face[64] = {};
  int32_t slot = 0;
  int32_t asciiDelay = 0, asciiPunctDelay = 0;  // ms after a one-byte character / punctuation
  int32_t wideDelay = 0, widePunctDelay = 0;    // the same for two-byte characters
  int32_t angle = 0;   // text angle in tenths of a degree; rotation of an image
  int32_t reveal = 0;  // row order of an image
  int8_t transparency = 0;  // 0 opaque, > 0 colour key, < 0 the slot's alpha
  int32_t textLength = 0;   // play list: bytes of text up to its NUL (at most 255)
};

// What the players and the slot blit need of the script run that drives them. The run's layer
// registers where they come from (dispsetflagsource); without a source all are 0.
struct DispRunFlags {
  uint8_t NoKeyStop = 0;       // keys other than the quit keys never break
  uint8_t PlayThrough = 0;     // two pages: play typewriter texts at once instead of stepping
  uint8_t RedrawOnResize = 0;  // a sized window breaks an image blit
  uint8_t RedrawOnClick = 0;   // a click breaks an image blit
  int32_t WinCloseKey = 0;     // closing the window counts as a key: the run goes on
  int32_t RoundAreaRadius = 0;  // the progressive renderer's round area: images go pixel by pixel
  const int32_t* KeyList = nullptr;  // the run's extra redraw keys
  int32_t KeyListCount = 0;
};
void dispsetflagsource(DispRunFlags (*source)());
DispRunFlags dispflags();

// The players' clock: milliseconds that wrap like a tick count, and a sleep. Tests install a
// fake one whose sleep advances its time.
struct DispClock {
  uint32_t (*now)() = nullptr;
  void (*sleep)(int32_t ms) = nullptr;
};
// Installs a clock (nullptr members: the real tick count, and a sleep that keeps the window
// answered and shows what was drawn meanwhile).
void dispsetclock(DispClock clock);

// Sleeps ms while pumping the window's events, so that it stays answered and what the players
// drew reaches the screen during their waits.
void dispsleepanswering(int32_t ms);

struct DisplayLists {
  // ---- The recorded list of the current run ----
  std::array<DisplayEntry, kDispListSize> DisplayList{};
  int32_t DispRecCount = 0;
  // ---- The stepped player ----
  std::array<DisplayEntry, kDispListSize> DisplayPlayList{};
  int32_t DispPlayCount = 0;
  int32_t DispPlayPos = 0;
  int32_t DispCharPos = 0;  // text: bytes drawn; wait: 0 not started, 1 waiting
  int32_t DispPlaying = 0;  // -1 while the stepper has entries to play
  int32_t DispBreak = 0;    // non-zero: waits, typewriter steps and images are skipped
  uint32_t DispClockBase = 0;
  int32_t DispWait = 0;     // the current step is due when now - DispClockBase reaches this
  uint32_t DispTickBase = 0;  // the blocking player's grid for waits after waits
  char DispTextBuf[256] = {};
  // Device codes of the last play cue appended to each channel: later stop, fade, volume and
  // end-key cues address that device. They outlast the run.
  int32_t DispSoundDevice = 0;
  int32_t DispBgDevice = 0;
  int32_t DispCallsPerLook = 64;  // dispstep calls that share one look at the clock
  int32_t DispCallsLeft = 0;
  uint32_t (*ClockNow)() = tickcount;
  void (*ClockSleep)(int32_t ms) = dispsleepanswering;
};
extern DisplayLists g_displists;

// ---- Recording (the script run) ----
// Empties the recorded list (every run start, and the restarts that read the script again).
void disprecclear();
// The next entry, cleared, with DispRecCount raised; nullptr when the list is full.
DisplayEntry* dispappend();
int32_t dispreccount();

// ---- Players ----
int32_t dispplayall(int32_t* key, uint8_t* runflag, int32_t pages);
int32_t dispload(int32_t start);
int32_t disprestart();
int32_t dispredraw();
int32_t dispchkcovered(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t dispclear();
int32_t dispgetcount();
int32_t dispgetplaying();
int32_t dispsetbreak(int32_t code);
int32_t dispgetbreak();
// The stepper's clock.
uint32_t dispresetclock();
void dispshiftclock(int32_t ms);
void dispadvanceclock(int32_t ms);
int32_t dispgetclock();
void dispsetwait(int32_t ms);
int32_t dispgetremaining();
// The stepper's work when a step is due (dispstep's slow half).
int32_t dispstepdue();

// The driver's polling loop: steps the play list to its end, handing console keys, window keys
// (not mouse codes) and drops to the stepper as its break code and sleeping until each step is
// due. Returns 0, or KEY_WINGONE when the window went away while the console is released
// (the loop then ends at once).
int32_t dispplaytoend();
