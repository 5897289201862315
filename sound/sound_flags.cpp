// The playback flags shared by the players, the sequencer thread and the script.
#include "sound/sound_flags.h"

SoundFlags g_soundflags;

int mcigetdone() { return g_soundflags.MciDone.load() ? -1 : 0; }
int mcigetfailed() { return g_soundflags.MciFailed.load() ? -1 : 0; }
int mcigetnoend() { return g_soundflags.MciNoEnd.load() ? -1 : 0; }
