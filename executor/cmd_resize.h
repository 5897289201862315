// Slot resizing commands: ISC (filtered) and ISCF (fast) scale one slot into another.
#pragma once

int cmdisc();   // ISC s d m [u, v]
int cmdiscf();  // ISCF s d m [u, v]
