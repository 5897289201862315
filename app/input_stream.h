// The input picture streamed into slot 0: decoded on a thread of its own while the script and
// the render run (image/slot_stream), with the console held until the load has ended so that
// every message comes out where a load that ended first would have put it.
#pragma once

#include <string>

#include "image/slot_load.h"

// After "Loading image ... ": starts loading path into slot 0 on a thread of its own when this
// run may stream it (a PNG, nothing but the file named, no plug-ins, the stream not turned
// off), waits for its first row, and gives slot 0 the attributes of the loaded picture. True:
// the run goes on as after a load that worked (a load that failed has ended the program).
// False: nothing was done; the caller loads the picture whole.
bool inputstreamload(const std::string& path, const LoadRules& rules);
// Waits for the end of the load: the held console goes out and the run goes on, or the run
// ends as a load that failed before the script would have ended it. Nothing without a stream.
void inputstreamsettle();
// After the script: only a run that saves its picture without a display (BS, no window, no key
// wait, no movie slot, no sound...) keeps streaming into its save; any other settles here.
void inputstreamafterscript();
// The run's own save (BS) is slot 0's last reader: a batch conversion's run that only saves
// its picture, runs once, and after which the program either ends or loads another picture
// into slot 0 before anything else happens to it (run_loop's runinputreplacednext). Its render
// may then give back the rows it has passed (RenderLoopState::DropInput).
bool inputsavereadslast();
// After that save, once the load has settled: a slot 0 whose rows went is freed and marked
// written, so that whatever reads slot 0 next loads the picture anew.
void inputaftersave();
