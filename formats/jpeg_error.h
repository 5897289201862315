// JPEG library errors: the library's standard error manager, ending through the program's exit.
#pragma once

#include <cstdio>

#include <jpeglib.h>

// jpeg_std_error with its error end replaced: the message goes out as the library prints it,
// the object is destroyed, and the program ends with exit code 1 through progexit.
jpeg_error_mgr* jpgstderror(jpeg_error_mgr* err);
