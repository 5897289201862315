// One entry that puts every module's state back as the program starts with it: the test
// fixtures begin here instead of each resetting the globals it happens to know.
#pragma once

// Calls every reset the modules registered next to their state (platform/state_reset.h), layer
// by layer from the bottom: closes the file channels and the window, forgets keys, empties the
// slots, the op list and the display list, and sets the script, run, driver, output and
// rendering records back to their start values.
void resetprogramstate();
