// The playback flags shared by the players, the sequencer thread and the script.
#include "sound/sound_flags.h"

#include "platform/state_reset.h"

SoundFlags g_soundflags;
LUMI_STATE_RESET("g_soundflags", soundflagsreset);

// Clears all four flags; mciclearflags below clears only the three MCI ones and keeps
// MidiSongEnded.
void soundflagsreset() {
  g_soundflags.MciDone = 0;
  g_soundflags.MciFailed = 0;
  g_soundflags.MciNoEnd = 0;
  g_soundflags.MidiSongEnded = 0;
}

void mcisetdone(uint8_t b) { g_soundflags.MciDone = b; }
void mcisetfailed(uint8_t b) { g_soundflags.MciFailed = b; }
void mcisetnoend(uint8_t b) { g_soundflags.MciNoEnd = b; }

void mciclearflags() {
  g_soundflags.MciDone = 0;
  g_soundflags.MciFailed = 0;
  g_soundflags.MciNoEnd = 0;
}

// Stores the same byte in both flags, so mcigetdone also reports the MIDI song's end.
void soundsetended(uint8_t b) {
  g_soundflags.MciDone = b;
  g_soundflags.MidiSongEnded = b;
}

// Any nonzero byte reads as -1, so a stored 1 reads the same as 0xFF.
int mcigetdone() { return g_soundflags.MciDone.load() ? -1 : 0; }
int mcigetfailed() { return g_soundflags.MciFailed.load() ? -1 : 0; }
int mcigetnoend() { return g_soundflags.MciNoEnd.load() ? -1 : 0; }
