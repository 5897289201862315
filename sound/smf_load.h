// Standard MIDI File loader and the track chain.
//
// midiloadsmf reads a format 0 or 1 file (an optional 128-byte MacBinary header in front, an
// optional XFIH/XFKM pair after the tracks, the XFKM chunk loaded as one more track) on the RD
// channel into the segment pool, one block per track. The track chain orders the loaded tracks
// by the tick of their next event, lower track numbers first at equal ticks.
#pragma once

#include <cstdint>

constexpr int kMidiMaxTracks = 64;
// MTrk chunks loaded at most; the 64th place is for an XFKM chunk.
constexpr int kMidiMaxMtrk = 63;

struct MidiSong {
  int MidiHeaderLength = 0;
  int MidiFormat = 0;
  int MidiTrackCount = 0;
  int MidiDivision = 0;
  int TrackBlock[kMidiMaxTracks] = {};
  int64_t TrackLength[kMidiMaxTracks] = {};
};
extern MidiSong g_midisong;

struct TrackChain {
  int head = -1;
  int next[kMidiMaxTracks] = {};
};
extern TrackChain g_trackchain;

// The next-event tick of each track, the chain's order key (kept by the sequencer).
extern int64_t g_tracknexttick[kMidiMaxTracks];

// The loader's results.
constexpr int MIDI_LOADED = 0;
constexpr int MIDI_CANNOT_OPEN = -1;
constexpr int MIDI_NOT_SMF = -2;        // not a MIDI file, a wrong chunk identifier or a division
                                        // that cannot time the ticks
constexpr int MIDI_NO_END_OF_TRACK = -3;  // a track without its end-of-track event
constexpr int MIDI_TRACK_ENDED = -4;      // the file ends inside a track
constexpr int MIDI_CANCELLED = 90;        // cancelled at the size question, or no block left
// What freeing the tracks found.
constexpr int MIDI_FREED = 0;
constexpr int MIDI_NO_TRACKS = 1;
// What inserting a track into the chain found broken.
constexpr int MIDI_CHAIN_BROKEN = 64;

// MIDI_LOADED or one of the loader's failures above.
int midiloadsmf(const char* path);
// MIDI_NO_TRACKS when no track is loaded; else frees every track's block, newest first, and
// MIDI_FREED.
int midifreetracks();

int midichainbuild();
// The track it was inserted behind, -1 as the new head, MIDI_CHAIN_BROKEN when the chain was
// found broken.
int midichaininsert(int track);
void midichainpop();
int midichainhead();
int64_t midichainheadtick();
void midichainsethead(int track);
int midichaincount();
