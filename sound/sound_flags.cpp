// The playback flags shared by the players, the sequencer thread and the script.
#include "sound/sound_flags.h"

#include "platform/state_reset.h"

SoundFlags g_soundflags;
LUMI_STATE_RESET("g_soundflags", soundflagsreset);

void soundflagsreset() {
  g_soundflags.MciDone = 0;
  g_soundflags.MciFailed = 0;
  g_soundflags.MciNoEnd = 0;
  g_soundflags.MidiSongEnded = 0;
}

int mcigetdone() { return g_soundflags.MciDone.load() ? -1 : 0; }
int mcigetfailed() { return g_soundflags.MciFailed.load() ? -1 : 0; }
int mcigetnoend() { return g_soundflags.MciNoEnd.load() ? -1 : 0; }
