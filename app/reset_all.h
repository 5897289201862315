// One entry that puts every module's state back as the program starts with it: the test
// fixtures begin here instead of each resetting the globals it happens to know.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/state_reset.h"

// Calls every reset the modules registered next to their state (platform/state_reset.h), layer
// by layer from the bottom: closes the file channels and the window, forgets keys, empties the
// slots, the op list and the display list, and sets the script, run, driver, output and
// rendering records back to their start values.
void resetprogramstate();

// The entries with a reset, in the order resetprogramstate calls them: layer by layer from the
// bottom, and within a layer by file name.
std::vector<const StateReset*> resetorder(std::span<const StateReset> entries);

// The layer folder a source belongs to, found in its path ("formats" for
// ".../formats/psd/psd_read.cpp"); empty when the path names none.
std::string_view statefolder(std::string_view file);
