// The playback flags that scripts poll and set ($me, $mef, $mlst): written by the sound and
// movie players (and by the MIDI sequencer thread for the song end), read and written by the
// script. Each is one byte, 0 or 0xFF (any byte a script stored).
#pragma once

#include <atomic>
#include <cstdint>

struct SoundFlags {
  // An MCI play (sound file, CD track, movie) reported its end; cleared when a play starts.
  std::atomic<uint8_t> MciDone{0};
  // An MCI error or failure notification arrived.
  std::atomic<uint8_t> MciFailed{0};
  // The end position of a CD track could not be read.
  std::atomic<uint8_t> MciNoEnd{0};
  // The MIDI sequencer ended the song (its end, a fade's end, a track read past its end).
  std::atomic<uint8_t> MidiSongEnded{0};
};
extern SoundFlags g_soundflags;

// Clears every flag, as the program starts with them.
void soundflagsreset();

// Stores a byte in one flag: 0xFF when a player reports it, 0 when it is cleared, or any byte
// a script stores.
void mcisetdone(uint8_t b);
void mcisetfailed(uint8_t b);
void mcisetnoend(uint8_t b);
// A play starts: no end, failure or missing end reported yet.
void mciclearflags();
// The script's end flag ($me) is both the end of an MCI play and the end of the MIDI song.
void soundsetended(uint8_t b);

// -1 when the flag is set, else 0.
int mcigetdone();
int mcigetfailed();
int mcigetnoend();
