// MIDI sequencer: plays one loaded Standard MIDI File on the MIDI output from a thread of its
// own and a stand-in that covers the song thread's late wake-ups (the only threads raised to
// real-time priority), with tempo changes, loop and key markers in text events, fade-out, a
// master volume over every channel, and, for old scripts on an XG-only synthesizer, GS messages
// rewritten for XG.
//
// The main thread drives it: midiinit once when a script cued MIDI, midiplay and the controls
// from the display-list sound cues and the key loop, midishutdown at the end of the program.
// The thread (which joins its stand-in) is always joined before the next song starts and before the output is used by the
// main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sound/smf_load.h"

// midiplay flags: restart from the loop start at each end (a repeat cue).
constexpr int kMidiPlayRepeat = 8;
// MidiRepeatCount for a repeat cue.
constexpr int kMidiRepeatForever = 32767;

struct MidiTrackState {
  int block = 0;            // pool block of the track
  int64_t readPos = 0;      // byte position in the block
  int runningStatus = 0;
  uint8_t deltaRead = 0;    // 0xFF: the next event's delta time is read and counted
};

struct MidiChannelState {
  int program = 0;
  int volume = -1;  // the song's last CC7, -1 unset
  int bankMsb = 0;
  int bankLsb = 0;
  uint8_t drumPart = 0;  // 0 melodic, 1 or 2 a rhythm part
  int8_t noteCount[128] = {};  // Note On events not yet matched by a Note Off
};

// What a loop start keeps, to go back to it.
struct MidiLoopState {
  MidiTrackState tracks[kMidiMaxTracks];
  int64_t nextTick[kMidiMaxTracks] = {};
  int link[kMidiMaxTracks] = {};
  int volume[16] = {};
};

// The sequencer's state. The values the main thread writes while a song plays (the controls)
// and reads (the position values) are atomic; the rest belongs to whichever thread owns the
// song: the sequencer thread while it runs, the main thread before it starts and after it was
// joined.
struct SeqState {
  std::atomic<uint8_t> MidiReady{0};
  int MidiDevFlags = 0;
  float MidiScriptVersion = 0.0f;  // the version midiinit was given
  std::atomic<uint8_t> SeqPlaying{0};
  std::atomic<int> SeqThreadState{0};
  std::thread MidiThread;
  // For tests: when set, the song thread waits through this instead of the clock (its stand-in
  // keeps the clock), given the moment the wait ends (ticknanos).
  void (*SongThreadWait)(int64_t ns) = nullptr;

  std::atomic<int64_t> MidiTick{0};
  int MidiTempo = 500000;
  int64_t MidiUsPerTick = 0;
  int64_t MidiUsRemainder = 0;
  std::atomic<int64_t> MidiSongMs{0};
  std::atomic<int32_t> MidiStartMs{0};
  std::atomic<int> MidiBeats{0}, MidiTickInBeat{0}, MidiBar{0}, MidiBeatInBar{0};
  uint8_t MidiFirstNoteSent = 0;
  int MidiEventStatus = 0;
  std::vector<uint8_t> MidiEventData;

  std::atomic<uint8_t> MidiFading{0};
  int32_t MidiFadeClock = 0;
  uint8_t MidiFadeStarted = 0;  // the thread has made the running fade's first step
  std::atomic<int> MasterVolume{0};
  std::atomic<int> MidiUserVolume{0};
  std::atomic<int> MidiFadeOffset{0};
  std::atomic<int> MidiGsMasterOffset{0};
  std::atomic<uint8_t> MidiVolumeDirty{0};
  std::atomic<int> MidiRepeatCount{0};

  int64_t MidiLoopTick = 0;
  int MidiLoopTrack = -1;
  int MidiLoopHead = -1;
  MidiLoopState Loop;
  uint8_t MidiJumpSeen = 0;
  int MidiXgMode = 0;
  int MidiXgModeInit = 0;

  MidiTrackState Tracks[kMidiMaxTracks];
  MidiChannelState Channels[16];
};
extern SeqState g_seq;

// 1 when already done, -1 when the output cannot be opened, 0 after opening it. The version of
// the script whose songs are to play is kept either way: it decides the GS-to-XG conversion.
int midiinit(float scriptversion);
// Stops the song, frees its tracks, resets the volume; the system is then not ready. 0.
int midishutdown();
// -1 when midiinit has not succeeded. A song already loaded starts fading; without a file name
// or with an empty one that is all (0). Otherwise the current song is stopped and the file is
// loaded and started (0; load failures are reported by the loader's messages).
// The second argument is not read (callers pass 0). GS-to-XG conversion is on only for
// scripts below version 2.56005 (as midiinit was given) on an XG-only device.
int midiplay(const char* file, int unused, int flags);
// Ends the song, waits for its thread, silences the counted notes and resets the device. 0.
int midistop();
// Clears the end key, then midistop (the stop cue and key G). 0.
int midistopplay();
// Starts the fade-out: a 3 steps lower volume every 210 ms until the song stops. 0.
int midifadeout();
int midisetrepeat(int count);
// Volume offset added to every channel's volume (the volume cues). 0.
int midisetvolume(int offset);
int midiresetvolume();
// 0 stopped, 1 initialised, 2 thread running (stays 2 after the song ends by itself).
int midigetthreadstate();
// Prepares the loaded song for playing; -1 when no track is loaded, else 0.
int midiseqinit(int devflags);
// The thread body.
void midiseqthread();
// Note On velocity 0 for every counted note, then a device reset. 0.
int midiallnotesoff();
// One fade step when due, then every channel's volume when marked. 0.
int midiupdatevolume();
// Sends CC7 of channel c: the song's volume (100 when unset) plus the master volume, 0..127.
void midisendvolume(int c, int volume);

// Position values for the script (the thread updates them once per event time).
int midigettickinbeat();
int midigetbeatinbar();
int midigetbar();
// -1 while a song plays, else 0.
int midigetplaying();
int midigettick();
int midigetbeats();
int midigetsongms();
// ms since the song started while it plays, else 0.
int midigetelapsed();
