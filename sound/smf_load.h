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

// 0 loaded; -1 cannot open; -2 not a MIDI file, a wrong chunk identifier or a division of 0;
// -3 a track without its end-of-track event; -4 the file ends inside a track; 90 cancelled at
// the size question or no block left.
int midiloadsmf(const char* path);
// 1 when no track is loaded; else frees every track's block, newest first, and 0.
int midifreetracks();

int midichainbuild();
// The track it was inserted behind, -1 as the new head, 64 when the chain was found broken.
int midichaininsert(int track);
void midichainpop();
int midichainhead();
int64_t midichainheadtick();
void midichainsethead(int track);
int midichaincount();
