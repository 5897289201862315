// MIDI sequencer: plays one loaded Standard MIDI File on the MIDI output from a thread of its
// own (the only thread raised to real-time priority), with tempo changes, loop and key markers
// in text events, fade-out, a master volume over every channel, and, for old scripts on an
// XG-only synthesizer, GS messages rewritten for XG.
//
// The main thread drives it: midiinit once when a script cued MIDI, midiplay and the controls
// from the display-list sound cues and the key loop, midishutdown at the end of the program.
// The thread is always joined before the next song starts and before the output is used by the
// main thread.
#pragma once

#include <cstdint>

// midiplay flags: restart from the loop start at each end (a repeat cue).
constexpr int kMidiPlayRepeat = 8;
// MidiRepeatCount for a repeat cue.
constexpr int kMidiRepeatForever = 32767;

// 1 when already done, -1 when the output cannot be opened, 0 after opening it.
int midiinit();
// Stops the song, frees its tracks, resets the volume; the system is then not ready. 0.
int midishutdown();
// -1 when midiinit has not succeeded. A song already loaded starts fading; without a file name
// or with an empty one that is all (0). Otherwise the current song is stopped and the file is
// loaded and started (0; load failures are reported by the loader's messages).
// The second argument is not read (callers pass 0). GS-to-XG conversion is on only for
// scripts below version 2.56005 on an XG-only device.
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
