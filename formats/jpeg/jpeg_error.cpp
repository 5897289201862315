// JPEG library errors: the library's standard error manager, ending through the program's exit.
#include "formats/jpeg/jpeg_error.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/prog_exit.h"

namespace {

// As the library's own error end; only the exit itself is the program's.
[[noreturn]] void jpgerrorexit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
}

[[noreturn]] void jpgreaderrorexit(j_common_ptr cinfo) {
  const JpegReadError* e = reinterpret_cast<const JpegReadError*>(cinfo->err);
  (*e->libraryoutput)(cinfo);
  // On the console too: where stdout and stderr are one terminal, a line for stderr alone is
  // taken as shown already, and the library's message names no file.
  conerror("Cannot read the image %s: the JPEG data is damaged or of a form not supported\n",
           pathshown(e->path).c_str());
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
}

// The library's warnings (its errors end through jpgreaderrorexit): said with the file they are
// about, as the program says what it could not read.
void jpgreadwarning(j_common_ptr cinfo) {
  const JpegReadError* e = reinterpret_cast<const JpegReadError*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  // A warning comes in the middle of the loader's progress line: it gets a line of its own.
  constartline();
  conerror("Warning reading the image %s: %s\n", pathshown(e->path).c_str(), text);
}

}  // namespace

jpeg_error_mgr* jpgstderror(jpeg_error_mgr* err) {
  jpeg_std_error(err);
  err->error_exit = jpgerrorexit;
  return err;
}

jpeg_error_mgr* jpgreaderror(JpegReadError* err, const char* path) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = jpgreaderrorexit;
  err->libraryoutput = err->mgr.output_message;
  err->mgr.output_message = jpgreadwarning;
  err->path = path;
  return &err->mgr;
}
