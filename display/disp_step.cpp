// Stepped display-list player.
//
// No script command records a display list yet, so nothing can ever be playing: the stepper
// answers "finished" at once. It is called where the render loops and the output stage need
// it, so that timed entries play while a picture renders as soon as they can be recorded.
#include "display/disp_step.h"

int dispstep() { return -1; }
