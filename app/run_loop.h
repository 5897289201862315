// Run loop: the $c counter loop, the pass over the arguments, and one run of the script each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/driver_state.h"

// Where the counter loop stands: the pass's counter value and the argument running in it.
struct RunPlace {
  int64_t Counter = 0;
  int32_t Arg = 0;
};
extern RunPlace g_runplace;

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

// After the argument now running, whichever way it ends (its pass going on, or cut short by
// Ctrl-Q), the counter loop loads another picture into slot 0 before anything else happens to
// slot 0, or the program ends. Only a conversion by a script of images the program reads
// itself, with no option among the arguments that may come next, can tell that.
bool runinputreplacednext();

// The counter loop with every argument pass; returns 0 (every error ends the process).
int runcounterloop();

// True when ext begins (letters compared without case) with an extension this program reads
// as an image itself: .BMP .GIF .AVI .PNG .JPG .JPE .JFI .PSD.
bool runbuiltinimageext(std::string_view ext);

// The name as stored on disk of the file an argument names: 0, or -1 with an empty out. A name
// without an extension that names no file stands for its script with ".txt", as the usage line
// shows it.
int runfindarg(std::string& found, const char* arg);
