// Stepped display-list player: advances the timed text, shapes and sound cues by what is due.
//
// No script command records a display list yet, so nothing can ever be playing: the stepper
// answers "finished" at once. The render loops call it once per evaluated pixel, so it stays
// inline here until there is a list to play; timed entries will then play while a picture
// renders.
#pragma once

// Advances the stepped player by whatever is due now and returns at once: 0 while an entry is
// busy or waiting, -1 when the list is finished, nothing plays or no window exists.
inline int dispstep() { return -1; }
