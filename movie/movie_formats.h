// The movie rows of the format table: the AVI header reader, registered with the AVI saver.
//
// The format table sits below the movie layer, so its AVI row names the kind and extensions
// only; the driver's start-up has the movie layer register the row's reader and saver.
#pragma once

#include "formats/img_probe.h"

// The movie reader's header values of frame 0, as the header record of a BMP input describes
// them (the frame's chunk is the "file", its bitmap header the info header), into info: 0, or
// the movie reader's or the header check's error code.
int aviinfo(const char* path, ImageInfo& info);

// Gives the format table's AVI row its header reader (aviinfo) and saver (avioutputframe).
void movieformatsregister();
