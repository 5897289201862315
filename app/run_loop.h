// Run loop: the $c counter loop, the pass over the arguments, and one run of the script each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/driver_state.h"

// Loads the input image into slot 0 and takes the output size from it; an unsupported or
// unreadable image ends the process through the error reporter. The load before the script
// (stream set) may go on while the script and the render run (app/input_stream).
void runloadinput(const std::string& path, bool stream = false);
// The input image could not be loaded (r: slotload's result): ends the process through the
// error reporter with the message that says why.
[[noreturn]] void runloadfailed(const std::string& path, int r);
// The phase the error box names while the input image is read: a dropped image, or one named
// on the command line.
int32_t runinputkind();

// The counter loop with every argument pass; returns 0 (every error ends the process).
int runcounterloop();

// True when ext begins (letters compared without case) with an extension this program reads
// as an image itself: .BMP .GIF .AVI .PNG .JPG .JPE .JFI .PSD.
bool runbuiltinimageext(std::string_view ext);

// The name as stored on disk of the file an argument names: 0, or -1 with an empty out. A name
// without an extension that names no file stands for its script with ".txt", as the usage line
// shows it.
int runfindarg(std::string& found, const char* arg);
