// JPEG library errors: the library's standard error manager, ending through the program's exit.
#include "formats/jpeg/jpeg_error.h"

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/path_helpers.h"
#include "platform/prog_exit.h"
#include "platform/save_file.h"
#include "platform/temp_file.h"

namespace {

// As the library's own error end; only the exit itself is the program's.
[[noreturn]] void jpgerrorexit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
}

[[noreturn]] void jpgreaderrorexit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  const JpegReadError* e = reinterpret_cast<const JpegReadError*>(cinfo->err);
  conerroronly("Cannot read the image " + pathshown(e->path) +
               ": the JPEG data is damaged or of a form not supported\n");
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
}

[[noreturn]] void jpgwriteerrorexit(j_common_ptr cinfo) {
  // The library raises a write error right after the failed fwrite or fflush: errno is still
  // that call's, until the message below is printed.
  const int err = errno;
  (*cinfo->err->output_message)(cinfo);
  const JpegWriteError* e = reinterpret_cast<const JpegWriteError*>(cinfo->err);
  if (e->out && std::ferror(e->out)) {
    // A copy in a full temporary folder: that folder is named, not the file.
    savereport(e->path, err, tempfullwhy(fileno(e->out), err).c_str());
  } else {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    savereport(e->path, 0, text);
  }
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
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
  err->path = path;
  return &err->mgr;
}

jpeg_error_mgr* jpgwriteerror(JpegWriteError* err, const char* path, FILE* out) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = jpgwriteerrorexit;
  err->path = path;
  err->out = out;
  return &err->mgr;
}
