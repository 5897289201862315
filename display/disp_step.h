// Stepped display-list player: advances the timed text, shapes and sound cues by what is due.
#pragma once

// Advances the stepped player by whatever is due now and returns at once: 0 while an entry is
// busy or waiting, -1 when the list is finished, nothing plays or no window exists. The render
// loops call it once per evaluated pixel.
int dispstep();
