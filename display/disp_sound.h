// Sound cues of the display lists: what each cue kind does with each device code.
//
// Both players hand every entry of kinds 90 to 98 here. The main channel plays sound files on
// the mixer's main channel (any format the mixer decodes, not only WAV); the background
// channel and the CD and movie codes go through the media player (display/mci_play.h); the
// MIDI codes go to the sequencer. Results are not used: each operation reports its own
// failures.
#pragma once

#include "display/disp_list.h"

// True when the kind is a sound cue.
bool dispissoundcue(uint8_t kind);
// Carries out the cue.
void dispsoundcue(const DisplayEntry& e);
